/*
 * Tests the selection rules over an explicit list of visible rows. It covers Ctrl and Shift
 * clicks, where a Shift range starts, select-all under a quick filter, arrow stepping, selecting
 * by correspondent with a bounded fill, and what Escape does in each state. Every test builds a
 * MailboxState for one account, passes the visible rows in, and reads the selection back in
 * visible order. The fixture puts an outgoing row r6 in the middle, so that ranges, Ctrl clicks
 * and select-all show that such a row never joins the selection.
 */
#include "mailbox/selection.h"
#include "mailbox/visible_rows.h"

#include "rows.h"

#include <gtest/gtest.h>

using rows::ids;
using rows::row;

namespace {

const QString A = QStringLiteral("a@service.test");

// Ten rows r0…r9, newest first; r6 waits in the outbox.
QList<MailItem> tenRows()
{
    QList<MailItem> list;
    // r0 is dated 20 May and each later row is one day older, so the list is already newest first
    // and each index equals its visible position.
    for (int i = 0; i < 10; ++i)
        list << row(A, QStringLiteral("r%1").arg(i), 20 - i,
                    i == 6 ? QStringLiteral("outgoing") : QStringLiteral("inbox"));
    return list;
}

QStringList selected(const MailboxState &s, const QList<MailItem> &visible)
{
    QStringList out;
    // Walks the given rows rather than the selection set, so expectations follow visible order and
    // not set order.
    for (const MailItem &m : visible) {
        if (s.selection.contains(m.key()))
            out << m.id();
    }
    return out;
}

} // namespace

TEST(Selection, CtrlAndShiftClicksByVisiblePosition)
{
    MailboxState s = MailboxState::initial({A});
    // This test uses the wide layout, where a plain click on row 3 is expected to open it rather
    // than select it.
    s.wide = true;
    const QList<MailItem> v = tenRows();
    s.loadedList = v;
    // Open row 3.
    ASSERT_EQ(rowClick(s, v, v[3], false, false), RowClick::Open);
    s.openMessage = v[3];
    // Ctrl+click row 5: the open message joins first.
    EXPECT_EQ(rowClick(s, v, v[5], false, true), RowClick::Selected);
    EXPECT_EQ(selected(s, v), (QStringList{"r3", "r5"}));
    // Shift+click row 8 from the anchor (row 5); the outgoing row 6 is skipped.
    EXPECT_EQ(rowClick(s, v, v[8], true, false), RowClick::Selected);
    // The range runs from the anchor r5 to r8 and adds r7 and r8 beside r3 and r5, which stay
    // selected.
    EXPECT_EQ(selected(s, v), (QStringList{"r3", "r5", "r7", "r8"}));
    // Ctrl+click toggles off.
    rowClick(s, v, v[5], false, true);
    EXPECT_EQ(selected(s, v), (QStringList{"r3", "r7", "r8"}));
    // Clicks on an outgoing row never select it.
    EXPECT_EQ(rowClick(s, v, v[6], false, true), RowClick::Open);
    EXPECT_EQ(rowClick(s, v, v[6], true, false), RowClick::Open);
    EXPECT_EQ(selected(s, v), (QStringList{"r3", "r7", "r8"}));
}

TEST(Selection, TheRangeStartFallsThroughToWhatIsVisible)
{
    const QList<MailItem> v = tenRows();
    const MailItem hidden = row(A, "filtered-out", 1);
    struct Case
    {
        const char *name;
        std::optional<QString> anchor;
        std::optional<MailItem> open;
        int clicked;
        QStringList selected;
    };
    // The range start is the anchor if visible, else the open message if visible, else the clicked
    // row. Worked: with a hidden anchor and r8 open, clicking r4 selects r4 to r8 minus the
    // outgoing r6.
    const QList<Case> cases{
        {"no anchor, no open message: the clicked row alone", {}, {}, 4, {"r4"}},
        {"anchor first", v[2].key(), v[8], 4, {"r2", "r3", "r4"}},
        {"anchor not visible: the open message", hidden.key(), v[8], 4, {"r4", "r5", "r7", "r8"}},
        {"neither visible: the clicked row", hidden.key(), hidden, 1, {"r1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MailboxState s = MailboxState::initial({A});
        s.selectionAnchor = c.anchor;
        s.openMessage = c.open;
        EXPECT_EQ(rowClick(s, v, v[c.clicked], true, false), RowClick::Selected);
        EXPECT_EQ(selected(s, v), c.selected);
    }
    // A clicked row that is not visible does nothing.
    MailboxState s = MailboxState::initial({A});
    EXPECT_EQ(rowClick(s, v, hidden, true, false), RowClick::Ignored);
    EXPECT_TRUE(s.selection.isEmpty());
}

TEST(Selection, SelectAllTakesOnlyTheVisibleRows)
{
    MailboxState s = MailboxState::initial({A});
    s.loadedList = tenRows();
    // The unread filter keeps r0, r2 and the outgoing r6. Select-all then takes r0 and r2, because
    // the outgoing row never joins.
    s.quickFilter = QStringLiteral("unread");
    s.loadedList[1].setSeen(true);
    for (int i : {0, 2, 6})
        s.loadedList[i].setSeen(false);
    for (int i : {1, 3, 4, 5, 7, 8, 9})
        s.loadedList[i].setSeen(true);
    const QList<MailItem> v = visibleRows(s, TabPrefs{});
    ASSERT_EQ(ids(v), (QStringList{"r0", "r2", "r6"}));
    selectAll(s, v);
    EXPECT_EQ(selected(s, s.loadedList), (QStringList{"r0", "r2"}));
}

TEST(Stepping, FromTheOpenMessageElseTheSingleTargetElseAnEnd)
{
    const QList<MailItem> v = tenRows();
    const MailItem hidden = row(A, "filtered-out", 1);
    struct Case
    {
        const char *name;
        std::optional<MailItem> open;
        QStringList selection;
        int delta;
        QString expected;
    };
    // A single selected row serves as the start just as an open message does, so r5 down reaches
    // r6 even though r6 is outgoing. Two selected rows give no start, so up goes to the last row.
    // An open row that is not visible sends both directions to the first row.
    const QList<Case> cases{
        {"nothing, down: the first", {}, {}, 1, "r0"},
        {"nothing, up: the last", {}, {}, -1, "r9"},
        {"open r3, down", v[3], {}, 1, "r4"},
        {"open r3, up", v[3], {}, -1, "r2"},
        {"open r9, down: stays", v[9], {}, 1, "r9"},
        {"open r0, up: stays", v[0], {}, -1, "r0"},
        {"single selected r5, down", {}, {"r5"}, 1, "r6"},
        {"two selected: as nothing", {}, {"r5", "r7"}, -1, "r9"},
        {"open row not visible, down: the first", hidden, {}, 1, "r0"},
        {"open row not visible, up: the first", hidden, {}, -1, "r0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MailboxState s = MailboxState::initial({A});
        s.loadedList = v;
        s.openMessage = c.open;
        for (const QString &id : c.selection)
            s.selection.insert(row(A, id, 0, id == u"r6" ? "outgoing" : "inbox").key());
        const auto to = stepTarget(s, v, c.delta);
        ASSERT_TRUE(to);
        EXPECT_EQ(to->id(), c.expected);
    }
    // With no visible rows there is no target at all.
    EXPECT_FALSE(stepTarget(MailboxState{}, {}, 1));

    // Wide: the selection ends and the row opens; narrow: the row is the selection.
    MailboxState wide = MailboxState::initial({A});
    wide.wide = true;
    wide.selection = {v[1].key(), v[2].key()};
    stepTo(wide, v[4]);
    EXPECT_TRUE(wide.selection.isEmpty());
    EXPECT_EQ(wide.openMessage->id(), QStringLiteral("r4"));
    EXPECT_EQ(wide.selectionAnchor, v[4].key());
    MailboxState narrow = MailboxState::initial({A});
    stepTo(narrow, v[4]);
    EXPECT_EQ(narrow.selection, QSet<QString>{v[4].key()});
    EXPECT_FALSE(narrow.openMessage);
}

TEST(Peers, SendersAndRecipientsAndAFillThatStopsWithItsSelection)
{
    const MailItem fromAnna
        = MailItem::forAccount(QJsonObject{{"id", "1"}, {"from", "Anna <Anna@Example.test> "}}, A);
    const MailItem fromAnna2
        = MailItem::forAccount(QJsonObject{{"id", "2"}, {"from", "anna@example.test"}}, A);
    const MailItem toBob = MailItem::forAccount(
        QJsonObject{{"id", "3"}, {"folder", "sent"}, {"from", "me@x"}, {"to", "Bob <bob@x>, c@x"}},
        A);
    const MailItem queued = MailItem::forAccount(
        QJsonObject{{"id", "4"}, {"folder", "outgoing"}, {"to", "anna@example.test"}}, A);
    // The peer is the lowercased bare address, with the display name and spaces dropped. For a
    // sent row the peer is its first recipient.
    EXPECT_EQ(peerOf(fromAnna), QStringLiteral("anna@example.test"));
    EXPECT_EQ(peerOf(toBob), QStringLiteral("bob@x"));
    // Both Anna rows give one address, so peersOf keeps each address once, in first-seen order.
    EXPECT_EQ(peersOf({fromAnna, fromAnna2, toBob}), (QStringList{"anna@example.test", "bob@x"}));
    MailboxState s = MailboxState::initial({A});
    const QList<MailItem> v{fromAnna, toBob, fromAnna2, queued};
    // Rows 1 and 2 are selected. The queued row 4, although addressed to Anna, is in the outgoing
    // folder and stays out.
    selectPeers(s, v, peersOf({fromAnna}));
    EXPECT_TRUE(s.selectionMode);
    EXPECT_EQ(selected(s, v), (QStringList{"1", "2"}));

    // The fill goes on for at most 10 rounds while its selection lasts.
    PeersFill fill(s);
    int rounds = 0;
    // With its second argument true, next keeps returning true for exactly 10 rounds. With false,
    // a fresh fill stops at once.
    while (fill.next(s, true))
        ++rounds;
    EXPECT_EQ(rounds, 10);
    PeersFill noMore(s);
    EXPECT_FALSE(noMore.next(s, false));
    // The user ends the selection and starts another during the fill: the fill stops and the
    // new selection gains nothing.
    PeersFill cut(s);
    EXPECT_TRUE(cut.next(s, true));
    endSelection(s);
    rowClick(s, v, fromAnna, false, true);
    ASSERT_TRUE(s.selectionInProgress());
    // The fill checks whether its own selection still lasts, so a new selection started after
    // endSelection ends it.
    EXPECT_FALSE(cut.next(s, true));
}

TEST(Escape, EndsSelectionThenLeavesTextThenClosesTheMessage)
{
    struct Case
    {
        const char *name;
        bool selecting;
        QString query;
        bool open;
        bool searchFocused;
        bool otherText;
        EscapeAction action;
    };
    // Selection mode wins over everything. Text being typed elsewhere wins over a query in force.
    // Otherwise a query is cleared, a focused empty search box is left, and only then does the
    // open message close.
    const QList<Case> cases{
        {"selection first", true, "q", true, true, false, EscapeAction::EndSelection},
        {"query in force", false, "q", true, false, false, EscapeAction::ClearSearch},
        {"search focused, no query", false, "", true, true, false, EscapeAction::LeaveSearch},
        {"a reply being typed keeps its text", false, "", true, false, true,
         EscapeAction::LeaveText},
        {"a reply being typed, with a query", false, "q", true, false, true,
         EscapeAction::LeaveText},
        {"open message", false, "", true, false, false, EscapeAction::CloseMessage},
        {"nothing", false, "", false, false, false, EscapeAction::None},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MailboxState s = MailboxState::initial({A});
        s.selectionMode = c.selecting;
        s.searchQuery = c.query;
        if (c.open)
            s.openMessage = row(A, "o", 1);
        EXPECT_EQ(escapeAction(s, c.searchFocused, c.otherText), c.action);
    }
}
