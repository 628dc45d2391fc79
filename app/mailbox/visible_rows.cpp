/*
 * Decides which loaded rows are visible (category tab first, then quick filter), counts the bulk
 * badge, and works out which rows a command acts on. targets() reads the loaded list, not the
 * visible one, so selected rows that a filter now hides still count. Rows are matched by key.
 */
#include "mailbox/visible_rows.h"

bool tabsShown(const TabPrefs &prefs, const QString &searchQuery, const QString &view)
{
    return prefs.inboxTabs && searchQuery.isEmpty()
        && (view == QLatin1String("inbox") || view == QLatin1String("__all"));
}

bool tabsInForce(const TabPrefs &prefs, const QString &searchQuery, const QString &view)
{
    // The chosen tab "" means All, so tabs can be shown without being in force.
    return tabsShown(prefs, searchQuery, view) && !prefs.inboxCat.isEmpty();
}

bool isOutgoing(const MailItem &row)
{
    return row.folder() == QLatin1String("outgoing");
}

bool passesQuickFilter(const MailItem &row, const QString &filter)
{
    if (filter == QLatin1String("unread"))
        return !row.seen();
    if (filter == QLatin1String("attach"))
        return row.hasAttachment();
    if (filter == QLatin1String("flagged"))
        return row.flagged();
    // "" and any unknown filter name let every row through.
    return true;
}

QList<MailItem> visibleRows(const MailboxState &state, const TabPrefs &prefs)
{
    const bool byTab = tabsInForce(state, prefs);
    const bool wantBulk = prefs.inboxCat == QLatin1String("bulk");
    // When neither a tab nor a filter applies, the loaded list is returned unchanged.
    if (!byTab && state.quickFilter.isEmpty())
        return state.loadedList;
    QList<MailItem> rows;
    for (const MailItem &row : state.loadedList) {
        // Any chosen tab other than "bulk" keeps only non-bulk rows.
        if (byTab && row.isBulk() != wantBulk)
            continue;
        if (!passesQuickFilter(row, state.quickFilter))
            continue;
        rows.append(row);
    }
    return rows;
}

std::optional<int> bulkBadge(const QList<MailItem> &loaded, const QString &chosenTab)
{
    if (chosenTab == QLatin1String("bulk"))
        return std::nullopt;
    int n = 0;
    for (const MailItem &row : loaded) {
        if (row.isBulk() && !row.seen())
            ++n;
    }
    // A count of zero gives no badge rather than a 0.
    return n >= 1 ? std::optional<int>(n) : std::nullopt;
}

QList<MailItem> targets(const MailboxState &state)
{
    // The open message is a target only when nothing is selected, and it need not be among the
    // loaded rows.
    if (state.selection.isEmpty()) {
        if (state.openMessage)
            return {*state.openMessage};
        return {};
    }
    QList<MailItem> rows;
    for (const MailItem &row : state.loadedList) {
        // Selected keys with no loaded row are dropped, and the order follows loadedList.
        if (state.selection.contains(row.key()))
            rows.append(row);
    }
    return rows;
}

std::optional<MailItem> singleTarget(const MailboxState &state)
{
    const QList<MailItem> all = targets(state);
    if (all.size() == 1)
        return all.first();
    return std::nullopt;
}

QList<MailItem> actionTargets(const MailboxState &state)
{
    QList<MailItem> rows = targets(state);
    // A lone outgoing open message leaves no action targets at all.
    rows.removeIf([](const MailItem &row) { return isOutgoing(row); });
    return rows;
}
