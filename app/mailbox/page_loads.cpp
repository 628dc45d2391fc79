/*
 * Decides how each load step changes a MailboxState. A view change or a new search query empties
 * the lists and the per-account page, total and more maps. A reload is numbered by beginReload,
 * and applyReload ignores replies carrying an older number. A next-page load runs through
 * planNextPage and then acceptNextPage, with the same generation checked again. All rows reach
 * loadedList and heldBackList through mergeRows, which uses the moreByAccount flags. The remaining
 * predicates read the state to decide on the footer, automatic fills and scroll-triggered loads.
 */
#include "mailbox/page_loads.h"

#include "mailbox/list_merge.h"
#include "mailbox/row_time.h"

#include <QJsonObject>

#include <algorithm>

namespace {

const AccountPage *resultFor(const QList<AccountPage> &results, const QString &account)
{
    // Linear search that returns the first result for the account, or null when the account got
    // none.
    for (const AccountPage &result : results) {
        if (result.account == account)
            return &result;
    }
    return nullptr;
}

void pruneSelection(MailboxState &state)
{
    if (state.selection.isEmpty())
        return;
    QSet<QString> loaded;
    // Only keys in loadedList count, so a selected row that sits only in heldBackList is dropped
    // from the selection.
    for (const MailItem &row : std::as_const(state.loadedList))
        loaded.insert(row.key());
    state.selection.intersect(loaded);
}

bool isOffline(const QJsonObject &reply)
{
    // A missing or non-boolean "offline" value reads as false.
    return reply.value(QLatin1String("offline")).toBool(false);
}

} // namespace

void selectView(MailboxState &state, const QString &view, bool accountChosen)
{
    state.openMessage.reset();
    state.heldBackList.clear();
    state.moreFailed = false;
    state.view = view;
    state.searchQuery.clear();
    state.loadedList.clear();
    // Checked before the selection is cleared below, and the epoch moves only when a selection was
    // in progress.
    if (state.selectionInProgress())
        ++state.selectionEpoch;
    state.selection.clear();
    state.selectionMode = false;
    state.selectionAnchor.reset();
    // The pages and more flags belong to the previous view's folder.
    state.pageByAccount.clear();
    state.totalByAccount.clear();
    state.moreByAccount.clear();
    if (accountChosen)
        state.currentFolders.clear();
}

bool setSearchQuery(MailboxState &state, const QString &text)
{
    // Trimming makes " foo " equal to "foo", which then returns false and keeps the lists.
    const QString query = text.trimmed();
    if (query == state.searchQuery)
        return false;
    state.searchQuery = query;
    state.loadedList.clear();
    state.heldBackList.clear();
    state.moreFailed = false;
    state.pageByAccount.clear();
    state.totalByAccount.clear();
    state.moreByAccount.clear();
    state.selection.clear();
    return true;
}

int beginReload(MailboxState &state)
{
    // Each call makes every earlier generation stale, including the generation of a next-page plan
    // already in flight.
    return ++state.reloadGeneration;
}

ReloadOutcome applyReload(MailboxState &state, const QStringList &accounts, int generation,
                          const QList<AccountPage> &results, bool silent)
{
    ReloadOutcome outcome;
    // A stale reply leaves everything alone, including the loading flag that the newer reload
    // owns.
    if (generation != state.reloadGeneration) {
        outcome.discarded = true;
        return outcome;
    }
    state.loading = false;
    const bool searching = !state.searchQuery.isEmpty();
    QList<MailItem> rows;
    QString firstError;
    bool errorSeen = false;
    for (const QString &account : accounts) {
        const AccountPage *result = resultFor(results, account);
        // Accounts are walked in the given order, so rows are gathered in that order before
        // mergeRows places them.
        if (result && result->reply) {
            outcome.anyReply = true;
            const QJsonObject &reply = *result->reply;
            rows.append(pageRows(reply, account, state.hiddenKeys));
            state.pageByAccount.insert(account, 1);
            const QJsonValue total = reply.value(QLatin1String("total"));
            state.totalByAccount.insert(account,
                                        total.isDouble() ? total.toInt() : int(rows.size()));
            // A reload always stands on page 1, so the more flag is read for page 1.
            state.moreByAccount.insert(account, replyHasMore(reply, 1));
            if (!searching && !isOffline(reply))
                outcome.prefetch.append({account, reply});
        } else if (!errorSeen) {
            errorSeen = true;
            firstError = result ? result->error : QString();
        }
    }
    // With no reply, the lists, pages and selection stay as they were, and only a non-silent
    // reload shows the error.
    if (!outcome.anyReply) {
        if (!silent)
            state.errorText = firstError;
        return outcome;
    }
    // An account whose fetch failed keeps what it showed, with its page and more flag, so that
    // its rows do not vanish and its next page follows on from them.
    for (const QString &account : accounts) {
        const AccountPage *result = resultFor(results, account);
        if (result && result->reply)
            continue;
        // Both lists are scanned, so a failed account keeps its held-back rows as well as its
        // shown ones.
        for (const QList<MailItem> *list : {&state.loadedList, &state.heldBackList}) {
            for (const MailItem &row : *list) {
                if (row.account() == account)
                    rows.append(row);
            }
        }
    }
    // Search results are one page: nothing is held back waiting for a page that never loads.
    if (searching) {
        // Forcing every more flag to false lets mergeRows place all hits instead of holding some
        // back.
        for (const QString &account : accounts)
            state.moreByAccount.insert(account, false);
    }
    state.loadedList.clear();
    state.heldBackList.clear();
    state.moreFailed = false;
    // Both lists were just cleared, so mergeRows rebuilds them from the gathered rows alone.
    mergeRows(state.loadedList, state.heldBackList, std::move(rows), accounts, state.moreByAccount);
    pruneSelection(state);
    state.errorText.reset();
    // Restarts the count that fillWanted caps at 6.
    state.autoFillRounds = 0;
    return outcome;
}

bool applyCachedPages(MailboxState &state, const QStringList &accounts,
                      const QList<AccountPage> &cached)
{
    QList<MailItem> rows;
    for (const QString &account : accounts) {
        const AccountPage *page = resultFor(cached, account);
        if (!page || !page->reply)
            continue;
        // Unlike applyReload, the total defaults to 0 when missing, and moreFailed and the
        // selection are left untouched.
        rows.append(pageRows(*page->reply, account, state.hiddenKeys));
        state.pageByAccount.insert(account, 1);
        state.totalByAccount.insert(account, page->reply->value(QLatin1String("total")).toInt(0));
        state.moreByAccount.insert(account, replyHasMore(*page->reply, 1));
    }
    // Returns false with the lists unchanged, although an account whose cached page had no rows
    // already has its page, total and more flag set.
    if (rows.isEmpty())
        return false;
    state.loadedList.clear();
    state.heldBackList.clear();
    mergeRows(state.loadedList, state.heldBackList, std::move(rows), accounts, state.moreByAccount);
    return true;
}

bool applyCachedSearch(MailboxState &state, const QStringList &accounts,
                       const QList<AccountPage> &hits)
{
    QList<MailItem> rows;
    for (const QString &account : accounts) {
        const AccountPage *page = resultFor(hits, account);
        if (page && page->reply)
            rows.append(pageRows(*page->reply, account, state.hiddenKeys));
    }
    if (rows.isEmpty())
        return false;
    if (accounts.size() > 1) {
        // Sorting happens only across accounts; stable_sort keeps rows with equal times in account
        // order.
        std::stable_sort(rows.begin(), rows.end(), [](const MailItem &a, const MailItem &b) {
            return rowSortTime(a) > rowSortTime(b);
        });
    }
    // Hits are shown as they are, without mergeRows, and nothing is held back.
    state.loadedList = rows;
    state.heldBackList.clear();
    return true;
}

int nextPageOf(const MailboxState &state, const QString &account)
{
    // A missing page counts as 1, so an account never loaded asks for page 2.
    return state.pageByAccount.value(account, 1) + 1;
}

bool anyMore(const MailboxState &state, const QStringList &accounts)
{
    return std::any_of(accounts.cbegin(), accounts.cend(),
                       [&](const QString &a) { return state.moreByAccount.value(a, false); });
}

bool footerShown(const MailboxState &state, const QStringList &accounts)
{
    return !state.heldBackList.isEmpty() || anyMore(state, accounts) || state.loadingMore
        || state.moreFailed;
}

NextPagePlan planNextPage(MailboxState &state, const QStringList &accounts)
{
    NextPagePlan plan;
    // Returns Skip in each of these cases, without changing the state.
    if (state.loading || state.loadingMore || !state.searchQuery.isEmpty()
        || state.view == QLatin1String("outgoing"))
        return plan;
    for (const QString &account : accounts) {
        // Only accounts flagged with more pages are fetched, each at its own next page.
        if (state.moreByAccount.value(account, false))
            plan.pages.append({account, nextPageOf(state, account)});
    }
    if (plan.pages.isEmpty()) {
        if (state.heldBackList.isEmpty())
            return plan;
        // Nothing more to fetch: an empty batch places every held-back row.
        mergeRows(state.loadedList, state.heldBackList, {}, accounts, state.moreByAccount);
        plan.kind = NextPagePlan::Released;
        return plan;
    }
    plan.kind = NextPagePlan::Fetch;
    // The generation is copied so that acceptNextPage can drop results if a reload starts
    // meanwhile.
    plan.generation = state.reloadGeneration;
    state.loadingMore = true;
    state.moreFailed = false;
    return plan;
}

int acceptNextPage(MailboxState &state, const QStringList &accounts, int generation,
                   const QList<AccountPage> &results)
{
    // Results are also dropped while a full reload runs, since that reload will rebuild the lists.
    if (generation != state.reloadGeneration || state.loading) {
        state.loadingMore = false;
        return 0;
    }
    bool failed = false;
    QList<MailItem> taken;
    for (const QString &account : accounts) {
        const AccountPage *result = resultFor(results, account);
        // An account absent from the results was not part of this load and is skipped without
        // counting as a failure.
        if (!result)
            continue;
        if (!result->reply) {
            failed = true;
            continue;
        }
        // Page and more flag advance even when every row proves a duplicate, so the next load asks
        // for the following page.
        state.pageByAccount.insert(account, result->page);
        state.moreByAccount.insert(account, replyHasMore(*result->reply, result->page));
        const QList<MailItem> rows = pageRows(*result->reply, account, state.hiddenKeys);
        if (rows.isEmpty())
            continue;
        // The keys carry account, folder and id: one set per account is enough.
        QSet<QString> present;
        for (const QList<MailItem> *list : {&state.loadedList, &state.heldBackList}) {
            for (const MailItem &row : *list) {
                if (row.account() == account)
                    present.insert(row.key());
            }
        }
        for (const MailItem &row : rows) {
            const QString key = row.key();
            if (present.contains(key))
                continue;
            // Adding the key here also removes duplicates within the same page.
            present.insert(key);
            taken.append(row);
        }
    }
    state.loadingMore = false;
    // Example: with two accounts, one failing and one bringing 5 new rows, the load is not marked
    // failed and 5 is returned.
    state.moreFailed = failed && taken.isEmpty();
    const int count = int(taken.size());
    // Called even with nothing taken, so held-back rows can be placed once the more flags have
    // turned false.
    mergeRows(state.loadedList, state.heldBackList, std::move(taken), accounts,
              state.moreByAccount);
    return count;
}

bool fillWanted(const MailboxState &state, const QStringList &accounts, bool tabsInForce,
                qsizetype visibleCount)
{
    if (!tabsInForce && state.quickFilter.isEmpty())
        return false;
    // All of these must hold; the round limit stops filling 6 rounds after the last reload.
    return !state.loading && !state.loadingMore && visibleCount < 20 && state.autoFillRounds < 6
        && anyMore(state, accounts);
}

bool scrollWantsMore(const MailboxState &state, double extentBelow, double viewportHeight)
{
    // Example: a 400-pixel viewport uses max(1200, 1000) = 1200, while an 800-pixel one uses 2000.
    return !state.moreFailed && extentBelow < std::max(1200.0, 2.5 * viewportHeight);
}
