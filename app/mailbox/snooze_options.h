#pragma once

#include "core/l10n.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QTime>

#include <optional>

// The choices of the snooze sheet and the wording of a snooze time. Every function takes the
// clock as an argument; times are local date-times.

struct SnoozeOption
{
    QString name; // "later", "evening", "tomorrow", "monday", "week" or "pick"
    std::optional<QDateTime> time; // none for "pick", which asks for a date and a time

    // The options at `now`, in the sheet's order: "later" (now + 3 h); "evening" (19:00 today,
    // only while that is more than 60 whole minutes away); "tomorrow" (09:00); "monday" (09:00
    // on the next Monday, left out when that is tomorrow; on a Monday, the one a week later);
    // "week" (09:00 in seven days); "pick".
    static QList<SnoozeOption> options(const QDateTime &now);
};

// A snooze time in words: `today_at` or `tomorrow_at` with the time, else weekday, short month
// and day, ", " and the time; 24-hour, in the language of `l`.
QString snoozeWhen(const QDateTime &t, const QDateTime &now, const L &l);

// The "until" of a snooze request: the time in UTC, ISO-8601.
QString snoozeUntil(const QDateTime &t);

// The pickers behind "pick": dates from today to 365 days on, tomorrow preset, then 09:00.
struct SnoozePickRange
{
    QDate first;
    QDate initial;
    QDate last;
    QTime time;
};
SnoozePickRange snoozePickRange(const QDateTime &now);

// A picked date and time as a local date-time; none when it is earlier than now + 2 minutes
// (the sheet then says `snooze_past` and stays open).
std::optional<QDateTime> snoozePicked(const QDate &date, const QTime &time, const QDateTime &now);
constexpr int kSnoozePastStripMs = 4000;
