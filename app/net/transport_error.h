#pragma once

#include <QString>

#include <stdexcept>

namespace Net {

// Why a connection to a mail server, or one of its commands, failed: the same kinds for IMAP
// and SMTP, so that callers map them the same way.
class TransportError : public std::runtime_error
{
public:
    enum class Kind {
        Network, // connecting, reading or writing failed, or the server closed the connection
        Timeout, // no answer in time
        Tls, // the TLS handshake failed (certificate, host name, protocol)
        NoStartTls, // STARTTLS was asked for and the server did not offer it (or greeted PREAUTH)
        Protocol, // the server's answer broke the grammar
        Refused, // the server answered with a refusal (IMAP NO or BAD, an SMTP error reply)
    };
    TransportError(Kind kind, const QString &message);
    Kind kind;
    QString message;
};

// The kind's name as the command line reports it ("network", "timeout", "cert", …).
const char *kindName(TransportError::Kind kind);

} // namespace Net
