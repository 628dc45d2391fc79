#pragma once

#include "content/mime_message.h"
#include "net/imap_body.h"

#include <QByteArray>
#include <QString>

#include <optional>

// Where a message's attachments are listed from: the server's body structure, or the message
// itself when the server's structure says nothing useful about it.
namespace ExtAttachments {

// Whether a body structure shows the message's parts: it has a leaf part, and when it is a
// multipart, at least one of its parts has content. A server that cannot find the boundary of a
// malformed multipart header ("multipart/mixed;;") reports one empty part.
bool usable(const Imap::BodyPart &structure);

// The structure to list attachments from: the server's when it is usable; else the parsed
// message's when that is; else the server's, or none.
std::optional<Imap::BodyPart> structureFor(const std::optional<Imap::BodyPart> &server,
                                           const MimeMessage &message);

// The name for an offered part that carries none: "image.jpg", "file.pdf", the attached
// message's subject + ".eml" ("message.eml" without one), "delivery-status.txt".
QString generatedName(const Imap::BodyPart &part, const QByteArray &textCharset = {});

} // namespace ExtAttachments
