#pragma once

#include "content/mime_message.h"
#include "net/imap_body.h"

#include <QByteArray>
#include <QHash>

#include <optional>

typedef struct _GMimeObject GMimeObject;

// A parsed message's structure in the server's terms, for when the server's own structure of
// it is unusable.
namespace MimeStructure {

// Parts numbered as the server numbers them ("1", "2.1"; an attached message's parts below its
// own number), with type, subtype, parameters (as GMime decodes them), disposition, Content-ID,
// transfer encoding and size (of the content as it stands in the message). A Content-Type that
// names no media type gives its token as the type and an empty subtype, as the server reports
// it.
struct Parsed
{
    Imap::BodyPart root;
    QHash<QByteArray, GMimeObject *> parts; // by part number; owned by the message
};
Parsed parse(const MimeMessage &message);

// The content of a part of the parsed message, by its number: a leaf's transfer-decoded bytes,
// an attached message as it stands; none when there is no such part.
std::optional<QByteArray> partBytes(const MimeMessage &message, const QByteArray &partId);

} // namespace MimeStructure
