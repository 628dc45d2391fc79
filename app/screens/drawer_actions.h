#pragma once

#include "core/l10n.h"
#include "mailbox/drawer_walk.h"
#include "mailbox/mailbox_state.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

// What the folder pane's actions need of the mailbox screen.
struct DrawerHooks
{
    std::function<QString()> currentAccount;
    // Selects a folder of an account (made current).
    std::function<void(const QString &view, const QString &account)> selectView;
    // Reads every account's folders again; ends when they are in the state.
    std::function<QCoro::Task<>()> loadFolders;
    std::function<void()> reloadSilently;
    // Brings the widgets in line with the state.
    std::function<void()> refresh;
    std::function<void(const QString &account)> compose;
    std::function<void(const QString &account)> accountSettings;
};

// The folder pane's own work on the mailbox state: opening and closing its nodes (kept under
// "drawer_open"), the folder menu, and creating, renaming and deleting folders through the
// account's API, which carry the open nodes and the view along. Failures show as a 4-second
// strip and leave the folder tree as it was.
class DrawerActions : public QObject
{
    Q_OBJECT
public:
    DrawerActions(MailboxState &state, QWidget *context, DrawerHooks hooks,
                  QObject *parent = nullptr);

    // A chevron: opens or closes a node.
    void toggle(const QString &key);
    // The folder menu of an account row or a folder row, at a global position.
    QCoro::Task<> showMenu(DrawerRow row, QPoint globalPos);
    QCoro::Task<> newFolder(QString account, std::optional<QString> parent);
    QCoro::Task<> rename(QString account, Folder folder);
    QCoro::Task<> remove(QString account, Folder folder);

private:
    void storeOpen() const;
    void notice(const QString &text);
    QList<Folder> foldersOf(const QString &account) const;
    bool isCurrent(const QString &account) const;

    MailboxState &m_state;
    QPointer<QWidget> m_context;
    DrawerHooks m_hooks;
    L m_l;
};
