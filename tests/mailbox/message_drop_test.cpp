// What a drag from the message list carries and which folder pane rows take it.
#include "mailbox/message_drop.h"
#include "rows.h"

#include <gtest/gtest.h>

namespace {

const QString A = QStringLiteral("a@service.test");
const QString B = QStringLiteral("b@service.test");

// Mirrors the drawer's rule that every folder except outgoing accepts a drop.
DrawerRow folderRow(const QString &account, const QString &slug)
{
    DrawerRow r;
    r.kind = DrawerRow::Kind::Folder;
    r.account = account;
    r.folder.slug = slug;
    r.acceptsDrop = slug != QLatin1String("outgoing");
    return r;
}

DrawerRow accountRow(const QString &account)
{
    // An account row accepts a drop, which lands in that account's inbox.
    DrawerRow r;
    r.kind = DrawerRow::Kind::Account;
    r.account = account;
    r.acceptsDrop = true;
    return r;
}

} // namespace

TEST(MessageDrop, ADragCarriesTheSelectionOnlyFromASelectedRowAmongSeveral)
{
    const QList<MailItem> loaded{rows::row(A, "1", 5), rows::row(A, "2", 4), rows::row(A, "3", 3),
                                 rows::row(A, "4", 2)};
    const QString k2 = loaded[1].key(), k4 = loaded[3].key();
    struct Case
    {
        const char *what;
        int pressed;
        QSet<QString> selection;
        QStringList carried;
    };
    // The pressed row alone is carried unless it is part of a selection of two or more. Then the
    // whole selection goes, in loaded-list order rather than set order.
    const QList<Case> cases{
        {"no selection", 0, {}, {"1"}},
        {"pressed row is the only one selected", 1, {k2}, {"2"}},
        {"pressed row outside the selection", 0, {k2, k4}, {"1"}},
        {"pressed row in a selection of two: both, in list order", 3, {k4, k2}, {"2", "4"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(rows::ids(draggedRows(loaded[c.pressed], loaded, c.selection)), c.carried)
            << c.what;
}

TEST(MessageDrop, WhichRowsTakeADropAndWhatItMoves)
{
    EXPECT_EQ(dropTargetOf(accountRow(B)), (DropTarget{B, QStringLiteral("inbox")}));
    EXPECT_EQ(dropTargetOf(folderRow(A, QStringLiteral("Work"))),
              (DropTarget{A, QStringLiteral("Work")}));
    EXPECT_FALSE(dropTargetOf(folderRow(A, QStringLiteral("outgoing"))));
    // Any kind other than Account or Folder gives no target, even with acceptsDrop set and a
    // folder slug filled in.
    for (const DrawerRow::Kind kind :
         {DrawerRow::Kind::AllInboxes, DrawerRow::Kind::Loading, DrawerRow::Kind::NewFolder,
          DrawerRow::Kind::BoxSettings, DrawerRow::Kind::AddAccount}) {
        DrawerRow r = folderRow(A, QStringLiteral("Work"));
        r.kind = kind;
        EXPECT_FALSE(dropTargetOf(r)) << int(kind);
    }

    const MailItem inbox1 = rows::row(A, "1", 1), inbox2 = rows::row(A, "2", 2);
    const MailItem work3 = rows::row(A, "3", 3, QStringLiteral("Work"));
    const MailItem out4 = rows::row(A, "4", 4, QStringLiteral("outgoing"));
    const MailItem other5 = rows::row(B, "5", 5);
    const DropTarget work{A, QStringLiteral("Work")};
    struct Case
    {
        const char *what;
        QList<MailItem> dragged;
        DropTarget target;
        bool accepted;
        bool otherAccount;
        QStringList moved;
    };
    // Rows already in the target folder and outbox rows are left out of the move. A drop is
    // accepted only when some row remains and no row belongs to another account. A foreign row
    // rejects the drop and is reported, yet rowsToMove still lists it. The outbox target is
    // rejected too, while its move list keeps the inbox row.
    const QList<Case> cases{
        {"inbox rows onto Work", {inbox1, inbox2}, work, true, false, {"1", "2"}},
        {"one row already there: the rest moves", {inbox1, work3}, work, true, false, {"1"}},
        {"every row already there", {work3}, work, false, false, {}},
        {"a row of another account", {inbox1, other5}, work, false, true, {"1", "5"}},
        {"onto the account row: its inbox",
         {work3},
         {A, QStringLiteral("inbox")},
         true,
         false,
         {"3"}},
        {"own inbox through the account row",
         {inbox1},
         {A, QStringLiteral("inbox")},
         false,
         false,
         {}},
        {"outbox rows never move", {out4}, work, false, false, {}},
        {"nothing dragged", {}, work, false, false, {}},
        {"the outbox takes nothing",
         {inbox1},
         {A, QStringLiteral("outgoing")},
         false,
         false,
         {"1"}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(dropAccepted(c.dragged, c.target), c.accepted) << c.what;
        EXPECT_EQ(dropFromOtherAccount(c.dragged, c.target), c.otherAccount) << c.what;
        EXPECT_EQ(rows::ids(rowsToMove(c.dragged, c.target)), c.moved) << c.what;
    }
}
