/*
 * Computes the snooze choices and picker limits from a clock value the caller passes in, turns a
 * chosen time into words, and turns it into the request's UTC text. The helper at() copies `now`
 * and then replaces its date and time of day, so every computed choice keeps `now`'s time spec or
 * zone.
 */
#include "mailbox/snooze_options.h"

#include "core/date_skeleton.h"

#include <QLocale>
#include <QTimeZone>

namespace {

// The same clock's date-time at another date and time of day.
QDateTime at(const QDateTime &now, const QDate &date, const QTime &time)
{
    QDateTime t = now;
    t.setDate(date);
    t.setTime(time);
    return t;
}

} // namespace

QList<SnoozeOption> SnoozeOption::options(const QDateTime &now)
{
    const QDate today = now.date();
    const QTime nine(9, 0);
    QList<SnoozeOption> out;
    out.append({QStringLiteral("later"), now.addSecs(3 * 3600)});
    const QDateTime evening = at(now, today, QTime(19, 0));
    // Integer division keeps whole minutes. At 17:59:30 the gap is 60.5 minutes, which becomes 60,
    // so evening is left out; at 17:58 the gap is 62, so it is shown.
    if (now.msecsTo(evening) / 60000 > 60)
        out.append({QStringLiteral("evening"), evening});
    out.append({QStringLiteral("tomorrow"), at(now, today.addDays(1), nine)});
    // Wednesday (3) gives 5, so Monday is 5 days away. Monday gives 7 % 7 = 0, which becomes 7.
    // Sunday gives 1, which the d > 1 test drops.
    int d = (8 - today.dayOfWeek()) % 7; // Monday = 1 … Sunday = 7
    if (d == 0)
        d = 7;
    if (d > 1)
        out.append({QStringLiteral("monday"), at(now, today.addDays(d), nine)});
    out.append({QStringLiteral("week"), at(now, today.addDays(7), nine)});
    out.append({QStringLiteral("pick"), std::nullopt});
    return out;
}

QString snoozeWhen(const QDateTime &t, const QDateTime &now, const L &l)
{
    const QLocale locale(l.language());
    // Converting t into `now`'s own clock makes the date comparison below use a single zone.
    const QDateTime local
        = now.timeSpec() == Qt::LocalTime ? t.toLocalTime() : t.toTimeZone(now.timeZone());
    const QString time = formatSkeleton(local.time(), Skeleton::Hm, locale);
    // The difference is in calendar days, not 24-hour spans. Negative values and values above 1
    // fall through to the full date.
    const qint64 days = now.date().daysTo(local.date());
    if (days == 0)
        return l.t(QStringLiteral("today_at"), {{QStringLiteral("t"), time}});
    if (days == 1)
        return l.t(QStringLiteral("tomorrow_at"), {{QStringLiteral("t"), time}});
    return formatSkeleton(local.date(), Skeleton::MMMEd, locale) + QStringLiteral(", ") + time;
}

QString snoozeUntil(const QDateTime &t)
{
    return t.toUTC().toString(Qt::ISODate);
}

SnoozePickRange snoozePickRange(const QDateTime &now)
{
    const QDate today = now.date();
    return {today, today.addDays(1), today.addDays(365), QTime(9, 0)};
}

std::optional<QDateTime> snoozePicked(const QDate &date, const QTime &time, const QDateTime &now)
{
    const QDateTime t = at(now, date, time);
    // A time less than 2 minutes ahead is rejected as well as a past one.
    if (t < now.addSecs(120))
        return std::nullopt;
    return t;
}
