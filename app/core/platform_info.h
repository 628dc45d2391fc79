#pragma once

#include <QString>

// Facts about this installation that go to the service: version, platform, user agent,
// endpoint. Decided here and nowhere else.
namespace PlatformInfo {

inline constexpr const char *kAppVersion = "1.0.2";

// "windows" on Windows, "linux", "macos", or the kernel type elsewhere.
QString platformName();

// The computer's host name, as sent with sign-ins and pairing.
QString deviceName();

// "TervanQZT/1.0.2 (Windows NT 10.0; Win64; x64)" on Windows; the same shape with the
// system's own name, version and architecture elsewhere; printable ASCII only.
QString userAgent();
// The pure rule behind userAgent(), for any system description.
QString userAgentFor(const QString &systemName, const QString &versionText, const QString &arch);

// The service endpoint: TERVAN_ENDPOINT when set, else the build setting; no trailing "/".
QString serviceEndpoint();

} // namespace PlatformInfo
