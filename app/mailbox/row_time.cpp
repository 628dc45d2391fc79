/*
 * Gives a message's time in milliseconds since the Unix epoch. It first tries a strict hand parser
 * on the JSON "date" string, then falls back to the item's own parsed date. The fast path accepts
 * only "YYYY-MM-DDTHH:MM:SS", with an optional three-digit fraction, followed by Z or a ±HH:MM
 * offset.
 */
#include "mailbox/row_time.h"

#include <QJsonValue>

namespace {

// Days from 1970-01-01 to a proleptic Gregorian date.
qint64 daysFromCivil(int y, int m, int d)
{
    // Moves January and February to the end of the previous year, so a leap day falls last.
    // Example: 1970-01-01 gives y 1969, era 4, yoe 369, doy 306 and doe 135080; 4×146097 + 135080
    // − 719468 = 0.
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return qint64(era) * 146097 + doe - 719468;
}

int daysInMonth(int y, int m)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian rule: 2000 and 2024 are leap years, 1900 is not.
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0))
        return 29;
    return days[m - 1];
}

// Reads `count` digits at `at`; -1 when one is not a digit.
int digits(const QString &s, qsizetype at, int count)
{
    int v = 0;
    for (int i = 0; i < count; ++i) {
        // The caller must keep at+count within the string; fastParse ensures this through its
        // length checks.
        const char16_t c = s.at(at + i).unicode();
        if (c < u'0' || c > u'9')
            return -1;
        v = v * 10 + (c - u'0');
    }
    return v;
}

// The usual form only; anything else is left to QDateTime.
std::optional<qint64> fastParse(const QString &s)
{
    const qsizetype n = s.size();
    // The shortest accepted form, "YYYY-MM-DDTHH:MM:SSZ", is exactly 20 characters.
    if (n < 20)
        return std::nullopt;
    if (s.at(4) != u'-' || s.at(7) != u'-' || s.at(10) != u'T' || s.at(13) != u':'
        || s.at(16) != u':')
        return std::nullopt;
    const int y = digits(s, 0, 4), mo = digits(s, 5, 2), d = digits(s, 8, 2);
    const int h = digits(s, 11, 2), mi = digits(s, 14, 2), sec = digits(s, 17, 2);
    if (y < 1 || mo < 1 || mo > 12 || d < 1 || h < 0 || h > 23 || mi < 0 || mi > 59 || sec < 0
        || sec > 59)
        return std::nullopt;
    if (d > daysInMonth(y, mo))
        return std::nullopt;
    qsizetype at = 19;
    int ms = 0;
    if (s.at(at) == u'.') {
        if (n < at + 4 || (ms = digits(s, at + 1, 3)) < 0)
            return std::nullopt;
        at += 4;
        // Exactly three fraction digits are accepted; a fourth digit makes the string fall back to
        // QDateTime.
        if (at < n && s.at(at).isDigit())
            return std::nullopt;
    }
    if (at >= n)
        return std::nullopt;
    int offsetMinutes = 0;
    if (s.at(at) == u'Z') {
        if (at + 1 != n)
            return std::nullopt;
    } else if (s.at(at) == u'+' || s.at(at) == u'-') {
        if (at + 6 != n || s.at(at + 3) != u':')
            return std::nullopt;
        const int oh = digits(s, at + 1, 2), om = digits(s, at + 4, 2);
        if (oh < 0 || om < 0 || oh > 23 || om > 59)
            return std::nullopt;
        // Example: "+02:00" gives 120 minutes, which is subtracted below so the result is in UTC.
        offsetMinutes = (oh * 60 + om) * (s.at(at) == u'-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    const qint64 seconds
        = daysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + sec - offsetMinutes * 60;
    return seconds * 1000 + ms;
}

} // namespace

std::optional<qint64> rowTime(const MailItem &item)
{
    const QJsonValue raw = item.json().value(QLatin1String("date"));
    if (raw.isString()) {
        if (const auto fast = fastParse(raw.toString()))
            return fast;
    }
    // Reached when "date" is not a string or the fast parse rejects it; no date gives nullopt.
    const auto date = item.date();
    if (!date)
        return std::nullopt;
    return date->toMSecsSinceEpoch();
}
