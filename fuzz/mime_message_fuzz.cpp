// Feeds arbitrary bytes to the MIME path of received mail as one message: parsing, the message
// reply (headers, bodies, the HTML cleaning, the attachment list, from the message's own
// structure and with the server's structure missing), and the attachments' contents. Nothing
// may crash or hang.
#include "content/charsets.h"
#include "content/jp_charset.h"
#include "content/mime_message.h"
#include "ext/ext_rows.h"
#include "ext/message_reply.h"
#include "ext/mime_structure.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t flags = data[0];
    const QByteArray bytes(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    const MimeMessage mime = MimeMessage::parse(bytes);
    const MimeStructure::Parsed parsed = MimeStructure::parse(mime);

    ExtMessageReply::Input input;
    input.mime = mime;
    input.folder = QStringLiteral("inbox");
    input.id = QStringLiteral("1");
    input.showImages = flags & 1;
    // Either the server gave no structure, or one like the message's own.
    if (flags & 2)
        input.structure = parsed.root;
    ExtMessageReply::build(input);

    const QByteArray charset = JpCharset::textCharset(mime);
    for (const Imap::BodyPart *part : ExtRows::attachmentsOf(parsed.root))
        MimeStructure::partBytes(mime, part->partId);
    for (const char *name : {"Subject", "From", "X-Fuzz"})
        JpCharset::header(mime.header(name), charset);
    // The same bytes as a header value, a list preview and a charset name.
    JpCharset::header(bytes.left(2000), bytes.left(flags % 16));
    for (const char *encoding : {"base64", "quoted-printable", "8bit"})
        JpCharset::decodeChunk(bytes.left(1600), encoding, charset);
    Charsets::decodeStrict(bytes.left(200), bytes.left(flags % 24));
    return 0;
}
