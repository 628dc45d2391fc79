#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QLocale>
#include <QString>

#include <optional>

// A calendar event found in a message, proposed for it, or edited in the event sheet. Times
// are local date-times; an all-day event uses their dates only.
struct MailEvent
{
    QString title;
    QDateTime start;
    std::optional<QDateTime> end;
    bool allDay = false;
    QString location;
    QString notes;
    QString source; // "booking" for reservations
    QString text; // the sentence of the message it was found in

    // An event record ("title", "start", "end", "all_day", "location", "notes", "source",
    // "text"); none without a start that parses. A start without a time ("T") is all-day.
    static std::optional<MailEvent> fromJson(const QJsonObject &record);
    // The valid events of a list of records, in order.
    static QList<MailEvent> listFrom(const QJsonValue &records);
    // A new event for a message: the subject without its reply and forward prefixes (a
    // booking's own title instead), the first valid event of "events", else the next whole
    // hour after `now`.
    static MailEvent fromMessage(const QJsonObject &message, const QDateTime &now);
    // The subject without any run of leading "Re:", "Fw:", "Fwd:", "Ответ:", "Отв:", trimmed.
    static QString bareSubject(const QString &subject);
    // The next whole hour after `now` (23:xx gives 00:00 of the next day).
    static QDateTime nextWholeHour(const QDateTime &now);

    // All-day: the end when it is not before the start, else the start. Timed: the end when it
    // is after the start, else the start plus one hour.
    QDateTime endOrDefault() const;

    // The body of the calendar route: "title", "start", "end" (local, no zone), "all_day",
    // "location", "notes", and "tz": the offset from UTC in minutes at the event's start, so
    // that an event across a daylight-saving change keeps its hour.
    QJsonObject toJson() const;
    // The event as an iCalendar text written by libical, which escapes and folds every value.
    // Carriage returns become newlines and other control characters are dropped first, so no
    // value can start a property of its own.
    QByteArray toIcs(const QDateTime &now) const;
    // The event card's line: "MMMEd" of the start (with hours and minutes when timed), then
    // the end as far as it differs.
    QString when(const QLocale &locale) const;

    // Editing in the sheet. A new start keeps the duration; turning all-day off at 00:00
    // moves the event to 10:00–11:00 of that day.
    void moveStart(const QDateTime &newStart);
    void setAllDay(bool on);
};

// A value of a record as one line or more of plain text: CR LF and CR become LF, other control
// characters are dropped.
QString eventText(const QString &text);

// A time of an event or invitation record: ISO 8601, local time; a date alone is its midnight.
std::optional<QDateTime> eventTime(const QString &text);

// Whether libical reads the bytes as a calendar with at least one event and no parse errors.
bool isCalendar(const QByteArray &ics);
