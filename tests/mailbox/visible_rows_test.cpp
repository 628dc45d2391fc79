/*
 * Tests how the mailbox picks the loaded rows it shows. tabsShown and tabsInForce gate the
 * category tab by prefs, search query and view. visibleRows then applies the tab and the quick
 * filter to loadedList, and bulkBadge counts the unread rows the bulk tab holds. A fill test
 * drives fillWanted, planNextPage and acceptNextPage in the screen's own loop to bound how many
 * extra pages a narrowed view pulls in. The last test checks which rows actions apply to, given
 * openMessage and selection.
 */
#include "mailbox/page_loads.h"
#include "mailbox/visible_rows.h"

#include "core/prefs.h"

#include "rows.h"
#include "temp_profile.h"

#include <gtest/gtest.h>

using rows::ids;
using rows::page;
using rows::row;
using rows::summary;

namespace {

const QString A = QStringLiteral("a@service.test");

// Builds a row for the single account from a summary and sets the fields the tab and quick filters
// read. The defaults are read, unflagged and without an attachment.
MailItem make(const QString &id, const char *category, bool seen = true, bool flagged = false,
              bool attach = false)
{
    QJsonObject o = summary(id, 10);
    o.insert(QStringLiteral("category"), QLatin1String(category));
    o.insert(QStringLiteral("seen"), seen);
    o.insert(QStringLiteral("flagged"), flagged);
    o.insert(QStringLiteral("has_attachment"), attach);
    return MailItem::forAccount(o, A);
}

} // namespace

TEST(Tabs, ShownAndInForce)
{
    struct Case
    {
        bool inboxTabs;
        QString inboxCat;
        QString query;
        QString view;
        bool shown;
        bool inForce;
    };
    // Tabs show only in the inbox and __all views, with no query and the pref on. They are in
    // force only when a category is chosen as well. inbox/work counts as a different view, so tabs
    // are off there.
    const QList<Case> cases{
        {true, "people", "", "inbox", true, true},
        {true, "bulk", "", "__all", true, true},
        {true, "", "", "inbox", true, false}, // "All" chosen: shown, filters nothing
        {false, "people", "", "inbox", false, false},
        {true, "people", "x", "inbox", false, false},
        {true, "people", "", "sent", false, false},
        {true, "people", "", "inbox/work", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.view + "/" + c.inboxCat + "/" + c.query).toStdString());
        const TabPrefs prefs{c.inboxTabs, c.inboxCat};
        EXPECT_EQ(tabsShown(prefs, c.query, c.view), c.shown);
        EXPECT_EQ(tabsInForce(prefs, c.query, c.view), c.inForce);
    }
}

TEST(Tabs, AStoredEmptyChoiceIsNotAMissingOne)
{
    // TempProfile gives a fresh preferences store, so the default category can be seen before
    // anything is set.
    TempProfile profile;
    Prefs &prefs = Prefs::instance();
    EXPECT_EQ(prefs.inboxCat(), QStringLiteral("people"));
    // Storing an empty category and reloading checks that it comes back empty rather than
    // reverting to the default.
    prefs.setInboxCat(QString());
    prefs.reload();
    const TabPrefs tabs{prefs.inboxTabs(), prefs.inboxCat()};
    EXPECT_EQ(tabs.inboxCat, QString());
    EXPECT_FALSE(tabsInForce(tabs, {}, QStringLiteral("inbox")));
    EXPECT_TRUE(tabsShown(tabs, {}, QStringLiteral("inbox")));
}

TEST(VisibleRows, LoadedThenTabThenQuickFilter)
{
    MailboxState s = MailboxState::initial({A});
    s.loadedList = {make("p1", "people", false), make("u1", "", true, true),
                    make("n1", "bulk", false, false, true), make("n2", "bulk", true, true)};
    struct Case
    {
        QString tab;
        QString filter;
        QString view;
        QStringList visible;
    };
    // The tab narrows first and the quick filter then narrows what is left. bulk with flagged
    // leaves n2, and people with unread leaves p1 because u1 is seen. In sent the bulk tab is
    // ignored.
    const QList<Case> cases{
        {"people", "", "inbox", {"p1", "u1"}}, // everything that is not bulk
        {"bulk", "", "inbox", {"n1", "n2"}},
        {"", "", "inbox", {"p1", "u1", "n1", "n2"}},
        {"bulk", "flagged", "inbox", {"n2"}},
        {"people", "unread", "inbox", {"p1"}},
        {"", "attach", "inbox", {"n1"}},
        {"bulk", "", "sent", {"p1", "u1", "n1", "n2"}}, // tabs not in force there
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.tab + "/" + c.filter + "/" + c.view).toStdString());
        s.quickFilter = c.filter;
        s.view = c.view;
        EXPECT_EQ(ids(visibleRows(s, TabPrefs{true, c.tab})), c.visible);
    }
}

TEST(Tabs, TheBulkBadgeCountsUnreadBulkRows)
{
    QList<MailItem> loaded{make("n1", "bulk", false), make("n2", "bulk", false),
                           make("n3", "bulk", true), make("p1", "people", false)};
    // Unread bulk rows are counted whether the people tab or no tab is chosen. The bulk tab itself
    // gets no badge, and zero unread gives nullopt rather than 0.
    EXPECT_EQ(bulkBadge(loaded, QStringLiteral("people")), 2);
    EXPECT_EQ(bulkBadge(loaded, QString()), 2);
    EXPECT_EQ(bulkBadge(loaded, QStringLiteral("bulk")), std::nullopt);
    loaded[0].setSeen(true);
    loaded[1].setSeen(true);
    EXPECT_EQ(bulkBadge(loaded, QStringLiteral("people")), std::nullopt);
}

// The fill loop as the screen runs it: while wanted, count a round, load the next page.
TEST(Tabs, TheFillLoadsAtMostSixPagesAndStopsOnceTwentyRowsShow)
{
    struct Case
    {
        const char *name;
        int peoplePerPage;
        QString tab;
        QString filter;
        int rounds;
    };
    // Each page has 50 rows: the first peoplePerPage are people and flagged, the rest bulk. With 2
    // a page, the first page plus six rounds shows only 14 rows, so the six-round cap ends it.
    // With 10 a page, one round reaches 20. With 20 a page, none is needed. The All tab never
    // fills on its own, but a quick filter can.
    const QList<Case> cases{
        {"48 bulk + 2 people, tab people", 2, "people", "", 6},
        {"10 people a page", 10, "people", "", 1},
        {"20 people a page", 20, "people", "", 0},
        {"tab All: nothing to fill", 2, "", "", 0},
        {"a quick filter that hides most rows", 2, "", "flagged", 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int next = 0;
        auto pageOf = [&](bool more) {
            QList<QJsonObject> items;
            for (int i = 0; i < 50; ++i) {
                QJsonObject o = summary(QString::number(next++), 10);
                o.insert(QStringLiteral("category"),
                         i < c.peoplePerPage ? QStringLiteral("people") : QStringLiteral("bulk"));
                o.insert(QStringLiteral("flagged"), i < c.peoplePerPage);
                items << o;
            }
            // pageOf is always called with true here, so pages never run out and only fillWanted
            // can end the loop.
            return page(items, more ? 1 : 0);
        };
        MailboxState s = MailboxState::initial({A});
        s.quickFilter = c.filter;
        const TabPrefs prefs{true, c.tab};
        const int g = beginReload(s);
        applyReload(s, {A}, g, {AccountPage{A, 1, pageOf(true), {}}}, false);
        int pages = 0;
        while (fillWanted(s, {A}, tabsInForce(s, prefs), visibleRows(s, prefs).size())) {
            // The round is counted in the state before each fetch, as the screen does, and
            // fillWanted reads that state, which is how the six-round limit shows up in the cases.
            ++s.autoFillRounds;
            const NextPagePlan plan = planNextPage(s, {A});
            ASSERT_EQ(plan.kind, NextPagePlan::Fetch);
            // Each fetch asks for the page number the plan named and carries the plan's generation
            // back.
            acceptNextPage(s, {A}, plan.generation,
                           {AccountPage{A, plan.pages.first().second, pageOf(true), {}}});
            // A fill that never stops fails the test here instead of looping forever.
            ASSERT_LT(++pages, 100);
        }
        EXPECT_EQ(pages, c.rounds);
    }
}

TEST(Targets, TheOpenMessageAloneElseTheSelectedLoadedRows)
{
    MailboxState s = MailboxState::initial({A});
    EXPECT_TRUE(targets(s).isEmpty());
    EXPECT_FALSE(singleTarget(s));
    const MailItem open = row(A, "o", 1);
    s.openMessage = open;
    EXPECT_EQ(ids(targets(s)), QStringList{"o"});
    s.loadedList = {row(A, "1", 3), row(A, "2", 2, "outgoing"), row(A, "3", 1)};
    // The selection lists a key for a row that is not loaded, plus an outgoing row. targets keeps
    // only loaded rows, in list order, and the selection wins over the open message.
    s.selection = {row(A, "3", 0).key(), row(A, "2", 0, "outgoing").key(), row(A, "gone", 0).key()};
    EXPECT_EQ(ids(targets(s)), (QStringList{"2", "3"}));
    EXPECT_FALSE(singleTarget(s));
    // actionTargets leaves out the outgoing row that targets still includes. singleTarget is empty
    // with two targets and returns the row when exactly one is selected.
    EXPECT_EQ(ids(actionTargets(s)), QStringList{"3"});
    s.selection = {row(A, "1", 0).key()};
    ASSERT_TRUE(singleTarget(s));
    EXPECT_EQ(singleTarget(s)->id(), QStringLiteral("1"));
}
