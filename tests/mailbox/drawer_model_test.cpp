// The folder pane's rows as a list model: what each row shows and reads out, and updates that
// keep the view's place when the rows stay the same rows.
#include "mailbox/drawer_model.h"

#include <gtest/gtest.h>

namespace {

const QString A = QStringLiteral("a@service.test");
const QString B = QStringLiteral("b@service.test");

MailboxState twoAccounts(int inboxUnread)
{
    MailboxState s;
    s.view = QStringLiteral("Work");
    Folder inbox;
    inbox.slug = QStringLiteral("inbox");
    inbox.system = true;
    inbox.unread = inboxUnread;
    Folder work;
    work.slug = QStringLiteral("Work");
    work.name = QStringLiteral("Work");
    s.foldersByAccount.insert(A, {inbox, work});
    s.unreadByAccount.insert(A, inboxUnread);
    s.expandedKeys.insert(A);
    return s;
}

struct Counter
{
    int resets = 0;
    int changed = 0;
    explicit Counter(DrawerModel &m)
    {
        QObject::connect(&m, &QAbstractItemModel::modelReset, [this] { ++resets; });
        QObject::connect(&m, &QAbstractItemModel::dataChanged, [this] { ++changed; });
    }
};

} // namespace

TEST(DrawerModel, RowsShowAndReadOutTheirNamesAndNewCounts)
{
    const L l = L::system();
    DrawerModel model(l);
    model.setRows(drawerRows(twoAccounts(3), {A, B}, A), {A, B});
    // All inboxes, A, A's inbox and Work, its two action rows, B, add account.
    ASSERT_EQ(model.rowCount(), 8);
    auto spoken = [&](int row) { return model.index(row).data(Qt::AccessibleTextRole).toString(); };
    const QString threeNew = l.t(QStringLiteral("n_new"), {{QStringLiteral("n"), "3"}});
    EXPECT_EQ(spoken(0), l.t(QStringLiteral("all_inboxes")) + QStringLiteral(", ") + threeNew);
    EXPECT_EQ(spoken(1), A + QStringLiteral(", ") + threeNew);
    EXPECT_EQ(spoken(2), l.t(QStringLiteral("inbox")) + QStringLiteral(", ") + threeNew);
    EXPECT_EQ(spoken(3), QStringLiteral("Work"));
    EXPECT_EQ(model.index(4).data().toString(), l.t(QStringLiteral("folder_new")));
    EXPECT_EQ(model.index(5).data().toString(), l.t(QStringLiteral("box_settings")));
    EXPECT_EQ(spoken(6), B);
    EXPECT_EQ(model.index(7).data().toString(), l.t(QStringLiteral("add_account")));
    EXPECT_EQ(model.selectedRow(), 3);
    EXPECT_EQ(model.accountPosition(B), 1);
}

TEST(DrawerModel, TheSameRowsRepaintWhatChangedAndOtherRowsReset)
{
    DrawerModel model(L::system());
    model.setRows(drawerRows(twoAccounts(3), {A, B}, A), {A, B});
    Counter count(model);

    // The same state again: nothing at all.
    model.setRows(drawerRows(twoAccounts(3), {A, B}, A), {A, B});
    EXPECT_EQ(count.resets + count.changed, 0);

    // New mail: the same rows, repainted where the counts changed (All inboxes, A, its inbox).
    model.setRows(drawerRows(twoAccounts(5), {A, B}, A), {A, B});
    EXPECT_EQ(count.resets, 0);
    EXPECT_EQ(count.changed, 3);
    EXPECT_EQ(model.index(2).data(Qt::AccessibleTextRole).toString(),
              L::system().t(QStringLiteral("inbox")) + QStringLiteral(", ")
                  + L::system().t(QStringLiteral("n_new"), {{QStringLiteral("n"), "5"}}));

    // A closed account: other rows, a reset.
    MailboxState closed = twoAccounts(5);
    closed.expandedKeys.clear();
    model.setRows(drawerRows(closed, {A, B}, A), {A, B});
    EXPECT_EQ(count.resets, 1);
    EXPECT_EQ(model.rowCount(), 4);
}
