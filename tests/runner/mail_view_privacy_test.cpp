/*
 * Checks that a message in the mail view cannot reach out. A hostile fixture points every remote
 * address at a counting HTTP server. With images blocked no connection arrives, with images
 * allowed only /img/ paths are requested, the message's scripts never run, and an allowance for
 * one document does not carry over to the next. The last test runs MailRequestFilter::allows over
 * a table of address, resource type and image setting, and compares each answer.
 */
#include "counting_http_server.h"
#include "mail_view_profile.h"
#include "wait.h"
#include "web_view_fixture.h"

#include <QFile>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace {

// A message that tries every way of reaching out: every remote address is on the counting
// server; the image addresses, and only they, start with "/img/".
QString hostileMessage(const QString &base)
{
    // EXPECT rather than ASSERT, because gtest's ASSERT cannot be used in a function that returns
    // a value; a missing fixture gives an empty message.
    QFile file(QStringLiteral(TERVAN_FIXTURES_DIR "/mail/hostile.html"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    // Each "B/" becomes the server's base plus "/", so B/img/plain.png turns into
    // base/img/plain.png on the counting server.
    return QString::fromUtf8(file.readAll())
        .replace(QStringLiteral("B/"), base + QStringLiteral("/"));
}

} // namespace

class MailViewPrivacyTest : public WebViewTest
{
protected:
    // Long enough for late requests (a refresh, a lazy image) to have shown up, shorter once
    // anything unexpected arrives.
    void settle(const std::function<bool()> &unexpected) { waitUntil(unexpected, 1500); }
    // Each test has its own server, so connection and path counts start from zero.
    CountingHttpServer server;
};

TEST_F(MailViewPrivacyTest, WithImagesBlockedAHostileMessageReachesNothing)
{
    ASSERT_TRUE(load(hostileMessage(server.base()), false));
    // Stops early at the first connection; otherwise it waits the full window so late requests can
    // arrive.
    settle([&] { return server.connections() > 0; });
    EXPECT_EQ(server.connections(), 0) << qPrintable(server.paths().join(QLatin1Char(' ')));
    EXPECT_TRUE(server.paths().isEmpty());
    // The message is shown, and it stayed: the refresh and the form went nowhere.
    EXPECT_TRUE(inspect(QStringLiteral("document.getElementById('marker') !== null")).toBool());
    // Still on the mail scheme, so neither the refresh nor the form navigated.
    EXPECT_EQ(view()->url().scheme(), QLatin1String(MailViewProfile::kScheme));
}

TEST_F(MailViewPrivacyTest, WithImagesAllowedOnlyImagesLoad)
{
    ASSERT_TRUE(load(hostileMessage(server.base()), true));
    const QStringList expected{
        QStringLiteral("/img/plain.png"), QStringLiteral("/img/style-attribute.png"),
        QStringLiteral("/img/style-element.png"), QStringLiteral("/img/base/relative.png")};
    // Waits for all four images, including those named in a style attribute, in a style element
    // and relative to a base element.
    ASSERT_TRUE(waitUntil(
        [&] {
            return std::all_of(expected.begin(), expected.end(),
                               [&](const QString &p) { return server.paths().contains(p); });
        },
        20000))
        << qPrintable(server.paths().join(QLatin1Char(' ')));
    // A predicate that is never true makes settle wait the full 1500 ms before the paths are
    // checked.
    settle([] { return false; });
    for (const QString &path : server.paths())
        EXPECT_TRUE(path.startsWith(QLatin1String("/img/")))
            << qPrintable(server.paths().join(QLatin1Char(' ')));
    EXPECT_TRUE(inspect(QStringLiteral("document.getElementById('marker') !== null")).toBool());
    EXPECT_EQ(view()->url().scheme(), QLatin1String(MailViewProfile::kScheme));
}

TEST_F(MailViewPrivacyTest, ScriptsInTheMessageNeverRun)
{
    ASSERT_TRUE(load(hostileMessage(server.base()), true));
    // Read from the application's own world: the page's world never ran a line.
    EXPECT_TRUE(inspect(QStringLiteral("document.getElementById('marker').textContent")).toString()
                == QStringLiteral("Hostile message"));
    // The attribute a page script would set is absent, and the title is still the fixture's own.
    EXPECT_TRUE(
        inspect(QStringLiteral("document.documentElement.getAttribute('data-ran')")).isNull());
    EXPECT_EQ(inspect(QStringLiteral("document.title")).toString(), QStringLiteral("corpus"));
}

TEST_F(MailViewPrivacyTest, ImagesAllowedForOneDocumentAreNotForTheNext)
{
    ASSERT_TRUE(load(hostileMessage(server.base()), true));
    ASSERT_TRUE(waitUntil([&] { return !server.paths().isEmpty(); }, 20000));
    // The count is taken at the first request and again after settling, so the second load is
    // compared against the full total of the first.
    const int seen = server.paths().size();
    settle([] { return false; });
    const int settled = server.paths().size();
    EXPECT_GE(settled, seen);
    // Image paths renamed to /img2/ and loaded with images off, so any request from this document
    // would add to the count.
    ASSERT_TRUE(load(
        hostileMessage(server.base()).replace(QStringLiteral("/img/"), QStringLiteral("/img2/")),
        false));
    settle([&] { return server.paths().size() > settled; });
    EXPECT_EQ(server.paths().size(), settled);
}

TEST(MailRequestFilter, OnlyTheDocumentDataAndAllowedImagesPass)
{
    using Info = QWebEngineUrlRequestInfo;
    // View 1's document address, against which each case is judged.
    const QUrl doc(QStringLiteral("tervan-mail:1/1"));
    struct Case
    {
        const char *url;
        Info::ResourceType type;
        bool images;
        bool passes;
    };
    // Only view 1's own document passes as a main frame. data: and cid: images pass even with
    // images off, and remote http or https images pass only when images are allowed. Every other
    // scheme and resource type is refused.
    const Case cases[] = {
        {"tervan-mail:1/1", Info::ResourceTypeMainFrame, false, true},
        {"tervan-mail:2/1", Info::ResourceTypeMainFrame, false, false}, // another view's document
        {"tervan-mail:1/1", Info::ResourceTypeSubFrame, false, false},
        {"tervan-mail:1/1", Info::ResourceTypeImage, true, false},
        {"data:image/png;base64,iVBORw0KGgo=", Info::ResourceTypeImage, false, true},
        {"cid:part1@example", Info::ResourceTypeImage, false, true},
        {"https://example.com/a.png", Info::ResourceTypeImage, false, false},
        {"https://example.com/a.png", Info::ResourceTypeImage, true, true},
        {"http://example.com/a.png", Info::ResourceTypeImage, true, true},
        {"https://example.com/a.css", Info::ResourceTypeStylesheet, true, false},
        {"https://example.com/f.woff", Info::ResourceTypeFontResource, true, false},
        {"https://example.com/", Info::ResourceTypeMainFrame, true, false},
        {"https://example.com/", Info::ResourceTypeSubFrame, true, false},
        {"https://example.com/p", Info::ResourceTypePing, true, false},
        {"https://example.com/p", Info::ResourceTypePrefetch, true, false},
        {"file:///etc/passwd", Info::ResourceTypeImage, true, false},
        {"file:///tmp/tervan_mail_1.html", Info::ResourceTypeMainFrame, true, false},
        {"ftp://example.com/a.png", Info::ResourceTypeImage, true, false},
        {"ws://example.com/", Info::ResourceTypeWebSocket, true, false},
        {"wss://example.com/", Info::ResourceTypeImage, true, false},
        {"blob:null/1234", Info::ResourceTypeImage, true, false},
        {"chrome://settings", Info::ResourceTypeMainFrame, true, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(
            MailRequestFilter::allows(QUrl(QString::fromLatin1(c.url)), c.type, doc, c.images),
            c.passes)
            << c.url << " images=" << c.images;
}
