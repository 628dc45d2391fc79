/*
 * Collects what the app reports about itself: platform name, host name, a user agent string and
 * the service endpoint, with the operating-system choice made at compile time.
 */
#include "core/platform_info.h"

#include <QRegularExpression>
#include <QSysInfo>

namespace PlatformInfo {

QString platformName()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("windows");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("macos");
#else
    return QSysInfo::kernelType();
#endif
}

QString deviceName()
{
    return QSysInfo::machineHostName();
}

QString userAgentFor(const QString &systemName, const QString &versionText, const QString &arch)
{
    static const QRegularExpression versionRe(QStringLiteral("\\d+\\.\\d+"));
    // Only the first "digits.digits" run is kept: "6.8.0-45-generic" gives "6.8"; with no match
    // the version is empty.
    const QString version = versionRe.match(versionText).captured(0);
    QString agent = QStringLiteral("TervanQZT/") + QLatin1String(kAppVersion) + QStringLiteral(" (")
        + systemName + QLatin1Char(' ') + version + QStringLiteral("; ") + arch + QLatin1Char(')');
    // Strips control characters and anything outside printable ASCII, such as from a non-ASCII
    // system name.
    agent.removeIf([](QChar c) { return c.unicode() < 0x20 || c.unicode() > 0x7e; });
    return agent;
}

QString userAgent()
{
#if defined(Q_OS_WIN)
    return userAgentFor(QStringLiteral("Windows NT"), QSysInfo::kernelVersion(),
                        QStringLiteral("Win64; x64"));
#else
    QString system = QSysInfo::kernelType();
    if (!system.isEmpty())
        system[0] = system[0].toUpper();
    return userAgentFor(system, QSysInfo::kernelVersion(), QSysInfo::currentCpuArchitecture());
#endif
}

QString serviceEndpoint()
{
    QString endpoint = qEnvironmentVariable("TERVAN_ENDPOINT");
    if (endpoint.trimmed().isEmpty())
        endpoint = QStringLiteral(TERVAN_SERVICE_ENDPOINT);
    endpoint = endpoint.trimmed();
    // Every trailing slash goes, so an endpoint ending in "//" loses both.
    while (endpoint.endsWith(QLatin1Char('/')))
        endpoint.chop(1);
    return endpoint;
}

} // namespace PlatformInfo
