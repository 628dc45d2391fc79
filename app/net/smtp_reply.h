#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <stdexcept>

namespace Smtp {

// One reply (RFC 5321 section 4.2): the code and its lines (without "250-" and CR LF).
struct Reply
{
    int code = 0;
    QList<QByteArray> lines;
    QString text() const;
};

class Error : public std::runtime_error
{
public:
    enum class Kind { Network, Timeout, Tls, NoStartTls, Protocol, Refused };
    Error(Kind kind, const QString &message, int code = 0);
    Kind kind;
    QString message;
    int code; // the server's reply code for Refused
};

// Cuts the incoming bytes into whole replies; multi-line replies are put together.
class ReplyReader
{
public:
    void feed(const QByteArray &bytes) { m_buffer += bytes; }
    // Throws Error (Protocol) on a line that is not a reply.
    std::optional<Reply> next();
    void clear() { m_buffer.clear(); }

private:
    QByteArray m_buffer;
};

} // namespace Smtp
