/*
 * Drives one message being written. It builds a title bar, a scrolling column of fields (sender,
 * To, Cc, subject, attachment chips, a rich or a plain body and a quote card) and an action bar,
 * and refresh keeps every widget in step with m_state. User actions change m_state and then call
 * refresh. Coroutines that wait (sending, scheduling, picking files or contacts, the signature,
 * the assistant) re-check a QPointer and the busy flag on resuming, since the screen may close
 * meanwhile. Every way out goes through leave and close, so finished is emitted at most once, and
 * a leave asked for during a send runs once that send settles.
 */
#include "screens/compose/compose_screen.h"

#include "compose/compose_send.h"
#include "content/delta_bridge.h"
#include "core/accounts.h"
#include "core/api.h"
#include "core/api_error.h"
#include "core/prefs.h"
#include "mailbox/strip.h"
#include "screens/compose/attachment_chips.h"
#include "screens/compose/compose_pickers.h"
#include "screens/compose/format_bar.h"
#include "screens/compose/quote_card.h"
#include "screens/compose/recipient_edit.h"
#include "screens/compose/rich_editor.h"
#include "screens/confirm_sheet.h"
#include "screens/contacts/book_screen.h"
#include "screens/draft_sheet.h"
#include "screens/message_strips.h"
#include "screens/navigator.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Wraps text as a one-operation delta that ends in a line break. For example, "Hi" becomes
// [{"insert":"Hi\n"}].
QJsonArray plainDelta(const QString &text)
{
    QJsonObject op;
    op.insert(QStringLiteral("insert"), text + u'\n');
    return QJsonArray{op};
}

// Turns CRLF pairs into LF, so "a\r\nb" becomes "a\nb"; a lone CR is left as it is.
QString lf(QString text)
{
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

QToolButton *toolButton(QWidget *parent, const QString &name, const QString &icon,
                        const QString &label)
{
    auto *b = new QToolButton(parent);
    b->setObjectName(name);
    // The label stands in for the text when no icon is given; it is always the tooltip and the
    // accessible name.
    b->setText(icon.isEmpty() ? label : icon);
    b->setToolTip(label);
    b->setAccessibleName(label);
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::StrongFocus);
    return b;
}

// A long press on the send button (the press-and-hold that schedules).
constexpr int kLongPressMs = 600;

} // namespace

ComposeScreen::ComposeScreen(ComposeInputs inputs, ComposeSeams seams, QWidget *parent)
    : QWidget(parent), m_in(std::move(inputs)), m_seams(std::move(seams)), m_l(L::system())
{
    setObjectName(QStringLiteral("composeScreen"));
    // Each seam left empty gets the real implementation, so a caller sets only the ones it
    // replaces.
    if (!m_seams.now)
        m_seams.now = [] { return QDateTime::currentDateTime(); };
    if (!m_seams.pickFiles)
        m_seams.pickFiles = pickAttachmentFiles;
    if (!m_seams.pickTime)
        m_seams.pickTime = pickSendTime;
    if (!m_seams.pickBook)
        m_seams.pickBook = ::pickFromBook;
    if (!m_seams.assistant) {
        // The default assistant captures the reply's folder and id, or empty strings when the
        // message is not a reply.
        const QString folder = m_in.replyFolder.value_or(QString());
        const QString id = m_in.replyId.value_or(QString());
        m_seams.assistant = [folder, id](QWidget *context, std::shared_ptr<Api> api, QString own) {
            return showDraftSheet(context, std::move(api), std::move(own), folder, id);
        };
    }
    // The sender is the inputs' from account when given, else the current account; it may still be
    // null.
    m_state.account = m_in.from ? m_in.from : Accounts::instance().current();
    m_state.html = Prefs::instance().composeHtml();
    m_state.formatBar = Prefs::instance().composeFormatBar();
    // The Cc row starts open only when the inputs bring Cc addresses.
    m_state.showCc = !m_in.cc.isEmpty();
    m_state.attachments = m_in.attachments;
    buildLayout();
    startBody();
    // Order matters. buildLayout creates every widget that refresh touches, startBody fills the
    // editor and resets m_bodyEdited, and placeSignature, started after these, inserts into that
    // body without being awaited.
    refresh();
    // The body takes the focus at start when To is already filled.
    setFocusProxy(m_in.to.trimmed().isEmpty() ? static_cast<QWidget *>(m_to)
                      : m_state.html          ? static_cast<QWidget *>(m_rich)
                                              : m_plain);
    (void)placeSignature();
}

ComposeScreen::~ComposeScreen() = default;

// ---- Layout

void ComposeScreen::buildLayout()
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *titleBar = new QWidget(this);
    titleBar->setObjectName(QStringLiteral("composeTitleBar"));
    auto *titleRow = new QHBoxLayout(titleBar);
    titleRow->setContentsMargins(8, 4, 8, 4);
    m_closeButton = toolButton(titleBar, QStringLiteral("composeClose"), QStringLiteral("✕"),
                               m_l.t(QStringLiteral("close")));
    connect(m_closeButton, &QToolButton::clicked, this, [this] { (void)leave(); });
    m_title = new QLabel(m_l.t(QStringLiteral("compose")), titleBar);
    m_title->setObjectName(QStringLiteral("composeTitle"));
    QFont titleFont = m_title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    m_assistantButton = toolButton(titleBar, QStringLiteral("composeAssistant"),
                                   QStringLiteral("✦"), m_l.t(QStringLiteral("ai_draft")));
    connect(m_assistantButton, &QToolButton::clicked, this, [this] { (void)assistantDraft(); });
    m_menuButton = toolButton(titleBar, QStringLiteral("composeMenu"), QStringLiteral("⋮"),
                              m_l.t(QStringLiteral("fmt_more")));
    m_menuButton->setPopupMode(QToolButton::InstantPopup);
    m_menuButton->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    auto *menu = new QMenu(m_menuButton);
    m_menuButton->setMenu(menu);
    // The menu is rebuilt each time it opens, so its scheduling entry (offered only for non-ext
    // accounts), the enabled states and the mode label match the state at that moment.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        menu->clear();
        if (m_state.account && !m_state.account->isExt())
            menu->addAction(m_l.t(QStringLiteral("schedule")), this, [this] { (void)schedule(); })
                ->setEnabled(!m_state.busy);
        menu->addAction(m_l.t(QStringLiteral("save_draft")), this,
                        [this] { (void)send(QStringLiteral("draft")); })
            ->setEnabled(!m_state.busy);
        menu->addAction(m_l.t(m_state.html ? QStringLiteral("compose_to_plain")
                                           : QStringLiteral("compose_to_html")),
                        this, &ComposeScreen::switchMode);
    });
    titleRow->addWidget(m_closeButton);
    titleRow->addWidget(m_title, 1);
    titleRow->addWidget(m_assistantButton);
    titleRow->addWidget(m_menuButton);
    column->addWidget(titleBar);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("composeScroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidget(buildFields());
    column->addWidget(m_scroll, 1);

    // Built after buildFields because it needs m_rich, which buildFields creates.
    m_formatBar = new FormatBar(m_rich, this);
    column->addWidget(m_formatBar);
    column->addWidget(buildActionBar());
}

QWidget *ComposeScreen::buildFields()
{
    auto *fields = new QWidget;
    fields->setObjectName(QStringLiteral("composeFields"));
    auto *column = new QVBoxLayout(fields);
    column->setContentsMargins(16, 8, 16, 16);
    column->setSpacing(6);
    const auto rowWith
        = [fields](const QString &label, QWidget *field, QLabel **labelOut = nullptr) {
              auto *row = new QHBoxLayout;
              auto *caption = new QLabel(label, fields);
              caption->setMinimumWidth(64);
              // The caption is set as the field's buddy, so the caption's mnemonic moves focus
              // into the field.
              caption->setBuddy(field);
              row->addWidget(caption);
              row->addWidget(field, 1);
              if (labelOut)
                  *labelOut = caption;
              return row;
          };

    m_fromRow = new QWidget(fields);
    auto *fromLayout = new QHBoxLayout(m_fromRow);
    fromLayout->setContentsMargins(0, 0, 0, 0);
    m_from = new QComboBox(m_fromRow);
    m_from->setObjectName(QStringLiteral("composeFrom"));
    m_from->setAccessibleName(m_l.t(QStringLiteral("from")));
    for (const auto &api : senders())
        m_from->addItem(api->email);
    // senders() puts m_state.account in the list, so its index is found. With no account the index
    // is -1 and the box shows no selection.
    m_from->setCurrentIndex(int(senders().indexOf(m_state.account)));
    connect(m_from, &QComboBox::activated, this, &ComposeScreen::setSender);
    fromLayout->addLayout(rowWith(m_l.t(QStringLiteral("from")), m_from));
    column->addWidget(m_fromRow);

    // RecipientEdit reads the sender through this lambda each time, so its suggestions follow a
    // sender change.
    const auto account = [this] { return m_state.account; };
    m_to = new RecipientEdit(account, m_seams.suggestionDelay, fields);
    m_to->setObjectName(QStringLiteral("composeTo"));
    m_to->setAccessibleName(m_l.t(QStringLiteral("to")));
    m_to->setText(m_in.to);
    auto *toRow = rowWith(m_l.t(QStringLiteral("to")), m_to);
    m_ccButton
        = toolButton(fields, QStringLiteral("composeShowCc"), {}, m_l.t(QStringLiteral("cc")));
    connect(m_ccButton, &QToolButton::clicked, this, [this] {
        m_state.showCc = true;
        refresh();
        m_cc->setFocus();
    });
    m_toBook = toolButton(fields, QStringLiteral("composeToBook"), QStringLiteral("@"),
                          m_l.t(QStringLiteral("book_pick")));
    connect(m_toBook, &QToolButton::clicked, this, [this] { (void)pickFromBook(m_to); });
    toRow->addWidget(m_ccButton);
    toRow->addWidget(m_toBook);
    column->addLayout(toRow);
    column->addWidget(m_to->suggestionList());

    m_ccRow = new QWidget(fields);
    auto *ccLayout = new QVBoxLayout(m_ccRow);
    ccLayout->setContentsMargins(0, 0, 0, 0);
    m_cc = new RecipientEdit(account, m_seams.suggestionDelay, m_ccRow);
    m_cc->setObjectName(QStringLiteral("composeCc"));
    m_cc->setAccessibleName(m_l.t(QStringLiteral("cc")));
    m_cc->setText(m_in.cc);
    auto *ccRow = rowWith(m_l.t(QStringLiteral("cc")), m_cc);
    m_ccBook = toolButton(m_ccRow, QStringLiteral("composeCcBook"), QStringLiteral("@"),
                          m_l.t(QStringLiteral("book_pick")));
    connect(m_ccBook, &QToolButton::clicked, this, [this] { (void)pickFromBook(m_cc); });
    ccRow->addWidget(m_ccBook);
    ccLayout->addLayout(ccRow);
    ccLayout->addWidget(m_cc->suggestionList());
    column->addWidget(m_ccRow);

    m_subject = new QLineEdit(fields);
    m_subject->setObjectName(QStringLiteral("composeSubject"));
    m_subject->setAccessibleName(m_l.t(QStringLiteral("subject")));
    m_subject->setText(m_in.subject);
    column->addLayout(rowWith(m_l.t(QStringLiteral("subject")), m_subject));

    m_chips = new AttachmentChips(fields);
    // A removal is ignored while busy or for an index out of range. refresh still runs, and
    // setFiles skips the rebuild when the list is unchanged.
    connect(m_chips, &AttachmentChips::removeRequested, this, [this](int i) {
        if (i >= 0 && i < m_state.attachments.size() && !m_state.busy)
            m_state.attachments.removeAt(i);
        refresh();
    });
    column->addWidget(m_chips);

    m_body = new QStackedWidget(fields);
    m_rich = new RichEditor(m_body);
    m_rich->setObjectName(QStringLiteral("composeRich"));
    m_rich->setAccessibleName(m_l.t(QStringLiteral("message")));
    m_rich->setPlaceholderText(m_l.t(QStringLiteral("message")));
    m_plain = new QPlainTextEdit(m_body);
    m_plain->setObjectName(QStringLiteral("composePlain"));
    m_plain->setAccessibleName(m_l.t(QStringLiteral("message")));
    m_plain->setPlaceholderText(m_l.t(QStringLiteral("message")));
    m_plain->setTabChangesFocus(true);
    m_rich->setTabChangesFocus(true);
    const QFontMetrics metrics(m_plain->font());
    // About twelve lines tall: with a line spacing of 17 and a frame of 1, the minimum is 204 + 2
    // + 8 = 214 pixels.
    m_plain->setMinimumHeight(metrics.lineSpacing() * 12 + 2 * m_plain->frameWidth() + 8);
    // The filter catches Ctrl+Enter before the plain editor turns it into a line break (see
    // eventFilter).
    m_plain->installEventFilter(this);
    m_body->addWidget(m_rich);
    m_body->addWidget(m_plain);
    connect(m_rich, &RichEditor::sendRequested, this, [this] { (void)sendShortcut(); });
    // Any change sets the flag, including text set by code. startBody clears it afterwards, and
    // placeSignature restores the value it had before.
    connect(m_rich, &QTextEdit::textChanged, this, [this] { m_bodyEdited = true; });
    connect(m_plain, &QPlainTextEdit::textChanged, this, [this] { m_bodyEdited = true; });
    column->addWidget(m_body, 1);

    m_quoteCard = new QuoteCard(fields);
    connect(m_quoteCard, &QuoteCard::expandToggled, this, [this] {
        m_state.quoteExpanded = !m_state.quoteExpanded;
        refresh();
    });
    connect(m_quoteCard, &QuoteCard::removeRequested, this, [this] {
        m_state.includeQuote = false;
        refresh();
        (m_state.html ? static_cast<QWidget *>(m_rich) : m_plain)->setFocus();
    });
    column->addWidget(m_quoteCard);
    return fields;
}

QWidget *ComposeScreen::buildActionBar()
{
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("composeActions"));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 6, 12, 6);
    m_send = new QPushButton(m_l.t(QStringLiteral("send")), bar);
    m_send->setObjectName(QStringLiteral("composeSend"));
    m_send->setAccessibleName(m_l.t(QStringLiteral("send")));
    // Neither default nor auto-default, so Enter in a field does not press Send.
    m_send->setDefault(false);
    m_send->setAutoDefault(false);
    // Pressed and held, the button offers the send-later times instead of sending.
    auto *hold = new QTimer(m_send);
    hold->setSingleShot(true);
    hold->setInterval(kLongPressMs);
    // Only non-ext accounts start the hold timer, so for an ext account a press is always a plain
    // click.
    connect(m_send, &QPushButton::pressed, hold, [this, hold] {
        if (m_state.account && !m_state.account->isExt())
            hold->start();
    });
    // Held long enough: the button stops looking pressed, is flagged as held and opens scheduling,
    // and the clicked that follows sees the flag and sends nothing.
    connect(hold, &QTimer::timeout, this, [this] {
        m_send->setDown(false);
        m_send->setProperty("held", true);
        (void)schedule();
    });
    connect(m_send, &QPushButton::clicked, this, [this, hold] {
        hold->stop();
        // The held flag swallows the click that ends a long press, then is cleared for the next
        // press.
        if (m_send->property("held").toBool()) {
            m_send->setProperty("held", false);
            return;
        }
        (void)send(QStringLiteral("send"));
    });
    connect(m_send, &QPushButton::released, hold, [this, hold] {
        hold->stop();
        // The release after the held press must not send as well.
        QTimer::singleShot(0, this, [this] { m_send->setProperty("held", false); });
    });
    m_ring = new QProgressBar(bar);
    m_ring->setObjectName(QStringLiteral("composeBusy"));
    // A range of 0 to 0 makes the bar show ongoing activity with no progress value.
    m_ring->setRange(0, 0);
    m_ring->setTextVisible(false);
    m_ring->setMaximumWidth(48);
    m_schedule = toolButton(bar, QStringLiteral("composeSchedule"), QStringLiteral("🕘"),
                            m_l.t(QStringLiteral("schedule")));
    connect(m_schedule, &QToolButton::clicked, this, [this] { (void)schedule(); });
    m_formatToggle = toolButton(bar, QStringLiteral("composeFormatToggle"), QStringLiteral("Aa"),
                                m_l.t(QStringLiteral("fmt_hide")));
    connect(m_formatToggle, &QToolButton::clicked, this, [this] {
        m_state.formatBar = !m_state.formatBar;
        // The choice is saved to the preferences at once, so later compose screens start the same
        // way.
        Prefs::instance().setComposeFormatBar(m_state.formatBar);
        refresh();
    });
    m_attach
        = toolButton(bar, QStringLiteral("composeAttach"), {}, m_l.t(QStringLiteral("attach")));
    connect(m_attach, &QToolButton::clicked, this, [this] { (void)attach(); });
    m_draft
        = toolButton(bar, QStringLiteral("composeDraft"), {}, m_l.t(QStringLiteral("save_draft")));
    m_draft->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
    m_draft->setToolButtonStyle(Qt::ToolButtonIconOnly);
    connect(m_draft, &QToolButton::clicked, this, [this] { (void)send(QStringLiteral("draft")); });
    m_mode = toolButton(bar, QStringLiteral("composeMode"), {}, {});
    connect(m_mode, &QToolButton::clicked, this, &ComposeScreen::switchMode);
    m_discard = toolButton(bar, QStringLiteral("composeDiscard"), QStringLiteral("🗑"),
                           m_l.t(QStringLiteral("compose_discard")));
    connect(m_discard, &QToolButton::clicked, this, [this] { (void)leave(); });
    row->addWidget(m_send);
    row->addWidget(m_ring);
    row->addWidget(m_schedule);
    row->addWidget(m_formatToggle);
    row->addWidget(m_attach);
    row->addWidget(m_draft);
    row->addWidget(m_mode);
    row->addStretch(1);
    row->addWidget(m_discard);
    return bar;
}

// Lists the known accounts. The current sender is put in front when it is not among them (for
// example a from account that came with the inputs), so the From box can always show it.
QList<std::shared_ptr<Api>> ComposeScreen::senders() const
{
    QList<std::shared_ptr<Api>> out = Accounts::instance().list();
    if (m_state.account && !out.contains(m_state.account))
        out.prepend(m_state.account);
    return out;
}

void ComposeScreen::startBody()
{
    if (m_state.html) {
        // In rich mode the quote lives in the quote card, so the editor gets only the inputs' own
        // text when there is a quote or own text. Otherwise it gets the whole body.
        const bool own = m_in.quote || !m_in.ownText.isEmpty();
        m_rich->setDelta(plainDelta(lf(own ? m_in.ownText : m_in.body)));
    } else {
        m_plain->setPlainText(lf(m_in.body));
        m_plain->moveCursor(QTextCursor::Start);
    }
    // Setting the text fires textChanged, so the flag is cleared after it: text placed at start is
    // not the user's editing.
    m_bodyEdited = false;
}

void ComposeScreen::refresh()
{
    const bool busy = m_state.busy;
    const bool ext = m_state.account && m_state.account->isExt();
    // The From row appears only with two or more accounts and never for a reply, whose sender
    // stays fixed.
    m_fromRow->setVisible(Accounts::instance().list().size() >= 2 && !m_in.replyId);
    m_from->setEnabled(!busy);
    m_ccRow->setVisible(m_state.showCc);
    m_ccButton->setVisible(!m_state.showCc);
    m_toBook->setEnabled(!busy);
    m_ccBook->setEnabled(!busy);
    m_chips->setFiles(m_state.attachments);
    m_chips->setRemovable(!busy);
    m_body->setCurrentWidget(m_state.html ? static_cast<QWidget *>(m_rich) : m_plain);
    // The card appears only in rich mode, with a quote that is still included; in plain mode the
    // quote is part of the text itself.
    const bool card = m_in.quote && m_state.includeQuote && m_state.html;
    if (card)
        m_quoteCard->setQuote(*m_in.quote, m_state.quoteExpanded);
    m_quoteCard->setVisible(card);
    m_formatBar->setVisible(m_state.html && m_state.formatBar);
    m_send->setEnabled(!busy);
    m_ring->setVisible(busy);
    m_schedule->setVisible(!ext);
    m_schedule->setEnabled(!busy);
    m_formatToggle->setVisible(m_state.html);
    const QString formatTip
        = m_l.t(m_state.formatBar ? QStringLiteral("fmt_hide") : QStringLiteral("fmt_show"));
    m_formatToggle->setToolTip(formatTip);
    m_formatToggle->setAccessibleName(formatTip);
    m_attach->setEnabled(!busy);
    m_draft->setEnabled(!busy);
    m_discard->setEnabled(!busy);
    // The service cannot read or answer for a mailbox this device serves: no assistant there.
    m_assistantButton->setVisible(bool(m_seams.assistant) && !assistantBarred());
    m_assistantButton->setEnabled(!busy);
    const QString mode = m_l.t(m_state.html ? QStringLiteral("compose_to_plain")
                                            : QStringLiteral("compose_to_html"));
    m_mode->setText(m_state.html ? QStringLiteral("T") : QStringLiteral("A"));
    m_mode->setToolTip(mode);
    m_mode->setAccessibleName(mode);
}

// ---- Text

QString ComposeScreen::currentText() const
{
    // Reads whichever editor is active; the rich one gives its plain text.
    return m_state.html ? DeltaBridge::richPlainText(*m_rich->document()) : m_plain->toPlainText();
}

QString ComposeScreen::ownText() const
{
    // ComposeLogic separates what the user wrote from the signature and from the body the inputs
    // brought; the last argument tells it whether the text comes from the plain editor.
    return ComposeLogic::ownText(currentText(), m_state.signature, m_in.body, !m_state.html);
}

// For example, a forward that brought a.pdf, to which the user added b.png, counts added = 1.
bool ComposeScreen::isDirty() const
{
    // Files that came with the inputs (a forward's) are no work of the user's: only the added
    // ones would be lost.
    qsizetype added = 0;
    for (const QString &f : m_state.attachments)
        added += !m_in.attachments.contains(f);
    return ComposeLogic::isDirty(ownText(), m_subject->text(), m_in.subject, added);
}

QCoro::Task<> ComposeScreen::placeSignature()
{
    QPointer<ComposeScreen> self(this);
    const std::shared_ptr<Api> account = m_state.account;
    if (!account)
        co_return;
    auto fetching = m_signatureFetch.fetch(account);
    const std::optional<QString> text = co_await std::move(fetching);
    // A fetch overtaken by a later one (the sender changed again) is dropped.
    if (!self || !text || m_closed)
        co_return;
    const QString block = ComposeLogic::signatureBlock(*text);
    const QString quotePlain = m_in.quote ? m_in.quote->plain() : QString();
    // Placing the signature changes the document, and its textChanged would set m_bodyEdited. The
    // flag is read first and restored at the end.
    const bool edited = m_bodyEdited;
    if (m_state.html) {
        QTextCursor keep = m_rich->textCursor();
        const int at = keep.position();
        ComposeLogic::placeSignatureHtml(m_rich->document(), m_state.signature, block, *text,
                                         quotePlain);
        if (edited) {
            // The user is typing: the caret stays where it was.
            keep.setPosition(qMin(at, m_rich->document()->characterCount() - 1));
            m_rich->setTextCursor(keep);
        } else {
            m_rich->moveCursor(QTextCursor::Start);
        }
    } else {
        const int at = m_plain->textCursor().position();
        const QString body = ComposeLogic::placeSignaturePlain(
            m_plain->toPlainText(), m_state.signature, block, *text, m_in.ownText, quotePlain);
        // The text is replaced only when the signature actually changed it.
        if (body != m_plain->toPlainText())
            m_plain->setPlainText(body);
        QTextCursor cursor = m_plain->textCursor();
        cursor.setPosition(edited ? qMin(at, int(body.size())) : 0);
        m_plain->setTextCursor(cursor);
    }
    // The placed block is remembered, so the next placement (after a sender change) finds and
    // replaces it.
    m_state.signature = block;
    m_bodyEdited = edited;
}

void ComposeScreen::setSender(int index)
{
    const QList<std::shared_ptr<Api>> list = senders();
    // An index out of range, a change while busy, or choosing the current sender again is ignored.
    if (index < 0 || index >= list.size() || m_state.busy || list[index] == m_state.account)
        return;
    m_state.account = list[index];
    // Suggestions came from the previous account, so they are dropped.
    m_to->clearSuggestions();
    m_cc->clearSuggestions();
    refresh();
    (void)placeSignature();
}

void ComposeScreen::switchMode()
{
    if (m_state.busy)
        return;
    if (m_state.html) {
        // The rich delta, and the quote if still included, become plain text. The rich editor is
        // then emptied, so only one editor ever holds the message.
        const QString plain
            = ComposeLogic::switchToPlain(m_rich->delta(), m_in.quote, m_state.includeQuote);
        m_state.html = false;
        m_plain->setPlainText(plain);
        m_plain->moveCursor(QTextCursor::Start);
        m_rich->setDelta(plainDelta({}));
    } else {
        const ComposeLogic::ToRich rich
            = ComposeLogic::switchToRich(m_plain->toPlainText(), m_in.quote);
        m_state.html = true;
        // switchToRich decides whether the quote goes back into the card or stays in the text.
        m_state.includeQuote = rich.includeQuote;
        m_rich->setDelta(plainDelta(rich.text));
        m_rich->moveCursor(QTextCursor::Start);
        m_plain->clear();
    }
    refresh();
    QWidget *editor = m_state.html ? static_cast<QWidget *>(m_rich) : m_plain;
    // The focus proxy moves only when it was an editor; when it was the To field it stays there.
    if (focusProxy() == m_rich || focusProxy() == m_plain)
        setFocusProxy(editor);
    editor->setFocus();
}

// ---- Sending

QCoro::Task<bool> ComposeScreen::send(QString action, QDateTime at)
{
    // Refused while busy or after close, and reports false.
    if (m_state.busy || m_closed)
        co_return false;
    QPointer<ComposeScreen> self(this);
    ComposeOutgoing out;
    out.action = action;
    out.to = m_to->text();
    // Cc is sent only while its row is shown; a hidden row contributes nothing.
    out.cc = m_state.showCc ? m_cc->text() : QString();
    out.subject = m_subject->text();
    out.body = m_state.html
        ? ComposeLogic::richBody(m_rich->delta(), m_in.quote, m_state.includeQuote)
        : ComposeLogic::plainBody(m_plain->toPlainText());
    out.replyFolder = m_in.replyFolder;
    out.replyId = m_in.replyId;
    out.sendAt = at;
    out.attachments = m_state.attachments;
    const std::shared_ptr<Api> api = m_state.account;
    // The busy flag is set before the await, and refresh disables the controls that could change
    // the message meanwhile.
    m_state.busy = true;
    refresh();

    std::exception_ptr failure;
    try {
        auto sending = ComposeSend::send(api, out);
        co_await std::move(sending);
    } catch (...) {
        // The failure is kept rather than rethrown, so the screen can restore itself and tell the
        // user.
        failure = std::current_exception();
    }
    // If the screen was deleted during the send, only the outcome is returned.
    if (!self)
        co_return !failure;
    m_state.busy = false;
    if (failure) {
        // Everything stays as typed for another try.
        notice(errorMessage(failure));
        refresh();
        // A leave asked for during the send runs now. On success, close(true) below ends the
        // screen anyway.
        if (m_state.leaving) {
            m_state.leaving = false;
            (void)leave();
        }
        co_return false;
    }
    // The action picks the notice: draft saved, scheduled (with the time), or sent.
    if (action == QLatin1String("draft"))
        notice(m_l.t(QStringLiteral("draft_ok")));
    else if (action == QLatin1String("schedule"))
        notice(ComposeLogic::scheduledNotice(at, m_l));
    else
        notice(m_l.t(QStringLiteral("sent_ok")));
    close(true);
    co_return true;
}

QCoro::Task<> ComposeScreen::sendShortcut()
{
    // Ctrl+Enter while a send is under way does nothing.
    if (m_state.busy)
        co_return;
    auto sending = send(QStringLiteral("send"));
    co_await std::move(sending);
}

QCoro::Task<> ComposeScreen::schedule()
{
    // Scheduling needs a sender that is not ext, the same rule as the menu and the long press.
    if (m_state.busy || !m_state.account || m_state.account->isExt())
        co_return;
    QPointer<ComposeScreen> self(this);
    auto choosing = pickScheduleChoice(this);
    const QString choice = co_await std::move(choosing);
    if (!self || choice.isEmpty())
        co_return;
    const QDateTime now = m_seams.now();
    ComposeLogic::ScheduleChoice chosen;
    if (choice == QLatin1String("pick")) {
        auto picking = m_seams.pickTime(this, ComposeLogic::schedulePickRange(now));
        const std::optional<QDateTime> picked = co_await std::move(picking);
        if (!self || !picked)
            co_return;
        // The clock is read again after the picker, since time passed while the user picked; the
        // range was built from the earlier time.
        chosen = ComposeLogic::scheduleTime(choice, m_seams.now(), picked->date(), picked->time());
    } else {
        chosen = ComposeLogic::scheduleTime(choice, now);
    }
    // A choice with no time is refused: the refusal key is shown as a notice and nothing is sent.
    if (!chosen.time) {
        notice(m_l.t(chosen.refusal));
        co_return;
    }
    auto sending = send(QStringLiteral("schedule"), *chosen.time);
    co_await std::move(sending);
}

// ---- Leaving

QCoro::Task<bool> ComposeScreen::leave()
{
    // Already closed counts as having left.
    if (m_closed)
        co_return true;
    if (m_state.busy) {
        // Leaving now would hide the send's outcome: the leave runs when it settles.
        m_state.leaving = true;
        co_return false;
    }
    QPointer<ComposeScreen> self(this);
    if (isDirty()) {
        auto asking = confirmAction(this, m_l.t(QStringLiteral("compose_discard_q")),
                                    m_l.t(QStringLiteral("delete")));
        const bool discard = co_await std::move(asking);
        // Rechecked after the dialog, since the screen may have closed or a send may have started
        // while it was open.
        if (!self || !discard || m_closed || m_state.busy)
            co_return false;
    }
    close(false);
    co_return true;
}

void ComposeScreen::close(bool sent)
{
    // close is idempotent: finished is emitted at most once, and the navigator gets true for a
    // sent message and an empty QVariant otherwise.
    if (m_closed)
        return;
    m_closed = true;
    Q_EMIT finished(sent);
    // Without a navigator above it, the finished signal is the only report.
    if (Navigator *nav = Navigator::of(this))
        nav->close(this, sent ? QVariant(true) : QVariant());
}

void ComposeScreen::notice(const QString &text)
{
    // With no message strips above the screen the notice is dropped.
    if (MessageStrips *strips = MessageStrips::of(this)) {
        Strip strip;
        strip.text = text;
        strip.lifeMs = Strip::kShortLife;
        (void)strips->show(strip);
    }
}

// ---- Attachments, the book, the assistant

QCoro::Task<> ComposeScreen::attach()
{
    if (m_state.busy)
        co_return;
    QPointer<ComposeScreen> self(this);
    auto picking = m_seams.pickFiles(this);
    const QStringList files = co_await std::move(picking);
    if (!self)
        co_return;
    // Empty paths are skipped; the rest are appended after the files already attached.
    for (const QString &f : files)
        if (!f.isEmpty())
            m_state.attachments << f;
    refresh();
}

QCoro::Task<> ComposeScreen::pickFromBook(RecipientEdit *field)
{
    if (m_state.busy || !m_state.account)
        co_return;
    QPointer<ComposeScreen> self(this);
    // The field is tracked too, since it may be deleted while the address book is open.
    QPointer<RecipientEdit> target(field);
    auto picking = m_seams.pickBook(this, m_state.account);
    const QStringList picked = co_await std::move(picking);
    if (!self || !target || picked.isEmpty())
        co_return;
    // mergePicked combines the field's text with the picked addresses; the caret then goes to the
    // end of the field.
    target->setText(ComposeLogic::mergePicked(target->text(), picked));
    target->setCursorPosition(int(target->text().size()));
    target->clearSuggestions();
    target->setFocus();
}

bool ComposeScreen::assistantBarred() const
{
    // Barred only for a local account; with no account the assistant is allowed.
    return m_state.account && m_state.account->isLocal();
}

QCoro::Task<> ComposeScreen::assistantDraft()
{
    if (m_state.busy || !m_seams.assistant || assistantBarred())
        co_return;
    QPointer<ComposeScreen> self(this);
    const QString own = ownText();
    auto asking = m_seams.assistant(this, m_state.account, own.trimmed());
    const std::optional<QString> answer = co_await std::move(asking);
    if (!self || !answer || answer->trimmed().isEmpty())
        co_return;
    const QString text = answer->trimmed();
    // The own text is replaced; what follows (signature, quote) keeps a line of its own.
    const qsizetype ownLength = own.size();
    if (m_state.html) {
        QTextCursor c(m_rich->document());
        c.setPosition(int(ownLength), QTextCursor::KeepAnchor);
        // With no own text but with a signature or quote present, a line break keeps the answer on
        // a line of its own before them.
        c.insertText(ownLength == 0 && !currentText().isEmpty() ? text + u'\n' : text);
        c.setPosition(0);
        c.setPosition(int(text.size()), QTextCursor::KeepAnchor);
        m_rich->setTextCursor(c);
    } else {
        QTextCursor c(m_plain->document());
        c.setPosition(int(ownLength), QTextCursor::KeepAnchor);
        c.insertText(ownLength == 0 && !currentText().isEmpty() ? text + u'\n' : text);
        c.setPosition(0);
        c.setPosition(int(text.size()), QTextCursor::KeepAnchor);
        m_plain->setTextCursor(c);
    }
    notice(m_l.t(QStringLiteral("ai_draft_done")));
}

// ---- Keys

void ComposeScreen::keyPressEvent(QKeyEvent *event)
{
    // Escape leaves the same way the close button does, asking first when text would be lost.
    if (event->key() == Qt::Key_Escape) {
        (void)leave();
        return;
    }
    // Ctrl+Enter sends from anywhere on the screen; the plain editor needs the event filter below
    // because it handles the key itself.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && (event->modifiers() & Qt::ControlModifier)) {
        (void)sendShortcut();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool ComposeScreen::eventFilter(QObject *watched, QEvent *event)
{
    // The plain editor would type Ctrl+Enter as a line break.
    if (watched == m_plain && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            && (key->modifiers() & Qt::ControlModifier)) {
            (void)sendShortcut();
            return true;
        }
    }
    // All other events go to the default handling.
    return QWidget::eventFilter(watched, event);
}
