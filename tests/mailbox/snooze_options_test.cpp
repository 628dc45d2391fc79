/*
 * Pins the snooze helpers to fixed local clock times. SnoozeOption::options builds the quick
 * choices from a given now, and snoozeUntil turns a chosen time into a UTC string. snoozePickRange
 * and snoozePicked bound and check a custom date and time. snoozeWhen words a time relative to now
 * in a given language. Every test passes now explicitly, so no result depends on the real clock.
 */
#include "mailbox/snooze_options.h"

#include <gtest/gtest.h>

namespace {

// Local time on a day of May 2024: the 10th is a Friday, the 12th a Sunday, the 13th a Monday.
QDateTime may(int day, int h, int m, int s = 0, int ms = 0)
{
    // No time spec is given, so the value is local time, the same way the options and pickers work
    // with it.
    return QDateTime(QDate(2024, 5, day), QTime(h, m, s, ms));
}

QString shown(const QList<SnoozeOption> &options)
{
    QStringList out;
    for (const SnoozeOption &o : options)
        out << o.name + (o.time ? o.time->toString(QStringLiteral(" d HH:mm")) : QString());
    return out.join(QStringLiteral(", "));
}

} // namespace

TEST(SnoozeOptions, OnAFixedClock)
{
    struct Case
    {
        const char *name;
        QDateTime now;
        QString options;
    };
    // later is always three hours on, so 18:30 gives 21:30 and 23:30 crosses into the next day.
    // evening at 19:00 appears only with at least 61 whole minutes to go: 17:59:00 keeps it and
    // 17:59:00.001 drops it. monday is left out when tomorrow is Monday and jumps a full week on a
    // Monday. week is seven days on at 09:00.
    const QList<Case> cases{
        {"Friday 18:30: no evening", may(10, 18, 30),
         "later 10 21:30, tomorrow 11 09:00, monday 13 09:00, week 17 09:00, pick"},
        {"Friday 17:00: evening", may(10, 17, 0),
         "later 10 20:00, evening 10 19:00, tomorrow 11 09:00, monday 13 09:00, week 17 09:00, "
         "pick"},
        {"17:58:59: 61 whole minutes", may(10, 17, 58, 59),
         "later 10 20:58, evening 10 19:00, tomorrow 11 09:00, monday 13 09:00, week 17 09:00, "
         "pick"},
        {"17:59:00: exactly 61 whole minutes", may(10, 17, 59),
         "later 10 20:59, evening 10 19:00, tomorrow 11 09:00, monday 13 09:00, week 17 09:00, "
         "pick"},
        {"17:59:00.001: 60 whole minutes", may(10, 17, 59, 0, 1),
         "later 10 20:59, tomorrow 11 09:00, monday 13 09:00, week 17 09:00, pick"},
        {"17:59:01", may(10, 17, 59, 1),
         "later 10 20:59, tomorrow 11 09:00, monday 13 09:00, week 17 09:00, pick"},
        {"Sunday: Monday is tomorrow", may(12, 10, 0),
         "later 12 13:00, evening 12 19:00, tomorrow 13 09:00, week 19 09:00, pick"},
        {"Monday: the next Monday", may(13, 10, 0),
         "later 13 13:00, evening 13 19:00, tomorrow 14 09:00, monday 20 09:00, week 20 09:00, "
         "pick"},
        {"Saturday: Monday in two days", may(11, 20, 0),
         "later 11 23:00, tomorrow 12 09:00, monday 13 09:00, week 18 09:00, pick"},
        {"late evening: later passes midnight", may(10, 23, 30),
         "later 11 02:30, tomorrow 11 09:00, monday 13 09:00, week 17 09:00, pick"},
        {"past 19:00", may(10, 19, 30),
         "later 10 22:30, tomorrow 11 09:00, monday 13 09:00, week 17 09:00, pick"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shown(SnoozeOption::options(c.now)), c.options);
    }
}

TEST(SnoozeOptions, UntilIsUtc)
{
    // Built in UTC and then converted to local, so the string must come back to the same UTC
    // instant whatever zone the machine runs in.
    const QDateTime utc(QDate(2024, 5, 10), QTime(15, 30), Qt::UTC);
    EXPECT_EQ(snoozeUntil(utc.toLocalTime()), QStringLiteral("2024-05-10T15:30:00Z"));
    // "later" is three hours on, in UTC.
    const QDateTime now = QDateTime(QDate(2024, 5, 10), QTime(9, 15), Qt::UTC).toLocalTime();
    // first() is the later option, so its time is three hours after 09:15 UTC.
    EXPECT_EQ(snoozeUntil(*SnoozeOption::options(now).first().time),
              QStringLiteral("2024-05-10T12:15:00Z"));
}

TEST(SnoozeOptions, PickingADateAndATime)
{
    const QDateTime now = may(10, 10, 0);
    // At 10:00 the picker runs from today to the same date a year on, opens on tomorrow and
    // proposes 09:00.
    const SnoozePickRange range = snoozePickRange(now);
    EXPECT_EQ(range.first, QDate(2024, 5, 10));
    EXPECT_EQ(range.initial, QDate(2024, 5, 11));
    EXPECT_EQ(range.last, QDate(2025, 5, 10));
    EXPECT_EQ(range.time, QTime(9, 0));
    struct Case
    {
        const char *name;
        QDate date;
        QTime time;
        bool accepted;
    };
    // A pick must lie at least two minutes ahead: at 10:00, 10:01 is refused and 10:02 accepted.
    // An accepted pick comes back as the same local date and time.
    const QList<Case> cases{
        {"today 09:00 at 10:00 has passed", {2024, 5, 10}, {9, 0}, false},
        {"in one minute is too soon", {2024, 5, 10}, {10, 1}, false},
        {"in two minutes", {2024, 5, 10}, {10, 2}, true},
        {"tomorrow 09:00", {2024, 5, 11}, {9, 0}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto t = snoozePicked(c.date, c.time, now);
        EXPECT_EQ(t.has_value(), c.accepted);
        if (t) {
            EXPECT_EQ(*t, QDateTime(c.date, c.time));
        }
    }
}

TEST(SnoozeWhen, TodayTomorrowElseWeekdayAndDate)
{
    const QDateTime now = may(10, 10, 0); // Friday
    const L l = L::system();
    // Same-day and next-day times use the today and tomorrow phrasings with a 24-hour HH:mm.
    EXPECT_EQ(snoozeWhen(may(10, 19, 0), now, l), l.t("today_at", {{"t", "19:00"}}));
    EXPECT_EQ(snoozeWhen(may(11, 9, 0), now, l), l.t("tomorrow_at", {{"t", "09:00"}}));
    // A time given in UTC reads in local time.
    EXPECT_EQ(snoozeWhen(may(11, 9, 5).toUTC(), now, l), l.t("tomorrow_at", {{"t", "09:05"}}));
    struct Case
    {
        QString language;
        QString text; // Monday 13 May, 14:05 (three days ahead)
        QString today; // 21:07
    };
    // Any other time reads as a localized weekday and date followed by the 24-hour time. A
    // language code with no table entry falls back to the English layout. Only en and ru also
    // check the today phrasing.
    const QList<Case> cases{
        {"en", "Mon, May 13, 14:05", "today at 21:07"},
        {"ru", "пн, 13 мая, 14:05", "сегодня в 21:07"},
        {"de", "Mo., 13. Mai, 14:05", ""},
        {"fr", "lun. 13 mai, 14:05", ""},
        {"es", "lun, 13 may, 14:05", ""},
        {"ja", "5月13日(月), 14:05", ""},
        {"ko", "5월 13일 (월), 14:05", ""},
        {"zh", "5月13日周一, 14:05", ""},
        {"tr", "13 May Pzt, 14:05", ""},
        {"xx", "Mon, May 13, 14:05", ""}, // no table entry: English
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.language.toStdString());
        const L lang(c.language);
        EXPECT_EQ(snoozeWhen(may(13, 14, 5), now, lang), c.text);
        if (!c.today.isEmpty()) {
            EXPECT_EQ(snoozeWhen(may(10, 21, 7), now, lang), c.today);
        }
    }
    // A day in the past is no "today": it reads as a date.
    EXPECT_EQ(snoozeWhen(may(9, 8, 0), now, L(QStringLiteral("en"))),
              QStringLiteral("Thu, May 9, 08:00"));
}
