/*
 * Reads a message's invitation JSON into the texts and flags the invitation view shows, and sets
 * it against a day record of the user's other events. Times come from eventTime, so each start and
 * end is a local QDateTime or absent, and an unparsable time counts as absent. dayQuery builds the
 * request whose answer dayClashes reads. Text keys come back untranslated except in attendees and
 * dayClashes, which look words up through l.t.
 */
#include "content/invitation.h"

#include "content/mail_event.h"
#include "core/date_skeleton.h"

#include <QJsonArray>

namespace Invitation {

QString status(const QJsonObject &invite)
{
    // A cancelled invitation reports "cancelled" whatever "my_status" holds, so statusKey gives
    // inv_cancelled for it.
    if (invite.value(QStringLiteral("cancelled")).toBool())
        return QStringLiteral("cancelled");
    const QString s = invite.value(QStringLiteral("my_status")).toString();
    return s.isEmpty() ? QStringLiteral("needs-action") : s;
}

QString statusKey(const QString &status)
{
    if (status == QLatin1String("cancelled"))
        return QStringLiteral("inv_cancelled");
    if (status == QLatin1String("accepted"))
        return QStringLiteral("inv_yes");
    if (status == QLatin1String("tentative"))
        return QStringLiteral("inv_maybe");
    if (status == QLatin1String("declined"))
        return QStringLiteral("inv_no");
    // Any other value, "needs-action" or an unknown status, falls to inv_none.
    return QStringLiteral("inv_none");
}

bool canAnswer(const QJsonObject &invite)
{
    return invite.value(QStringLiteral("can_reply")).toBool()
        && !invite.value(QStringLiteral("cancelled")).toBool();
}

QString timeLine(const QJsonObject &invite, const QLocale &locale)
{
    const std::optional<QDateTime> start
        = eventTime(invite.value(QStringLiteral("start")).toString());
    if (!start)
        return {};
    if (invite.value(QStringLiteral("all_day")).toBool())
        return formatSkeleton(start->date(), Skeleton::yMMMMd, locale);
    // A timed line omits the year and shows the end only as a time: a start at 9:00 and an end at
    // 10:30 read as the date, then "09:00 – 10:30" in the locale's hour-minute form.
    QString line = formatSkeleton(start->date(), Skeleton::MMMMd, locale) + QStringLiteral(", ")
        + formatSkeleton(start->time(), Skeleton::Hm, locale);
    if (const auto end = eventTime(invite.value(QStringLiteral("end")).toString()))
        line += QStringLiteral(" – ") + formatSkeleton(end->time(), Skeleton::Hm, locale);
    return line;
}

QString attendees(const QJsonObject &invite, const QString &ownAddress, const L &l)
{
    QStringList names;
    for (const QJsonValue &v : invite.value(QStringLiteral("attendees")).toArray()) {
        const QJsonObject a = v.toObject();
        const QString email = a.value(QStringLiteral("email")).toString();
        const QString name = a.value(QStringLiteral("name")).toString();
        // An empty email never matches, so an empty own address cannot turn nameless attendees
        // into `you`.
        if (!email.isEmpty() && email.compare(ownAddress, Qt::CaseInsensitive) == 0)
            names << l.t(QStringLiteral("you"));
        else
            names << (name.trimmed().isEmpty() ? email : name);
    }
    return names.join(QStringLiteral(", "));
}

bool hasDayBlock(const QJsonObject &invite)
{
    return !invite.value(QStringLiteral("all_day")).toBool()
        && !invite.value(QStringLiteral("cancelled")).toBool()
        && eventTime(invite.value(QStringLiteral("start")).toString()).has_value();
}

QMap<QString, QString> dayQuery(const QDateTime &start)
{
    QMap<QString, QString> query;
    query.insert(QStringLiteral("date"), start.date().toString(QStringLiteral("yyyy-MM-dd")));
    // offsetFromUtc is in seconds; dividing by 60 gives minutes, so 10800 s becomes "180".
    query.insert(QStringLiteral("tz"), QString::number(start.offsetFromUtc() / 60));
    return query;
}

Day dayClashes(const QJsonObject &invite, const QJsonObject &dayRecord, const L &l,
               const QLocale &locale)
{
    Day day;
    day.available = dayRecord.value(QStringLiteral("available")).toBool();
    const std::optional<QDateTime> start
        = eventTime(invite.value(QStringLiteral("start")).toString());
    std::optional<QDateTime> end = eventTime(invite.value(QStringLiteral("end")).toString());
    // Without a usable end, or with one not after the start, the invitation is taken to last one
    // hour: a 14:00 start with end 13:00 is compared as 14:00–15:00.
    if (start && (!end || *end <= *start))
        end = start->addSecs(3600);
    const QString uid = invite.value(QStringLiteral("uid")).toString();
    bool busy = false;
    for (const QJsonValue &v : dayRecord.value(QStringLiteral("events")).toArray()) {
        const QJsonObject e = v.toObject();
        // The day record also lists the invitation itself; skipping its uid keeps it from clashing
        // with itself. An empty uid skips nothing.
        if (!uid.isEmpty() && e.value(QStringLiteral("uid")).toString() == uid)
            continue;
        const bool allDay = e.value(QStringLiteral("all_day")).toBool();
        const auto from = eventTime(e.value(QStringLiteral("start")).toString());
        const auto to = eventTime(e.value(QStringLiteral("end")).toString());
        DayRow row;
        if (allDay)
            row.span = l.t(QStringLiteral("all_day"));
        else
            row.span = (from ? formatSkeleton(from->time(), Skeleton::Hm, locale) : QString())
                + QStringLiteral("–")
                + (to ? formatSkeleton(to->time(), Skeleton::Hm, locale) : QString());
        const QString summary = e.value(QStringLiteral("summary")).toString().trimmed();
        row.summary = summary.isEmpty() ? QStringLiteral("—") : summary;
        // The overlap is strict on both sides: an event 15:00–16:00 does not clash with an
        // invitation 14:00–15:00. All-day and free events are listed but never clash.
        row.clash = !allDay && !e.value(QStringLiteral("free")).toBool() && from && to && start
            && *from < *end && *start < *to;
        busy = busy || row.clash;
        day.rows << row;
    }
    // Busy wins over everything; day_free is used only when no other event is listed at all.
    day.verdictKey = busy    ? QStringLiteral("day_busy")
        : day.rows.isEmpty() ? QStringLiteral("day_free")
                             : QStringLiteral("day_no_clash");
    return day;
}

} // namespace Invitation
