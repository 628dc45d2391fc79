/*
 * Rebuilds a parsed GMime message as an Imap::BodyPart tree numbered the way an IMAP server
 * numbers parts, and records every GMime object it visits in a lookup keyed by part number. parse
 * hands the message's top MIME part to fill, which copies headers into the node and recurses
 * through children for multiparts and for the bodies of attached messages. partBytes parses again
 * on each call and serves content by number, so the stored GMime pointers are valid only while the
 * message lives.
 */
#include "ext/mime_structure.h"

#include "content/mime_part.h"

#include <gmime/gmime.h>

namespace MimeStructure {

namespace {

// fill stops at a depth past 32: such a node keeps only its number and is not registered in parts.
constexpr int kMaxDepth = 32; // as deep as the server's structures are read

// A null list gives an empty map. Names are lower-cased, so a later parameter with the same name
// replaces an earlier one. Nameless parameters are skipped, and a null value becomes empty.
QMap<QByteArray, QByteArray> parameters(GMimeParamList *list)
{
    QMap<QByteArray, QByteArray> out;
    const int count = list ? g_mime_param_list_length(list) : 0;
    for (int i = 0; i < count; ++i) {
        GMimeParam *param = g_mime_param_list_get_parameter_at(list, i);
        const char *name = g_mime_param_get_name(param);
        const char *value = g_mime_param_get_value(param);
        if (name)
            out.insert(QByteArray(name).toLower(), QByteArray(value ? value : ""));
    }
    return out;
}

// Serializes the object with its headers into a memory stream; null format options mean GMime's
// defaults.
QByteArray written(GMimeObject *object)
{
    GMimeStream *stream = g_mime_stream_mem_new();
    g_mime_object_write_to_stream(object, nullptr, stream);
    GByteArray *array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
    // The bytes are copied before the unref, because the byte array belongs to the stream.
    QByteArray out(reinterpret_cast<const char *>(array->data), qsizetype(array->len));
    g_object_unref(stream);
    return out;
}

// The length of the content as stored, still transfer-encoded. Missing content, a missing stream
// or an unknown length (-1) all give 0.
quint64 contentSize(GMimePart *part)
{
    GMimeDataWrapper *content = g_mime_part_get_content(part);
    GMimeStream *stream = content ? g_mime_data_wrapper_get_stream(content) : nullptr;
    const gint64 length = stream ? g_mime_stream_length(stream) : 0;
    return length > 0 ? quint64(length) : 0;
}

QByteArray childId(const QByteArray &parent, int index)
{
    // Numbers are 1-based: index 0 below "2" gives "2.1", and below the multipart root's empty
    // number it gives "1".
    const QByteArray n = QByteArray::number(index + 1);
    return parent.isEmpty() ? n : parent + '.' + n;
}

void fill(Imap::BodyPart &part, GMimeObject *object, Parsed &parsed, int depth);

// The parts of a multipart (or of an attached message's multipart body) below `id`.
void children(Imap::BodyPart &part, GMimeMultipart *multipart, const QByteArray &id, Parsed &parsed,
              int depth)
{
    for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i) {
        Imap::BodyPart child;
        child.partId = childId(id, i);
        fill(child, g_mime_multipart_get_part(multipart, i), parsed, depth + 1);
        part.children << child;
    }
}

void fill(Imap::BodyPart &part, GMimeObject *object, Parsed &parsed, int depth)
{
    // A missing object or too deep a nesting leaves the node with only the number its caller set.
    if (!object || depth > kMaxDepth)
        return;
    // The object is registered before its children, so a container's own number finds the
    // container.
    parsed.parts.insert(part.partId, object);
    GMimeContentType *type = g_mime_object_get_content_type(object);
    part.params = parameters(type ? g_mime_content_type_get_parameters(type) : nullptr);
    // The raw header token before any ';' is the type. For example, "foo; x=1" gives type "foo",
    // an empty subtype and no parameters.
    if (MimeParts::invalidContentType(object)) {
        QByteArray token = MimeParts::rawHeader(object, "Content-Type");
        token = token.left(token.indexOf(';') < 0 ? token.size() : token.indexOf(';'));
        part.type = token.trimmed().toLower();
        part.params.clear();
    } else if (type) {
        part.type = QByteArray(g_mime_content_type_get_media_type(type)).toLower();
        part.subtype = QByteArray(g_mime_content_type_get_media_subtype(type)).toLower();
    }
    if (GMimeContentDisposition *disposition = g_mime_object_get_content_disposition(object)) {
        part.disposition = QByteArray(g_mime_content_disposition_get_disposition(disposition))
                               .toLower()
                               .trimmed();
        part.dispositionParams = parameters(g_mime_content_disposition_get_parameters(disposition));
    }
    if (const char *id = g_mime_object_get_content_id(object))
        part.contentId = QByteArray(id);
    part.encoding = MimeParts::rawHeader(object, "Content-Transfer-Encoding").toLower();

    // The type is forced to "multipart" whatever the header said. Children are numbered below this
    // part.
    if (GMIME_IS_MULTIPART(object)) {
        part.type = "multipart";
        children(part, GMIME_MULTIPART(object), part.partId, parsed, depth);
        return;
    }
    // An attached message's size is the serialized length of the whole inner message. The envelope
    // carries only the raw Subject. A multipart body's parts sit directly below the message part
    // (e.g. "2.1", "2.2"), while a single body becomes ".1".
    if (GMIME_IS_MESSAGE_PART(object)) {
        GMimeMessage *inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        part.size = inner ? quint64(written(GMIME_OBJECT(inner)).size()) : 0;
        if (!inner)
            return;
        part.envelope = std::make_shared<Imap::Envelope>();
        part.envelope->subject = MimeParts::rawHeader(GMIME_OBJECT(inner), "Subject");
        GMimeObject *body = g_mime_message_get_mime_part(inner);
        if (body && GMIME_IS_MULTIPART(body)) {
            children(part, GMIME_MULTIPART(body), part.partId, parsed, depth);
        } else if (body) {
            Imap::BodyPart single;
            single.partId = part.partId + ".1";
            fill(single, body, parsed, depth + 1);
            part.children << single;
        }
        return;
    }
    if (GMIME_IS_PART(object))
        part.size = contentSize(GMIME_PART(object));
}

} // namespace

Parsed parse(const MimeMessage &message)
{
    Parsed parsed;
    // A null message, or one without a MIME part, gives an empty Parsed with a default root.
    GMimeObject *root = message.isNull() ? nullptr : g_mime_message_get_mime_part(message.gmime());
    if (!root)
        return parsed;
    // A message that is not multipart has its single part numbered "1".
    parsed.root.partId = GMIME_IS_MULTIPART(root) ? QByteArray() : QByteArray("1");
    fill(parsed.root, root, parsed, 0);
    return parsed;
}

std::optional<QByteArray> partBytes(const MimeMessage &message, const QByteArray &partId)
{
    const Parsed parsed = parse(message);
    // An empty number means "1": the body of a single-part message, or the first child of a
    // multipart root, whose own number is "".
    GMimeObject *object = parsed.parts.value(partId.isEmpty() ? QByteArray("1") : partId);
    if (!object)
        return std::nullopt;
    // An attached message comes back whole and serialized; without an inner message it gives empty
    // bytes, not none. A multipart container gives none.
    if (GMIME_IS_MESSAGE_PART(object)) {
        GMimeMessage *inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        return inner ? written(GMIME_OBJECT(inner)) : QByteArray();
    }
    if (GMIME_IS_PART(object))
        return MimeParts::decodedBytes(GMIME_PART(object)).value_or(QByteArray());
    return std::nullopt;
}

} // namespace MimeStructure
