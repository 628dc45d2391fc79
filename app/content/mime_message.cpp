/*
 * Wraps GMime parsing of raw message bytes in a shared handle, with lookups for top-level headers
 * and for leaf parts by Content-ID. parse renames every Content-Type after the first in a header
 * block and parses again, so the first one wins. header, headers and hasHeader all go through
 * forEachHeader, which stops as soon as its callback returns false. The message's reference is
 * dropped by the shared pointer's deleter when the last copy goes.
 */
#include "content/mime_message.h"

#include "content/mime_part.h"

#include <gmime/gmime.h>

#include <algorithm>

namespace MimeLib {

void ensure()
{
    // A function-local static is initialised once even with concurrent callers, so g_mime_init
    // runs a single time.
    static const bool initialised = [] {
        g_mime_init();
        return true;
    }();
    (void)initialised;
}

} // namespace MimeLib

namespace {

// Visits the message's headers in list order that match name case-insensitively; f returns false
// to stop early.
template<typename F> void forEachHeader(GMimeMessage *message, const char *name, F &&f)
{
    if (!message)
        return;
    GMimeHeaderList *list = g_mime_object_get_header_list(GMIME_OBJECT(message));
    const int count = list ? g_mime_header_list_get_count(list) : 0;
    for (int i = 0; i < count; ++i) {
        GMimeHeader *header = g_mime_header_list_get_header_at(list, i);
        if (g_ascii_strcasecmp(g_mime_header_get_name(header), name) == 0 && !f(header))
            return;
    }
}

} // namespace

MimeMessage::MimeMessage() = default;

// The handle takes over the caller's reference; the deleter releases it.
MimeMessage::MimeMessage(GMimeMessage *message)
    : m_message(message, [](GMimeMessage *m) { g_object_unref(m); })
{}

namespace {

GMimeMessage *parseOnce(const QByteArray &bytes)
{
    GMimeStream *stream = g_mime_stream_mem_new_with_buffer(bytes.constData(), bytes.size());
    GMimeParser *parser = g_mime_parser_new_with_stream(stream);
    g_object_unref(stream);
    // A null result on unparsable bytes is handled in parse.
    GMimeMessage *message = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    return message;
}

// Where each Content-Type header after the first of its header block starts in the parsed bytes.
void laterContentTypes(GMimeObject *object, QList<qint64> &offsets)
{
    if (!object)
        return;
    if (GMimeHeaderList *list = g_mime_object_get_header_list(object)) {
        bool seen = false;
        for (int i = 0; i < g_mime_header_list_get_count(list); ++i) {
            GMimeHeader *header = g_mime_header_list_get_header_at(list, i);
            if (g_ascii_strcasecmp(g_mime_header_get_name(header), "Content-Type") != 0)
                continue;
            // The first Content-Type of each block is skipped; every later one records where it
            // starts.
            if (seen)
                offsets << g_mime_header_get_offset(header);
            seen = true;
        }
    }
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart *multipart = GMIME_MULTIPART(object);
        for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i)
            laterContentTypes(g_mime_multipart_get_part(multipart, i), offsets);
    } else if (GMIME_IS_MESSAGE_PART(object)) {
        GMimeMessage *inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        if (inner) {
            laterContentTypes(GMIME_OBJECT(inner), offsets);
            // An attached message has headers both on the message object and on its top part, so
            // both are searched.
            laterContentTypes(g_mime_message_get_mime_part(inner), offsets);
        }
    }
}

} // namespace

MimeMessage MimeMessage::parse(const QByteArray &bytes)
{
    MimeLib::ensure();
    // With two Content-Type headers GMime follows the last, while the server's structure and
    // the other common readers follow the first: the later ones are renamed and the message
    // parsed again, as often as that uncovers more of them in parts that were hidden before.
    static const QByteArray name = "Content-Type";
    static const QByteArray renamed = "X-Ignored-Content-Type";
    constexpr int kMaxPasses = 8;
    QByteArray text = bytes;
    GMimeMessage *message = parseOnce(text);
    // At most kMaxPasses parses in all: the first plus up to seven re-parses, each uncovering
    // headers in parts that the last pass hid.
    for (int pass = 1; message && pass < kMaxPasses; ++pass) {
        QList<qint64> offsets;
        laterContentTypes(GMIME_OBJECT(message), offsets);
        laterContentTypes(g_mime_message_get_mime_part(message), offsets);
        // Offsets that fall outside the bytes or do not point at the header name itself are
        // discarded, so only real names are rewritten.
        offsets.removeIf([&](qint64 at) {
            return at < 0 || at + name.size() > text.size()
                || text.mid(at, name.size()).compare(name, Qt::CaseInsensitive) != 0;
        });
        if (offsets.isEmpty())
            break;
        // The message and its top part can report the same header, so offsets are sorted and
        // deduplicated before slicing, which needs them ascending.
        std::sort(offsets.begin(), offsets.end());
        offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
        // One pass over the bytes, however many headers there are.
        QByteArray edited;
        // Each rename grows the text by 10 bytes: 22 for the new name against 12 for the old.
        edited.reserve(text.size() + offsets.size() * (renamed.size() - name.size()));
        qint64 from = 0;
        for (qint64 at : offsets) {
            edited += QByteArrayView(text).sliced(from, at - from);
            edited += renamed;
            // With one offset at 100, bytes 0 to 99 are copied, then the new name, and copying
            // resumes at 112.
            from = at + name.size();
        }
        edited += QByteArrayView(text).sliced(from);
        text = edited;
        g_object_unref(message);
        message = parseOnce(text);
    }
    // When parsing failed, an empty message stands in, so callers get a non-null result unless
    // GMime cannot make one.
    if (!message)
        message = g_mime_message_new(FALSE);
    return message ? MimeMessage(message) : MimeMessage();
}

QByteArray MimeMessage::header(const char *name) const
{
    QByteArray value;
    forEachHeader(gmime(), name, [&](GMimeHeader *h) {
        // Only the first matching header is read; returning false stops the walk.
        value = MimeParts::unfolded(g_mime_header_get_raw_value(h));
        return false;
    });
    return value;
}

QList<QByteArray> MimeMessage::headers(const char *name) const
{
    QList<QByteArray> values;
    forEachHeader(gmime(), name, [&](GMimeHeader *h) {
        values.append(MimeParts::unfolded(g_mime_header_get_raw_value(h)));
        return true;
    });
    return values;
}

bool MimeMessage::hasHeader(const char *name) const
{
    bool found = false;
    forEachHeader(gmime(), name, [&](GMimeHeader *) {
        found = true;
        return false;
    });
    return found;
}

std::optional<MimeMessage::Part> MimeMessage::partByContentId(const QString &cid) const
{
    std::optional<Part> found;
    if (!m_message)
        return found;
    const QByteArray wanted = cid.toUtf8();
    // Only leaf parts below the top part are searched; attached messages are not entered.
    MimeParts::forEachLeaf(g_mime_message_get_mime_part(gmime()), [&](GMimePart *part) {
        QByteArray id = MimeParts::rawHeader(GMIME_OBJECT(part), "Content-ID");
        // One pair of angle brackets is stripped; the comparison with cid is exact and
        // case-sensitive.
        if (id.startsWith('<') && id.endsWith('>'))
            id = id.mid(1, id.size() - 2);
        // A part without a Content-ID never matches, even when cid is empty.
        if (id.isEmpty() || id != wanted)
            return true;
        found = Part{MimeParts::mediaType(part),
                     MimeParts::decodedBytes(part).value_or(QByteArray())};
        return false;
    });
    return found;
}
