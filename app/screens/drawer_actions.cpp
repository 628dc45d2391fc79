/*
 * Carries out the folder pane's actions on the shared MailboxState: opening and closing nodes, the
 * context menu of each row, and creating, renaming and deleting folders through the account's Api.
 * Each action looks the Api up by address and does nothing when there is none. Whenever more work
 * follows an await, a QPointer to this is checked first. Changes to the open nodes are stored
 * through storeOpen before m_hooks.refresh redraws. A create, rename or delete ends by awaiting
 * m_hooks.loadFolders, so the tree is read again.
 */
#include "screens/drawer_actions.h"

#include "core/accounts.h"
#include "core/api.h"
#include "core/api_error.h"
#include "core/prefs.h"
#include "desktop/popup_menu.h"
#include "screens/folder_dialogs.h"
#include "screens/message_strips.h"

#include <QJsonObject>

namespace {

// Appended to the menu entries that ask something before they act.
const QString kEllipsis = QStringLiteral("…");

} // namespace

DrawerActions::DrawerActions(MailboxState &state, QWidget *context, DrawerHooks hooks,
                             QObject *parent)
    : QObject(parent),
      m_state(state),
      m_context(context),
      m_hooks(std::move(hooks)),
      m_l(L::system())
{}

void DrawerActions::storeOpen() const
{
    // Called after each change to expandedKeys, so the open nodes persist.
    Prefs::instance().setValue(QStringLiteral("drawer_open"), drawerOpenList(m_state.expandedKeys));
}

void DrawerActions::notice(const QString &text)
{
    // With no strip host under the context widget, the notice is dropped.
    if (MessageStrips *strips = MessageStrips::of(m_context))
        (void)strips->show(Strip{text, Strip::kShortLife, {}});
}

QList<Folder> DrawerActions::foldersOf(const QString &account) const
{
    return drawerFolders(m_state, account, m_hooks.currentAccount());
}

bool DrawerActions::isCurrent(const QString &account) const
{
    // In the combined "__all" view no account is current, so a rename or delete never changes the
    // view there.
    return m_state.view != QLatin1String("__all")
        && Accounts::sameAddress(account, m_hooks.currentAccount());
}

void DrawerActions::toggle(const QString &key)
{
    // An empty key names no node, so nothing changes and nothing is stored.
    if (key.isEmpty())
        return;
    toggleDrawerKey(m_state.expandedKeys, key);
    storeOpen();
    m_hooks.refresh();
}

QCoro::Task<> DrawerActions::showMenu(DrawerRow row, QPoint globalPos)
{
    const bool accountRow = row.kind == DrawerRow::Kind::Account;
    // Only account rows and folder rows get a menu.
    if (!accountRow && row.kind != DrawerRow::Kind::Folder)
        co_return;
    const auto api = Accounts::instance().byEmail(row.account);
    if (!api)
        co_return;
    const Folder &folder = row.folder;
    const QString shown
        = m_l.folderName(folder.slug, folder.name.isEmpty() ? folder.slug : folder.name);
    // On an account row, "new" always makes a top-level folder. A sub-folder is offered only where
    // the folder can nest for this kind of account.
    const bool nests = !accountRow && folder.canNest(api->isExt());
    // Rename and delete appear only for folders that are not system folders by flag or by slug and
    // are not the inbox.
    const bool own = !accountRow && !folder.system && !isSystemFolder(folder.slug)
        && folder.slug != QLatin1String("inbox");
    QList<MenuEntry> entries{{QStringLiteral("open"), m_l.t(QStringLiteral("open"))}};
    if (accountRow)
        entries << MenuEntry{QStringLiteral("compose"), m_l.t(QStringLiteral("compose_from"))}
                << MenuEntry{QStringLiteral("refresh"), m_l.t(QStringLiteral("refresh"))};
    entries << MenuEntry::separator()
            << MenuEntry{
                   QStringLiteral("new"),
                   m_l.t(nests ? QStringLiteral("folder_new_sub") : QStringLiteral("folder_new"))
                       + kEllipsis};
    if (accountRow)
        entries << MenuEntry{QStringLiteral("settings"), m_l.t(QStringLiteral("box_settings"))};
    if (own) {
        entries << MenuEntry{QStringLiteral("rename"), m_l.t(QStringLiteral("rename")) + kEllipsis}
                << MenuEntry::separator();
        MenuEntry remove{QStringLiteral("delete"),
                         m_l.t(QStringLiteral("folder_delete")) + kEllipsis};
        remove.destructive = true;
        entries << remove;
    }
    QPointer<DrawerActions> self(this);
    // The menu title is the account address on an account row and the shown folder name otherwise.
    // A nullopt means the menu was dismissed.
    const std::optional<QVariant> chosen
        = co_await showMenuAt(m_context, globalPos, entries, accountRow ? row.account : shown);
    if (!self || !chosen)
        co_return;
    const QString what = chosen->toString();
    // Account-row actions work on that account's inbox; for example, "open" selects "inbox" for
    // row.account.
    const QString slug = accountRow ? QStringLiteral("inbox") : folder.slug;
    if (what == QLatin1String("open")) {
        m_hooks.selectView(slug, row.account);
    } else if (what == QLatin1String("compose")) {
        m_hooks.compose(row.account);
    } else if (what == QLatin1String("refresh")) {
        // The folder reload is started but not awaited.
        m_hooks.reloadSilently();
        (void)m_hooks.loadFolders();
    } else if (what == QLatin1String("new")) {
        co_await newFolder(row.account, nests ? std::optional<QString>(folder.slug) : std::nullopt);
    } else if (what == QLatin1String("settings")) {
        m_hooks.accountSettings(row.account);
    } else if (what == QLatin1String("rename")) {
        co_await rename(row.account, folder);
    } else if (what == QLatin1String("delete")) {
        co_await remove(row.account, folder);
    }
}

QCoro::Task<> DrawerActions::newFolder(QString account, std::optional<QString> parent)
{
    const auto api = Accounts::instance().byEmail(account);
    if (!api)
        co_return;
    QPointer<DrawerActions> self(this);
    // preselectedParent picks the parent choice that the dialog starts on, from the requested slug
    // if there is one.
    const QList<FolderChoice> choices = newFolderChoices(foldersOf(account), api->isExt(), m_l);
    const std::optional<NewFolderAnswer> answer = co_await askNewFolder(
        m_context, choices, preselectedParent(choices, parent, api->isExt()));
    if (!self || !answer)
        co_return;
    try {
        // On failure a notice is shown and the tree and open nodes stay untouched.
        co_await api->post(QStringLiteral("/folders/create"),
                           folderCreateRequest(answer->name, answer->parent));
    } catch (...) {
        if (self)
            notice(errorMessage(std::current_exception()));
        co_return;
    }
    if (!self)
        co_return;
    // The open nodes are updated for the new folder's parent under the account's address and
    // stored before the redraw.
    openAfterCreate(m_state.expandedKeys, api->email, answer->parent);
    storeOpen();
    m_hooks.refresh();
    co_await m_hooks.loadFolders();
}

QCoro::Task<> DrawerActions::rename(QString account, Folder folder)
{
    const auto api = Accounts::instance().byEmail(account);
    if (!api)
        co_return;
    QPointer<DrawerActions> self(this);
    const std::optional<QString> name = co_await askFolderName(m_context, folder.name);
    // Cancelling, or keeping the same name, sends nothing.
    if (!self || !name || *name == folder.name)
        co_return;
    QJsonObject body;
    body.insert(QStringLiteral("slug"), folder.slug);
    body.insert(QStringLiteral("name"), *name);
    QJsonObject reply;
    try {
        reply = co_await api->post(QStringLiteral("/folders/rename"), body);
    } catch (...) {
        if (self)
            notice(errorMessage(std::current_exception()));
        co_return;
    }
    if (!self)
        co_return;
    // The reply's mapping names the new slug of the folder and of each sub-folder; a service
    // that sends none has its sub-folders' slugs follow the folder's as a path.
    const FolderRename renamed = FolderRename::fromReply(folder.slug, reply);
    // Open nodes and the view change only when the rename moved slugs; the keys are stored only if
    // any of them changed.
    if (renamed.moves()) {
        if (renameDrawerKeys(m_state.expandedKeys, api->email, renamed))
            storeOpen();
        // When the open view's slug was moved, it is selected again under the new slug.
        if (isCurrent(api->email))
            if (const std::optional<QString> view = renamed.renamed(m_state.view);
                view && *view != m_state.view)
                m_hooks.selectView(*view, api->email);
        m_hooks.refresh();
    }
    // The folders are read again even when no slug moved, so the new name appears.
    co_await m_hooks.loadFolders();
}

QCoro::Task<> DrawerActions::remove(QString account, Folder folder)
{
    const auto api = Accounts::instance().byEmail(account);
    if (!api)
        co_return;
    QPointer<DrawerActions> self(this);
    const QString shown
        = m_l.folderName(folder.slug, folder.name.isEmpty() ? folder.slug : folder.name);
    // The dialog is told whether the folder has children; declining sends nothing.
    if (!co_await confirmFolderDelete(m_context, shown, folder.hasChildren) || !self)
        co_return;
    QJsonObject body;
    body.insert(QStringLiteral("slug"), folder.slug);
    QJsonObject reply;
    try {
        reply = co_await api->post(QStringLiteral("/folders/delete"), body);
    } catch (...) {
        if (self)
            notice(errorMessage(std::current_exception()));
        co_return;
    }
    if (!self)
        co_return;
    // The reply's "moved" count is 0 when it is missing or not a number, and a notice shows only
    // for 1 or more.
    const int moved = reply.value(QStringLiteral("moved")).toInt(0);
    // "Under" is decided by the folders' parents: a direct mailbox's slugs are not paths.
    if (isCurrent(api->email))
        if (const std::optional<QString> view
            = viewAfterDelete(foldersOf(api->email), m_state.view, folder.slug))
            m_hooks.selectView(*view, api->email);
    // The view leaves the deleted folder before the folders are read again.
    co_await m_hooks.loadFolders();
    // self is checked again because loadFolders was awaited.
    if (self && moved >= 1)
        notice(m_l.t(QStringLiteral("folder_deleted_moved"),
                     {{QStringLiteral("n"), QString::number(moved)}}));
}
