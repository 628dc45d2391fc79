/*
 * Checks how the user-agent string is built from a system name, a version and an architecture, and
 * how the service endpoint is read from TERVAN_ENDPOINT.
 */
#include "core/platform_info.h"

#include <gtest/gtest.h>

TEST(PlatformInfo, UserAgentShape)
{
    // Only the first two numeric parts of the version are kept: "10.0.19045" gives "10.0" and
    // "6.1.0-18-amd64" gives "6.1".
    EXPECT_EQ(PlatformInfo::userAgentFor(QStringLiteral("Windows NT"), QStringLiteral("10.0.19045"),
                                         QStringLiteral("Win64; x64")),
              QStringLiteral("TervanQZT/1.0.2 (Windows NT 10.0; Win64; x64)"));
    EXPECT_EQ(PlatformInfo::userAgentFor(QStringLiteral("Linux"), QStringLiteral("6.1.0-18-amd64"),
                                         QStringLiteral("x86_64")),
              QStringLiteral("TervanQZT/1.0.2 (Linux 6.1; x86_64)"));
    // No version number, and characters outside printable ASCII, are left out.
    EXPECT_EQ(PlatformInfo::userAgentFor(QStringLiteral("Sys\u00e9\t"), QStringLiteral("rolling"),
                                         QStringLiteral("arm64")),
              QStringLiteral("TervanQZT/1.0.2 (Sys ; arm64)"));
}

TEST(PlatformInfo, EndpointFromTheEnvironment)
{
    qputenv("TERVAN_ENDPOINT", "https://mail.example.test/");
    // The trailing slash is dropped.
    EXPECT_EQ(PlatformInfo::serviceEndpoint(), QStringLiteral("https://mail.example.test"));
    qunsetenv("TERVAN_ENDPOINT");
    // Without the variable, a built-in endpoint is used, and it starts with https.
    EXPECT_TRUE(PlatformInfo::serviceEndpoint().startsWith(QLatin1String("https://")));
}
