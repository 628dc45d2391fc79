/*
 * Reads GMime parts: a depth-first walk over leaf parts, raw header access with folds undone, and
 * media types that do not accept a Content-Type without a slash at face value. mediaType consults
 * invalidContentType and invalidTypeIsText before asking GMime for its parsed type. decodedBytes
 * undoes a part's transfer encoding through GMime's data wrapper, while transferDecode does the
 * same for loose bytes.
 */
#include "content/mime_part.h"

#include <gmime/gmime.h>

namespace MimeParts {

namespace {

// A false from visit is passed up through every enclosing multipart, so no later sibling is
// visited; objects that are neither multiparts nor parts are skipped.
bool walk(GMimeObject *object, const std::function<bool(GMimePart *)> &visit)
{
    if (!object)
        return true;
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart *multipart = GMIME_MULTIPART(object);
        const int count = g_mime_multipart_get_count(multipart);
        for (int i = 0; i < count; ++i) {
            if (!walk(g_mime_multipart_get_part(multipart, i), visit))
                return false;
        }
        return true;
    }
    if (GMIME_IS_PART(object))
        return visit(GMIME_PART(object));
    return true;
}

} // namespace

void forEachLeaf(GMimeObject *root, const std::function<bool(GMimePart *)> &visit)
{
    walk(root, visit);
}

QByteArray unfolded(const char *raw)
{
    QByteArray value(raw ? raw : "");
    // Only CR and LF are removed, so the blank after a fold stays: "a\r\n b" becomes "a b".
    value.replace('\r', QByteArray()).replace('\n', QByteArray());
    return value.trimmed();
}

QByteArray rawHeader(GMimeObject *object, const char *name)
{
    if (!object)
        return {};
    GMimeHeaderList *list = g_mime_object_get_header_list(object);
    GMimeHeader *header = list ? g_mime_header_list_get_header(list, name) : nullptr;
    if (!header)
        return {};
    return unfolded(g_mime_header_get_raw_value(header));
}

namespace {

// The media type token of a raw Content-Type value: up to the first ";", trimmed.
QByteArray typeToken(const QByteArray &raw)
{
    const qsizetype semicolon = raw.indexOf(';');
    // "X-BE2; 12" gives "X-BE2"; a value without ";" is trimmed whole.
    return (semicolon < 0 ? raw : raw.left(semicolon)).trimmed();
}

bool validToken(const QByteArray &token)
{
    const qsizetype slash = token.indexOf('/');
    // A slash is needed with text on both sides: "text/" and "/plain" both fail.
    return slash > 0 && !token.left(slash).trimmed().isEmpty()
        && !token.mid(slash + 1).trimmed().isEmpty();
}

} // namespace

bool invalidContentType(GMimeObject *object)
{
    const QByteArray raw = rawHeader(object, "Content-Type");
    // A missing header is not invalid; GMime's own default type applies then.
    return !raw.isEmpty() && !validToken(typeToken(raw));
}

bool invalidTypeIsText(const QByteArray &token, const QByteArray &transferEncoding)
{
    const QByteArray t = token.trimmed().toLower();
    // A prefix test, so "text-plain" and "textual" both count as text.
    if (t.startsWith("text"))
        return true;
    for (const char *other : {"application", "image", "audio", "video", "model", "font"}) {
        if (t.startsWith(other))
            return false;
    }
    // A token naming no known top-level type, such as "x-sun-attachment", is text unless its
    // transfer encoding is base64.
    return transferEncoding.trimmed().compare("base64", Qt::CaseInsensitive) != 0;
}

QByteArray mediaType(GMimeObject *object)
{
    if (object && invalidContentType(object)) {
        const QByteArray token = typeToken(rawHeader(object, "Content-Type"));
        return invalidTypeIsText(token, rawHeader(object, "Content-Transfer-Encoding"))
            ? QByteArray("text/plain")
            : QByteArray("application/octet-stream");
    }
    GMimeContentType *type = object ? g_mime_object_get_content_type(object) : nullptr;
    if (!type)
        return {};
    // The string from GMime is this code's to free, so it is copied and lowercased before g_free.
    gchar *text = g_mime_content_type_get_mime_type(type);
    QByteArray out = QByteArray(text).toLower();
    g_free(text);
    return out;
}

QByteArray mediaType(GMimePart *part)
{
    return mediaType(GMIME_OBJECT(part));
}

QByteArray contentTypeParameter(GMimeObject *object, const char *name)
{
    const char *value = object ? g_mime_object_get_content_type_parameter(object, name) : nullptr;
    return QByteArray(value ? value : "");
}

std::optional<QByteArray> decodedBytes(GMimePart *part)
{
    GMimeDataWrapper *content = part ? g_mime_part_get_content(part) : nullptr;
    if (!content)
        return std::nullopt;
    GMimeStream *stream = g_mime_stream_mem_new();
    g_mime_data_wrapper_write_to_stream(content, stream);
    GByteArray *array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
    // The bytes are copied out before the stream, which owns the array, is released.
    QByteArray out(reinterpret_cast<const char *>(array->data), qsizetype(array->len));
    g_object_unref(stream);
    return out;
}

QByteArray transferDecode(const QByteArray &bytes, const QByteArray &encoding)
{
    const QByteArray enc = encoding.trimmed().toLower();
    if (enc == "base64") {
        QByteArray clean;
        clean.reserve(bytes.size());
        // Line breaks and blanks inside the base64 are dropped before decoding.
        for (char ch : bytes)
            if (!QChar::isSpace(uchar(ch)))
                clean += ch;
        return QByteArray::fromBase64(clean);
    }
    if (enc == "quoted-printable") {
        GMimeEncoding state;
        g_mime_encoding_init_decode(&state, GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE);
        // The output buffer is sized by the decoder's own estimate; step returns how many bytes it
        // wrote, and flush writes any held-back state into tail, with 16 bytes of slack.
        QByteArray out(qsizetype(g_mime_encoding_outlen(&state, size_t(bytes.size()))), '\0');
        size_t n
            = g_mime_encoding_step(&state, bytes.constData(), size_t(bytes.size()), out.data());
        QByteArray tail(qsizetype(g_mime_encoding_outlen(&state, 0)) + 16, '\0');
        const size_t m = g_mime_encoding_flush(&state, nullptr, 0, tail.data());
        out.truncate(qsizetype(n));
        out += tail.left(qsizetype(m));
        return out;
    }
    // Any other encoding, such as 7bit, 8bit, binary or an unknown name, is returned unchanged.
    return bytes;
}

} // namespace MimeParts
