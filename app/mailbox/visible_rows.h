#pragma once

#include "mailbox/mailbox_state.h"

#include <QList>
#include <QString>

#include <optional>

// The two preferences of the category tabs. A stored "" for the chosen tab means "All" and is
// kept as it is; only a missing key reads as "people" (see Prefs::inboxCat).
struct TabPrefs
{
    bool inboxTabs = true;
    QString inboxCat = QStringLiteral("people");
};

// Tabs shown: the preference on, no search, the view "inbox" or "__all".
bool tabsShown(const TabPrefs &prefs, const QString &searchQuery, const QString &view);
// Tabs in force: shown, and a tab other than "All" is chosen.
bool tabsInForce(const TabPrefs &prefs, const QString &searchQuery, const QString &view);
inline bool tabsShown(const MailboxState &s, const TabPrefs &p)
{
    return tabsShown(p, s.searchQuery, s.view);
}
inline bool tabsInForce(const MailboxState &s, const TabPrefs &p)
{
    return tabsInForce(p, s.searchQuery, s.view);
}

bool isOutgoing(const MailItem &row);

// Whether a row passes a quick filter ("", "unread", "attach", "flagged").
bool passesQuickFilter(const MailItem &row, const QString &filter);

// The visible list: the loaded rows, then the chosen category while tabs are in force ("bulk":
// bulk rows; "people": every row that is not bulk), then the quick filter.
QList<MailItem> visibleRows(const MailboxState &state, const TabPrefs &prefs);

// The "bulk" tab's badge: unread bulk rows among the loaded ones; none when there are none or
// "bulk" is the chosen tab.
std::optional<int> bulkBadge(const QList<MailItem> &loaded, const QString &chosenTab);

// Targets of a command: the open message when nothing is selected, else the loaded rows whose
// keys are selected (in list order).
QList<MailItem> targets(const MailboxState &state);
// The only target when there is exactly one.
std::optional<MailItem> singleTarget(const MailboxState &state);
// The targets a command may act on: outgoing rows are left out.
QList<MailItem> actionTargets(const MailboxState &state);
