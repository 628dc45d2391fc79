// The mailbox screen's actions: the host they act through, and the hand-off of the commands.
#include "content/attachment_saver.h"
#include "core/accounts.h"
#include "core/api.h"
#include "core/api_error.h"
#include "screens/confirm_sheet.h"
#include "screens/event_sheet.h"
#include "screens/folder_picker.h"
#include "screens/mailbox_action_host.h"
#include "screens/message_strips.h"
#include "screens/screen_attachment_port.h"
#include "screens/sender_sheet.h"
#include "screens/snooze_sheet.h"

#include <QPointer>

// Hands the strip to the window's overlay and passes back whatever result the overlay reports once
// the strip closes.
QCoro::Task<StripResult> MailboxScreen::ActionHost::showStrip(Strip strip)
{
    // Without the window's overlay there is nobody to undo: the strip is over at once.
    MessageStrips *strips = MessageStrips::of(&m_screen);
    if (!strips)
        co_return StripResult{StripClose::Disposed, {}};
    co_return co_await strips->show(std::move(strip));
}

// Prefers the folder list already held for the account and matches keys with
// Accounts::sameAddress, so the key may differ in form from `account`; if several keys match, the
// last one in iteration order wins. When no folders are held, it fetches "/folders" from that
// account's Api. The result is nullopt when the account has no Api, when the fetch throws, or when
// the screen is gone after the fetch; otherwise it is whatever the move-target picker returns,
// with the `exclude` slugs passed to it.
QCoro::Task<std::optional<QString>> MailboxScreen::ActionHost::pickFolder(QString account,
                                                                          QStringList exclude)
{
    // The screen can be destroyed while the fetch is suspended; this pointer turns null then, and
    // m_screen must not be touched after that.
    QPointer<MailboxScreen> self(&m_screen);
    QList<Folder> folders;
    for (auto it = m_screen.m_state.foldersByAccount.cbegin();
         it != m_screen.m_state.foldersByAccount.cend(); ++it)
        if (Accounts::sameAddress(it.key(), account))
            folders = it.value();
    // An empty list covers both "not loaded yet" and "loaded but empty"; in both cases the server
    // is asked.
    if (folders.isEmpty()) {
        const auto api = Accounts::instance().byEmail(account);
        if (!api)
            co_return std::nullopt;
        try {
            const QJsonObject reply = co_await api->get(QStringLiteral("/folders"));
            folders = Folder::fromApi(reply);
        } catch (...) {
            const QString text = errorMessage(std::current_exception());
            // The error strip is started without waiting for it, so the picker is left at once,
            // and it is shown only while the screen still exists.
            if (self)
                (void)showStrip(Strip{text, Strip::kShortLife, {}});
            co_return std::nullopt;
        }
        // The fetch succeeded, but the screen may have closed during it; there is then no parent
        // for the picker.
        if (!self)
            co_return std::nullopt;
    }
    // No suspension happens between here and the cache check when folders were held, so the screen
    // is still alive on that path.
    co_return co_await pickMoveTarget(&m_screen, folders, exclude);
}

QCoro::Task<bool> MailboxScreen::ActionHost::confirm(QString question, QString goAhead)
{
    co_return co_await confirmAction(&m_screen, question, goAhead);
}

// The first entry for the account whose folder list is non-empty decides the answer; entries for
// the account with empty lists are skipped. When no such entry exists, the answer is true.
bool MailboxScreen::ActionHost::hasTrash(const QString &account) const
{
    for (auto it = m_screen.m_state.foldersByAccount.cbegin();
         it != m_screen.m_state.foldersByAccount.cend(); ++it) {
        if (!Accounts::sameAddress(it.key(), account) || it.value().isEmpty())
            continue;
        return std::any_of(it.value().cbegin(), it.value().cend(),
                           [](const Folder &f) { return f.slug == QLatin1String("trash"); });
    }
    return true;
}

QCoro::Task<std::optional<QDateTime>> MailboxScreen::ActionHost::pickSnoozeTime()
{
    co_return co_await pickSnooze(&m_screen);
}

// The signal and the screen's own sheet both run; the returned task is dropped, and the coroutine
// goes on by itself.
void MailboxScreen::ActionHost::openSenderSheet(const SenderSheetRequest &request)
{
    Q_EMIT m_screen.senderSheetRequested(request);
    (void)m_screen.runSenderSheet(request);
}

// Only the mode "open" opens the row in this screen; any other mode string is passed on unchanged
// as a reply request.
void MailboxScreen::ActionHost::openRow(const MailItem &row, const QString &mode)
{
    if (mode == QLatin1String("open"))
        m_screen.openRow(row);
    else
        Q_EMIT m_screen.replyRequested(row, mode);
}

// The signal is always emitted, but the sheet opens only when the row still has an Api to create
// the event through.
void MailboxScreen::ActionHost::createEvent(const MailItem &row)
{
    Q_EMIT m_screen.eventRequested(row);
    // The sheet for an event proposed from the row (its subject; the next whole hour).
    if (const std::shared_ptr<Api> api = row.api())
        (void)showEventSheet(
            &m_screen, api, MailEvent::fromMessage(row.json(), QDateTime::currentDateTime()),
            row.folder(), row.id(), std::make_shared<ScreenAttachmentPort>(&m_screen));
}

void MailboxScreen::ActionHost::saveAttachments(const QList<MailItem> &rows)
{
    Q_EMIT m_screen.saveAttachmentsRequested(rows);
    (void)AttachmentSaver::saveFromList(std::make_shared<ScreenAttachmentPort>(&m_screen), rows);
}

void MailboxScreen::ActionHost::reloadSilently()
{
    (void)m_screen.reload(true);
}

void MailboxScreen::ActionHost::loadFolders()
{
    (void)m_screen.loadFolders();
}

void MailboxScreen::ActionHost::refresh()
{
    m_screen.refresh();
}

QList<MailItem> MailboxScreen::ActionHost::visibleRows() const
{
    return m_screen.visible();
}

QString MailboxScreen::ActionHost::currentAccount() const
{
    return m_screen.currentAccount();
}

// Looks for the slug among the account's held folders and gives the localiser the server's name,
// or the slug when that name is empty. An unknown slug falls back to the slug itself, e.g.
// "archive" becomes folderName("archive", "archive").
QString MailboxScreen::ActionHost::folderName(const QString &account, const QString &slug) const
{
    for (auto it = m_screen.m_state.foldersByAccount.cbegin();
         it != m_screen.m_state.foldersByAccount.cend(); ++it) {
        if (!Accounts::sameAddress(it.key(), account))
            continue;
        for (const Folder &f : it.value())
            if (f.slug == slug)
                return m_screen.m_l.folderName(slug, f.name.isEmpty() ? slug : f.name);
    }
    return m_screen.m_l.folderName(slug, slug);
}

namespace {

// A strip carrying only text, with every other field left at its default.
Strip notice(const QString &text)
{
    Strip strip;
    strip.text = text;
    return strip;
}

} // namespace

// Stops silently when the sheet is dismissed (no result) or the screen has been destroyed while
// the sheet was open.
QCoro::Task<> MailboxScreen::runSenderSheet(SenderSheetRequest request)
{
    QPointer<MailboxScreen> self(this);
    const std::optional<SenderResult> result = co_await showSenderSheet(this, request);
    if (!self || !result)
        co_return;
    const QString text = senderResultText(*result, m_l);
    // An empty result text shows no strip, but it still allows the reload below.
    if (MessageStrips *strips = MessageStrips::of(this); strips && !text.isEmpty())
        (void)strips->show(notice(text));
    // The result itself decides whether messages and folders are fetched again; both are started
    // without waiting.
    if (result->reloads()) {
        (void)reload(true);
        (void)loadFolders();
    }
}

// The host must exist first, because MailActions receives a reference to it; the screen owns both,
// so both live as long as the screen.
void MailboxScreen::buildActions()
{
    m_actionHost = std::make_unique<ActionHost>(*this);
    m_actions = std::make_unique<MailActions>(m_state, *m_actionHost);
}

// Rows in the "outgoing" folder never take part in an action. For example, three rows with one of
// them outgoing pass two on, and if all are outgoing nothing happens. An installed actionHandOff
// callback takes the rows instead of m_actions.
void MailboxScreen::handOff(const QString &action, const QList<MailItem> &rows)
{
    QList<MailItem> acting;
    for (const MailItem &r : rows)
        if (r.folder() != QLatin1String("outgoing"))
            acting << r;
    if (acting.isEmpty())
        return;
    if (actionHandOff)
        actionHandOff(action, acting);
    else
        (void)m_actions->apply(action, acting);
}
