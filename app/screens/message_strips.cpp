/*
 * Shows one notice at a time at the bottom of the window and lets the caller await how it closed.
 * show() first ends any strip on screen as replaced, then rebuilds the text and buttons, places
 * and announces the strip, and starts its life timer. Every way out goes through end(), which
 * completes the pending task at most once and hides the overlay: a button, the close button, the
 * timer, a newer strip or destruction. The window's resize events keep a visible strip centred at
 * the bottom.
 */
#include "screens/message_strips.h"

#include "core/l10n.h"

#include <QAccessible>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

namespace {

constexpr int kMargin = 16;
constexpr int kMaxWidth = 560;

} // namespace

MessageStrips::MessageStrips(QWidget *window) : QWidget(window), m_text(new QLabel(this))
{
    setObjectName(QStringLiteral("messageStrip"));
    setAttribute(Qt::WA_StyledBackground);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 6, 6, 6);
    row->setSpacing(8);
    m_text->setObjectName(QStringLiteral("messageStripText"));
    m_text->setWordWrap(true);
    m_text->setTextFormat(Qt::PlainText);
    row->addWidget(m_text, 1);
    m_buttons = new QHBoxLayout;
    m_buttons->setSpacing(4);
    row->addLayout(m_buttons);
    auto *close = new QToolButton(this);
    close->setObjectName(QStringLiteral("messageStripClose"));
    close->setText(QStringLiteral("✕"));
    close->setAccessibleName(L::system().t(QStringLiteral("close")));
    close->setToolTip(close->accessibleName());
    connect(close, &QToolButton::clicked, this, &MessageStrips::dismiss);
    row->addWidget(close);

    m_life.setSingleShot(true);
    // On timeout the strip ends as TimedOut, with no button id.
    connect(&m_life, &QTimer::timeout, this, [this] { end({StripClose::TimedOut, {}}); });
    // Watching the window lets eventFilter re-place the strip when the window is resized.
    window->installEventFilter(this);
    hide();
}

MessageStrips::~MessageStrips()
{
    end({StripClose::Disposed, {}});
}

QCoro::Task<StripResult> MessageStrips::show(Strip strip)
{
    // The previous strip's task completes with Replaced before the new completion is stored, so no
    // earlier caller is left waiting.
    end({StripClose::Replaced, {}});
    Completion<StripResult> done;
    m_current = done;
    m_text->setText(strip.text);
    // Buttons from the previous strip are deleted, with their layout items, before the new ones
    // are added.
    while (QLayoutItem *item = m_buttons->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const StripButton &b : strip.buttons) {
        auto *button = new QPushButton(b.label, this);
        button->setObjectName(QStringLiteral("messageStripAction"));
        button->setProperty("stripAction", b.id);
        button->setFlat(true);
        // Each button ends the strip with its own id, which is captured by value.
        connect(button, &QPushButton::clicked, this, [this, id = b.id] {
            end({StripClose::Action, id});
        });
        m_buttons->addWidget(button);
    }
    // Read out as the notice itself.
    setAccessibleName(strip.text);
    place();
    QWidget::show();
    raise();
    // Screen readers announce the notice without moving the focus to it.
    QAccessibleEvent alert(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
    m_life.start(strip.lifeMs);
    co_return co_await done.wait();
}

QString MessageStrips::text() const
{
    // The label keeps its last text after the strip ends, so text is reported only while a strip
    // is current.
    return m_current ? m_text->text() : QString();
}

void MessageStrips::end(StripResult result)
{
    // Several close paths can fire, but only the first one completes the task.
    if (!m_current)
        return;
    // The completion is taken out and the timer stopped before completing, so anything that runs
    // on completion finds no current strip.
    Completion<StripResult> done = *m_current;
    m_current.reset();
    m_life.stop();
    hide();
    done.complete(std::move(result));
}

void MessageStrips::place()
{
    QWidget *window = parentWidget();
    if (!window)
        return;
    // The width is the window width less both margins, capped at 560 and floored at 120. A 400 px
    // window gives 368, and a 100 px window gives 120.
    const int width = std::min(kMaxWidth, window->width() - 2 * kMargin);
    setFixedWidth(std::max(width, 120));
    adjustSize();
    // The strip is centred horizontally, with its bottom edge 16 px above the window's.
    move((window->width() - this->width()) / 2, window->height() - height() - kMargin);
}

bool MessageStrips::eventFilter(QObject *watched, QEvent *event)
{
    // Hidden strips are skipped, because show() places the strip itself before showing it.
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible())
        place();
    return QWidget::eventFilter(watched, event);
}

MessageStrips *MessageStrips::of(QWidget *w)
{
    // Checks the direct children of w and then of each ancestor, and returns the first strip
    // overlay found.
    for (QWidget *p = w; p; p = p->parentWidget())
        if (auto *strips = p->findChild<MessageStrips *>(QString(), Qt::FindDirectChildrenOnly))
            return strips;
    return nullptr;
}
