// Calendar events: records, the proposal for a message, the sheet's edits, the calendar
// route's body across daylight saving, the iCalendar text read back by libical, the invitation
// and the user's day beside it.
#include "content/invitation.h"
#include "content/mail_event.h"
#include "core/date_skeleton.h"

#include <QJsonArray>
#include <QJsonObject>

#include <libical/ical.h>

#include <gtest/gtest.h>

#include <ctime>

namespace {

// The local time zone for one test: Qt reads TZ again after tzset().
struct LocalZone
{
    // Records whether TZ was set and its old value before overriding it, so the destructor can put
    // back exactly the earlier state; tzset() makes the C library's local-time conversion see the
    // new zone at once.
    explicit LocalZone(const char *zone)
    {
        had = qEnvironmentVariableIsSet("TZ");
        saved = qgetenv("TZ");
        qputenv("TZ", zone);
        tzset();
    }
    // Unsets TZ instead of writing back an empty value when it was not set before, since an empty
    // TZ and no TZ are not the same setting.
    ~LocalZone()
    {
        if (had)
            qputenv("TZ", saved);
        else
            qunsetenv("TZ");
        tzset();
    }
    bool had = false;
    QByteArray saved;
};

// Builds a date-time in the local zone; the defaults give midnight, which is how the tests write
// all-day starts.
QDateTime local(int y, int m, int d, int h = 0, int min = 0)
{
    return QDateTime(QDate(y, m, d), QTime(h, min));
}

// libical's reading of an iCalendar text: the properties of its one event, by name, with their
// values as libical gives them back (unescaped).
struct ReadBack
{
    int events = 0;
    int errors = 0;
    QMap<QString, QString> properties;
    QStringList names;
};

// On a parse failure the result stays all zero and empty. Only the first VEVENT's properties are
// read; names keeps their order and any repeats, while the map keeps the last value per name.
ReadBack readBack(const QByteArray &ics)
{
    ReadBack r;
    icalcomponent *root = icalparser_parse_string(ics.constData());
    if (!root)
        return r;
    r.events = icalcomponent_count_components(root, ICAL_VEVENT_COMPONENT);
    r.errors = icalcomponent_count_errors(root);
    icalcomponent *event = icalcomponent_get_first_component(root, ICAL_VEVENT_COMPONENT);
    // With no VEVENT the loop starts at a null property and reads nothing.
    for (icalproperty *p
         = event ? icalcomponent_get_first_property(event, ICAL_ANY_PROPERTY) : nullptr;
         p; p = icalcomponent_get_next_property(event, ICAL_ANY_PROPERTY)) {
        const QString name = QString::fromUtf8(icalproperty_get_property_name(p));
        r.names << name;
        icalvalue *v = icalproperty_get_value(p);
        // A property without a value is stored as an empty string, not skipped.
        r.properties.insert(name, QString::fromUtf8(v ? icalvalue_as_ical_string(v) : ""));
        // Summary and description are also stored under separate keys, taken through libical's
        // typed getters for those properties.
        if (icalproperty_isa(p) == ICAL_SUMMARY_PROPERTY)
            r.properties.insert(QStringLiteral("summary-text"),
                                QString::fromUtf8(icalproperty_get_summary(p)));
        if (icalproperty_isa(p) == ICAL_DESCRIPTION_PROPERTY)
            r.properties.insert(QStringLiteral("description-text"),
                                QString::fromUtf8(icalproperty_get_description(p)));
    }
    // Freed only after every value has been copied into QStrings, so nothing read from the tree is
    // used afterwards.
    icalcomponent_free(root);
    return r;
}

QJsonObject messageWith(const QString &subject, const QJsonArray &events = {})
{
    return QJsonObject{{"subject", subject}, {"events", events}};
}

} // namespace

TEST(MailEvent, RecordsAndTheProposalForAMessage)
{
    // A plain date is all day; a missing or broken start is no event; texts default to empty.
    const auto plain = MailEvent::fromJson({{"start", "2024-06-05"}, {"title", "Fair"}});
    // A start with only a date gives an all-day event at local midnight of that day.
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->allDay);
    EXPECT_EQ(plain->start, local(2024, 6, 5));
    EXPECT_TRUE(plain->location.isEmpty());
    // Without a start, or with a start that does not parse, fromJson gives no event at all.
    EXPECT_FALSE(MailEvent::fromJson({{"title", "No start"}}));
    EXPECT_FALSE(MailEvent::fromJson({{"start", "soon"}}));
    // An explicit all_day flag makes the event all day even when the start carries a time.
    const auto flagged = MailEvent::fromJson({{"start", "2024-06-05T09:00"}, {"all_day", true}});
    ASSERT_TRUE(flagged);
    EXPECT_TRUE(flagged->allDay);

    // Reply and forward prefixes are stripped in any case, repeated, with spaces around the colon,
    // and in Cyrillic too; "Refund:" stays because the letters run on past "Re", and a bare "Re:"
    // leaves an empty title.
    struct
    {
        const char *subject;
        const char *title;
    } prefixes[] = {
        {"RE: Fwd:  re : Budget, Q3; review", "Budget, Q3; review"},
        {"  fw:FWD:Re:Plan", "Plan"},
        {"Ответ: ОТВ : Встреча", "Встреча"},
        {"Refund: ok", "Refund: ok"},
        {"Re:", ""},
    };
    // A fixed clock at 14:25 makes the default start predictable: the next whole hour is 15:00.
    const QDateTime now = local(2024, 6, 3, 14, 25);
    for (const auto &c : prefixes)
        EXPECT_EQ(MailEvent::fromMessage(messageWith(QString::fromUtf8(c.subject)), now).title,
                  QString::fromUtf8(c.title))
            << c.subject;

    // Without an event: the next whole hour; 23:xx rolls over to tomorrow's midnight.
    MailEvent none = MailEvent::fromMessage(messageWith("Hi"), now);
    EXPECT_EQ(none.start, local(2024, 6, 3, 15, 0));
    EXPECT_FALSE(none.allDay);
    EXPECT_EQ(MailEvent::fromMessage(messageWith("Hi"), local(2024, 6, 3, 23, 40)).start,
              local(2024, 6, 4, 0, 0));

    // The first valid event gives the times and texts; a booking gives its own title.
    const QJsonArray events{QJsonObject{{"title", "broken"}},
                            QJsonObject{{"title", "Flight LH 12"},
                                        {"start", "2024-06-07T08:30"},
                                        {"end", "2024-06-07T10:00"},
                                        {"location", "FRA"},
                                        {"source", "booking"},
                                        {"text", "Your flight"}}};
    // The first array entry has no start and is passed over; the second gives the times and texts,
    // and because it is a booking its own title replaces the one from the subject.
    const MailEvent booking = MailEvent::fromMessage(messageWith("Fwd: Your trip", events), now);
    EXPECT_EQ(booking.title, QStringLiteral("Flight LH 12"));
    EXPECT_EQ(booking.start, local(2024, 6, 7, 8, 30));
    EXPECT_EQ(booking.location, QStringLiteral("FRA"));
    EXPECT_EQ(booking.text, QStringLiteral("Your flight"));
    // The source marker is used to choose the title but is not carried into the proposal.
    EXPECT_TRUE(booking.source.isEmpty());
    // The same event without the booking source keeps the subject's title, with its prefix
    // stripped, rather than the event's own.
    QJsonArray meeting = events;
    meeting[1] = QJsonObject{{"title", "Sync"}, {"start", "2024-06-07T08:30"}};
    EXPECT_EQ(MailEvent::fromMessage(messageWith("Re: Plan", meeting), now).title,
              QStringLiteral("Plan"));
}

// endOrDefault falls back to start plus one hour when the end is missing or lies before the start.
TEST(MailEvent, EndsAndTheSheetsEdits)
{
    MailEvent e;
    e.start = local(2024, 6, 5, 9, 0);
    EXPECT_EQ(e.endOrDefault(), local(2024, 6, 5, 10, 0)); // no end: one hour
    e.end = local(2024, 6, 5, 8, 0);
    EXPECT_EQ(e.endOrDefault(), local(2024, 6, 5, 10, 0)); // an end before the start too
    e.end = local(2024, 6, 5, 11, 0);
    EXPECT_EQ(e.endOrDefault(), local(2024, 6, 5, 11, 0));

    // Moving the start of a two-hour event by a day moves its end by a day.
    e.moveStart(local(2024, 6, 6, 9, 0));
    // moveStart keeps the duration: 09:00–11:00 moved one day on is still 09:00–11:00.
    EXPECT_EQ(e.endOrDefault(), local(2024, 6, 6, 11, 0));

    MailEvent day;
    day.start = local(2024, 6, 5);
    day.allDay = true;
    // An all-day event without an end, or with an end before its start, ends on its start day.
    EXPECT_EQ(day.endOrDefault(), local(2024, 6, 5));
    day.end = local(2024, 6, 4);
    EXPECT_EQ(day.endOrDefault(), local(2024, 6, 5));
    // All-day off at midnight: 10:00 to 11:00 of that day.
    day.setAllDay(false);
    // Turning all-day off on a midnight start moves it to 10:00, and the default end then gives
    // 11:00.
    EXPECT_FALSE(day.allDay);
    EXPECT_EQ(day.start, local(2024, 6, 5, 10, 0));
    EXPECT_EQ(day.endOrDefault(), local(2024, 6, 5, 11, 0));
    // Off at another hour keeps the times.
    MailEvent late;
    late.start = local(2024, 6, 5, 15, 0);
    late.allDay = true;
    // A start that is not at midnight keeps its time when all-day is turned off.
    late.setAllDay(false);
    EXPECT_EQ(late.start, local(2024, 6, 5, 15, 0));
}

// toJson writes local times without an offset and gives tz as minutes east of UTC, computed for
// the event's own date rather than for today.
TEST(MailEvent, TheCalendarRouteGetsTheOffsetOfTheEventsOwnDate)
{
    const LocalZone berlin("Europe/Berlin");
    MailEvent winter;
    winter.title = QStringLiteral("Review");
    winter.start = local(2024, 3, 20, 10, 0); // CET
    const QJsonObject w = winter.toJson();
    EXPECT_EQ(w.value("start").toString(), QStringLiteral("2024-03-20T10:00"));
    // The end comes from endOrDefault: one hour after a 10:00 start gives 11:00.
    EXPECT_EQ(w.value("end").toString(), QStringLiteral("2024-03-20T11:00"));
    EXPECT_EQ(w.value("tz").toInt(), 60);
    EXPECT_EQ(w.value("all_day").toBool(), false);

    MailEvent summer = winter;
    summer.start = local(2024, 4, 10, 10, 0); // CEST, whatever today is
    // Berlin is on CET (+60) before the late-March switch and on CEST (+120) after it, so the same
    // wall time gets a different tz.
    EXPECT_EQ(summer.toJson().value("tz").toInt(), 120);

    MailEvent fair;
    fair.start = local(2024, 7, 5);
    fair.allDay = true;
    const QJsonObject f = fair.toJson();
    EXPECT_EQ(f.value("start").toString(), QStringLiteral("2024-07-05"));
    // All-day events are written as dates only, and the missing end falls back to the start day.
    EXPECT_EQ(f.value("end").toString(), QStringLiteral("2024-07-05"));
    EXPECT_EQ(f.value("tz").toInt(), 120);

    // The day route of an invitation in winter asks with winter's offset.
    const auto query = Invitation::dayQuery(local(2024, 1, 9, 10, 0));
    EXPECT_EQ(query.value("date"), QStringLiteral("2024-01-09"));
    EXPECT_EQ(query.value("tz"), QStringLiteral("60"));
}

TEST(MailEvent, TheCalendarFileHasOneEventWhateverTheTextsHold)
{
    const LocalZone berlin("Europe/Berlin");
    const QDateTime now = local(2024, 6, 3, 14, 25);
    // A bare CR in the subject, followed by something shaped like a property, checks that subject
    // text cannot open a line of its own.
    MailEvent e = MailEvent::fromMessage(
        messageWith(QStringLiteral("RE: Fwd:  re : Budget, Q3; review\rX:1")), now);
    e.start = local(2024, 6, 5, 9, 0);
    // A backslash and a CR LF followed by a component line check that the location text is escaped
    // rather than written raw.
    e.location = QStringLiteral("Room \\4\r\nBEGIN:VALARM");
    // 120 two-octet Cyrillic letters force folding inside multibyte text; the two control
    // characters must not reach the file.
    e.notes = QStringLiteral("Повестка: бюджет, сроки; ") + QString(120, QChar(u'ж'))
        + QStringLiteral("\x01\x1b end");
    const QByteArray ics = e.toIcs(now);

    EXPECT_TRUE(isCalendar(ics));
    const ReadBack r = readBack(ics);
    EXPECT_EQ(r.events, 1);
    // libical must read exactly one event and report no errors for the whole file.
    EXPECT_EQ(r.errors, 0);
    EXPECT_EQ(
        r.names,
        (QStringList{"UID", "DTSTAMP", "DTSTART", "DTEND", "SUMMARY", "LOCATION", "DESCRIPTION"}));
    // Read back unescaped, the bare CR has become a line break inside the summary, and commas and
    // semicolons are intact.
    EXPECT_EQ(r.properties.value("summary-text"), QStringLiteral("Budget, Q3; review\nX:1"));
    // The control characters are dropped from the description while all other text survives.
    EXPECT_EQ(r.properties.value("description-text"),
              QStringLiteral("Повестка: бюджет, сроки; ") + QString(120, QChar(u'ж'))
                  + QStringLiteral(" end"));
    // Timed: UTC, one hour without an end.
    EXPECT_EQ(r.properties.value("DTSTART"), QStringLiteral("20240605T070000Z"));
    // 09:00 in Berlin summer time is 07:00 UTC, and the default one-hour end gives 08:00 UTC.
    EXPECT_EQ(r.properties.value("DTEND"), QStringLiteral("20240605T080000Z"));
    // DTSTAMP comes from the now argument: 14:25 local in summer is 12:25 UTC.
    EXPECT_EQ(r.properties.value("DTSTAMP"), QStringLiteral("20240603T122500Z"));
    // The UID always carries the same fixed domain suffix.
    EXPECT_TRUE(r.properties.value("UID").endsWith(QStringLiteral("@tervan-qzt")));

    const QString text = QString::fromUtf8(ics);
    // The raw text shows the escaped form: comma, semicolon and line break each behind a
    // backslash, on a single SUMMARY line.
    EXPECT_TRUE(text.contains(QStringLiteral("SUMMARY:Budget\\, Q3\\; review\\nX:1\r\n")))
        << ics.constData();
    EXPECT_TRUE(text.contains(QStringLiteral("PRODID:-//Tervan QZT//RU\r\n")));
    // The file ends with a CR LF after END:VCALENDAR, as iCalendar lines do.
    EXPECT_TRUE(text.endsWith(QStringLiteral("END:VCALENDAR\r\n")));
    // No value starts a line of its own; every line is at most 75 octets, folded whole
    // characters at a time.
    for (const QByteArray &line : ics.split('\n')) {
        // Each line, not counting its CR, is at most 75 octets, the iCalendar folding limit.
        EXPECT_LE(line.size() - (line.endsWith('\r') ? 1 : 0), 75) << line.constData();
        EXPECT_FALSE(line.startsWith("X:") || line.startsWith("BEGIN:VALARM")) << line.constData();
        // Decoding and re-encoding each line as UTF-8 gives the same bytes only if no fold cut a
        // character in half.
        EXPECT_TRUE(QString::fromUtf8(line).toUtf8() == line) << line.constData();
    }

    // All day from the 5th to the 5th ends (exclusively) on the 6th.
    MailEvent day;
    day.title = QStringLiteral("Fair");
    day.start = local(2024, 6, 5);
    day.end = local(2024, 6, 5);
    day.allDay = true;
    const ReadBack d = readBack(day.toIcs(now));
    EXPECT_EQ(d.properties.value("DTSTART"), QStringLiteral("20240605"));
    // DTEND of an all-day event is exclusive, so a single day starting on the 5th ends on the 6th.
    EXPECT_EQ(d.properties.value("DTEND"), QStringLiteral("20240606"));
    // All-day dates carry VALUE=DATE, which is what makes libical read them as dates rather than
    // times.
    EXPECT_TRUE(day.toIcs(now).contains("DTSTART;VALUE=DATE:20240605\r\n"));
    EXPECT_FALSE(r.names.contains(QStringLiteral("LOCATION"))
                 && day.toIcs(now).contains("LOCATION"));

    // What libical refuses as an invitation file.
    EXPECT_FALSE(isCalendar("<html>not a calendar</html>"));
    // A calendar with no VEVENT is not accepted, nor is empty input.
    EXPECT_FALSE(isCalendar("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nEND:VCALENDAR\r\n"));
    EXPECT_FALSE(isCalendar(QByteArray()));
}

TEST(MailEvent, TheCardLine)
{
    const QLocale en(QStringLiteral("en_US"));
    MailEvent e;
    e.start = local(2024, 3, 5, 9, 0);
    // Without an end the default hour is shown, and a same-day end shows only its time.
    EXPECT_EQ(e.when(en), QStringLiteral("Tue, Mar 5, 09:00 – 10:00"));
    e.end = local(2024, 3, 6, 11, 30);
    // An end on another day repeats the weekday and date before the time.
    EXPECT_EQ(e.when(en), QStringLiteral("Tue, Mar 5, 09:00 – Wed, Mar 6, 11:30"));
    e.allDay = true;
    // All-day drops the times and keeps both dates.
    EXPECT_EQ(e.when(en), QStringLiteral("Tue, Mar 5 – Wed, Mar 6"));
    e.end.reset();
    // All day without an end shows a single date.
    EXPECT_EQ(e.when(en), QStringLiteral("Tue, Mar 5"));
}

TEST(Invitation, StatusAnswersAndTheDayBeside)
{
    const L en(QStringLiteral("en"));
    const QLocale locale(QStringLiteral("en_US"));
    QJsonObject invite{{"summary", "Budget review"},
                       {"start", "2024-06-05T10:00"},
                       {"end", "2024-06-05T11:00"},
                       {"uid", "inv-1"},
                       {"can_reply", true},
                       {"attendees",
                        QJsonArray{QJsonObject{{"email", "ANN@x.test"}, {"name", "Ann"}},
                                   QJsonObject{{"email", "bo@x.test"}, {"name", ""}},
                                   QJsonObject{{"email", "cy@x.test"}, {"name", "Cy"}}}}};
    // With no my_status the invitation counts as needs-action, which maps to the key inv_none.
    EXPECT_EQ(Invitation::status(invite), QStringLiteral("needs-action"));
    EXPECT_EQ(Invitation::statusKey(Invitation::status(invite)), QStringLiteral("inv_none"));
    EXPECT_TRUE(Invitation::canAnswer(invite));
    // The reader's own address is matched regardless of case and shown as "you"; an empty name
    // falls back to the address; the list keeps its given order.
    EXPECT_EQ(Invitation::attendees(invite, QStringLiteral("ann@x.test"), en),
              QStringLiteral("you, bo@x.test, Cy"));
    // An end on the same day as the start shows only its time after the dash.
    EXPECT_EQ(Invitation::timeLine(invite, locale), QStringLiteral("June 5, 10:00 – 11:00"));
    QJsonObject cancelled = invite;
    cancelled.insert("cancelled", true);
    cancelled.insert("my_status", "accepted");
    // Cancelled wins over any answer already given, and a cancelled invitation can neither be
    // answered nor get a day block.
    EXPECT_EQ(Invitation::statusKey(Invitation::status(cancelled)),
              QStringLiteral("inv_cancelled"));
    EXPECT_FALSE(Invitation::canAnswer(cancelled));
    EXPECT_FALSE(Invitation::hasDayBlock(cancelled));
    QJsonObject silent = invite;
    silent.remove("can_reply");
    // Answering needs can_reply to be present and true.
    EXPECT_FALSE(Invitation::canAnswer(silent));
    QJsonObject allDay = invite;
    allDay.insert("all_day", true);
    // All-day invitations get no day block, and their time line is the date with its year.
    EXPECT_FALSE(Invitation::hasDayBlock(allDay));
    EXPECT_EQ(Invitation::timeLine(allDay, locale), QStringLiteral("June 5, 2024"));

    // Each test event's summary is its uid, so rows can be told apart.
    const auto event = [](const char *uid, const char *start, const char *end, bool free = false,
                          bool allDay = false) {
        return QJsonObject{{"uid", uid},   {"start", start},    {"end", end},
                           {"free", free}, {"all_day", allDay}, {"summary", uid}};
    };
    // Rows leave out the invitation's own uid, so a day holding only the invitation is free.
    // Against 10:00–11:00, events ending at 10:00 or starting at 11:00 do not clash, one from
    // 10:30 does, and free, all-day or endless events never clash.
    struct
    {
        const char *name;
        QJsonArray events;
        QList<bool> clashes;
        const char *verdict;
    } days[] = {
        {"empty day", {}, {}, "day_free"},
        {"only the invitation itself",
         {event("inv-1", "2024-06-05T10:00", "2024-06-05T11:00")},
         {},
         "day_free"},
        {"touching on both sides",
         {event("a", "2024-06-05T09:00", "2024-06-05T10:00"),
          event("b", "2024-06-05T11:00", "2024-06-05T12:00")},
         {false, false},
         "day_no_clash"},
        {"overlapping", {event("a", "2024-06-05T10:30", "2024-06-05T12:00")}, {true}, "day_busy"},
        {"free, all day or without an end",
         {event("a", "2024-06-05T10:30", "2024-06-05T12:00", true),
          event("b", "2024-06-05", "2024-06-06", false, true), event("c", "2024-06-05T10:30", "")},
         {false, false, false},
         "day_no_clash"},
    };
    for (const auto &c : days) {
        const Invitation::Day day = Invitation::dayClashes(
            invite, {{"available", true}, {"events", c.events}}, en, locale);
        QList<bool> clashes;
        for (const auto &row : day.rows)
            clashes << row.clash;
        EXPECT_EQ(clashes, c.clashes) << c.name;
        EXPECT_EQ(day.verdictKey, QLatin1String(c.verdict)) << c.name;
    }
    // Without an end the invitation lasts an hour.
    QJsonObject open = invite;
    // Without an end the invitation runs 10:00–11:00, so an event starting at 10:59 overlaps it.
    open.remove("end");
    EXPECT_EQ(Invitation::dayClashes(
                  open,
                  {{"events", QJsonArray{event("a", "2024-06-05T10:59", "2024-06-05T12:00")}}}, en,
                  locale)
                  .verdictKey,
              QStringLiteral("day_busy"));
    const auto rows
        = Invitation::dayClashes(invite,
                                 {{"events",
                                   QJsonArray{event("b", "2024-06-05", "2024-06-06", false, true),
                                              event("a", "2024-06-05T09:00", "2024-06-05T10:00")}}},
                                 en, locale)
              .rows;
    // Rows keep the order of the events given; an all-day row shows the translated all-day text,
    // and a timed row shows its two times joined by an unspaced en dash.
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].span, en.t("all_day"));
    EXPECT_EQ(rows[1].span, QStringLiteral("09:00–10:00"));
}

TEST(DateSkeleton, EachLanguagesForms)
{
    // Minute 7 with hour 9 shows whether a language pads the hour: "09:07" for en_US, "9:07" for
    // es_ES and ja_JP.
    const QDateTime at = local(2024, 3, 5, 9, 7);
    struct
    {
        const char *locale;
        Skeleton skeleton;
        const char *text;
    } cases[] = {
        {"en_US", Skeleton::MMMEd, "Tue, Mar 5"},
        {"en_US", Skeleton::yMMMEd, "Tue, Mar 5, 2024"},
        {"en_US", Skeleton::yMMMMd, "March 5, 2024"},
        {"en_US", Skeleton::MMMMd, "March 5"},
        {"en_US", Skeleton::Hm, "09:07"},
        {"ru_RU", Skeleton::MMMEd, "вт, 5 мар."},
        {"ru_RU", Skeleton::yMMMMd, "5 марта 2024 г."},
        {"ru_RU", Skeleton::MMMMd, "5 марта"},
        {"de_DE", Skeleton::MMMEd, "Di., 5. März"},
        {"de_DE", Skeleton::MMMMd, "5. März"},
        {"es_ES", Skeleton::Hm, "9:07"},
        {"es_ES", Skeleton::MMMMd, "5 de marzo"},
        {"ja_JP", Skeleton::MMMEd, "3月5日(火)"},
        {"ja_JP", Skeleton::yMMMMd, "2024年3月5日"},
        {"ja_JP", Skeleton::Hm, "9:07"},
        {"zh_CN", Skeleton::MMMMd, "3月5日"},
        {"ko_KR", Skeleton::MMMMd, "3월 5일"},
        {"fr_FR", Skeleton::yMMMMd, "5 mars 2024"},
        // A language without a table of its own writes as English does.
        {"nl_NL", Skeleton::MMMMd, "maart 5"},
    };
    for (const auto &c : cases) {
        const QLocale locale(QString::fromLatin1(c.locale));
        // The Hm skeleton is formatted from the time and every other skeleton from the date.
        const QString text = c.skeleton == Skeleton::Hm
            ? formatSkeleton(at.time(), c.skeleton, locale)
            : formatSkeleton(at.date(), c.skeleton, locale);
        EXPECT_EQ(text, QString::fromUtf8(c.text)) << c.locale << " " << int(c.skeleton);
    }
}
