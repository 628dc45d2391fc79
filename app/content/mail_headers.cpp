/*
 * Turns raw received header text into values for display. fields splits a header block into
 * lower-cased names with unfolded, trimmed values. display decodes one value through JpCharset and
 * collapses its white space. isoDate tries the Date header with GMime's date parser and falls back
 * to an INTERNALDATE matched by a regular expression; either result becomes UTC ISO-8601 text. The
 * functions share no state.
 */
#include "content/mail_headers.h"

#include "content/jp_charset.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QStringList>

#include <gmime/gmime.h>

#include <optional>

namespace MailHeaders {

QMap<QByteArray, QByteArray> fields(const QByteArray &block)
{
    QMap<QByteArray, QByteArray> fields;
    QByteArray name, value;
    // A field is stored only when its name is new, so a repeated header keeps its first value;
    // after a line without a usable colon the name is empty and nothing is stored.
    auto flush = [&] {
        if (!name.isEmpty() && !fields.contains(name))
            fields.insert(name, value.trimmed());
        name.clear();
        value.clear();
    };
    for (QByteArray line : block.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        // An empty line only closes the open field; the loop goes on, so later lines with a colon
        // still become fields.
        if (line.isEmpty()) {
            flush();
            continue;
        }
        // A leading space or tab continues a field only while one is open; otherwise the line is
        // read as a new field.
        if ((line.at(0) == ' ' || line.at(0) == '\t') && !name.isEmpty()) {
            value += line; // unfolding removes only the line break
            continue;
        }
        flush();
        const qsizetype colon = line.indexOf(':');
        // A line with no colon, or one starting with ':', has no name and is skipped.
        if (colon <= 0)
            continue;
        name = line.left(colon).trimmed().toLower();
        value = line.mid(colon + 1);
    }
    flush();
    return fields;
}

QString display(const QByteArray &raw, const QByteArray &textCharset)
{
    if (raw.isEmpty())
        return {};
    return JpCharset::header(raw, textCharset).simplified();
}

namespace {

std::optional<QDateTime> rfc5322Date(const QByteArray &text)
{
    if (text.trimmed().isEmpty())
        return std::nullopt;
    GDateTime *parsed = g_mime_utils_header_decode_date(text.constData());
    if (!parsed)
        return std::nullopt;
    const qint64 seconds = g_date_time_to_unix(parsed);
    g_date_time_unref(parsed);
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
}

// "14-Dec-2026 08:00:00 +0100"
std::optional<QDateTime> internalDate(const QByteArray &text)
{
    static const QRegularExpression re(QStringLiteral(
        R"(^\s*(\d{1,2})-([A-Za-z]{3})-(\d{4}) (\d{2}):(\d{2}):(\d{2}) ([+-])(\d{2})(\d{2})\s*$)"));
    const auto m = re.match(QString::fromLatin1(text));
    if (!m.hasMatch())
        return std::nullopt;
    static const QStringList months{"jan", "feb", "mar", "apr", "may", "jun",
                                    "jul", "aug", "sep", "oct", "nov", "dec"};
    // indexOf gives -1 for an unknown month name, so 0 here marks the failure.
    const int month = int(months.indexOf(m.captured(2).toLower())) + 1;
    if (month == 0)
        return std::nullopt;
    const QDate date(m.captured(3).toInt(), month, m.captured(1).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    // Example: "+0130" gives (1*3600 + 30*60) = 5400 seconds, "-0500" gives -18000.
    const int offset = (m.captured(8).toInt() * 3600 + m.captured(9).toInt() * 60)
        * (m.captured(7) == QLatin1String("-") ? -1 : 1);
    return QDateTime(date, time, Qt::OffsetFromUTC, offset).toUTC();
}

QString iso(const QDateTime &t)
{
    return t.toUTC().toString(Qt::ISODate);
}

} // namespace

QString isoDate(const QByteArray &dateHeader, const QByteArray &internal)
{
    if (auto d = rfc5322Date(dateHeader))
        return iso(*d);
    QByteArray unquoted = internal;
    unquoted.replace('"', "");
    if (auto d = internalDate(unquoted))
        return iso(*d);
    return {};
}

} // namespace MailHeaders
