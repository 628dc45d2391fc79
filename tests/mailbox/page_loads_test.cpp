/*
 * Tests the mailbox paging logic. It covers how each account's rows merge into one shown list
 * behind a date cut-off, the more-pages rule, reloads and next-page loads guarded by generation
 * numbers, search, cached pages and view changes. Each test builds a MailboxState and drives it
 * through beginReload/applyReload or planNextPage/acceptNextPage with canned AccountPage replies,
 * then checks loadedList and heldBackList. Accounts A and B have first pages whose dates
 * interleave, so the merge must hold back B's older rows until A's next page is known. A next-page
 * plan's generation must come back with its results; a reload or visible loading started in
 * between voids them.
 */
#include "mailbox/list_merge.h"
#include "mailbox/page_loads.h"

#include "rows.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using rows::ids;
using rows::page;
using rows::row;
using rows::summary;

namespace {

const QString A = QStringLiteral("a@service.test");
const QString B = QStringLiteral("b@direct.test");
// The all-inboxes fixtures run over both accounts in this order.
const QStringList both{A, B};

// Builds a successful reply for one account and page number. The empty last field is the error
// text, which is only set on failure.
AccountPage reply(const QString &account, const QJsonObject &r, int pageNo = 1)
{
    return AccountPage{account, pageNo, r, {}};
}
// Builds a page with no reply and the error text "refused", which the reload tests expect to
// surface as errorText.
AccountPage failure(const QString &account, int pageNo = 1)
{
    return AccountPage{account, pageNo, std::nullopt, QStringLiteral("refused")};
}

// Two accounts: A has a second page, B is complete with rows older than A's first page.
QJsonObject aPage1()
{
    // Dates 20, 18 and 16 with has_more set. A still promises more rows, so nothing from B older
    // than 16 may be placed yet.
    return page({summary("a1", 20), summary("a2", 18), summary("a3", 16)}, 1);
}
QJsonObject aPage2()
{
    return page({summary("a4", 14), summary("a5", 12), summary("a6", 10)}, 0);
}
QJsonObject bPage1()
{
    // B has dates 19, 15, 11 and 9 and no more pages. After the first merge only b1 at 19 sits at
    // or above A's oldest date 16, so b2, b3 and b4 wait.
    return page({summary("b1", 19), summary("b2", 15), summary("b3", 11), summary("b4", 9)}, 0);
}

MailboxState allInboxes()
{
    // The tests expect this view to be named "__all".
    return MailboxState::initial(both);
}

void reloadBoth(MailboxState &s)
{
    // Both replies carry the generation returned here, so the assertions below check that the
    // reload was applied and not discarded.
    const int g = beginReload(s);
    const ReloadOutcome out
        = applyReload(s, both, g, {reply(A, aPage1()), reply(B, bPage1())}, false);
    ASSERT_FALSE(out.discarded);
    ASSERT_TRUE(out.anyReply);
}

// Stands in for the network for a next-page plan. Each planned account and page pair gets its
// canned page, or a failure when the map has none, keeping the plan's order and page numbers.
QList<AccountPage> fetch(const NextPagePlan &plan, const QHash<QString, QJsonObject> &pages)
{
    QList<AccountPage> results;
    for (const auto &[account, n] : plan.pages)
        results << (pages.contains(account) ? reply(account, pages.value(account), n)
                                            : failure(account, n));
    return results;
}

} // namespace

TEST(MergeRows, CutOffHoldsBackWhatAnotherAccountMayStillPrecede)
{
    struct Case
    {
        const char *name;
        QList<MailItem> loaded;
        QList<MailItem> rows;
        QHash<QString, bool> more;
        QStringList accounts;
        QStringList shown;
        QStringList held;
    };
    // Worked cases. In the last one both accounts have more: A's oldest is 13 and B's is 11, so
    // the cut-off is 13 and b2 is held. With one account rows append as they come, so a3 at 10
    // lands before a2 at 15. With no account waiting, everything is sorted newest first: 25, 20,
    // 1.
    const QList<Case> cases{
        {"one account: appended as it comes, no sort",
         {row(A, "a1", 20)},
         {row(A, "a3", 10), row(A, "a2", 15)},
         {{A, true}},
         {A},
         {"a1", "a3", "a2"},
         {}},
        {"B older than A's oldest is held; equal dates are placed",
         {},
         {row(A, "a1", 20), row(A, "a2", 16), row(B, "b1", 19), row(B, "b2", 16), row(B, "b3", 9)},
         {{A, true}, {B, false}},
         both,
         {"a1", "b1", "a2", "b2"},
         {"b3"}},
        {"rows without a usable date are placed, at the end",
         {},
         {row(A, "a1", 20), row(B, "b1", 0), row(B, "b2", 5)},
         {{A, true}, {B, false}},
         both,
         {"a1", "b1"},
         {"b2"}},
        {"no account with more pages: no cut-off",
         {row(A, "a1", 20)},
         {row(B, "b1", 1), row(B, "b2", 25)},
         {{A, false}, {B, false}},
         both,
         {"b2", "a1", "b1"},
         {}},
        {"the cut-off is the newest of the accounts' oldest rows",
         {row(A, "a1", 20), row(B, "b1", 18)},
         {row(A, "a2", 13), row(B, "b2", 11)},
         {{A, true}, {B, true}},
         both,
         {"a1", "b1", "a2"},
         {"b2"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // mergeRows mutates both lists, so each case starts from a fresh copy of its loaded rows
        // and an empty held list.
        QList<MailItem> loaded = c.loaded;
        QList<MailItem> held;
        mergeRows(loaded, held, c.rows, c.accounts, c.more);
        const QStringList shown = ids(loaded);
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(ids(held), c.held);
    }
}

TEST(MergeRows, HeldBackRowsAreCandidatesOfTheNextMerge)
{
    QList<MailItem> loaded, held{row(B, "b9", 9)};
    mergeRows(loaded, held, {row(A, "a1", 20)}, both, {{A, true}});
    EXPECT_EQ(ids(loaded), QStringList{"a1"});
    EXPECT_EQ(ids(held), QStringList{"b9"});
    // Once A reports no more pages there is no cut-off, so the held b9 is placed even though this
    // merge brings no new rows.
    mergeRows(loaded, held, {}, both, {{A, false}});
    EXPECT_EQ(ids(loaded), (QStringList{"a1", "b9"}));
    EXPECT_TRUE(held.isEmpty());
}

TEST(MoreFlag, HasMoreWinsElsePageTimesPageSizeBelowTotal)
{
    struct Case
    {
        QJsonObject reply;
        int page;
        bool more;
    };
    // A boolean has_more decides on its own. Otherwise there is more when page times page size is
    // below total, with a page size of 50 when page_size is absent. Worked: total 51 on page 1
    // gives 50 < 51, so more. With page_size 10 and total 30, page 2 covers 20 < 30 (more) and
    // page 3 covers 30 (none).
    const QList<Case> cases{
        {QJsonObject{{"has_more", true}, {"total", 1}}, 1, true},
        {QJsonObject{{"has_more", false}, {"total", 500}}, 1, false},
        {QJsonObject{{"has_more", "yes"}, {"total", 51}}, 1, true}, // not a boolean
        {QJsonObject{{"total", 50}}, 1, false},
        {QJsonObject{{"total", 51}}, 1, true},
        {QJsonObject{{"total", 51}}, 2, false},
        {QJsonObject{{"total", 30}, {"page_size", 10}}, 2, true},
        {QJsonObject{{"total", 30}, {"page_size", 10}}, 3, false},
        {QJsonObject{}, 1, false}, // total 0
        {QJsonObject{{"total", 51}}, 0, true}, // a missing page counts as 1
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QJsonDocument(c.reply).toJson(QJsonDocument::Compact).toStdString());
        EXPECT_EQ(replyHasMore(c.reply, c.page), c.more) << "page " << c.page;
    }
    MailboxState s;
    // An account with no recorded page is expected to continue at page 2; otherwise it continues
    // at the recorded page plus one.
    EXPECT_EQ(nextPageOf(s, A), 2);
    s.pageByAccount.insert(A, 4);
    EXPECT_EQ(nextPageOf(s, A), 5);
}

TEST(AllInboxes, FirstPageShowsDownToTheCutOffAndScrollingReleasesTheRest)
{
    MailboxState s = allInboxes();
    ASSERT_EQ(s.view, QStringLiteral("__all"));
    reloadBoth(s);
    // Only rows dated at or above A's oldest shown date 16 are placed. Rows are still held, so the
    // footer shows.
    EXPECT_EQ(ids(s.loadedList), (QStringList{"a1", "b1", "a2", "a3"}));
    EXPECT_EQ(ids(s.heldBackList), (QStringList{"b2", "b3", "b4"}));
    EXPECT_TRUE(footerShown(s, both));
    for (const MailItem &item : s.loadedList)
        EXPECT_TRUE(item.account() == A || item.account() == B);

    const NextPagePlan plan = planNextPage(s, both);
    ASSERT_EQ(plan.kind, NextPagePlan::Fetch);
    // Only A has more pages, so the plan fetches A alone at page 2 and sets loadingMore.
    ASSERT_EQ(plan.pages, (QList<std::pair<QString, int>>{{A, 2}}));
    EXPECT_TRUE(s.loadingMore);
    // A second trigger while it runs does nothing.
    EXPECT_EQ(planNextPage(s, both).kind, NextPagePlan::Skip);
    // The returned 3 counts only the fetched page's new rows a4 to a6. The page says no more, so
    // the cut-off goes and b2 to b4 are also placed by date, yet they are not counted.
    EXPECT_EQ(acceptNextPage(s, both, plan.generation, fetch(plan, {{A, aPage2()}})), 3);
    EXPECT_EQ(ids(s.loadedList),
              (QStringList{"a1", "b1", "a2", "a3", "b2", "a4", "a5", "b3", "a6", "b4"}));
    EXPECT_TRUE(s.heldBackList.isEmpty());
    EXPECT_FALSE(s.loadingMore);
    // No account has more and nothing is held, so the footer hides and later plans are skipped.
    EXPECT_FALSE(footerShown(s, both));
    EXPECT_EQ(planNextPage(s, both).kind, NextPagePlan::Skip);
}

TEST(AllInboxes, APageThatRepeatsRowsAddsOnlyNewOnes)
{
    MailboxState s = allInboxes();
    reloadBoth(s);
    const NextPagePlan plan = planNextPage(s, both);
    // The page overlaps the first (a3 again, and a4 twice) and names a hidden row.
    s.hiddenKeys.insert(A + QStringLiteral("|inbox|a5"));
    const QJsonObject repeated
        = page({summary("a3", 16), summary("a4", 14), summary("a4", 14), summary("a5", 12)}, 0);
    // Only a4 counts. a3 is already loaded, the second a4 repeats within the page, and a5 matches
    // a hidden key. The page's has_more 0 still releases b3 and b4.
    EXPECT_EQ(acceptNextPage(s, both, plan.generation, fetch(plan, {{A, repeated}})), 1);
    EXPECT_EQ(ids(s.loadedList), (QStringList{"a1", "b1", "a2", "a3", "b2", "a4", "b3", "b4"}));
    // The same id in another folder is another message.
    MailboxState t = allInboxes();
    reloadBoth(t);
    const NextPagePlan again = planNextPage(t, both);
    // This a1 differs from the loaded inbox a1 only by its folder, and it is expected to count as
    // one new row.
    EXPECT_EQ(acceptNextPage(t, both, again.generation,
                             fetch(again, {{A, page({summary("a1", 13, "archive")}, 0)}})),
              1);
}

TEST(AllInboxes, WithNoMorePagesANextPageLoadReleasesTheHeldBackRows)
{
    MailboxState s = allInboxes();
    s.loadedList = {row(A, "a1", 20)};
    s.heldBackList = {row(B, "b1", 9), row(B, "b2", 12)};
    // Set by hand: no account has more pages, yet rows wait in heldBackList, which alone keeps the
    // footer shown.
    s.moreByAccount = {{A, false}, {B, false}};
    EXPECT_TRUE(footerShown(s, both));
    const NextPagePlan plan = planNextPage(s, both);
    // With nothing to fetch, the plan places the held rows at once, newest first (b2 at 12, then
    // b1 at 9), and never sets loadingMore.
    EXPECT_EQ(plan.kind, NextPagePlan::Released);
    EXPECT_FALSE(s.loadingMore);
    EXPECT_EQ(ids(s.loadedList), (QStringList{"a1", "b2", "b1"}));
    EXPECT_FALSE(footerShown(s, both));
}

TEST(NextPage, FailsOnlyWhenAFetchFailedAndNoRowWasTaken)
{
    struct Case
    {
        const char *name;
        bool aAnswers;
        bool bAnswers;
        bool failed;
    };
    const QList<Case> cases{
        {"both answer", true, true, false},
        {"one fails, the other brings rows", true, false, false},
        {"both fail", false, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MailboxState s = allInboxes();
        s.loadedList = {row(A, "a1", 20), row(B, "b1", 19)};
        s.moreByAccount = {{A, true}, {B, true}};
        // Both accounts have more pages, so every plan here covers two pages.
        const NextPagePlan plan = planNextPage(s, both);
        ASSERT_EQ(plan.pages.size(), 2);
        QHash<QString, QJsonObject> pages;
        if (c.aAnswers)
            pages.insert(A, page({summary("a2", 18)}, 0));
        if (c.bAnswers)
            pages.insert(B, page({summary("b2", 17)}, 0));
        acceptNextPage(s, both, plan.generation, fetch(plan, pages));
        // moreFailed is expected only when no account answered; one answering account with a new
        // row is enough to clear it.
        EXPECT_EQ(s.moreFailed, c.failed);
        EXPECT_FALSE(s.loadingMore);
        // The footer offers a retry after a failure; the scroll trigger waits for it.
        EXPECT_EQ(scrollWantsMore(s, 100, 500), !c.failed);
    }
    // A reply with only known rows and another account's failure is a failure too.
    MailboxState s = allInboxes();
    s.loadedList = {row(A, "a1", 20), row(B, "b1", 19)};
    s.moreByAccount = {{A, true}, {B, true}};
    const NextPagePlan plan = planNextPage(s, both);
    acceptNextPage(s, both, plan.generation, fetch(plan, {{A, page({summary("a1", 20)}, 1)}}));
    EXPECT_TRUE(s.moreFailed);
}

TEST(NextPage, SkippedWhileLoadingSearchingOrInTheOutbox)
{
    struct Case
    {
        const char *name;
        void (*set)(MailboxState &);
    };
    const QList<Case> cases{
        {"loading", [](MailboxState &s) { s.loading = true; }},
        {"loading more", [](MailboxState &s) { s.loadingMore = true; }},
        {"searching", [](MailboxState &s) { s.searchQuery = QStringLiteral("x"); }},
        {"outbox", [](MailboxState &s) { s.view = QStringLiteral("outgoing"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MailboxState s = MailboxState::initial({A});
        s.loadedList = {row(A, "a1", 20)};
        s.moreByAccount.insert(A, true);
        // Each case sets one blocking condition on an otherwise loadable state: A has a row and
        // more pages.
        c.set(s);
        EXPECT_EQ(planNextPage(s, {A}).kind, NextPagePlan::Skip);
    }
    // The threshold is the larger of 1000 and 2.5 times the second argument. A first argument
    // strictly below it asks for more, and equal does not.
    EXPECT_FALSE(scrollWantsMore(MailboxState{}, 1200, 400)); // max(1200, 1000)
    EXPECT_TRUE(scrollWantsMore(MailboxState{}, 1199, 400));
    EXPECT_FALSE(scrollWantsMore(MailboxState{}, 1500, 600)); // 2.5 × 600
    EXPECT_TRUE(scrollWantsMore(MailboxState{}, 1499, 600));
}

TEST(Generations, ANextPageThatEndsAfterAReloadStartedIsDiscarded)
{
    MailboxState s = allInboxes();
    reloadBoth(s);
    const NextPagePlan plan = planNextPage(s, both);
    // Page 2 is slow; meanwhile Ctrl+Shift+N reloads silently.
    const int g = beginReload(s);
    // The plan's generation predates beginReload, so its pages are dropped. Nothing is added,
    // loadingMore is cleared and the shown list stays.
    EXPECT_EQ(acceptNextPage(s, both, plan.generation, fetch(plan, {{A, aPage2()}})), 0);
    EXPECT_FALSE(s.loadingMore);
    EXPECT_EQ(ids(s.loadedList), (QStringList{"a1", "b1", "a2", "a3"}));
    applyReload(s, both, g, {reply(A, aPage1()), reply(B, bPage1())}, true);
    EXPECT_EQ(ids(s.loadedList), (QStringList{"a1", "b1", "a2", "a3"}));
    // The silent reload replaces the list with first pages and resets A's page count to 1.
    EXPECT_EQ(s.pageByAccount.value(A), 1);

    // A non-silent reload showing its progress voids it too.
    MailboxState t = allInboxes();
    reloadBoth(t);
    const NextPagePlan slow = planNextPage(t, both);
    // Setting loading by hand, with no new generation, is already enough to void the pending plan.
    t.loading = true;
    EXPECT_EQ(acceptNextPage(t, both, slow.generation, fetch(slow, {{A, aPage2()}})), 0);
    EXPECT_EQ(t.loadedList.size(), 4);
}

TEST(Generations, AReloadWhoseGenerationChangedNeverShows)
{
    const QString one = A;
    // The inbox reply is late: the user switched to "sent" before it came, and the "sent"
    // reply came first or came last.
    for (const bool sentFirst : {true, false}) {
        SCOPED_TRACE(sentFirst ? "sent reply first" : "inbox reply first");
        MailboxState s = MailboxState::initial({one});
        const int inbox = beginReload(s);
        // Each beginReload returns a fresh generation. The view switch between the two calls makes
        // the inbox generation stale whichever reply lands first.
        selectView(s, QStringLiteral("sent"), false);
        const int sent = beginReload(s);
        const QJsonObject inboxPage = page({summary("in1", 20)}, 0);
        const QJsonObject sentPage = page({summary("out1", 19, "sent")}, 0);
        if (sentFirst) {
            EXPECT_FALSE(applyReload(s, {one}, sent, {reply(one, sentPage)}, false).discarded);
        }
        // The stale inbox reply is discarded even when it arrives before the sent reply, and the
        // list stays empty until the sent reply comes.
        EXPECT_TRUE(applyReload(s, {one}, inbox, {reply(one, inboxPage)}, false).discarded);
        if (!sentFirst) {
            EXPECT_TRUE(s.loadedList.isEmpty());
            applyReload(s, {one}, sent, {reply(one, sentPage)}, false);
        }
        EXPECT_EQ(ids(s.loadedList), QStringList{"out1"});
        EXPECT_EQ(s.view, QStringLiteral("sent"));
    }
}

TEST(Reload, OneFailingAccountKeepsItsRowsAndItsPlace)
{
    MailboxState s = allInboxes();
    reloadBoth(s);
    NextPagePlan plan = planNextPage(s, both);
    acceptNextPage(s, both, plan.generation,
                   fetch(plan, {{A, page({summary("a4", 14), summary("a5", 12)}, 1)}}));
    // A's second page again says has_more 1, so A stays at page 2 with more to come and five rows
    // of its own.
    ASSERT_EQ(s.pageByAccount.value(A), 2);
    ASSERT_TRUE(s.moreByAccount.value(A));
    const int loadedA = int(std::count_if(s.loadedList.cbegin(), s.loadedList.cend(),
                                          [](const MailItem &m) { return m.account() == A; }));
    ASSERT_EQ(loadedA, 5);

    // A silent reload in which A fails and B answers with a new row.
    const int g = beginReload(s);
    const QJsonObject bNew = page({summary("b0", 21), summary("b1", 19), summary("b2", 15),
                                   summary("b3", 11), summary("b4", 9)},
                                  0);
    // A fails during a silent reload. Its five rows must survive, spread over the loaded and held
    // lists, while B's new b0 at 21 takes the top.
    applyReload(s, both, g, {failure(A), reply(B, bNew)}, true);
    QStringList aRows;
    for (const MailItem &m : s.loadedList + s.heldBackList) {
        if (m.account() == A)
            aRows << m.id();
    }
    aRows.sort();
    EXPECT_EQ(aRows, (QStringList{"a1", "a2", "a3", "a4", "a5"}));
    EXPECT_EQ(s.loadedList.first().id(), QStringLiteral("b0"));
    // A's next page follows on from what it showed: page 3, not page 2 again.
    EXPECT_EQ(s.pageByAccount.value(A), 2);
    plan = planNextPage(s, both);
    // B's reply had has_more 0, so only A is fetched, continuing at page 3.
    EXPECT_EQ(plan.pages, (QList<std::pair<QString, int>>{{A, 3}}));
}

TEST(Reload, ErrorsShowOnlyWhenNoReplyCameAndTheReloadWasNotSilent)
{
    MailboxState s = MailboxState::initial({A});
    s.loadedList = {row(A, "a1", 20)};
    int g = beginReload(s);
    applyReload(s, {A}, g, {failure(A)}, true);
    // A silent reload that fails sets no error text and keeps the one shown row.
    EXPECT_FALSE(s.errorText);
    EXPECT_EQ(s.loadedList.size(), 1);
    g = beginReload(s);
    // loading is set by hand to check that a failing non-silent reload clears it.
    s.loading = true;
    applyReload(s, {A}, g, {failure(A)}, false);
    EXPECT_EQ(s.errorText, QStringLiteral("refused"));
    EXPECT_FALSE(s.loading);
    EXPECT_EQ(s.loadedList.size(), 1); // a failure keeps what is shown
    // Success: the error goes, the selection keeps only loaded keys, the rounds restart.
    s.selection = {row(A, "a1", 0).key(), row(A, "gone", 0).key()};
    s.autoFillRounds = 4;
    s.moreFailed = true;
    g = beginReload(s);
    const ReloadOutcome out
        = applyReload(s, {A}, g, {reply(A, page({summary("a1", 20)}, 0))}, false);
    EXPECT_FALSE(s.errorText);
    EXPECT_EQ(s.selection, QSet<QString>{row(A, "a1", 0).key()});
    EXPECT_EQ(s.autoFillRounds, 0);
    EXPECT_FALSE(s.moreFailed);
    // This online, non-search reload of one account with one row yields exactly one prefetch
    // entry.
    ASSERT_EQ(out.prefetch.size(), 1);
    // An offline page is not prefetched; neither is a search.
    g = beginReload(s);
    QJsonObject offline = page({summary("a1", 20)}, 0);
    offline.insert(QStringLiteral("offline"), true);
    EXPECT_TRUE(applyReload(s, {A}, g, {reply(A, offline)}, false).prefetch.isEmpty());
    setSearchQuery(s, QStringLiteral("x"));
    g = beginReload(s);
    EXPECT_TRUE(applyReload(s, {A}, g, {reply(A, page({}, 0))}, false).prefetch.isEmpty());
}

TEST(Search, ARepliesMakeNoAccountWaitForMorePages)
{
    // A direct mailbox's search gives 60 hits without "has_more": 50 < 60 would mean more.
    MailboxState s = allInboxes();
    // setSearchQuery trims the text and returns true when the stored query changed; setting an
    // already empty query returns false.
    ASSERT_TRUE(setSearchQuery(s, QStringLiteral("  invoice ")));
    EXPECT_EQ(s.searchQuery, QStringLiteral("invoice"));
    QList<QJsonObject> hits;
    for (int i = 0; i < 60; ++i)
        hits << summary(QStringLiteral("b%1").arg(i), 1 + i % 28);
    const int g = beginReload(s);
    applyReload(
        s, both, g,
        {reply(A, page({summary("a1", 20), summary("a2", 2)}, 1)), reply(B, page(hits, -1, 60))},
        false);
    // Even A's has_more 1 leaves anyMore false. During a search no account waits for more pages,
    // so no cut-off applies and all 62 rows show.
    EXPECT_EQ(s.loadedList.size(), 62);
    EXPECT_TRUE(s.heldBackList.isEmpty());
    EXPECT_FALSE(anyMore(s, both));
    EXPECT_FALSE(footerShown(s, both));
}

TEST(Search, ChangingTheQueryEmptiesTheListsSoTheCacheAnswers)
{
    MailboxState s = MailboxState::initial({A});
    int g = beginReload(s);
    applyReload(s, {A}, g, {reply(A, page({summary("a1", 20), summary("a2", 19)}, 1))}, false);
    // While rows from a reply are shown, a reload does not show the cache. Once the new query
    // empties the lists and the more flags, it does.
    ASSERT_FALSE(reloadShowsCache(s));
    EXPECT_FALSE(setSearchQuery(s, QString()));
    ASSERT_TRUE(setSearchQuery(s, QStringLiteral("report")));
    EXPECT_TRUE(s.loadedList.isEmpty());
    EXPECT_TRUE(s.moreByAccount.isEmpty());
    ASSERT_TRUE(reloadShowsCache(s));
    // Offline: the cached hits show, and the failed search then shows no inbox rows.
    g = beginReload(s);
    // applyCachedSearch returns true when it showed cached hits, and the failed reload that
    // follows leaves them in place.
    EXPECT_TRUE(applyCachedSearch(s, {A}, {reply(A, page({summary("c1", 3)}, -1))}));
    applyReload(s, {A}, g, {failure(A)}, false);
    EXPECT_EQ(ids(s.loadedList), QStringList{"c1"});
    // With nothing cached the error shows over an empty list.
    setSearchQuery(s, QStringLiteral("nothing"));
    g = beginReload(s);
    // An empty cached result returns false and shows nothing, so the failure's error text shows
    // instead.
    EXPECT_FALSE(applyCachedSearch(s, {A}, {reply(A, page({}, -1))}));
    applyReload(s, {A}, g, {failure(A)}, false);
    EXPECT_TRUE(s.loadedList.isEmpty());
    EXPECT_EQ(s.errorText, QStringLiteral("refused"));
}

TEST(Cache, CachedPagesAreMergedAndCachedHitsSortedAcrossAccounts)
{
    MailboxState s = allInboxes();
    s.hiddenKeys.insert(row(B, "b2", 0).key());
    // b2 is hidden, so with A's cut-off at 16 the held rows are only b3 and b4.
    EXPECT_TRUE(applyCachedPages(s, both, {reply(A, aPage1()), reply(B, bPage1())}));
    EXPECT_EQ(ids(s.loadedList), (QStringList{"a1", "b1", "a2", "a3"}));
    EXPECT_EQ(ids(s.heldBackList), (QStringList{"b3", "b4"}));
    // A cached reply with no items returns false and leaves the shown rows.
    EXPECT_FALSE(applyCachedPages(s, both, {reply(A, page({}, 0))}));
    EXPECT_EQ(s.loadedList.size(), 4); // nothing cached: what shows stays

    MailboxState t = allInboxes();
    setSearchQuery(t, QStringLiteral("q"));
    EXPECT_TRUE(applyCachedSearch(t, both,
                                  {reply(A, page({summary("a1", 3), summary("a2", 9)}, -1)),
                                   reply(B, page({summary("b1", 5)}, -1))}));
    // Cached search hits are sorted newest first across accounts: a2 at 9, b1 at 5, a1 at 3.
    EXPECT_EQ(ids(t.loadedList), (QStringList{"a2", "b1", "a1"}));
}

TEST(ViewChange, ClearsTheListsTheSelectionAndThePerAccountPages)
{
    MailboxState s = allInboxes();
    reloadBoth(s);
    s.selection = {s.loadedList.first().key()};
    s.openMessage = s.loadedList.first();
    s.searchQuery = QStringLiteral("q");
    Folder inbox;
    inbox.slug = QStringLiteral("inbox");
    s.currentFolders = {inbox};
    const int epoch = s.selectionEpoch;
    // The view change is expected to reset the lists, selection, open message, query, per-account
    // paging and folders, and to raise selectionEpoch by exactly one.
    selectView(s, QStringLiteral("inbox"), true);
    EXPECT_EQ(s.view, QStringLiteral("inbox"));
    EXPECT_TRUE(s.loadedList.isEmpty());
    EXPECT_TRUE(s.heldBackList.isEmpty());
    EXPECT_TRUE(s.selection.isEmpty());
    EXPECT_FALSE(s.openMessage);
    EXPECT_TRUE(s.searchQuery.isEmpty());
    EXPECT_TRUE(s.pageByAccount.isEmpty());
    EXPECT_TRUE(s.moreByAccount.isEmpty());
    EXPECT_TRUE(s.currentFolders.isEmpty());
    EXPECT_EQ(s.selectionEpoch, epoch + 1);
}
