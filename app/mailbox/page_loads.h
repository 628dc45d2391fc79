#pragma once

#include "mailbox/mailbox_state.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The bookkeeping of the list's loads: what a reload, a search, a view change or a next-page
// load does to the state once its replies are in. The fetching itself (network, cache, timers)
// is the screen's; these functions only decide.

// What one account's fetch brought: a page reply, or the error's message.
struct AccountPage
{
    QString account; // the registered e-mail
    int page = 1;
    std::optional<QJsonObject> reply;
    QString error; // set when there is no reply
};

// Selecting a view: clears the held-back rows, the failure, the query, the loaded rows, the
// selection (ending it), the open message and every account's page, total and more flag;
// empties the current folders when an account was chosen. The screen then reloads.
void selectView(MailboxState &state, const QString &view, bool accountChosen);

// Submitting or clearing a search: sets the trimmed query. When it changed, the shown rows
// belong to another question: both lists and the per-account pages are emptied, so that the
// reload shows the cached hits (or its error) and never the previous rows as results.
// Returns whether the query changed.
bool setSearchQuery(MailboxState &state, const QString &text);

// Starts a reload: increases the generation and returns it.
int beginReload(MailboxState &state);

// Whether a non-silent reload should show cached rows first.
inline bool reloadShowsCache(const MailboxState &state)
{
    return state.loadedList.isEmpty();
}

// The outcome of a reload's replies.
struct ReloadOutcome
{
    bool discarded = false; // another reload or a view change came after it
    bool anyReply = false;
    // The replies whose bodies to prefetch (not served offline, no search query).
    QList<std::pair<QString, QJsonObject>> prefetch;
};

// Applies the replies of the reload numbered `generation` (from beginReload). Discarded when
// the generation changed meanwhile. When at least one reply came, the lists are rebuilt from the
// replies; an account whose fetch failed keeps its rows, page and more flag (All inboxes), and
// while a search query is in force no account has more pages (search results are one page).
// The selection keeps only keys still loaded and the fill rounds restart. When no reply came and
// the reload was not silent, the first error becomes the error text.
ReloadOutcome applyReload(MailboxState &state, const QStringList &accounts, int generation,
                          const QList<AccountPage> &results, bool silent);

// Shows cached first pages (no query): rows and page/total/more as in a reload; returns
// whether any row was shown.
bool applyCachedPages(MailboxState &state, const QStringList &accounts,
                      const QList<AccountPage> &cached);
// Shows cached search hits (each account's hits as a reply's "items"); sorted newest first with
// more than one account. Returns whether any row was shown.
bool applyCachedSearch(MailboxState &state, const QStringList &accounts,
                       const QList<AccountPage> &hits);

// The page an account's next fetch asks for (a missing page counts as 1).
int nextPageOf(const MailboxState &state, const QString &account);

// Whether some account of the view has further pages.
bool anyMore(const MailboxState &state, const QStringList &accounts);

// The footer row is listed while rows are held back, more pages exist, a load runs or failed.
bool footerShown(const MailboxState &state, const QStringList &accounts);

// A next-page load, as planned by `planNextPage`.
struct NextPagePlan
{
    enum Kind {
        Skip, // loading, already loading more, searching, or the outbox
        Released, // no account has more: the held-back rows were placed; nothing to fetch
        Fetch, // fetch `pages` and hand the results to acceptNextPage with `generation`
    };
    Kind kind = Skip;
    int generation = 0;
    QList<std::pair<QString, int>> pages; // account, page number
};

// Plans a next-page load and marks it started (loading-more set, failure cleared).
NextPagePlan planNextPage(MailboxState &state, const QStringList &accounts);

// Takes the results of a planned load. When the generation changed or a reload shows its
// progress, only loading-more is cleared. Otherwise each reply sets its account's page and more
// flag and gives its new rows (by folder and id per account, across loaded, held-back and the
// rows taken here; hidden keys dropped); the load failed when a fetch failed and no row was
// taken. Returns the number of rows taken.
int acceptNextPage(MailboxState &state, const QStringList &accounts, int generation,
                   const QList<AccountPage> &results);

// Whether the list should load more by itself to fill a short list: category tabs in force or a
// quick filter on, nothing loading, fewer than 20 visible rows, fewer than 6 rounds since the
// last reload, and more pages somewhere.
bool fillWanted(const MailboxState &state, const QStringList &accounts, bool tabsInForce,
                qsizetype visibleCount);

// The scroll trigger of next-page loads: less than max(1200, 2.5 × viewport) below, and the
// last load did not fail.
bool scrollWantsMore(const MailboxState &state, double extentBelow, double viewportHeight);
