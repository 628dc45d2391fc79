#pragma once

#include <QDeadlineTimer>
#include <QString>

#include <chrono>

namespace Net {

// Implicit TLS from the first byte, or a plain start upgraded with STARTTLS (strictly: no
// offer, no credentials).
enum class Security { Tls, StartTls };

// Where a mail connection goes and how long each of its waits may take: the same for IMAP and
// SMTP. Each protocol's options add their own caps and defaults.
struct ConnectOptions
{
    QString host;
    quint16 port = 0;
    Security security = Security::Tls;
    // Connecting, the TLS handshake included (and the STARTTLS handshake).
    std::chrono::milliseconds connectTimeout{20000};
    // The longest silence while an answer is awaited, and the whole greeting.
    std::chrono::milliseconds responseTimeout{60000};
    // The longest wait for what was written to leave.
    std::chrono::milliseconds writeTimeout{30000};
    // One command and its whole answer, however the server spaces it out.
    std::chrono::milliseconds commandTimeout{300000};
    // An outer limit for everything done on the connection (the caller's whole operation).
    QDeadlineTimer deadline{QDeadlineTimer::Forever};
};

} // namespace Net
