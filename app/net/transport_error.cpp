/*
 * Builds transport errors that keep both a kind and the message text, and maps each kind to the
 * short name reported on the command line.
 */
#include "net/transport_error.h"

namespace Net {

TransportError::TransportError(Kind kind_, const QString &message_)
    : std::runtime_error(message_.toStdString()), kind(kind_), message(message_)
{}

const char *kindName(TransportError::Kind kind)
{
    switch (kind) {
    case TransportError::Kind::Network:
        return "network";
    case TransportError::Kind::Timeout:
        return "timeout";
    case TransportError::Kind::Tls:
        return "cert";
    case TransportError::Kind::NoStartTls:
        return "no_starttls";
    case TransportError::Kind::Protocol:
        return "protocol";
    case TransportError::Kind::Refused:
        return "refused";
    }
    // Reached only for a value outside the named kinds, which the switch has no default to catch.
    return "error";
}

} // namespace Net
