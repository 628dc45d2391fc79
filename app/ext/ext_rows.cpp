#include "ext/ext_rows.h"

#include "content/jp_charset.h"

#include "content/mime_part.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QRegularExpression>

#include <gmime/gmime.h>

#include <algorithm>

namespace ExtRows {

const QByteArray kListItems = "(UID FLAGS INTERNALDATE RFC822.SIZE BODYSTRUCTURE "
                              "BODY.PEEK[HEADER.FIELDS (FROM TO CC SUBJECT DATE MESSAGE-ID "
                              "LIST-UNSUBSCRIBE)])";

QMap<QByteArray, QByteArray> headerFields(const QByteArray &block)
{
    QMap<QByteArray, QByteArray> fields;
    QByteArray name, value;
    auto flush = [&] {
        if (!name.isEmpty() && !fields.contains(name))
            fields.insert(name, value.trimmed());
        name.clear();
        value.clear();
    };
    for (QByteArray line : block.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty()) {
            flush();
            continue;
        }
        if ((line.at(0) == ' ' || line.at(0) == '\t') && !name.isEmpty()) {
            value += line; // unfolding removes only the line break
            continue;
        }
        flush();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        name = line.left(colon).trimmed().toLower();
        value = line.mid(colon + 1);
    }
    flush();
    return fields;
}

QString displayHeader(const QByteArray &raw, const QByteArray &textCharset)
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
    const int month = int(months.indexOf(m.captured(2).toLower())) + 1;
    if (month == 0)
        return std::nullopt;
    const QDate date(m.captured(3).toInt(), month, m.captured(1).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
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

const Imap::Value *bodyItem(const Imap::Response &fetch)
{
    if (fetch.data.isEmpty())
        return nullptr;
    const Imap::Value &items = fetch.data.first();
    for (qsizetype i = 0; i + 1 < items.items.size(); i += 2) {
        const QByteArray name = items.items.at(i).text().toUpper();
        if (name.startsWith("BODY[") || name.startsWith("BINARY["))
            return &items.items.at(i + 1);
    }
    return nullptr;
}

std::optional<quint64> uidOf(const Imap::Response &fetch)
{
    const Imap::Value *v = fetch.fetchItem("UID");
    if (!v)
        return std::nullopt;
    try {
        return v->number();
    } catch (const Imap::ProtocolError &) {
        return std::nullopt;
    }
}

QList<QByteArray> flagsOf(const Imap::Response &fetch)
{
    QList<QByteArray> flags;
    if (const Imap::Value *v = fetch.fetchItem("FLAGS"))
        for (const Imap::Value &f : v->items)
            flags << f.text();
    return flags;
}

bool hasFlag(const QList<QByteArray> &flags, const char *flag)
{
    return std::any_of(flags.cbegin(), flags.cend(), [&](const QByteArray &f) {
        return f.compare(flag, Qt::CaseInsensitive) == 0;
    });
}

std::optional<Imap::BodyPart> structureOf(const Imap::Response &fetch)
{
    const Imap::Value *v = fetch.fetchItem("BODYSTRUCTURE");
    if (!v)
        return std::nullopt;
    try {
        return Imap::BodyPart::fromValue(*v);
    } catch (const Imap::ProtocolError &) {
        return std::nullopt;
    }
}

namespace {

void findText(const Imap::BodyPart &p, const Imap::BodyPart *&plain, const Imap::BodyPart *&html)
{
    if (p.isMultipart()) {
        for (const Imap::BodyPart &c : p.children)
            findText(c, plain, html);
        return;
    }
    if (p.disposition == "attachment")
        return;
    // A Content-Type without a media type is plain text (RFC 2045), when the part is text.
    const bool invalidText = invalidType(p) && MimeParts::invalidTypeIsText(p.type, p.encoding);
    if (p.type != "text" && !invalidText)
        return;
    if ((p.subtype == "plain" || invalidText) && !plain)
        plain = &p;
    else if (p.subtype == "html" && !html)
        html = &p;
}

} // namespace

QByteArray transferDecode(const QByteArray &bytes, const QByteArray &encoding)
{
    const QByteArray enc = encoding.trimmed().toLower();
    if (enc == "base64") {
        QByteArray clean;
        clean.reserve(bytes.size());
        for (char ch : bytes)
            if (!QChar::isSpace(uchar(ch)))
                clean += ch;
        return QByteArray::fromBase64(clean);
    }
    if (enc == "quoted-printable") {
        GMimeEncoding state;
        g_mime_encoding_init_decode(&state, GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE);
        QByteArray out(qsizetype(g_mime_encoding_outlen(&state, size_t(bytes.size()))), '\0');
        size_t n
            = g_mime_encoding_step(&state, bytes.constData(), size_t(bytes.size()), out.data());
        QByteArray tail(qsizetype(g_mime_encoding_outlen(&state, 0)) + 16, '\0');
        const size_t m = g_mime_encoding_flush(&state, nullptr, 0, tail.data());
        out.truncate(qsizetype(n));
        out += tail.left(qsizetype(m));
        return out;
    }
    return bytes;
}

const Imap::BodyPart *textPart(const Imap::BodyPart &root, bool html)
{
    const Imap::BodyPart *plain = nullptr;
    const Imap::BodyPart *htmlPart = nullptr;
    findText(root, plain, htmlPart);
    if (plain && !html)
        return plain;
    return htmlPart;
}

bool hasHtmlPart(const Imap::BodyPart &root)
{
    const Imap::BodyPart *plain = nullptr;
    const Imap::BodyPart *html = nullptr;
    findText(root, plain, html);
    return html != nullptr;
}

QByteArray textCharsetOf(const Imap::BodyPart &root)
{
    const Imap::BodyPart *plain = nullptr;
    const Imap::BodyPart *html = nullptr;
    findText(root, plain, html);
    for (const Imap::BodyPart *p : {plain, html}) {
        if (p && !invalidType(*p) && !p->params.value("charset").trimmed().isEmpty())
            return p->params.value("charset");
    }
    return {};
}

bool invalidType(const Imap::BodyPart &part)
{
    return !part.isMultipart() && (part.type.isEmpty() || part.subtype.isEmpty());
}

QString fingerprint(std::optional<quint64> uidValidity, quint64 exists,
                    const QList<Imap::Response> &uidsAndFlags)
{
    QStringList entries;
    for (const Imap::Response &r : uidsAndFlags) {
        const auto uid = uidOf(r);
        if (!uid)
            continue;
        QStringList flags;
        for (const QByteArray &f : flagsOf(r)) {
            // \Recent belongs to the session that saw the message first, not to the message:
            // with it, a page fetched again would never compare equal.
            if (f.compare("\\Recent", Qt::CaseInsensitive) != 0)
                flags << QString::fromUtf8(f);
        }
        flags.sort();
        entries << QString::number(*uid) + QStringLiteral(":[") + flags.join(QStringLiteral(", "))
                + QLatin1Char(']');
    }
    entries.sort();
    const QString text = (uidValidity ? QString::number(*uidValidity) : QStringLiteral("null"))
        + QLatin1Char('|') + QString::number(exists) + QLatin1Char('|')
        + entries.join(QLatin1Char(','));
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex().left(16));
}

Query parseQuery(const QString &input)
{
    Query q;
    QString rest = input.trimmed();
    static const QRegularExpression unread(QStringLiteral(R"(\bis:unread\b)"),
                                           QRegularExpression::CaseInsensitiveOption);
    if (rest.contains(unread)) {
        q.unseen = true;
        rest.remove(unread);
    }
    static const QRegularExpression from(QStringLiteral(R"(from:(\S+))"));
    if (const auto m = from.match(rest); m.hasMatch()) {
        q.from = m.captured(1);
        rest.replace(m.captured(0), QString());
    }
    static const QRegularExpression attachment(QStringLiteral(R"(\bhas:attachment\b)"),
                                               QRegularExpression::CaseInsensitiveOption);
    rest.remove(attachment);
    q.text = rest.trimmed();
    return q;
}

QList<std::pair<QByteArray, QString>> Query::criteria() const
{
    auto clean = [](QString v) {
        v.remove(QLatin1Char('\\'));
        v.remove(QLatin1Char('"'));
        return v;
    };
    QList<std::pair<QByteArray, QString>> c;
    if (!from.isEmpty())
        c.append({"FROM", clean(from)});
    if (unseen)
        c.append({"UNSEEN", QString()});
    if (!text.isEmpty())
        c.append({"TEXT", clean(text)});
    if (c.isEmpty())
        c.append({"ALL", QString()});
    return c;
}

QJsonObject row(const Imap::Response &fetch, const QString &folder, const QString &preview)
{
    QMap<QByteArray, QByteArray> h;
    if (const Imap::Value *v = bodyItem(fetch))
        h = headerFields(v->text());
    const QList<QByteArray> flags = flagsOf(fetch);
    const auto structure = structureOf(fetch);
    QByteArray internal;
    if (const Imap::Value *v = fetch.fetchItem("INTERNALDATE"))
        internal = v->text();
    // Digits only, and no more than JSON numbers carry exactly: "-1" or 2^64 - 1 are unknown (0).
    qint64 size = 0;
    if (const Imap::Value *v = fetch.fetchItem("RFC822.SIZE"); v && v->isAtom())
        if (const std::optional<quint64> n = Imap::parseNumber(v->bytes); n && *n <= (1ull << 53))
            size = qint64(*n);

    QJsonObject o;
    o.insert(QStringLiteral("id"), QString::number(uidOf(fetch).value_or(0)));
    o.insert(QStringLiteral("folder"), folder);
    const QByteArray textCharset = structure ? textCharsetOf(*structure) : QByteArray();
    o.insert(QStringLiteral("subject"), displayHeader(h.value("subject"), textCharset));
    o.insert(QStringLiteral("from"), displayHeader(h.value("from"), textCharset));
    o.insert(QStringLiteral("to"), displayHeader(h.value("to"), textCharset));
    o.insert(QStringLiteral("date"), isoDate(h.value("date"), internal));
    o.insert(QStringLiteral("seen"), hasFlag(flags, "\\Seen"));
    o.insert(QStringLiteral("flagged"), hasFlag(flags, "\\Flagged"));
    o.insert(QStringLiteral("has_attachment"), structure && !attachmentsOf(*structure).isEmpty());
    o.insert(QStringLiteral("message_id"), QString::fromUtf8(h.value("message-id")));
    o.insert(QStringLiteral("preview"), preview);
    o.insert(QStringLiteral("thread_count"), 1);
    o.insert(QStringLiteral("thread_ids"), QJsonArray());
    o.insert(QStringLiteral("category"), QString());
    o.insert(QStringLiteral("spoof"), false);
    o.insert(QStringLiteral("spoof_title"), QString());
    o.insert(QStringLiteral("avatar"), QString());
    // The body prefetch keeps its size bound only when rows say how large the message is.
    o.insert(QStringLiteral("size"), size);
    return o;
}

} // namespace ExtRows
