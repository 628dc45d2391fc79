#pragma once

#include "core/l10n.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QLocale>
#include <QMap>
#include <QString>

#include <optional>

// A message's invitation ("invite": "summary", "start", "end", "all_day", "location",
// "attendees", "my_status", "cancelled", "can_reply", "uid") and the user's day beside it.
namespace Invitation {

// "cancelled" when cancelled, else "my_status", "needs-action" when missing.
QString status(const QJsonObject &invite);
// The status line's text key: inv_cancelled, inv_yes, inv_maybe, inv_no or inv_none.
QString statusKey(const QString &status);
// Answer buttons are offered only when the invitation may be answered and is not cancelled.
bool canAnswer(const QJsonObject &invite);
// The line under the summary: "yMMMMd" when all-day, else "MMMMd, HH:mm" and " – HH:mm" when an
// end is given; empty without a start.
QString timeLine(const QJsonObject &invite, const QLocale &locale);
// The attendees, each `you` for the account's own address (ignoring case), else the name, else
// the address, joined with ", ".
QString attendees(const QJsonObject &invite, const QString &ownAddress, const L &l);

// The day block is shown only for a timed, not cancelled invitation with a start.
bool hasDayBlock(const QJsonObject &invite);
// The query of the day route for the invitation's start: "date" (yyyy-MM-dd) and "tz", the
// offset from UTC in minutes on that date (not today's: it may differ across daylight saving).
QMap<QString, QString> dayQuery(const QDateTime &start);

struct DayRow
{
    QString span; // "HH:mm–HH:mm", or the text `all_day`
    QString summary; // "—" when empty
    bool clash = false;
};

struct Day
{
    bool available = false;
    QList<DayRow> rows; // the day's other events
    // day_busy (any clash), day_no_clash (events but none clashes) or day_free.
    QString verdictKey;
};

// The day record against the invitation: its events other than the invitation itself (by
// "uid"); one clashes when it is timed, not "free", has a start and an end, and overlaps the
// invitation strictly (touching is no clash). An invitation without an end lasts one hour.
Day dayClashes(const QJsonObject &invite, const QJsonObject &dayRecord, const L &l,
               const QLocale &locale);

} // namespace Invitation
