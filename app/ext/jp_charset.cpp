// Header, body and chunk decoding: Japanese charsets through our decoders, everything else
// through GMime.
#include "ext/jp_charset.h"

#include "content/mime_message.h"
#include "content/mime_part.h"

#include <QRegularExpression>

#include <gmime/gmime.h>

namespace JpCharset {

namespace {

// GMime's RFC 2047 decoder with the default parser options; a value it rejects stays as it is.
QString plain(const QByteArray &text)
{
    if (text.isEmpty())
        return {};
    MimeLib::ensure();
    gchar *decoded = g_mime_utils_header_decode_text(nullptr, text.constData());
    if (!decoded)
        return QString::fromUtf8(text);
    QString out = QString::fromUtf8(decoded);
    g_free(decoded);
    return out;
}

// Base64 with missing padding completed; none when the text is not Base64.
std::optional<QByteArray> base64Padded(QByteArray text)
{
    while (text.size() % 4)
        text.append('=');
    auto result = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return result.decoded;
}

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// The "Q" encoding of a header word: "_" is a blank, "=" with two more characters is a
// hexadecimal byte, anything else (an "=" among the last two characters too) is its own byte.
std::optional<QByteArray> qHeader(const QString &text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'_') {
            out.append(' ');
        } else if (c == u'=' && i + 2 < text.size()) {
            const int high = hexDigit(text.at(i + 1));
            const int low = hexDigit(text.at(i + 2));
            if (high < 0 || low < 0)
                return std::nullopt;
            out.append(char(high * 16 + low));
            i += 2;
        } else {
            out.append(char(c.unicode() & 0xFF));
        }
    }
    return out;
}

QByteArray charsetOfWord(const QString &group)
{
    const qsizetype star = group.indexOf(u'*');
    return (star < 0 ? group : group.left(star)).toLatin1();
}

const QRegularExpression &wordPattern()
{
    static const QRegularExpression re(QStringLiteral(R"(=\?([^?\s]+)\?([bBqQ])\?([^?]*)\?=)"));
    return re;
}

const QRegularExpression &gapPattern()
{
    static const QRegularExpression re(QStringLiteral(R"((\?=)\s+(=\?))"));
    return re;
}

const QRegularExpression &wsPattern()
{
    static const QRegularExpression re(QStringLiteral(R"(\s+)"));
    return re;
}

QString decodeWord(const QRegularExpressionMatch &word)
{
    const QByteArray charset = charsetOfWord(word.captured(1));
    const QString text = word.captured(3).remove(wsPattern());
    if (!isJapanese(charset)) {
        const QString rebuilt = QStringLiteral("=?") + word.captured(1) + u'?' + word.captured(2)
            + u'?' + text + QStringLiteral("?=");
        return plain(rebuilt.toLatin1());
    }
    const bool base64 = word.captured(2).compare(u"b", Qt::CaseInsensitive) == 0;
    const std::optional<QByteArray> bytes = base64 ? base64Padded(text.toLatin1()) : qHeader(text);
    if (!bytes)
        return word.captured(0);
    return decode(*bytes, charset);
}

bool isMediaType(GMimePart *part, const char *type)
{
    return MimeParts::mediaType(part) == type;
}

std::optional<QString> firstBody(const MimeMessage &message, const char *type)
{
    if (message.isNull())
        return std::nullopt;
    GMimePart *found = nullptr;
    MimeParts::forEachLeaf(g_mime_message_get_mime_part(message.gmime()), [&](GMimePart *part) {
        if (!isMediaType(part, type))
            return true;
        found = part;
        return false;
    });
    if (!found)
        return std::nullopt;
    return partText(found);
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

std::optional<QString> header(const std::optional<QByteArray> &raw)
{
    if (!raw)
        return std::nullopt;
    // Latin-1 keeps every byte as one character, so the plain stretches go back out unchanged.
    QString value = QString::fromLatin1(*raw);
    bool ours = false;
    for (auto it = wordPattern().globalMatch(value); it.hasNext() && !ours;) {
        const QRegularExpressionMatch word = it.next();
        ours
            = isJapanese(charsetOfWord(word.captured(1))) || word.captured(3).contains(wsPattern());
    }
    if (!ours)
        return plain(*raw);

    value.replace(gapPattern(), QStringLiteral("\\1\\2"));
    QString out;
    qsizetype at = 0;
    for (auto it = wordPattern().globalMatch(value); it.hasNext();) {
        const QRegularExpressionMatch word = it.next();
        out += plain(QStringView(value).mid(at, word.capturedStart() - at).toLatin1());
        out += decodeWord(word);
        at = word.capturedEnd();
    }
    out += plain(QStringView(value).mid(at).toLatin1());
    return out;
}

QString header(const QByteArray &raw)
{
    return *header(std::optional<QByteArray>(raw));
}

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

QString partText(GMimePart *part)
{
    if (!part)
        return {};
    GMimeObject *object = GMIME_OBJECT(part);
    const QByteArray charset = MimeParts::contentTypeParameter(object, "charset");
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
    const QByteArray name = charset.trimmed();
    if (name.isEmpty() || bytes.isEmpty())
        return QString::fromUtf8(bytes);
    // UTF-8 is read by Qt, which replaces malformed sequences (GMime's filter would drop them).
    // So is US-ASCII: UTF-8 reads ASCII the same, and 8-bit text under an ASCII label (nearly
    // always UTF-8) is kept instead of silently dropped.
    const char *canon = g_mime_charset_canon_name(name.constData());
    if (!canon || g_ascii_strcasecmp(canon, "utf-8") == 0
        || g_ascii_strcasecmp(canon, "us-ascii") == 0 || g_ascii_strcasecmp(canon, "ascii") == 0)
        return QString::fromUtf8(bytes);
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
