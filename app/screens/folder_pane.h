#pragma once

#include "core/models.h"

#include <QHash>
#include <QStringList>
#include <QWidget>

class QTreeWidget;
class QTreeWidgetItem;

// The folder pane, in its first form: All inboxes, then each account with its folder tree. A
// choice selects a view; the folder management of the full pane comes later.
class FolderPane : public QWidget
{
    Q_OBJECT
public:
    explicit FolderPane(QWidget *parent = nullptr);

    // Shows the accounts and folders; marks the current view.
    void setAccounts(const QStringList &accounts, const QHash<QString, QList<Folder>> &folders,
                     const QHash<QString, int> &unread, const QString &currentAccount,
                     const QString &view);

Q_SIGNALS:
    // A folder (slug) of an account, or "__all" with an empty account.
    void viewChosen(const QString &view, const QString &account);
    void addAccount();

private:
    QTreeWidget *m_tree;
    bool m_filling = false;
    QStringList m_shown; // what the tree shows now, to skip rebuilding it unchanged
};
