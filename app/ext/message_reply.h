#pragma once

#include "content/mime_message.h"
#include "net/imap_body.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// The message reply of a direct mailbox, built from what the server gave for the message: its
// bytes parsed, its flags and its body structure.
namespace ExtMessageReply {

struct Input
{
    MimeMessage mime;
    QList<QByteArray> flags;
    std::optional<Imap::BodyPart> structure; // the server's; none when it gave none usable
    QString folder;
    QString id;
    bool showImages = false; // remote images load
    bool imagesKnown = false; // the sender is known for images
};

// The reply: headers decoded, bodies decoded and the HTML cleaned, the attachments listed
// (from the message itself when the server's structure is unusable).
QJsonObject build(const Input &input);

// The first From address, lower-cased; "" when there is none.
QString firstSender(const MimeMessage &mime);

} // namespace ExtMessageReply
