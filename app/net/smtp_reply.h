#pragma once

#include "net/transport_error.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace Smtp {

// One reply (RFC 5321 section 4.2): the code and its lines (without "250-" and CR LF).
struct Reply
{
    int code = 0;
    QList<QByteArray> lines;
    QString text() const;
};

// Why a connection or a command failed; the kinds are the shared transport ones.
class Error : public Net::TransportError
{
public:
    Error(Kind kind, const QString &message, int code = 0);
    int code; // the server's reply code for Refused
};

// One line of a reply: RFC 5321 section 4.5.3.1.5 allows 512 bytes; servers that put long
// texts on a line stay far below this.
inline constexpr qsizetype kMaxLineBytes = qsizetype(64) << 10;
// One reply, all its lines: an EHLO answer, the longest real one, is well under a kilobyte.
inline constexpr qsizetype kMaxReplyBytes = qsizetype(1) << 20;

// How much one reply may hold before the client gives up on the server: a protocol error that
// drops the connection. Far above what real servers answer.
struct Caps
{
    qsizetype replyBytes = kMaxReplyBytes; // line ends included
    qsizetype lineBytes = kMaxLineBytes; // CR included, LF not
};

// Cuts the incoming bytes into whole replies; multi-line replies are put together.
class ReplyReader
{
public:
    explicit ReplyReader(Caps caps = {}) : m_caps(caps) {}

    void feed(const QByteArray &bytes) { m_buffer += bytes; }
    // The next whole reply, or none while more bytes are needed. Throws Error (Protocol) on a
    // line that is not a reply, and on a line or a reply larger than the caps (as soon as the
    // bytes buffered pass them, not only once the reply ends).
    std::optional<Reply> next();
    // Forgets everything buffered (what a server sent before a TLS handshake must not be read).
    void clear();

private:
    QByteArray m_buffer;
    Caps m_caps;
    Reply m_partial; // the lines of the first reply read so far
    qsizetype m_scanned = 0; // where its next line starts
};

} // namespace Smtp
