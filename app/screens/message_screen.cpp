/*
 * Shows one message and the actions on it, all driven by the single m_state. The constructor
 * builds the widgets and starts a MessageLoader. The loader's shown, replaced and failed signals
 * change m_state and call refresh(), which picks the progress, error or message page and hands the
 * rendered document to the mail view. The coroutines for forwarding, quick replies, images,
 * actions and the conversation copy the Api and port pointers before each await. After each await
 * they check a QPointer to the screen, because the screen can be destroyed while they wait.
 */
#include "screens/message_screen.h"

#include "compose/forward_files.h"
#include "content/attachment_open.h"
#include "content/mail_html.h"
#include "content/message_document.h"
#include "core/accounts.h"
#include "core/api.h"
#include "core/api_error.h"
#include "core/prefs.h"
#include "core/server_prefs.h"
#include "desktop/win_mail_body.h"
#include "mailbox/snooze_options.h"
#include "screens/compose/compose_window.h"
#include "screens/navigator.h"
#include "screens/quick_reply_bar.h"
#include "screens/screen_attachment_port.h"
#include "screens/snooze_sheet.h"
#include "screens/theme.h"
#include "store/message_loader.h"

#include <QEvent>
#include <QJsonArray>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QUuid>

namespace {

// These values are used as indices into m_pages, so their order has to match the order of its
// pages: progress, error, message.
enum Page { Progress, Error, Message };

} // namespace

MessageScreen::MessageScreen(MessageScreenInputs inputs, QWidget *parent)
    : QWidget(parent),
      m_in(std::move(inputs)),
      m_l(L::system()),
      m_api(Accounts::instance().byEmail(m_in.item.account())),
      m_port(std::make_shared<ScreenAttachmentPort>(this))
{
    setObjectName(m_in.item.key());
    // A fresh id is made for each screen instance, so two screens of the same message still get
    // different keys.
    m_state.buttonKey = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Build runs first because refresh() and the lambdas below reach m_pages, m_delete, m_menu and
    // m_body.
    build();
    connect(this, &MessageScreen::composeRequested, this,
            [this](const ComposeOpen &open) { ComposeWindow::openFrom(this, open); });
    connect(&Theme::instance(), &Theme::changed, this, [this] {
        // The document keeps the colours it was rendered with; the view follows the theme.
        if (m_body)
            m_body->setDark(Theme::instance().dark());
    });
    // When no signed-in account matches the item, the error page shows and m_loader stays null,
    // which makes showImages and loadConversation return at once.
    if (!m_api) {
        m_state.error = m_l.t(QStringLiteral("error"));
        refresh();
        return;
    }
    m_loader = new MessageLoader(m_api, m_in.item.folder(), m_in.item.id(), this);
    connect(m_loader, &MessageLoader::shown, this, &MessageScreen::shown);
    connect(m_loader, &MessageLoader::replaced, this, [this](const QJsonObject &record) {
        // Same bodies: the held record changes, the rendering stays.
        m_state.message = record;
        refresh();
    });
    connect(m_loader, &MessageLoader::failed, this, [this](const QString &text) {
        m_state.message.reset();
        m_state.error = text;
        refresh();
    });
    // With no message and no error yet, this refresh shows the progress page while the first load,
    // without remote images, runs.
    refresh();
    (void)m_loader->load(false);
}

MessageScreen::~MessageScreen() = default;

void MessageScreen::setAttachmentPort(std::shared_ptr<AttachmentPort> port)
{
    m_port = std::move(port);
}

void MessageScreen::shown(const QJsonObject &record)
{
    m_state.message = record;
    // Clearing the error lets a later success replace an earlier failure page.
    m_state.error.clear();
    // A translation already held stays when a reload (remote images) brings none.
    if (record.contains(QStringLiteral("translation")))
        m_state.translation = record.value(QStringLiteral("translation")).toObject();
    // A translation can't be shown if none is held, so the flag drops with it.
    if (m_state.translation.isEmpty())
        m_state.showingTranslation = false;
    // Rendering comes before refresh() because refresh() hands m_state.document to the view.
    render();
    const bool first = !m_state.shownOnce;
    m_state.shownOnce = true;
    refresh();
    // Reloads, such as the one showImages starts, skip the one-time work below: the conversation
    // load and the requested reply.
    if (!first)
        return;
    (void)loadConversation();
    // A reply, reply to all or forward asked for at opening runs on the next event-loop turn, and
    // only when images were not yet allowed; the self check covers the screen being gone by then.
    if ((m_in.reply || m_in.replyAll || m_in.forward) && !m_state.imagesAllowed) {
        QPointer<MessageScreen> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self)
                self->reply(self->m_in.replyAll, self->m_in.forward);
        });
    }
}

void MessageScreen::render()
{
    if (!m_state.message)
        return;
    // Whether remote content loads follows the user's choice for this screen, the message itself
    // and the server's unknown-images preference; the flag is kept so the view gets the same value
    // the document was rendered with.
    const bool allowRemote = messageAllowsRemote(m_state.imagesAllowed, *m_state.message,
                                                 ServerPrefs::instance().unknownImages());
    m_state.documentAllowsRemote = allowRemote;
    m_state.document
        = renderMessageDocument(*m_state.message, m_state.translation, m_state.showingTranslation,
                                Theme::instance().dark(), allowRemote);
}

void MessageScreen::refresh()
{
    // An error wins over a held message; failed also resets the message.
    if (!m_state.error.isEmpty()) {
        m_errorText->setText(m_state.error);
        m_pages->setCurrentIndex(Error);
    } else if (!m_state.message) {
        m_pages->setCurrentIndex(Progress);
    } else {
        m_pages->setCurrentIndex(Message);
    }
    const bool trash = m_in.item.folder() == QLatin1String("trash");
    const QString deleteText = m_l.t(trash ? QStringLiteral("restore") : QStringLiteral("delete"));
    m_delete->setText(trash ? QStringLiteral("↺") : QStringLiteral("🗑"));
    m_delete->setToolTip(deleteText);
    m_delete->setAccessibleName(deleteText);
    // Delete and the menu act on the message, so they stay hidden until one is held.
    m_delete->setVisible(m_state.message.has_value());
    m_menu->setVisible(m_state.message.has_value());
    refreshAssistant();
    // The rest needs the message and its rendered document.
    if (!m_state.message)
        return;

    refreshHeader();
    refreshBars();
    refreshEvents();
    refreshConversation();
    refreshAttachments();
    m_body->setDocument(m_state.document, m_state.documentAllowsRemote);
    if (m_quickReply) {
        m_quickReply->setText(m_state.quickReplyText);
        m_quickReply->setBusy(m_state.quickSendBusy);
        // Direct mailboxes cannot schedule a send.
        m_quickReply->setLaterOffered(!m_api->isExt());
    }
    refreshHoles();
}

void MessageScreen::refreshHoles()
{
    // The reply button floats over the view; the window's strips (progress with its cancel,
    // notices) must stay above it too.
    QList<QWidget *> holes;
    holes << m_replyButton;
    // The strip is found by object name in the window, so any strip created later is picked up on
    // the next refresh.
    if (QWidget *strips = window()->findChild<QWidget *>(QStringLiteral("messageStrip"))) {
        strips->installEventFilter(this); // once, however often it is installed
        holes << strips;
    }
    m_body->setHoles(holes);
}

bool MessageScreen::eventFilter(QObject *watched, QEvent *event)
{
    // Example: a view with right edge 800 and bottom 600 and a 56×56 button puts the button at
    // (724, 524).
    if (watched == m_body && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) {
        // The reply button floats at the view's lower right corner.
        const QRect view = m_body->geometry();
        m_replyButton->move(view.right() - m_replyButton->width() - 20,
                            view.bottom() - m_replyButton->height() - 20);
        m_replyButton->raise();
    }
    // Any change to the strip's visibility or geometry recomputes the holes it leaves in the view.
    if (watched->objectName() == QLatin1String("messageStrip")
        && (event->type() == QEvent::Show || event->type() == QEvent::Hide
            || event->type() == QEvent::Move || event->type() == QEvent::Resize))
        refreshHoles();
    // The filter only watches, so the base implementation still passes every event on.
    return QWidget::eventFilter(watched, event);
}

void MessageScreen::closeWith(bool result)
{
    // An embedded screen is closed by its owner's callback; a pushed one is closed by the
    // navigator it sits in.
    if (m_in.onClose) {
        m_in.onClose(result);
        return;
    }
    if (Navigator *nav = Navigator::of(this))
        nav->close(this, result);
}

void MessageScreen::notice(const QString &text)
{
    if (m_port)
        m_port->showNotice(text);
}

QString MessageScreen::senderAddress() const
{
    // The result is the trimmed address of the From header, or empty while no message is held.
    return m_state.message
        ? Addr::parse(m_state.message->value(QStringLiteral("from")).toString()).email.trimmed()
        : QString();
}

QString MessageScreen::senderDisplay() const
{
    return m_state.message
        ? Addr::parse(m_state.message->value(QStringLiteral("from")).toString()).display()
        : QString();
}

// ---- Links, replies

bool MessageScreen::openLink(const QUrl &url)
{
    // A compose link opens the composer on this account with the link's address in To. An external
    // link goes to the port. Returning false for anything else leaves the link to the view.
    const LinkAction action = classifyLink(url);
    switch (action.kind) {
    case LinkAction::Kind::Compose: {
        ComposeOpen open;
        open.account = m_api;
        open.draft.to = action.address;
        Q_EMIT composeRequested(open);
        return true;
    }
    case LinkAction::Kind::External:
        if (m_port)
            m_port->openUrl(url);
        return true;
    case LinkAction::Kind::Unhandled:
        break;
    }
    return false;
}

void MessageScreen::reply(bool all, bool forward, const QString &text)
{
    if (!m_state.message || !m_api)
        return;
    ComposeOpen open;
    open.account = m_api;
    open.draft = prepareReply(*m_state.message, m_api->email, all, forward, text);
    open.text = text;
    // Only replies record the folder and id of the message they answer. A forward with attachments
    // continues asynchronously and returns, so the composer opens once, with the files.
    if (!forward) {
        open.replyFolder = m_in.item.folder();
        open.replyId = m_in.item.id();
    } else if (!m_state.message->value(QStringLiteral("attachments")).toArray().isEmpty()) {
        // The attachments go along with the forward.
        (void)forwardWithFiles(open);
        return;
    }
    Q_EMIT composeRequested(open);
}

QCoro::Task<> MessageScreen::forwardWithFiles(ComposeOpen open)
{
    // m_forwarding keeps a second forward from starting while files download.
    if (m_forwarding || !m_state.message)
        co_return;
    QPointer<MessageScreen> self(this);
    // The port is copied so the progress can still be hidden if the screen is destroyed during the
    // download.
    const std::shared_ptr<AttachmentPort> port = m_port;
    m_forwarding = true;
    const std::function<void()> noAction; // named: no braced temporaries in a coroutine
    port->showProgress(m_l.t(QStringLiteral("att_preparing")), QString(), noAction);
    const QJsonArray records = m_state.message->value(QStringLiteral("attachments")).toArray();
    std::exception_ptr failure;
    try {
        auto fetching
            = ForwardFiles::fetch(open.account, m_in.item.folder(), m_in.item.id(), records);
        open.files = co_await std::move(fetching);
    } catch (...) {
        failure = std::current_exception();
    }
    // Hiding the progress comes before the self check, so the strip goes away even when the screen
    // does not survive.
    port->hideProgress();
    if (!self)
        co_return;
    m_forwarding = false;
    if (failure) {
        // No forward short of its attachments: the composer does not open.
        port->showNotice(errorMessage(failure));
        co_return;
    }
    Q_EMIT composeRequested(open);
}

QCoro::Task<> MessageScreen::sendQuickReply(bool later)
{
    // Text that is only whitespace sends nothing; quickSendBusy blocks a second send until the
    // first ends.
    const QString text = m_state.quickReplyText.trimmed();
    if (text.isEmpty() || m_state.quickSendBusy || !m_state.message || !m_api)
        co_return;
    QPointer<MessageScreen> self(this);
    SendRequest request;
    if (later) {
        // Direct mailboxes cannot schedule: the button is hidden there, and so is this path.
        if (m_api->isExt())
            co_return;
        // A cancelled sheet gives no time, and nothing is sent.
        const std::optional<QDateTime> when = co_await pickSnooze(this);
        if (!self || !when)
            co_return;
        request.action = QStringLiteral("schedule");
        request.sendAt = *when;
    }
    // Passing false for both flags makes this a reply to the sender only, with the typed text
    // above the quote.
    const ReplyDraft draft = prepareReply(*m_state.message, m_api->email, false, false, text);
    request.to = draft.to;
    request.cc = draft.cc;
    request.subject = draft.subject;
    request.bodyText = draft.body;
    // An HTML part is added only when the compose preference asks for HTML; it wraps the typed
    // text followed by the quote's HTML block.
    if (Prefs::instance().composeHtml())
        request.bodyHtml
            = MailText::wrapHtmlDocument(MailText::plainToHtml(text) + draft.quote.htmlBlock());
    request.replyFolder = m_in.item.folder();
    request.replyId = m_in.item.id();
    // The busy state is shown before the await so the bar can't send twice.
    m_state.quickSendBusy = true;
    refresh();

    const std::shared_ptr<Api> api = m_api;
    const std::shared_ptr<AttachmentPort> port = m_port;
    std::exception_ptr failure;
    try {
        co_await api->send(request);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    m_state.quickSendBusy = false;
    if (failure) {
        // The text stays for another try.
        notice(errorMessage(failure));
    } else {
        m_state.quickReplyText.clear();
        // The scheduled notice phrases the send time relative to now.
        notice(later ? m_l.t(QStringLiteral("scheduled"),
                             {{QStringLiteral("when"),
                               snoozeWhen(request.sendAt, QDateTime::currentDateTime(), m_l)}})
                     : m_l.t(QStringLiteral("sent_ok")));
    }
    refresh();
}

QCoro::Task<> MessageScreen::showImages(bool always)
{
    if (!m_loader || m_state.imagesAllowed)
        co_return;
    QPointer<MessageScreen> self(this);
    const QString address = senderAddress();
    // With always and a known sender, the permission is saved on the server before reloading. An
    // empty address skips saving but still loads the images.
    if (always && !address.isEmpty()) {
        co_await ServerPrefs::instance().allowImagesFrom(address);
        if (!self)
            co_return;
    }
    // The flag is set before the reload so the render in shown() allows remote content.
    m_state.imagesAllowed = true;
    refresh();
    co_await m_loader->load(true);
}

// ---- Actions

QCoro::Task<> MessageScreen::act(QString action, bool close, std::optional<QString> dest)
{
    // With onAction, the mailbox carries out the action and its undo; no request is sent from
    // here.
    if (m_in.onAction) {
        // The mailbox applies it, with its undo; a closing action takes the message away here.
        m_in.onAction(action, dest);
        if (close)
            closeWith(true);
        co_return;
    }
    if (!m_api)
        co_return;
    QPointer<MessageScreen> self(this);
    QJsonObject body{{QStringLiteral("folder"), m_in.item.folder()},
                     {QStringLiteral("ids"), QJsonArray{m_in.item.id()}},
                     {QStringLiteral("action"), action}};
    if (dest)
        body.insert(QStringLiteral("dest"), *dest);
    const std::shared_ptr<Api> api = m_api;
    std::exception_ptr failure;
    try {
        co_await api->post(QStringLiteral("/actions"), body);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // On failure a flag change is reverted. Example: a failed mark_flagged stores flagged false,
    // and a failed unmark_flagged stores true.
    if (failure) {
        // Any failure, not only the service's refusals: a flag flipped ahead goes back.
        if (m_state.message
            && (action == QLatin1String("mark_flagged")
                || action == QLatin1String("unmark_flagged"))) {
            m_state.message->insert(QStringLiteral("flagged"),
                                    action == QLatin1String("unmark_flagged"));
            refresh();
        }
        notice(errorMessage(failure));
        co_return;
    }
    // The screen closes only once the service accepted the action.
    if (close)
        closeWith(true);
}

// ---- Conversation

QCoro::Task<> MessageScreen::loadConversation()
{
    // The conversation is loaded once, and not for direct mailboxes or without an account.
    if (!m_api || m_api->isExt() || !m_state.conversation.isEmpty())
        co_return;
    QPointer<MessageScreen> self(this);
    const std::shared_ptr<Api> api = m_api;
    QJsonObject reply;
    try {
        reply = co_await api->get(m_loader->path() + QStringLiteral("/thread"));
    } catch (...) {
        co_return; // the conversation is extra: failures stay silent
    }
    if (!self)
        co_return;
    // The list is replaced as a whole, then refresh() shows it.
    m_state.conversation.clear();
    for (const QJsonValue &v : reply.value(QStringLiteral("items")).toArray())
        m_state.conversation << v.toObject();
    refresh();
}

void MessageScreen::openConversationItem(const QJsonObject &record)
{
    Navigator *nav = Navigator::of(this);
    if (!nav || !m_api)
        return;
    // The record is tagged with this screen's account before the conversation item is opened.
    QJsonObject withAccount = record;
    withAccount.insert(QStringLiteral("account"), m_api->email);
    MessageScreenInputs inputs;
    // No onClose is set, so the pushed screen closes through the navigator.
    inputs.item = MailItem::forAccount(withAccount, m_api->email);
    (void)nav->push(new MessageScreen(inputs));
}
