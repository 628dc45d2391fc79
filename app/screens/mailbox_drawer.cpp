// The mailbox screen's folder pane: choosing views, its nodes, its folder menu and dialogs, and
// messages dropped on its folders.
#include "core/accounts.h"
#include "mailbox/selection.h"
#include "screens/account_settings_screen.h"
#include "screens/add_account_screen.h"
#include "screens/drawer_actions.h"
#include "screens/folder_pane.h"
#include "screens/mailbox_screen.h"

// Gives DrawerActions callbacks into this screen instead of a pointer to its internals. This must
// run after m_folders exists, because it connects the folder pane's signals; build() creates the
// pane just before calling it.
void MailboxScreen::buildDrawer()
{
    DrawerHooks hooks;
    hooks.currentAccount = [this] { return currentAccount(); };
    hooks.selectView
        = [this](const QString &view, const QString &account) { selectView(view, account); };
    hooks.loadFolders = [this] { return loadFolders(); };
    hooks.reloadSilently = [this] { (void)reload(true); };
    hooks.refresh = [this] { refresh(); };
    hooks.compose = [this](const QString &account) { Q_EMIT composeRequested(account); };
    hooks.accountSettings = [this](const QString &account) {
        AccountSettingsScreen::openFor(this, Accounts::instance().byEmail(account));
    };
    // The hooks are copied into DrawerActions; the screen is its parent, so Qt deletes it with the
    // screen.
    m_drawerActions = new DrawerActions(m_state, this, hooks, this);

    connect(m_folders, &FolderPane::viewChosen, this,
            [this](const QString &view, const QString &account) { selectView(view, account); });
    connect(m_folders, &FolderPane::toggled, m_drawerActions, &DrawerActions::toggle);
    connect(m_folders, &FolderPane::menuRequested, m_drawerActions,
            [this](const DrawerRow &row, QPoint at) { (void)m_drawerActions->showMenu(row, at); });
    connect(m_folders, &FolderPane::newFolderRequested, m_drawerActions,
            [this](const QString &account) {
                (void)m_drawerActions->newFolder(account, std::nullopt);
            });
    // The lambda holds its own copy of the hooks and calls the same accountSettings callback that
    // DrawerActions received.
    connect(m_folders, &FolderPane::accountSettingsRequested, this,
            [hooks](const QString &account) { hooks.accountSettings(account); });
    // In the narrow layout the drawer overlays the list; it is closed and the panes re-laid before
    // settings open, so the drawer isn't still covering the list on return.
    connect(m_folders, &FolderPane::settingsRequested, this, [this] {
        if (m_drawerOpen) {
            m_drawerOpen = false;
            layoutPanes();
        }
        Q_EMIT settingsRequested();
    });
    connect(m_folders, &FolderPane::addAccount, this, [this] {
        if (m_drawerOpen) {
            m_drawerOpen = false;
            layoutPanes();
        }
        AddAccountScreen::openOver(this);
    });
    // An empty drop does nothing. Otherwise any selection is ended and the list refreshed first,
    // then the rows are moved to the target folder's slug through the undoable removal.
    connect(m_folders, &FolderPane::rowsDropped, this,
            [this](const QList<MailItem> &rows, const DropTarget &target) {
                if (rows.isEmpty())
                    return;
                endSelection(m_state);
                refresh();
                (void)m_actions->removeWithUndo(rows, QStringLiteral("move"), target.slug);
            });
}
