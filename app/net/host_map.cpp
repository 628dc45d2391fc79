/*
 * Reads TERVAN_HOST_MAP on every lookup and sends connections to the mapped address while TLS
 * keeps checking the logical name. lookup() parses each "from=to" entry with hostPort(), and both
 * connect() overloads call lookup() before opening the socket.
 */
#include "net/host_map.h"

#include <QSslSocket>
#include <QStringList>

namespace HostMap {

namespace {

// "name:port" split at its last colon; none when the port is no number in range.
std::optional<Target> hostPort(const QString &text)
{
    // The last colon is used, so "a:b:993" splits into host "a:b" and port 993. A colon at 0,
    // meaning an empty name, or no colon at all, gives none.
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return std::nullopt;
    bool ok = false;
    const uint port = text.mid(colon + 1).trimmed().toUInt(&ok);
    // Port 0 is rejected along with non-numbers and values above 65535.
    if (!ok || port == 0 || port > 65535)
        return std::nullopt;
    return Target{text.left(colon).trimmed(), quint16(port)};
}

} // namespace

std::optional<Target> lookup(const QString &host, quint16 port)
{
    const QString map = qEnvironmentVariable("TERVAN_HOST_MAP");
    if (map.isEmpty())
        return std::nullopt;
    // Entries without '=', or with an empty left side, are skipped. The first matching entry wins.
    for (const QString &entry : map.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const qsizetype eq = entry.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        const auto from = hostPort(entry.left(eq));
        const auto to = hostPort(entry.mid(eq + 1));
        // The port must match exactly while the host ignores case. Entries where either side fails
        // to parse never match.
        if (from && to && from->port == port && from->host.compare(host, Qt::CaseInsensitive) == 0)
            return to;
    }
    return std::nullopt;
}

void connect(QSslSocket &socket, const QString &host, quint16 port, bool tls)
{
    const auto mapped = lookup(host, port);
    if (!mapped) {
        socket.setPeerVerifyName({}); // the host connected to, as a socket used before may differ
        if (tls)
            socket.connectToHostEncrypted(host, port);
        else
            socket.connectToHost(host, port);
        return;
    }
    if (tls) {
        // The third argument sets the name the certificate is checked against, which is the
        // logical host, not the mapped address.
        socket.connectToHostEncrypted(mapped->host, mapped->port, host);
    } else {
        // Set now so that a later STARTTLS handshake on this socket checks the logical name.
        socket.setPeerVerifyName(host);
        socket.connectToHost(mapped->host, mapped->port);
    }
}

void connect(QAbstractSocket &socket, const QString &host, quint16 port)
{
    const auto mapped = lookup(host, port);
    if (mapped)
        socket.connectToHost(mapped->host, mapped->port);
    else
        socket.connectToHost(host, port);
}

} // namespace HostMap
