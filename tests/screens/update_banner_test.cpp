// The update check against the service's stand-in, and its banner.
#include "core/app_update.h"
#include "core/l10n.h"
#include "core/platform_info.h"
#include "core/prefs.h"
#include "screens/update_banner.h"
#include "screenshots.h"
#include "service_stub.h"
#include "temp_profile.h"
#include "wait.h"

#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using Reply = ServiceStub::Reply;

namespace {

// Path the stub answers on; every check in these tests fetches this document.
const QString kDocument = QStringLiteral("/app/version.json");

// The published document with this platform's record.
Reply published(int build, const QString &url = QStringLiteral("https://get.example/dl"))
{
    // Builds version 1.N with build N, so published(13) gives "1.13" and the banner text "1.13
    // (13)". The record is keyed by this platform's name; the second key's build 999 is never
    // offered, which shows only this platform's record is read.
    QJsonObject record;
    record.insert(QStringLiteral("version"), QStringLiteral("1.%1").arg(build));
    record.insert(QStringLiteral("build"), build);
    record.insert(QStringLiteral("url"), url);
    QJsonObject doc;
    doc.insert(PlatformInfo::platformName(), record);
    doc.insert(QStringLiteral("other"), QJsonObject{{QStringLiteral("build"), 999}});
    return Reply::json(200, doc);
}

// Before each test the service endpoint is pointed at the stub and prefs are loaded from a
// temporary profile; prefs are closed after each test, so the skip key that Later writes does not
// carry into the next test.
class UpdateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        stub.useAsEndpoint();
        Prefs::instance().load(profile.prefsFile());
    }
    void TearDown() override { Prefs::instance().close(); }

    // Reduces an optional record to its build number, with 0 for no record, so the expectations
    // compare plain ints.
    int builds(const std::optional<QJsonObject> &record) const
    {
        return record ? record->value(QStringLiteral("build")).toInt() : 0;
    }

    ServiceStub stub;
    TempProfile profile;
};

} // namespace

TEST_F(UpdateTest, OffersANewerBuildUntilLaterAndThenOnlyAHigherOne)
{
    AppUpdate update;
    // Installed build 12, so the published build 13 counts as newer.
    update.setInstalled(QStringLiteral("1.12"), 12);
    // Above the message list, as the mailbox screen hosts it.
    QWidget host;
    // The host is its parent and deletes it; the reference only shortens the calls below.
    auto *hosted = new UpdateBanner(&host, &update);
    UpdateBanner &banner = *hosted;
    QList<QUrl> opened;
    // Replaces the opener so a click records the URL where the test can check it.
    banner.openUrl = [&](const QUrl &url) { opened << url; };
    host.resize(640, 80);
    banner.resize(640, 80);
    host.show();
    // Hidden until a check has found something to offer.
    EXPECT_FALSE(banner.isVisible());

    stub.on("GET", kDocument, published(13));
    wait(update.check());
    EXPECT_EQ(builds(update.offer()), 13);
    EXPECT_EQ(builds(update.available()), 13);
    EXPECT_TRUE(banner.isVisible());
    const auto labels = banner.findChildren<QLabel *>();
    const QString expected = L::system().t(QStringLiteral("update_available"),
                                           {{QStringLiteral("v"), QStringLiteral("1.13 (13)")}});
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(),
                            [&](QLabel *l) { return l->text() == expected; }));
    screenshot(banner, QStringLiteral("update-banner"));
    QTest::mouseClick(banner.downloadButton(), Qt::LeftButton);
    EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("https://get.example/dl"))});

    // "Later" hides the banner only: settings still list the build.
    QTest::mouseClick(banner.laterButton(), Qt::LeftButton);
    EXPECT_FALSE(banner.isVisible());
    EXPECT_FALSE(update.offer().has_value());
    EXPECT_EQ(builds(update.available()), 13);
    // Later stores the dismissed build, 13, under the skip key. A recheck of the same document
    // then offers nothing, while the higher build 14 is offered again.
    EXPECT_EQ(Prefs::instance().value(QString::fromLatin1(AppUpdate::kSkipKey)).toInt(), 13);
    wait(update.check());
    EXPECT_FALSE(update.offer().has_value());

    stub.on("GET", kDocument, published(14));
    wait(update.check());
    EXPECT_EQ(builds(update.offer()), 14);
    EXPECT_TRUE(banner.isVisible());

    // A failed load changes nothing.
    for (const Reply &failure : {Reply::json(404, {}), Reply::raw(200, "not json"),
                                 Reply::json(200, QJsonObject{{QStringLiteral("x"), 1}})}) {
        // A 404, an unparsable body and a document with no record for this platform each leave the
        // earlier offer of 14 in place.
        stub.on("GET", kDocument, failure);
        wait(update.check());
        EXPECT_EQ(builds(update.offer()), 14);
    }
    // Six fetches: 13, the recheck after Later, 14, and the three failures.
    EXPECT_EQ(stub.requestsTo(kDocument).size(), 6);
    // Fetched without credentials.
    EXPECT_FALSE(stub.requestsTo(kDocument).constLast().headers.contains("authorization"));
}

TEST_F(UpdateTest, ADevelopmentBuildNeverOffers)
{
    AppUpdate update;
    // Build 0 marks a development build. The label falls back to the app version, and even build
    // 500 is neither offered nor listed, although the document is still fetched once.
    EXPECT_EQ(AppUpdate::builtNumber(), 0);
    EXPECT_EQ(update.build(), 0);
    EXPECT_EQ(update.label(), QString::fromLatin1(PlatformInfo::kAppVersion));
    stub.on("GET", kDocument, published(500));
    wait(update.check());
    EXPECT_FALSE(update.offer().has_value());
    EXPECT_FALSE(update.available().has_value());
    EXPECT_EQ(stub.requestsTo(kDocument).size(), 1);

    // init arms one periodic check of six hours, however often it runs.
    update.init();
    update.init();
    EXPECT_TRUE(update.timerActive());
    EXPECT_EQ(AppUpdate::kPeriodSeconds, 21600);
}

TEST_F(UpdateTest, DownloadOpensOnlyASecureWebPage)
{
    struct Case
    {
        const char *url;
        bool opens;
    };
    // Only an https URL with a host gives a download URL. Plain http, file, javascript, a scheme
    // with no host and an empty string all give none.
    const Case cases[] = {{"https://get.example/x", true},
                          {"http://get.example/x", false},
                          {"file:///usr/bin/xterm", false},
                          {"javascript:alert(1)", false},
                          {"https://", false},
                          {"", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        QJsonObject record;
        record.insert(QStringLiteral("url"), QString::fromLatin1(c.url));
        EXPECT_EQ(AppUpdate::downloadUrl(record).has_value(), c.opens);
    }

    AppUpdate update;
    // Build 3 with no label, so build 4 is newer and the banner shows even though its URL is
    // refused.
    update.setInstalled({}, 3);
    UpdateBanner banner(nullptr, &update);
    int opened = 0;
    banner.openUrl = [&](const QUrl &) { ++opened; };
    banner.show();
    stub.on("GET", kDocument, published(4, QStringLiteral("file:///etc/passwd")));
    wait(update.check());
    ASSERT_TRUE(banner.isVisible());
    // The offer is still shown, but the button is disabled and even a direct click opens nothing.
    EXPECT_FALSE(banner.downloadButton()->isEnabled());
    banner.downloadButton()->click();
    EXPECT_EQ(opened, 0);
}
