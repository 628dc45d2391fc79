/*
 * Tests the planning of actions on several selected mail rows. It covers how a command maps to an
 * action by the rows' folders and flags, which rows a delete skips, when a move offers to remember
 * the sender, the undo strip's text and duration, and how removed rows are remembered and put
 * back. Rows are built from an R description through make and makeAll, or as the fixed list from
 * eightRows. removeWithUndo changes a MailboxState and returns a PendingRemoval, which undoRemoval
 * later takes together with the current account. The undo tests call removeWithUndo first, then
 * apply any view change, then call undoRemoval.
 */
#include "mailbox/action_plan.h"

#include "rows.h"

#include <gtest/gtest.h>

using rows::ids;

namespace {

// Two accounts; B is used wherever rows from more than one account are needed.
const QString A = QStringLiteral("a@service.test");
const QString B = QStringLiteral("b@service.test");

// Describes one test row; brace lists fill the fields in declaration order, so {"4", "inbox", A,
// false} sets id, folder, account and seen and keeps the remaining defaults, which give a read,
// unflagged inbox row of A sent by Alice.
struct R
{
    QString id;
    QString folder = QStringLiteral("inbox");
    QString account = A;
    bool seen = true;
    bool flagged = false;
    QString from = QStringLiteral("Alice <alice@x.test>");
};

MailItem make(const R &r)
{
    QJsonObject o = rows::summary(r.id, 10, r.folder);
    o.insert(QStringLiteral("seen"), r.seen);
    o.insert(QStringLiteral("flagged"), r.flagged);
    // Only a null QString leaves the from field out, so R's last field set to QString() yields a
    // row with no sender, while a non-null value is always inserted.
    if (!r.from.isNull())
        o.insert(QStringLiteral("from"), r.from);
    return MailItem::forAccount(o, r.account);
}

QList<MailItem> makeAll(const QList<R> &list)
{
    QList<MailItem> out;
    for (const R &r : list)
        out << make(r);
    return out;
}

// Eight rows m0…m7 of A's inbox.
MailboxState eightRows()
{
    MailboxState s = MailboxState::initial({A});
    // The third argument falls from 20 for m0 to 13 for m7.
    for (int i = 0; i < 8; ++i)
        s.loadedList << rows::row(A, QStringLiteral("m%1").arg(i), 20 - i);
    // The total matches the eight loaded rows so removal tests can watch it drop to 6 and return
    // to 8.
    s.totalByAccount.insert(A, 8);
    return s;
}

} // namespace

// Expected mapping: delete becomes restore only when every row is in trash, spam becomes not_spam
// only when every row is in junk, read becomes mark_read when any row is unread, flag becomes
// mark_flagged when any row is unflagged, and a move across two accounts is refused.
TEST(MultiRowAction, MapsByTheRowsStates)
{
    // Only trash and junk lie outside the inbox; unread is the single unseen row, flagged the
    // single flagged one, and ofB differs from inbox only by account.
    const R trash{"1", "trash"}, inbox{"2"}, junk{"3", "junk"};
    const R unread{"4", "inbox", A, false}, flagged{"5", "inbox", A, true, true};
    const R ofB{"6", "inbox", B};
    struct Case
    {
        const char *name;
        QString command;
        QList<R> rows;
        QString action;
        QString refusal;
    };
    // In "all read", flagged is also seen (its fourth field is true), so both rows are read and
    // the mapping flips to mark_unread.
    const QList<Case> cases{
        {"three in trash: delete restores",
         "delete",
         {trash, {"7", "trash"}, {"8", "trash"}},
         "restore",
         ""},
        {"trash and inbox: delete deletes", "delete", {trash, inbox}, "delete", ""},
        {"all in junk: not spam", "spam", {junk, {"9", "junk"}}, "not_spam", ""},
        {"junk and inbox: spam", "spam", {junk, inbox}, "spam", ""},
        {"any unread: mark read", "read", {inbox, unread}, "mark_read", ""},
        {"all read: mark unread", "read", {inbox, flagged}, "mark_unread", ""},
        {"any unflagged: flag", "flag", {flagged, inbox}, "mark_flagged", ""},
        {"all flagged: unflag",
         "flag",
         {flagged, {"10", "inbox", A, true, true}},
         "unmark_flagged",
         ""},
        {"move within one account", "move", {inbox, trash}, "move", ""},
        {"move over two accounts is refused", "move", {inbox, ofB}, "", "move_one_account"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // An empty result means the command has no multi-row mapping, as the two checks after the
        // loop expect for reply and for no rows; a refusal still comes back as a value, with an
        // empty action.
        const auto mapped = multiRowAction(c.command, makeAll(c.rows));
        ASSERT_TRUE(mapped);
        EXPECT_EQ(mapped->action, c.action);
        EXPECT_EQ(mapped->refusal, c.refusal);
    }
    EXPECT_FALSE(multiRowAction(QStringLiteral("reply"), makeAll({inbox, unread})));
    EXPECT_FALSE(multiRowAction(QStringLiteral("delete"), {}));
}

// A delete over mixed folders is expected to act only on rows outside trash, while restore and
// spam take all four rows; removeWithUndo then removes and counts only the rows acted on.
TEST(MultiRowAction, AMixedDeleteLeavesTheTrashRowsWhereTheyAre)
{
    // Deleting in the trash is final: a "delete" meant as "move to trash" must not reach them.
    const QList<MailItem> mixed = makeAll({{"1", "trash"}, {"2"}, {"3", "sent"}, {"4", "trash"}});
    // Rows 1 and 4 are in trash, so delete keeps 2 (inbox) and 3 (sent) in their given order.
    EXPECT_EQ(ids(rowsActedOn(QStringLiteral("delete"), mixed)), (QStringList{"2", "3"}));
    EXPECT_EQ(ids(rowsActedOn(QStringLiteral("restore"), mixed)).size(), 4);
    EXPECT_EQ(ids(rowsActedOn(QStringLiteral("spam"), mixed)).size(), 4);

    MailboxState s = MailboxState::initial({A});
    s.loadedList = mixed;
    const L l = L::system();
    // The two nullopt arguments take the place where the move tests pass the destination folder
    // and its shown form.
    const PendingRemoval p
        = removeWithUndo(s, mixed, QStringLiteral("delete"), std::nullopt, std::nullopt, A, l);
    EXPECT_EQ(ids(p.rows()), (QStringList{"2", "3"}));
    // The trash rows stay loaded because the delete did not act on them.
    EXPECT_EQ(ids(s.loadedList), (QStringList{"1", "4"}));
    // The count in the text is the two rows actually removed, not the four given.
    EXPECT_EQ(p.stripText, l.t(QStringLiteral("done_delete")) + QStringLiteral(": 2"));

    // Only trash rows: nothing is removed, nothing to undo.
    MailboxState t = MailboxState::initial({A});
    const QList<MailItem> trashOnly = makeAll({{"5", "trash"}});
    t.loadedList = trashOnly;
    // With every row in trash, the list and hiddenKeys stay untouched and removed is empty, so
    // undo has nothing to restore.
    EXPECT_TRUE(
        removeWithUndo(t, trashOnly, QStringLiteral("delete"), std::nullopt, std::nullopt, A, l)
            .removed.isEmpty());
    EXPECT_EQ(t.loadedList.size(), 1);
    EXPECT_TRUE(t.hiddenKeys.isEmpty());
}

// An offer appears only when the destination is not trash, inbox or junk, all rows come from one
// account, none is in sent, drafts or outgoing, and all share one sender address that contains @
// and is not the account's own, compared ignoring case and surrounding spaces.
TEST(SenderOffer, AllFourConditions)
{
    const R alice{"1"};
    struct Case
    {
        const char *name;
        QList<R> rows;
        QString dest;
        std::optional<QString> offered; // display name
    };
    const QList<Case> cases{
        {"one sender to a user folder", {alice, {"2", "Work"}}, "Work", "Alice"},
        {"the same address in other case and spaces",
         {alice, {"2", "inbox", A, true, false, " ALICE@X.test "}},
         "Work",
         "Alice"},
        {"no display name: the address",
         {{"1", "inbox", A, true, false, "alice@x.test"}},
         "Work",
         "alice@x.test"},
        {"destination trash", {alice}, "trash", {}},
        {"destination inbox", {alice}, "inbox", {}},
        {"destination junk", {alice}, "junk", {}},
        {"sender is the account",
         {{"1", "inbox", A, true, false, "Me <A@Service.test>"}},
         "Work",
         {}},
        {"two senders", {alice, {"2", "inbox", A, true, false, "bob@x.test"}}, "Work", {}},
        {"a row in sent", {alice, {"2", "sent"}}, "Work", {}},
        {"a row in drafts", {{"2", "drafts"}}, "Work", {}},
        {"a row in outgoing", {{"2", "outgoing"}}, "Work", {}},
        {"two accounts", {alice, {"2", "inbox", B}}, "Work", {}},
        {"no sender", {{"1", "inbox", A, true, false, QString()}}, "Work", {}},
        {"a sender without @", {{"1", "inbox", A, true, false, "Alice"}}, "Work", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto offer = senderOffer(makeAll(c.rows), c.dest);
        ASSERT_EQ(offer.has_value(), c.offered.has_value());
        if (offer) {
            // display() is expected to give the display name when the from field has one,
            // otherwise the bare address.
            EXPECT_EQ(offer->display(), *c.offered);
        }
    }
}

// The text naming the folder is used only for a single move with a known destination; several rows
// or a missing destination give the count text, and other actions append ": n" to their done text
// only when the count is above one.
TEST(StripText, MovedAndDoneWithCounts)
{
    const L l = L::system();
    struct Case
    {
        QString action;
        int count;
        std::optional<QString> dest;
        QString text;
    };
    const QString n3 = QStringLiteral("3");
    const QList<Case> cases{
        {"move", 1, "Work", l.t("moved_to", {{"f", "Work"}})},
        {"move", 3, "Work", l.t("moved_n", {{"n", n3}})},
        {"move", 1, {}, l.t("moved_n", {{"n", "1"}})},
        {"delete", 1, {}, l.t("done_delete")},
        {"delete", 3, {}, l.t("done_delete") + ": 3"},
        {"restore", 2, {}, l.t("done_restore") + ": 2"},
        {"spam", 1, {}, l.t("done_spam")},
        {"not_spam", 4, {}, l.t("done_not_spam") + ": 4"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.action + QString::number(c.count)).toStdString());
        EXPECT_EQ(removalStripText(l, c.action, c.count, c.dest), c.text);
        // Any expected text still starting with done_ is taken by this check as a key missing from
        // the table.
        EXPECT_FALSE(c.text.startsWith(QStringLiteral("done_"))) << "a key missing in the table";
    }
}

// reinsertRows is expected to restore rows at their saved indexes in ascending order, clamp
// indexes past the end, append rows saved as -1, and skip rows whose key is already listed.
TEST(UndoPositions, AscendingClampedAndAbsentAtTheEnd)
{
    struct Case
    {
        const char *name;
        QStringList loaded;
        QList<std::pair<int, QString>> removed; // ascending, as remembered
        QStringList after;
    };
    // Ascending order matters because each index refers to the list after the earlier inserts: c
    // at 2 gives a,b,c,d,e,g, then f at 5 lands before g; in the shorter list x at 3 clamps to 1
    // and y at 6 clamps to 2.
    const QList<Case> cases{
        {"back at 2 and 5",
         {"a", "b", "d", "e", "g"},
         {{2, "c"}, {5, "f"}},
         {"a", "b", "c", "d", "e", "f", "g"}},
        {"the list got shorter: clamped", {"a"}, {{3, "x"}, {6, "y"}}, {"a", "x", "y"}},
        {"not listed before: at the end", {"a", "b"}, {{-1, "o"}, {0, "z"}}, {"z", "a", "b", "o"}},
        {"already back: not twice", {"a", "c"}, {{1, "c"}, {2, "d"}}, {"a", "c", "d"}},
        {"into an empty list", {}, {{4, "x"}, {9, "y"}}, {"x", "y"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QList<MailItem> loaded;
        for (const QString &id : c.loaded)
            loaded << rows::row(A, id, 1);
        QList<RemovedRow> removed;
        for (const auto &[pos, id] : c.removed)
            removed.append({pos, rows::row(A, id, 1)});
        reinsertRows(loaded, removed);
        EXPECT_EQ(ids(loaded), c.after);
    }

    // Remembered in ascending order whatever the order of the rows given.
    MailboxState s = eightRows();
    const QList<RemovedRow> r = rememberPositions(
        s.loadedList, {s.loadedList[5], rows::row(A, "elsewhere", 1), s.loadedList[2]});
    ASSERT_EQ(r.size(), 3);
    EXPECT_EQ(r[0].position, -1);
    EXPECT_EQ(r[1].position, 2);
    EXPECT_EQ(r[2].position, 5);
}

// Removing two of eight rows is expected to take them out of the list and the selection, hide
// their keys, close the open message that was one of them and lower the total by two; undo with
// the same account reverses each of these.
TEST(RemoveWithUndo, RowsLeaveAtOnceAndUndoPutsThemBack)
{
    MailboxState s = eightRows();
    const L l = L::system();
    // Taken before removal because loadedList indexes shift once rows leave.
    const MailItem m2 = s.loadedList[2], m5 = s.loadedList[5];
    s.selection = {m2.key(), m5.key(), s.loadedList[0].key()};
    s.openMessage = m5;
    const PendingRemoval p
        = removeWithUndo(s, {m5, m2}, QStringLiteral("delete"), std::nullopt, std::nullopt, A, l);
    EXPECT_EQ(ids(s.loadedList), (QStringList{"m0", "m1", "m3", "m4", "m6", "m7"}));
    // The selected m0 was not removed, so it stays selected.
    EXPECT_EQ(s.selection, (QSet<QString>{s.loadedList[0].key()}));
    EXPECT_EQ(s.hiddenKeys, (QSet<QString>{m2.key(), m5.key()}));
    EXPECT_FALSE(s.openMessage);
    EXPECT_EQ(s.totalByAccount.value(A), 6);
    EXPECT_EQ(p.stripMs, kStripMs);
    // A delete carries no sender offer, so the short strip duration applies.
    EXPECT_FALSE(p.offer);

    EXPECT_EQ(undoRemoval(s, p, A), UndoOutcome::PutBack);
    EXPECT_EQ(ids(s.loadedList), (QStringList{"m0", "m1", "m2", "m3", "m4", "m5", "m6", "m7"}));
    EXPECT_TRUE(s.hiddenKeys.isEmpty());
    EXPECT_EQ(s.totalByAccount.value(A), 8);

    // The total never goes below 0.
    MailboxState z = eightRows();
    z.totalByAccount[A] = 1;
    removeWithUndo(z, z.loadedList.mid(0, 3), QStringLiteral("spam"), std::nullopt, std::nullopt, A,
                   l);
    EXPECT_EQ(z.totalByAccount.value(A), 0);
}

// Undo is expected to put rows back only while the same list is shown: another folder view,
// account or search makes undoRemoval report Reload and leave the list alone, a bumped
// reloadGeneration alone still gives PutBack, and hiddenKeys ends empty in every case.
TEST(RemoveWithUndo, UndoAfterTheViewChangedPutsNothingIntoTheOtherList)
{
    struct Case
    {
        const char *name;
        // A plain function pointer, which the captureless lambdas below convert to, lets each case
        // change the state or the account passed to undoRemoval.
        void (*change)(MailboxState &, QString &account);
        UndoOutcome outcome;
    };
    const QList<Case> cases{
        {"unchanged", [](MailboxState &, QString &) {}, UndoOutcome::PutBack},
        {"another folder", [](MailboxState &s, QString &) { s.view = "Work"; },
         UndoOutcome::Reload},
        {"another account", [](MailboxState &, QString &a) { a = B; }, UndoOutcome::Reload},
        {"a search", [](MailboxState &s, QString &) { s.searchQuery = "x"; }, UndoOutcome::Reload},
        {"a silent reload of the same list",
         [](MailboxState &s, QString &) { ++s.reloadGeneration; }, UndoOutcome::PutBack},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MailboxState s = eightRows();
        QString account = A;
        const PendingRemoval p
            = removeWithUndo(s, {s.loadedList[1]}, QStringLiteral("move"), QStringLiteral("Work"),
                             QStringLiteral("Work"), A, L::system());
        c.change(s, account);
        if (c.outcome == UndoOutcome::Reload) // the other list, as a reload would bring it
            s.loadedList = {rows::row(B, "b0", 20)};
        // Snapshot so a Reload outcome can be shown to leave the list as it was.
        const QStringList before = ids(s.loadedList);
        EXPECT_EQ(undoRemoval(s, p, account), c.outcome);
        EXPECT_TRUE(s.hiddenKeys.isEmpty());
        if (c.outcome == UndoOutcome::Reload) {
            EXPECT_EQ(ids(s.loadedList), before);
        } else {
            EXPECT_EQ(ids(s.loadedList).size(), 8);
        }
    }
}

// A move to a user folder of one sender's row carries an offer and the longer kOfferStripMs; a
// move to trash has no offer and keeps kStripMs.
TEST(RemoveWithUndo, AMoveWithASenderOfferLastsLonger)
{
    MailboxState s = MailboxState::initial({A});
    s.loadedList = makeAll({{"1"}, {"2"}});
    const L l = L::system();
    // Row 1 keeps R's default sender, so the offer's email is the address inside its angle
    // brackets.
    const PendingRemoval one = removeWithUndo(s, {s.loadedList[0]}, QStringLiteral("move"),
                                              QStringLiteral("Work"), QStringLiteral("Work"), A, l);
    ASSERT_TRUE(one.offer);
    EXPECT_EQ(one.offer->email, QStringLiteral("alice@x.test"));
    EXPECT_EQ(one.stripMs, kOfferStripMs);
    EXPECT_EQ(one.stripText, l.t("moved_to", {{"f", "Work"}}));
    // After the first removal loadedList[0] is row 2, so this move acts on the other row.
    const PendingRemoval toTrash
        = removeWithUndo(s, {s.loadedList[0]}, QStringLiteral("move"), QStringLiteral("trash"),
                         l.t(QStringLiteral("trash")), A, l);
    EXPECT_FALSE(toTrash.offer);
    EXPECT_EQ(toTrash.stripMs, kStripMs);
}
