// The attachment rule, the names of attachments, and attachments of a parsed message.
#include "ext/ext_attachments.h"
#include "core/safe_file.h"

#include "content/jp_charset.h"
#include "ext/ext_rows.h"
#include "ext/mime_structure.h"

#include "content/mime_part.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMimeDatabase>

#include <algorithm>

namespace {

// An RFC 2231 parameter: "name*" or the numbered pieces "name*0*", "name*1", …; none when the
// parameter is not in the extended form.
std::optional<QString> extendedParam(const QMap<QByteArray, QByteArray> &params,
                                     const QByteArray &name)
{
    QByteArray value;
    bool extended = false;
    QByteArray charset;
    if (params.contains(name + '*')) {
        value = params.value(name + '*');
        extended = true;
    } else {
        for (int n = 0;; ++n) {
            const QByteArray base = name + '*' + QByteArray::number(n);
            QByteArray piece;
            if (params.contains(base + '*')) {
                piece = QByteArray::fromPercentEncoding(params.value(base + '*'));
                extended = extended || n == 0;
            } else if (params.contains(base)) {
                piece = params.value(base);
            } else {
                break;
            }
            value += piece;
        }
        if (!extended)
            return std::nullopt;
        // Pieces were decoded as they were joined; the first still carries charset'language'.
        const qsizetype q1 = value.indexOf('\'');
        const qsizetype q2 = q1 < 0 ? -1 : value.indexOf('\'', q1 + 1);
        if (q2 < 0)
            return QString::fromUtf8(value);
        charset = value.left(q1);
        value = value.mid(q2 + 1);
        return JpCharset::isJapanese(charset) ? JpCharset::decode(value, charset)
                                              : JpCharset::decodeChunk(value, {}, charset);
    }
    const qsizetype q1 = value.indexOf('\'');
    const qsizetype q2 = q1 < 0 ? -1 : value.indexOf('\'', q1 + 1);
    if (q2 < 0)
        return QString::fromUtf8(QByteArray::fromPercentEncoding(value));
    charset = value.left(q1);
    const QByteArray bytes = QByteArray::fromPercentEncoding(value.mid(q2 + 1));
    return JpCharset::isJapanese(charset) ? JpCharset::decode(bytes, charset)
                                          : JpCharset::decodeChunk(bytes, {}, charset);
}

// A parameter in its plain form ("name"), or its plain RFC 2231 pieces ("name*0", "name*1")
// joined as they stand.
QByteArray plainParam(const QMap<QByteArray, QByteArray> &params, const QByteArray &name)
{
    if (!params.value(name).isEmpty())
        return params.value(name);
    return Imap::parameterPieces(params, name);
}

bool named(const Imap::BodyPart &p)
{
    return !p.filename().isEmpty();
}

// The long-standing rule: "attachment" parts, and named parts other than inline images with a
// Content-ID and inline text.
bool listed(const Imap::BodyPart &p)
{
    if (p.disposition == "attachment")
        return true;
    if (!named(p))
        return false;
    const bool inlineImage = p.type == "image" && !p.contentId.isEmpty();
    const bool inlineText = p.type == "text" && (p.subtype == "plain" || p.subtype == "html")
        && p.disposition == "inline";
    return !inlineImage && !inlineText;
}

// Parts the long-standing rule leaves out that no reader shows either.
bool offeredBesides(const Imap::BodyPart &p)
{
    if (named(p))
        return false; // named and not listed: an inline image with a Content-ID, or inline text
    if (ExtRows::invalidType(p))
        return !MimeParts::invalidTypeIsText(p.type, p.encoding);
    if (p.type == "message")
        return p.subtype != "external-body"; // a pointer to content elsewhere, with none here
    if (p.type == "text")
        return p.subtype == "rfc822-headers"; // the returned headers of a bounce
    if (p.type == "image" && !p.contentId.isEmpty())
        return false; // shown inline where the HTML refers to it
    // The version marker of an encrypted message carries nothing for the reader.
    return !(p.type == "application" && p.subtype == "pgp-encrypted");
}

void collect(const Imap::BodyPart &p, QList<const Imap::BodyPart *> &first,
             QList<const Imap::BodyPart *> &besides)
{
    if (p.isMultipart()) {
        for (const Imap::BodyPart &c : p.children)
            collect(c, first, besides);
        return;
    }
    if (listed(p))
        first << &p;
    else if (offeredBesides(p))
        besides << &p;
}

// Extensions for the types mail carries most; other types ask the system's type database.
QString extensionFor(const QByteArray &type, const QByteArray &subtype)
{
    static const QHash<QByteArray, const char *> known{
        {"image/jpeg", "jpg"},
        {"image/jpg", "jpg"},
        {"image/pjpeg", "jpg"},
        {"image/png", "png"},
        {"image/gif", "gif"},
        {"image/bmp", "bmp"},
        {"image/tiff", "tif"},
        {"image/webp", "webp"},
        {"image/heic", "heic"},
        {"image/svg+xml", "svg"},
        {"audio/mpeg", "mp3"},
        {"audio/ogg", "ogg"},
        {"audio/wav", "wav"},
        {"audio/x-wav", "wav"},
        {"audio/mp4", "m4a"},
        {"audio/amr", "amr"},
        {"video/mp4", "mp4"},
        {"video/quicktime", "mov"},
        {"video/webm", "webm"},
        {"application/pdf", "pdf"},
        {"application/zip", "zip"},
        {"application/x-zip-compressed", "zip"},
        {"application/gzip", "gz"},
        {"application/x-gzip", "gz"},
        {"application/x-tar", "tar"},
        {"application/x-7z-compressed", "7z"},
        {"application/vnd.rar", "rar"},
        {"application/x-rar-compressed", "rar"},
        {"application/msword", "doc"},
        {"application/vnd.ms-excel", "xls"},
        {"application/vnd.ms-powerpoint", "ppt"},
        {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"},
        {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx"},
        {"application/vnd.openxmlformats-officedocument.presentationml.presentation", "pptx"},
        {"application/rtf", "rtf"},
        {"application/json", "json"},
        {"application/xml", "xml"},
        {"application/ics", "ics"},
        {"application/pgp-signature", "asc"},
        {"application/pgp-keys", "asc"},
        {"application/pkcs7-signature", "p7s"},
        {"application/x-pkcs7-signature", "p7s"},
        {"application/pkcs7-mime", "p7m"},
        {"application/x-pkcs7-mime", "p7m"},
        {"application/octet-stream", "bin"},
    };
    const QByteArray full = type + '/' + subtype;
    if (const auto it = known.constFind(full); it != known.cend())
        return QString::fromLatin1(*it);
    static const QMimeDatabase database;
    const QMimeType mime = database.mimeTypeForName(QString::fromLatin1(full));
    return mime.isValid() ? mime.preferredSuffix() : QString();
}

// "application-x-gzip" read as the "application/x-gzip" it meant, for the name only.
std::pair<QByteArray, QByteArray> meantType(const QByteArray &token)
{
    for (const char *top : {"application", "image", "audio", "video"}) {
        const QByteArray prefix = QByteArray(top) + '-';
        if (token.startsWith(prefix) && token.size() > prefix.size())
            return {top, token.mid(prefix.size())};
    }
    return {"application", "octet-stream"};
}

} // namespace

namespace ExtRows {

QString attachmentName(const Imap::BodyPart &part, const QByteArray &textCharset)
{
    // An empty value (a mailer's "filename*=") never hides one given in another form.
    for (const auto &[params, name] :
         {std::pair{&part.dispositionParams, "filename"}, std::pair{&part.params, "name"}}) {
        if (auto v = extendedParam(*params, name); v && !v->trimmed().isEmpty())
            return *v;
    }
    for (const auto &[params, name] :
         {std::pair{&part.dispositionParams, "filename"}, std::pair{&part.params, "name"}}) {
        const QByteArray plain = plainParam(*params, name);
        if (plain.isEmpty())
            continue;
        const QString text = JpCharset::header(plain, textCharset).trimmed();
        if (!text.isEmpty())
            return text;
    }
    return {};
}

QList<const Imap::BodyPart *> attachmentsOf(const Imap::BodyPart &root)
{
    QList<const Imap::BodyPart *> first, besides;
    collect(root, first, besides);
    return first + besides;
}

QJsonArray attachmentList(const Imap::BodyPart &root, const QByteArray &textCharset)
{
    QList<const Imap::BodyPart *> first, besides;
    collect(root, first, besides);
    QJsonArray list;
    int n = 0;
    for (const Imap::BodyPart *p : first + besides) {
        const bool ofFirst = n < first.size();
        QJsonObject o;
        o.insert(QStringLiteral("part_id"), ++n);
        QString name = attachmentName(*p, textCharset);
        if (name.isEmpty())
            name
                = ofFirst ? QStringLiteral("file") : ExtAttachments::generatedName(*p, textCharset);
        // Reported as it will be saved: a name that misleads or does not fit the file system
        // never reaches the screens.
        o.insert(QStringLiteral("filename"), SafeFile::cleanName(name));
        QString type
            = p->type.isEmpty() ? QString() : QString::fromUtf8(p->type + '/' + p->subtype);
        if (!ofFirst && invalidType(*p))
            type = QStringLiteral("application/octet-stream");
        o.insert(QStringLiteral("content_type"), type);
        // The size as the server claims it: one beyond 2^53, which JSON numbers cannot carry
        // exactly (2^64 - 1 would come out as -1), is unknown, and unknown is 0.
        constexpr quint64 kLargestExact = quint64(1) << 53;
        o.insert(QStringLiteral("size"), qint64(p->size <= kLargestExact ? p->size : 0));
        list << o;
    }
    return list;
}

} // namespace ExtRows

namespace ExtAttachments {

namespace {

void leaves(const Imap::BodyPart &p, QList<const Imap::BodyPart *> &out)
{
    if (!p.isMultipart()) {
        out << &p;
        return;
    }
    for (const Imap::BodyPart &c : p.children)
        leaves(c, out);
}

} // namespace

bool usable(const Imap::BodyPart &structure)
{
    QList<const Imap::BodyPart *> parts;
    leaves(structure, parts);
    if (parts.isEmpty())
        return false;
    return !structure.isMultipart()
        || std::any_of(parts.cbegin(), parts.cend(),
                       [](const Imap::BodyPart *p) { return p->size > 0; });
}

std::optional<Imap::BodyPart> structureFor(const std::optional<Imap::BodyPart> &server,
                                           const MimeMessage &message)
{
    if (server && usable(*server))
        return server;
    MimeStructure::Parsed parsed = MimeStructure::parse(message);
    if (!parsed.parts.isEmpty() && usable(parsed.root))
        return std::move(parsed.root);
    return server;
}

QString generatedName(const Imap::BodyPart &part, const QByteArray &textCharset)
{
    if (ExtRows::invalidType(part)) {
        const auto [type, subtype] = meantType(part.type.toLower());
        const QString extension = extensionFor(type, subtype);
        return QStringLiteral("file.") + (extension.isEmpty() ? QStringLiteral("bin") : extension);
    }
    if (part.type == "message" && (part.subtype == "rfc822" || part.subtype == "global")) {
        const QString subject = part.envelope
            ? JpCharset::header(part.envelope->subject, textCharset).simplified()
            : QString();
        return (subject.isEmpty() ? QStringLiteral("message") : subject) + QStringLiteral(".eml");
    }
    // The reports of a bounce or a read receipt, and a bounce's returned headers, are text.
    static const QHash<QByteArray, QString> reports{
        {"message/delivery-status", QStringLiteral("delivery-status.txt")},
        {"message/global-delivery-status", QStringLiteral("delivery-status.txt")},
        {"message/disposition-notification", QStringLiteral("disposition-notification.txt")},
        {"message/global-disposition-notification", QStringLiteral("disposition-notification.txt")},
        {"message/feedback-report", QStringLiteral("feedback-report.txt")},
        {"message/global-headers", QStringLiteral("headers.txt")},
        {"text/rfc822-headers", QStringLiteral("headers.txt")},
    };
    if (const auto it = reports.constFind(part.type + '/' + part.subtype); it != reports.cend())
        return *it;
    if (part.type == "message")
        return QStringLiteral("message.bin");
    const bool media = part.type == "image" || part.type == "audio" || part.type == "video";
    const QString word = media ? QString::fromLatin1(part.type) : QStringLiteral("file");
    const QString extension = extensionFor(part.type, part.subtype);
    return word + QLatin1Char('.') + (extension.isEmpty() ? QStringLiteral("bin") : extension);
}

} // namespace ExtAttachments
