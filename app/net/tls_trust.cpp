/*
 * Reads extra certificate authorities from the PEM file named by TERVAN_CA_FILE, at most once per
 * process, and adds them to Qt's default TLS configuration.
 */
#include "net/tls_trust.h"

#include <QSslCertificate>
#include <QSslConfiguration>

namespace TlsTrust {

void addExtraAuthorities()
{
    // The flag is set before any check, so an unset variable or an unreadable file is not tried
    // again on later calls.
    static bool done = false;
    if (done)
        return;
    done = true;
    const QString file = qEnvironmentVariable("TERVAN_CA_FILE");
    if (file.isEmpty())
        return;
    const auto authorities = QSslCertificate::fromPath(file, QSsl::Pem);
    if (authorities.isEmpty()) {
        qWarning("TERVAN_CA_FILE names no readable PEM certificate");
        return;
    }
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.addCaCertificates(authorities);
    QSslConfiguration::setDefaultConfiguration(config);
}

} // namespace TlsTrust
