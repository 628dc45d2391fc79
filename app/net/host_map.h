#pragma once

#include <QString>

#include <optional>

class QAbstractSocket;
class QSslSocket;

// TERVAN_HOST_MAP ("name:port=address:port,…") sends connections to a logical host and port to
// another address, while TLS still checks the certificate against the logical name. It grants
// nothing by itself: the certificate must name the logical host and come from a trusted
// authority (TERVAN_CA_FILE). Tests use it to reach ".test" names on loopback. Every socket the
// mail layers open goes through here, and so does every HTTP request.
namespace HostMap {

struct Target
{
    QString host;
    quint16 port = 0;
};

// Where a logical host and port are mapped to; none when the map does not name them. Names are
// compared without case. The variable is read on each call.
std::optional<Target> lookup(const QString &host, quint16 port);

// Connects a socket to a logical host and port: to the mapped address when there is one. With
// `tls`, TLS starts at once; otherwise a later STARTTLS checks the logical name as well.
void connect(QSslSocket &socket, const QString &host, quint16 port, bool tls);
// A plain TCP connection to a logical host and port (reachability checks).
void connect(QAbstractSocket &socket, const QString &host, quint16 port);

} // namespace HostMap
