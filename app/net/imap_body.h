#pragma once

#include "net/imap_value.h"

#include <QByteArray>
#include <QList>
#include <QMap>

#include <memory>

namespace Imap {

// One address of an envelope (RFC 3501 section 7.4.2): display name, route, mailbox, host.
struct Address
{
    QByteArray name; // still RFC 2047-encoded, as the server sent it
    QByteArray mailbox;
    QByteArray host;
    QByteArray email() const { return host.isEmpty() ? mailbox : mailbox + '@' + host; }
};

struct Envelope
{
    QByteArray date;
    QByteArray subject; // still RFC 2047-encoded
    QList<Address> from, sender, replyTo, to, cc, bcc;
    QByteArray inReplyTo;
    QByteArray messageId;

    static Envelope fromValue(const Value &v);
};

// One part of a BODYSTRUCTURE (RFC 3501 section 7.4.2), with the section number used to fetch
// it: "1", "2.1", … ("TEXT" parts of a message are numbered like the message's own body).
struct BodyPart
{
    QByteArray partId;
    QByteArray type; // lower case: "text", "multipart", "message", …
    QByteArray subtype; // lower case
    QMap<QByteArray, QByteArray> params; // names in lower case
    QByteArray contentId;
    QByteArray description;
    QByteArray encoding; // lower case: "7bit", "base64", "quoted-printable", …
    quint64 size = 0;
    quint64 lines = 0;
    QByteArray disposition; // lower case: "attachment", "inline", or empty
    QMap<QByteArray, QByteArray> dispositionParams;
    QList<QByteArray> language;
    QByteArray location;
    QList<BodyPart> children; // multipart, or the body of a message/rfc822 part
    std::shared_ptr<Envelope> envelope; // message/rfc822 only

    bool isMultipart() const { return type == "multipart"; }
    // The file name: the disposition's "filename", else the type's "name" (RFC 2231 pieces
    // joined; still encoded as the server sent it).
    QByteArray filename() const;
    // Every part in document order, depth first.
    QList<const BodyPart *> flatten() const;

    // Throws ProtocolError when the structure is malformed.
    static BodyPart fromValue(const Value &v);
};

// RFC 2231: the numbered pieces of a parameter ("name*0", "name*1*", …) joined in order as they
// stand; empty when there are none.
QByteArray parameterPieces(const QMap<QByteArray, QByteArray> &params, const QByteArray &name);

} // namespace Imap
