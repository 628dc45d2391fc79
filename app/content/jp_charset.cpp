// Body and chunk decoding: Japanese charsets through our decoders, everything else through
// GMime with the charset names normalised.
#include "content/jp_charset.h"

#include "content/charsets.h"

#include "content/mime_message.h"
#include "content/mime_part.h"

#include <QRegularExpression>

#include <gmime/gmime.h>

namespace JpCharset {

namespace {

const QRegularExpression &wsPattern()
{
    static const QRegularExpression re(QStringLiteral(R"(\s+)"));
    return re;
}

bool isMediaType(GMimePart *part, const char *type)
{
    return MimeParts::mediaType(part) == type;
}

GMimePart *firstPart(const MimeMessage &message, const char *type)
{
    if (message.isNull())
        return nullptr;
    GMimePart *found = nullptr;
    MimeParts::forEachLeaf(g_mime_message_get_mime_part(message.gmime()), [&](GMimePart *part) {
        if (!isMediaType(part, type))
            return true;
        found = part;
        return false;
    });
    return found;
}

std::optional<QString> firstBody(const MimeMessage &message, const char *type)
{
    if (GMimePart *found = firstPart(message, type))
        return partText(found);
    return std::nullopt;
}

// Undoes quoted-printable with GMime's decoder.
QByteArray quotedPrintableDecoded(const QByteArray &text)
{
    QByteArray out(text.size() + 3, Qt::Uninitialized);
    int state = 0;
    guint32 save = 0;
    const size_t n = g_mime_encoding_quoted_decode_step(
        reinterpret_cast<const unsigned char *>(text.constData()), size_t(text.size()),
        reinterpret_cast<unsigned char *>(out.data()), &state, &save);
    out.truncate(qsizetype(n));
    return out;
}

} // namespace

std::optional<QString> textPlain(const MimeMessage &message)
{
    if (std::optional<QString> text = firstBody(message, "text/plain"))
        return text;
    if (message.isNull())
        return std::nullopt;
    // No text/plain part: GMime's own guess at the body. It is used when it is a text part
    // other than HTML (text/enriched, a text part of another subtype); an HTML body is left to
    // the HTML reader so that its markup never shows as plain text.
    GMimeObject *body = g_mime_message_get_body(message.gmime());
    if (!body || !GMIME_IS_PART(body))
        return std::nullopt;
    const QByteArray type = MimeParts::mediaType(body);
    if (!type.startsWith("text/") || type == "text/html")
        return std::nullopt;
    return partText(GMIME_PART(body));
}

std::optional<QString> textHtml(const MimeMessage &message)
{
    // Any HTML body GMime could guess is a text/html part, which the search already covers.
    return firstBody(message, "text/html");
}

QByteArray textCharset(const MimeMessage &message)
{
    for (const char *type : {"text/plain", "text/html"}) {
        GMimePart *part = firstPart(message, type);
        if (!part || MimeParts::invalidContentType(GMIME_OBJECT(part)))
            continue;
        const QByteArray charset = MimeParts::contentTypeParameter(GMIME_OBJECT(part), "charset");
        if (!charset.trimmed().isEmpty())
            return charset;
    }
    return {};
}

QString partText(GMimePart *part)
{
    if (!part)
        return {};
    GMimeObject *object = GMIME_OBJECT(part);
    // The parameters of a header without a media type are no more valid than the type: such a
    // part is US-ASCII (read as UTF-8 below, which reads ASCII the same).
    const QByteArray charset = MimeParts::invalidContentType(object)
        ? QByteArray("us-ascii")
        : MimeParts::contentTypeParameter(object, "charset");
    const QByteArray type = MimeParts::mediaType(part);
    const bool textType = type == "text/plain" || type == "text/html";
    const std::optional<QByteArray> bytes = MimeParts::decodedBytes(part);
    if (textType && isJapanese(charset) && bytes)
        return decode(*bytes, charset);
    return libraryDecode(bytes.value_or(QByteArray()), charset);
}

QString libraryDecode(const QByteArray &bytes, const QByteArray &charset)
{
    MimeLib::ensure();
    // An unknown charset (or none) reads as UTF-8, which keeps ASCII text as it is.
    const QByteArray name = Charsets::iconvName(charset);
    if (name.isEmpty() || bytes.isEmpty())
        return QString::fromUtf8(bytes);
    // UTF-8 is read by Qt, which replaces malformed sequences (GMime's filter would drop them).
    // So is US-ASCII: UTF-8 reads ASCII the same, and 8-bit text under an ASCII label (nearly
    // always UTF-8) is kept instead of silently dropped.
    const char *canon = g_mime_charset_canon_name(name.constData());
    if (!canon || g_ascii_strcasecmp(canon, "utf-8") == 0
        || g_ascii_strcasecmp(canon, "us-ascii") == 0 || g_ascii_strcasecmp(canon, "ascii") == 0)
        return QString::fromUtf8(bytes);
    // 7-bit text under a UTF-16 or UTF-32 label is ASCII that was labelled wrongly.
    if (Charsets::asciiIncompatible(name) && Charsets::isAscii(bytes) && !bytes.contains('\0'))
        return QString::fromLatin1(bytes);
    GMimeFilter *filter = g_mime_filter_charset_new(name.constData(), "UTF-8");
    if (!filter)
        return QString::fromUtf8(bytes);
    GMimeStream *sink = g_mime_stream_mem_new();
    GMimeStream *filtered = g_mime_stream_filter_new(sink);
    g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered), filter);
    g_object_unref(filter);
    g_mime_stream_write(filtered, bytes.constData(), size_t(bytes.size()));
    g_mime_stream_flush(filtered);
    g_object_unref(filtered);
    GByteArray *array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(sink));
    QString out
        = QString::fromUtf8(reinterpret_cast<const char *>(array->data), qsizetype(array->len));
    g_object_unref(sink);
    return out;
}

QString decodeChunk(const QByteArray &bytes, const QByteArray &transferEncoding,
                    const QByteArray &charset)
{
    const QByteArray encoding = transferEncoding.trimmed().toLower();
    const bool japanese = isJapanese(charset);
    auto decodeText = [&](const QByteArray &raw) {
        if (japanese)
            return decode(raw, charset);
        return libraryDecode(raw, charset);
    };
    if (encoding == "base64") {
        QByteArray text = QString::fromLatin1(bytes).remove(wsPattern()).toLatin1();
        text.truncate(text.size() - text.size() % 4);
        auto result = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
        if (!result)
            return {};
        return decodeText(result.decoded);
    }
    if (encoding == "quoted-printable") {
        QByteArray text = bytes;
        const qsizetype equals = text.lastIndexOf('=');
        if (equals >= 0 && equals >= text.size() - 3)
            text.truncate(equals);
        return decodeText(quotedPrintableDecoded(text));
    }
    return decodeText(bytes);
}

} // namespace JpCharset
