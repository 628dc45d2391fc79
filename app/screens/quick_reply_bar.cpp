/*
 * Builds the reply row: a wrapping plain-text field, the send-later and send buttons, and a busy
 * ring that takes the send button's place. Each edit runs fitHeight to resize the field and passes
 * the text on as textEdited. The buttons and the Ctrl+Enter filter both end in sendRequested, with
 * true meaning later. setBusy and setLaterOffered only change which buttons show or respond, so
 * the owner drives them around its own send.
 */
#include "screens/quick_reply_bar.h"

#include "core/l10n.h"
#include "desktop/desktop_widgets.h"
#include "desktop/key_command.h"

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTextBlock>
#include <QToolButton>

#include <algorithm>

namespace {

// The field's height in lines is held between these bounds; past six lines the field keeps its
// height and scrolls instead of growing.
constexpr int kMinLines = 1;
constexpr int kMaxLines = 6;

} // namespace

QuickReplyBar::QuickReplyBar(QWidget *parent)
    : QWidget(parent),
      m_field(new QPlainTextEdit(this)),
      m_later(new QToolButton(this)),
      m_send(new QToolButton(this)),
      m_ring(new QProgressBar(this))
{
    setObjectName(QStringLiteral("quickReplyBar"));
    const L l = L::system();
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(6);

    m_field->setObjectName(QStringLiteral("quickReplyField"));
    m_field->setPlaceholderText(desktopKeyText(l.t(QStringLiteral("quick_reply_hint"))));
    m_field->setAccessibleName(l.t(QStringLiteral("quick_reply")));
    m_field->setTabChangesFocus(true);
    m_field->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // The filter sees each key press first, so Ctrl+Enter can be caught before the field inserts a
    // line break.
    m_field->installEventFilter(this);
    connect(m_field, &QPlainTextEdit::textChanged, this, [this] {
        fitHeight();
        Q_EMIT textEdited(m_field->toPlainText());
    });
    row->addWidget(m_field, 1);

    m_later->setObjectName(QStringLiteral("quickReplyLater"));
    m_later->setText(QStringLiteral("⏱"));
    tip(desktopKeyText(l.t(QStringLiteral("send_later"))), m_later);
    m_later->setAccessibleName(desktopKeyText(l.t(QStringLiteral("send_later"))));
    connect(m_later, &QToolButton::clicked, this, [this] { Q_EMIT sendRequested(true); });
    // Bottom alignment keeps the buttons level with the last line as the field grows.
    row->addWidget(m_later, 0, Qt::AlignBottom);

    m_send->setObjectName(QStringLiteral("quickReplySend"));
    m_send->setText(QStringLiteral("➤"));
    tip(desktopKeyText(l.t(QStringLiteral("send_cmd_enter"))), m_send);
    m_send->setAccessibleName(desktopKeyText(l.t(QStringLiteral("send_cmd_enter"))));
    connect(m_send, &QToolButton::clicked, this, [this] { Q_EMIT sendRequested(false); });
    row->addWidget(m_send, 0, Qt::AlignBottom);

    // A range of 0 to 0 makes the bar an endless busy indicator rather than a percentage.
    m_ring->setRange(0, 0);
    m_ring->setTextVisible(false);
    m_ring->setFixedWidth(28);
    m_ring->setAccessibleName(l.t(QStringLiteral("loading")));
    m_ring->hide();
    row->addWidget(m_ring, 0, Qt::AlignBottom);
    // Sets the one-line starting height before any text is typed.
    fitHeight();
}

QString QuickReplyBar::text() const
{
    return m_field->toPlainText();
}

void QuickReplyBar::setText(const QString &text)
{
    // Writing equal text would still fire textChanged and so textEdited; with the comparison, an
    // owner that feeds textEdited back through setText gets no second signal.
    if (m_field->toPlainText() != text)
        m_field->setPlainText(text);
}

void QuickReplyBar::setBusy(bool busy)
{
    // While busy, send-later stays in place but disabled, and the send button gives its place to
    // the ring.
    m_later->setEnabled(!busy);
    m_send->setVisible(!busy);
    m_ring->setVisible(busy);
}

void QuickReplyBar::setLaterOffered(bool offered)
{
    m_later->setVisible(offered);
}

bool QuickReplyBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // Ctrl on Linux and Windows, Command on macOS (both arrive as ControlModifier).
        if (enter && (key->modifiers() & Qt::ControlModifier)) {
            const bool later = key->modifiers() & Qt::AltModifier;
            // When later is asked but its button is hidden, nothing is sent; returning true keeps
            // the Enter out of the field in both cases.
            if (!later || m_later->isVisible())
                Q_EMIT sendRequested(later);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void QuickReplyBar::fitHeight()
{
    // The plain-text layout measures its document in lines, wrapped lines included.
    const int lines = std::clamp(
        int(m_field->document()->documentLayout()->documentSize().height()), kMinLines, kMaxLines);
    const int lineHeight = m_field->fontMetrics().lineSpacing();
    // With a frame width of 1 and a document margin of 4, frame is 2 + 8 = 10; three lines at 17
    // px spacing then give 51 + 10 + 2 = 63 px.
    const int frame = 2 * m_field->frameWidth() + int(2 * m_field->document()->documentMargin());
    m_field->setFixedHeight(lines * lineHeight + frame + 2);
}
