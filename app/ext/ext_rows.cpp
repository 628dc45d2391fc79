/*
 * Turns the server's FETCH answers into JSON list rows and reads a parsed body structure for its
 * text parts. findText walks the structure depth-first and remembers the first plain leaf and the
 * first HTML leaf. textPart, hasHtmlPart and textCharsetOf each run findText afresh and pick from
 * those two pointers. row builds one object from a message's headers, flags, dates, size and
 * structure. fingerprint hashes a page's UIDs and flags, so an unchanged page compares equal.
 */
#include "ext/ext_rows.h"

#include "content/mail_headers.h"
#include "content/mime_part.h"
#include "net/imap_fetch.h"

#include <QCryptographicHash>
#include <QJsonArray>

namespace ExtRows {

// BODY.PEEK reads the headers without setting \Seen on the server, so listing a page leaves its
// messages unread.
const QByteArray kListItems = "(UID FLAGS INTERNALDATE RFC822.SIZE BODYSTRUCTURE "
                              "BODY.PEEK[HEADER.FIELDS (FROM TO CC SUBJECT DATE MESSAGE-ID "
                              "LIST-UNSUBSCRIBE)])";

namespace {

// Multipart containers are only descended into. Leaves are visited in document order, so the first
// leaf of each kind wins and later ones are ignored. Both out-pointers must be null on entry.
void findText(const Imap::BodyPart &p, const Imap::BodyPart *&plain, const Imap::BodyPart *&html)
{
    if (p.isMultipart()) {
        for (const Imap::BodyPart &c : p.children)
            findText(c, plain, html);
        return;
    }
    // Only an explicit "attachment" disposition excludes a part; an inline or absent disposition
    // keeps it as a candidate.
    if (p.disposition == "attachment")
        return;
    // A Content-Type without a media type is plain text (RFC 2045), when the part is text.
    const bool invalidText = invalidType(p) && MimeParts::invalidTypeIsText(p.type, p.encoding);
    if (p.type != "text" && !invalidText)
        return;
    // A text leaf of another subtype, such as text/calendar, fills neither slot.
    if ((p.subtype == "plain" || invalidText) && !plain)
        plain = &p;
    else if (p.subtype == "html" && !html)
        html = &p;
}

} // namespace

// With html true, the result is the HTML part even when a plain one exists, and null when there is
// no HTML part. With html false, HTML is only a fallback for a missing plain part.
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

// Plain is tried before HTML, and a part with an invalid type or a blank charset is passed over.
// The value returned keeps any spaces the server sent.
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
        const auto uid = Imap::uidOf(r);
        if (!uid)
            continue;
        QStringList flags;
        for (const QByteArray &f : Imap::flagsOf(r)) {
            // \Recent belongs to the session that saw the message first, not to the message:
            // with it, a page fetched again would never compare equal.
            if (f.compare("\\Recent", Qt::CaseInsensitive) != 0)
                flags << QString::fromUtf8(f);
        }
        // Sorting the flags and then the entries makes the hash independent of the order the
        // server lists them in. For example, UID 7 with \Seen and \Answered always gives
        // "7:[\Answered, \Seen]".
        flags.sort();
        entries << QString::number(*uid) + QStringLiteral(":[") + flags.join(QStringLiteral(", "))
                + QLatin1Char(']');
    }
    entries.sort();
    // With UIDVALIDITY 42 and 3 messages, the hashed text starts "42|3|"; without UIDVALIDITY it
    // starts "null|3|".
    const QString text = (uidValidity ? QString::number(*uidValidity) : QStringLiteral("null"))
        + QLatin1Char('|') + QString::number(exists) + QLatin1Char('|')
        + entries.join(QLatin1Char(','));
    // Only the first 16 hex digits of the SHA-1 digest, that is 64 bits, are kept.
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex().left(16));
}

// Every key is always written, and the thread, category, spoof and avatar fields get the same
// constant values for every row.
QJsonObject row(const Imap::Response &fetch, const QString &folder, const QString &preview)
{
    QMap<QByteArray, QByteArray> h;
    if (const Imap::Value *v = Imap::bodyItem(fetch))
        h = MailHeaders::fields(v->text());
    const QList<QByteArray> flags = Imap::flagsOf(fetch);
    const auto structure = Imap::structureOf(fetch);
    QByteArray internal;
    if (const Imap::Value *v = fetch.fetchItem("INTERNALDATE"))
        internal = v->text();
    // Digits only, and no more than JSON numbers carry exactly: "-1" or 2^64 - 1 are unknown (0).
    qint64 size = 0;
    if (const Imap::Value *v = fetch.fetchItem("RFC822.SIZE"); v && v->isAtom())
        if (const std::optional<quint64> n = Imap::parseNumber(v->bytes); n && *n <= (1ull << 53))
            size = qint64(*n);

    QJsonObject o;
    // A fetch without a UID gets the id "0".
    o.insert(QStringLiteral("id"), QString::number(Imap::uidOf(fetch).value_or(0)));
    o.insert(QStringLiteral("folder"), folder);
    const QByteArray textCharset = structure ? textCharsetOf(*structure) : QByteArray();
    o.insert(QStringLiteral("subject"), MailHeaders::display(h.value("subject"), textCharset));
    o.insert(QStringLiteral("from"), MailHeaders::display(h.value("from"), textCharset));
    o.insert(QStringLiteral("to"), MailHeaders::display(h.value("to"), textCharset));
    o.insert(QStringLiteral("date"), MailHeaders::isoDate(h.value("date"), internal));
    o.insert(QStringLiteral("seen"), Imap::hasFlag(flags, "\\Seen"));
    o.insert(QStringLiteral("flagged"), Imap::hasFlag(flags, "\\Flagged"));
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
