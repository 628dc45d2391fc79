#pragma once

#include "mailbox/mailbox_state.h"
#include "mailbox/message_drop.h"

#include <QList>
#include <QPoint>
#include <QStringList>
#include <QVariantAnimation>
#include <QWidget>

class DrawerDelegate;
class DrawerModel;
class DrawerView;
class QListView;

// The folder pane (the drawer): the title, then one flat list of painted rows (All inboxes, the
// accounts, each open account's folder tree, the new-folder and mailbox-settings rows, the
// add-account row) and the settings button at the bottom. The row of the current view is the
// list's selection. Arrows move, Enter or Space chooses, Left and Right close and open a node,
// the menu key and a right-click open the folder menu. Rows take messages dropped on them from
// the message list.
class FolderPane : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kChevronMs = 150;

    explicit FolderPane(QWidget *parent = nullptr);
    ~FolderPane() override;

    // Shows the drawer of the state for the signed-in accounts.
    void setState(const MailboxState &state, const QStringList &accounts,
                  const QString &currentAccount);

    QListView *list() const;
    const DrawerModel &model() const { return *m_model; }
    // The chevron's turn of a row, in degrees (0 closed, 90 open).
    qreal turnOf(const DrawerRow &row) const;

Q_SIGNALS:
    // A folder (slug) of an account, or "__all" with an empty account.
    void viewChosen(const QString &view, const QString &account);
    void addAccount();
    void settingsRequested();
    // A chevron was turned: the key to toggle in the open nodes.
    void toggled(const QString &key);
    // The new-folder row and the mailbox-settings row of an account.
    void newFolderRequested(const QString &account);
    void accountSettingsRequested(const QString &account);
    // The folder menu of an account row or a folder row.
    void menuRequested(const DrawerRow &row, QPoint globalPos);
    // Messages dropped on a folder that takes them: the rows to move there.
    void rowsDropped(const QList<MailItem> &rows, const DropTarget &target);

private:
    friend class DrawerView;

    void choose(int row);
    void toggleRow(int row);
    void openMenu(int row, QPoint globalPos);
    void syncSelection();

    DrawerModel *m_model;
    DrawerDelegate *m_delegate;
    DrawerView *m_list;
    // The chevron that turns now.
    QVariantAnimation m_turn;
    QString m_turnKey;
    qreal m_turnFrom = 0;
    qreal m_turnTo = 0;
};
