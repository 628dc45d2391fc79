/*
 * Turns event records in a message's JSON into editable MailEvent values and writes them out as
 * JSON or, through libical, as an iCalendar text. eventTime parses every time text into a local
 * QDateTime; endOrDefault fills a missing or backward end, and toJson, toIcs, when and moveStart
 * all read the end through it. fromMessage takes the subject and the first parseable event record,
 * else starts at the next whole hour.
 */
#include "content/mail_event.h"

#include "core/date_skeleton.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <libical/ical.h>

#include <chrono>

namespace {

icaltimetype icalDate(const QDate &date)
{
    // Starting from the null date with is_date set makes libical write a bare DATE with no time
    // part.
    icaltimetype t = icaltime_null_date();
    t.year = date.year();
    t.month = date.month();
    t.day = date.day();
    t.is_date = 1;
    return t;
}

icaltimetype icalUtc(const QDateTime &at)
{
    // Timed values are written in UTC, so the QDateTime's offset is resolved here and no time zone
    // component is needed.
    return icaltime_from_timet_with_zone(time_t(at.toSecsSinceEpoch()), 0,
                                         icaltimezone_get_utc_timezone());
}

void addText(icalcomponent *event, icalproperty *(*make)(const char *), const QString &value)
{
    const QByteArray utf8 = eventText(value).toUtf8();
    icalcomponent_add_property(event, make(utf8.constData()));
}

} // namespace

QString eventText(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A lone CR and a CR LF pair both become one LF; other C0 controls, tab included, and DEL
        // and C1 controls are dropped below.
        if (c == u'\r') {
            out += u'\n';
            if (i + 1 < text.size() && text.at(i + 1) == u'\n')
                ++i;
        } else if (c == u'\n') {
            out += c;
        } else if (c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() <= 0x9f)) {
            continue;
        } else {
            out += c;
        }
    }
    return out;
}

std::optional<QDateTime> eventTime(const QString &text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    if (!t.contains(u'T')) {
        // A date-only text is read from its first ten characters and starts at local midnight.
        const QDate date = QDate::fromString(t.left(10), Qt::ISODate);
        if (!date.isValid())
            return std::nullopt;
        return QDateTime(date, QTime(0, 0));
    }
    const QDateTime at = QDateTime::fromString(t, Qt::ISODate);
    if (!at.isValid())
        return std::nullopt;
    // A time with an offset or in UTC is moved to local time; one without stays as written.
    return at.timeSpec() == Qt::LocalTime ? at : at.toLocalTime();
}

std::optional<MailEvent> MailEvent::fromJson(const QJsonObject &record)
{
    const QString startText = record.value(QStringLiteral("start")).toString();
    const std::optional<QDateTime> start = eventTime(startText);
    if (!start)
        return std::nullopt;
    MailEvent e;
    e.start = *start;
    e.end = eventTime(record.value(QStringLiteral("end")).toString());
    // A start without a time part makes the event all-day even when "all_day" is false.
    e.allDay
        = record.value(QStringLiteral("all_day")).toBool() || !startText.trimmed().contains(u'T');
    e.title = record.value(QStringLiteral("title")).toString();
    e.location = record.value(QStringLiteral("location")).toString();
    e.notes = record.value(QStringLiteral("notes")).toString();
    e.source = record.value(QStringLiteral("source")).toString();
    e.text = record.value(QStringLiteral("text")).toString();
    return e;
}

QList<MailEvent> MailEvent::listFrom(const QJsonValue &records)
{
    QList<MailEvent> out;
    for (const QJsonValue &v : records.toArray()) {
        if (std::optional<MailEvent> e = fromJson(v.toObject()))
            out << *e;
    }
    return out;
}

QString MailEvent::bareSubject(const QString &subject)
{
    // The group repeats, so stacked prefixes such as "Re: Fwd: Re:" all go, Russian reply forms
    // too; a prefix later in the subject stays.
    static const QRegularExpression prefixes(
        QStringLiteral("^(?:\\s*(?:re|fwd|fw|ответ|отв)\\s*:\\s*)+"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    QString s = subject;
    s.remove(prefixes);
    return s.trimmed();
}

QDateTime MailEvent::nextWholeHour(const QDateTime &now)
{
    QDateTime t = now;
    // Minutes and seconds are dropped before adding an hour: 14:37 gives 15:00, and 23:20 gives
    // midnight of the next day.
    t.setTime(QTime(now.time().hour(), 0));
    return t.addSecs(3600);
}

MailEvent MailEvent::fromMessage(const QJsonObject &message, const QDateTime &now)
{
    MailEvent e;
    e.title = bareSubject(message.value(QStringLiteral("subject")).toString());
    const QList<MailEvent> found = listFrom(message.value(QStringLiteral("events")));
    // With no parseable record the end stays empty, so endOrDefault makes the event one hour long.
    if (found.isEmpty()) {
        e.start = nextWholeHour(now);
        return e;
    }
    const MailEvent &first = found.constFirst();
    if (first.source == QLatin1String("booking"))
        e.title = first.title;
    e.start = first.start;
    e.end = first.end;
    e.allDay = first.allDay;
    e.location = first.location;
    e.notes = first.notes;
    e.text = first.text;
    return e;
}

QDateTime MailEvent::endOrDefault() const
{
    // All-day keeps an end on or after the start day, else ends on the start day; timed keeps only
    // an end after the start, else lasts one hour.
    if (allDay)
        return end && end->date() >= start.date() ? *end : start;
    return end && *end > start ? *end : start.addSecs(3600);
}

QJsonObject MailEvent::toJson() const
{
    // Dates for all-day, minutes for timed, with no seconds or offset; the offset goes into "tz"
    // in minutes.
    const QString form
        = allDay ? QStringLiteral("yyyy-MM-dd") : QStringLiteral("yyyy-MM-dd'T'HH:mm");
    QJsonObject o;
    o.insert(QStringLiteral("title"), title);
    o.insert(QStringLiteral("start"), start.toString(form));
    o.insert(QStringLiteral("end"), endOrDefault().toString(form));
    o.insert(QStringLiteral("all_day"), allDay);
    o.insert(QStringLiteral("location"), location);
    o.insert(QStringLiteral("notes"), notes);
    o.insert(QStringLiteral("tz"), start.offsetFromUtc() / 60);
    return o;
}

QByteArray MailEvent::toIcs(const QDateTime &now) const
{
    icalcomponent *calendar = icalcomponent_new(ICAL_VCALENDAR_COMPONENT);
    icalcomponent_add_property(calendar, icalproperty_new_version("2.0"));
    icalcomponent_add_property(calendar, icalproperty_new_prodid("-//Tervan QZT//RU"));
    icalcomponent *event = icalcomponent_new(ICAL_VEVENT_COMPONENT);
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    // The UID comes from the system clock in microseconds, not from now, so calls with the same
    // now still get different UIDs.
    const QByteArray uid = QByteArray::number(qint64(micros)) + "@tervan-qzt";
    icalcomponent_add_property(event, icalproperty_new_uid(uid.constData()));
    icalcomponent_add_property(event, icalproperty_new_dtstamp(icalUtc(now)));
    if (allDay) {
        icalcomponent_add_property(event, icalproperty_new_dtstart(icalDate(start.date())));
        // iCalendar date ends are exclusive, so one day is added: a one-day event ends on the
        // following date.
        icalcomponent_add_property(
            event, icalproperty_new_dtend(icalDate(endOrDefault().date().addDays(1))));
    } else {
        icalcomponent_add_property(event, icalproperty_new_dtstart(icalUtc(start)));
        icalcomponent_add_property(event, icalproperty_new_dtend(icalUtc(endOrDefault())));
    }
    addText(event, icalproperty_new_summary, title);
    if (!location.isEmpty())
        addText(event, icalproperty_new_location, location);
    if (!notes.isEmpty())
        addText(event, icalproperty_new_description, notes);
    icalcomponent_add_component(calendar, event);
    char *text = icalcomponent_as_ical_string_r(calendar);
    QByteArray out(text);
    // The _r call hands back a buffer the caller owns; freeing the calendar also frees the event
    // added to it.
    icalmemory_free_buffer(text);
    icalcomponent_free(calendar);
    return out;
}

QString MailEvent::when(const QLocale &locale) const
{
    const QDateTime last = endOrDefault();
    const bool sameDay
        = last.date().month() == start.date().month() && last.date().day() == start.date().day();
    const QString from = formatSkeleton(start.date(), Skeleton::MMMEd, locale);
    if (allDay) {
        return sameDay
            ? from
            : from + QStringLiteral(" – ") + formatSkeleton(last.date(), Skeleton::MMMEd, locale);
    }
    QString out = from + QStringLiteral(", ") + formatSkeleton(start.time(), Skeleton::Hm, locale)
        + QStringLiteral(" – ");
    if (last.date() != start.date())
        out += formatSkeleton(last.date(), Skeleton::MMMEd, locale) + QStringLiteral(", ");
    return out + formatSkeleton(last.time(), Skeleton::Hm, locale);
}

void MailEvent::moveStart(const QDateTime &newStart)
{
    // The duration is taken before the start moves: 9:00–10:30 moved to 13:00 becomes 13:00–14:30,
    // and the end is set even when it was empty.
    const qint64 duration = start.secsTo(endOrDefault());
    start = newStart;
    end = newStart.addSecs(duration);
}

void MailEvent::setAllDay(bool on)
{
    // Leaving all-day with a midnight start places the event at 10:00 for one hour.
    if (!on && allDay && start.time() == QTime(0, 0)) {
        start.setTime(QTime(10, 0));
        end = start.addSecs(3600);
    }
    allDay = on;
}

bool isCalendar(const QByteArray &ics)
{
    // The parser reads a C string, so bytes after a NUL would be ignored; such input is refused
    // instead.
    if (ics.isEmpty() || ics.contains('\0'))
        return false;
    icalcomponent *root = icalparser_parse_string(ics.constData());
    if (!root)
        return false;
    // Only a VCALENDAR root with at least one VEVENT and no errors counted by libical passes.
    bool ok = icalcomponent_isa(root) == ICAL_VCALENDAR_COMPONENT
        && icalcomponent_count_components(root, ICAL_VEVENT_COMPONENT) > 0
        && icalcomponent_count_errors(root) == 0;
    icalcomponent_free(root);
    return ok;
}
