// Where the client's requests may go and how much of a reply it takes: redirects stay within
// the service's origin, and every reply body has a cap.
#include "core/api.h"
#include "core/api_error.h"
#include "core/api_links.h"

#include "counting_http_server.h"
#include "service_stub.h"
#include "wait.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Reply = ServiceStub::Reply;

namespace {

class ApiLimitsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        stub.useAsEndpoint();
        ApiLinks::instance() = ApiLinks{};
    }
    void TearDown() override
    {
        ApiLinks::instance() = ApiLinks{};
        Http::caps() = saved;
    }

    // The ApiError that a call raises; fails the test when it raises none.
    template<typename T> ApiError refusal(QCoro::Task<T> &&task)
    {
        try {
            wait(std::move(task));
        } catch (const ApiError &e) {
            return e;
        } catch (const std::exception &e) {
            ADD_FAILURE() << "not an ApiError: " << e.what();
            return ApiError(QString());
        }
        ADD_FAILURE() << "no ApiError was raised";
        return ApiError(QString());
    }

    const Http::Caps saved = Http::caps();
    ServiceStub stub;
    std::shared_ptr<Api> api
        = std::make_shared<Api>(QStringLiteral("ann@x.test"), QStringLiteral("tok-1"));
};

} // namespace

TEST_F(ApiLimitsTest, RedirectsStayWithinTheServiceOrigin)
{
    ServiceStub elsewhere; // the same address, another port
    CountingHttpServer plain; // plain http
    elsewhere.on("GET", "/api/v1/target", Reply::ok({{QStringLiteral("from"), 2}}));

    // Within the origin a redirect is followed, the token with it.
    stub.on("GET", "/api/v1/target", Reply::ok({{QStringLiteral("from"), 1}}));
    stub.on("GET", "/api/v1/moved", Reply::redirect(307, QStringLiteral("/api/v1/target")));
    EXPECT_EQ(wait(api->get(QStringLiteral("/moved"))).value(QStringLiteral("from")).toInt(), 1);
    EXPECT_EQ(
        stub.requestsTo(QStringLiteral("/api/v1/target")).value(0).headers.value("authorization"),
        QByteArray("Bearer tok-1"));

    struct Case
    {
        const char *name;
        QString target;
    };
    const Case cases[] = {
        {"another port", elsewhere.endpoint() + QStringLiteral("/api/v1/target")},
        {"another host name", QStringLiteral("https://localhost:%1/api/v1/leak").arg(stub.port())},
        {"plain http", plain.base() + QStringLiteral("/api/v1/target")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        stub.on("GET", "/api/v1/sync", Reply::redirect(307, c.target));
        stub.on("GET", "/api/v1/messages/inbox/1/raw", Reply::redirect(302, c.target));
        stub.on("POST", "/api/v1/auth/login", Reply::redirect(308, c.target));
        const QString avatar = QStringLiteral("/av/") + QLatin1String(c.name);
        stub.on("GET", avatar, Reply::redirect(301, c.target));

        // Not the service's answer: the call fails as a transport failure.
        EXPECT_THROW(wait(api->get(QStringLiteral("/sync"))), NetworkError);
        EXPECT_THROW(wait(api->bytes(QStringLiteral("/messages/inbox/1/raw"))), NetworkError);
        EXPECT_THROW(wait(Api::login(QStringLiteral("ann@x.test"), QStringLiteral("secret-pw"),
                                     QStringLiteral("en"))),
                     NetworkError);
        EXPECT_EQ(wait(api->avatar(avatar)), std::nullopt);
        // A request built by hand that carries the token is held to the same rule.
        QNetworkRequest byHand(Api::routeUrl(QStringLiteral("/sync")));
        byHand.setRawHeader("Authorization", "Bearer tok-1");
        EXPECT_THROW(wait(Http::send(byHand, "GET", {}, 20s)), NetworkError);
    }
    // Nothing reached the other servers: no token, no password, not even a connection.
    EXPECT_TRUE(elsewhere.requests().isEmpty());
    EXPECT_EQ(plain.connections(), 0);
    EXPECT_TRUE(stub.requestsTo(QStringLiteral("/api/v1/leak")).isEmpty());
    EXPECT_EQ(stub.requestsTo(QStringLiteral("/api/v1/sync")).size(), 6);
}

TEST_F(ApiLimitsTest, JsonRepliesPastTheCapEndInAClearError)
{
    constexpr qint64 cap = qint64(1) << 20;
    Http::caps().reply = cap;
    const QByteArray big = '[' + QByteArray(3 * cap, ' ') + ']';
    Reply declared = Reply::raw(200, big, "application/json");
    Reply undeclared = declared;
    undeclared.noContentLength = true;
    Reply endless = Reply::raw(200, {}, "application/json");
    endless.endless = true;
    struct Case
    {
        const char *name;
        Reply reply;
        bool bodyRead; // false: the declared length ends the transfer before any body
    };
    const Case cases[] = {
        {"declared length past the cap", declared, false},
        {"no length, body past the cap", undeclared, true},
        {"endless chunked body", endless, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        stub.on("GET", "/api/v1/sync", c.reply);
        const ApiError e = refusal(api->get(QStringLiteral("/sync")));
        EXPECT_EQ(e.error, QStringLiteral("too_large"));
        EXPECT_EQ(e.status, 200);
        EXPECT_EQ(e.body.value(QStringLiteral("limit")).toInteger(), cap);
        // What the client took stays within the cap and one buffer.
        const qint64 received = e.body.value(QStringLiteral("received")).toInteger(-1);
        if (c.bodyRead) {
            EXPECT_GT(received, cap);
            EXPECT_LE(received, cap + Http::kReadBuffer);
        } else {
            EXPECT_EQ(received, 0);
        }
        EXPECT_FALSE(isOffline(std::make_exception_ptr(e)));
    }
    // The endless reply was cut off: the stand-in saw its peer go.
    EXPECT_TRUE(waitUntil([&] { return stub.streaming() == 0; }));
    EXPECT_GT(stub.streamed(), cap);

    // A reply within the cap is taken whole, also the multipart kind.
    stub.on("GET", "/api/v1/sync",
            Reply::ok({{QStringLiteral("pad"), QString(cap / 2, QLatin1Char('x'))}}));
    EXPECT_EQ(
        wait(api->get(QStringLiteral("/sync"))).value(QStringLiteral("pad")).toString().size(),
        cap / 2);
    stub.on("POST", "/api/v1/send", endless);
    EXPECT_EQ(refusal(api->send(SendRequest{})).error, QStringLiteral("too_large"));
}

TEST_F(ApiLimitsTest, ByteRoutesHaveTheirOwnCapAndDownloadsStreamToTheFile)
{
    constexpr qint64 cap = qint64(1) << 20;
    Http::caps().reply = cap;
    Http::caps().file = 2 * cap;
    QTemporaryDir dir;
    const QByteArray fits(cap + cap / 2, 'a'); // past the JSON cap, within the byte cap
    Reply tooBig = Reply::raw(200, QByteArray(3 * cap, 'b'));
    tooBig.noContentLength = true;
    Reply endless = Reply::raw(200, {});
    endless.endless = true;
    const QString raw = QStringLiteral("/messages/inbox/1/raw");
    const QString attachment = QStringLiteral("/api/v1/messages/inbox/1/attachments/2");

    stub.on("GET", QStringLiteral("/api/v1") + raw, Reply::raw(200, fits));
    EXPECT_EQ(wait(api->bytes(raw)), fits);
    stub.on("GET", attachment, Reply::raw(200, fits));
    EXPECT_EQ(wait(api->attachmentBytes(QStringLiteral("inbox"), QStringLiteral("1"), 2)), fits);
    const QString saved = wait(api->download(QStringLiteral("inbox"), QStringLiteral("1"), 2,
                                             QStringLiteral("a.bin"), dir.path()));
    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), fits);
    file.remove();

    struct Case
    {
        const char *name;
        Reply reply;
    };
    const Case cases[] = {{"body past the cap", tooBig}, {"endless chunked body", endless}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        stub.on("GET", QStringLiteral("/api/v1") + raw, c.reply);
        stub.on("GET", attachment, c.reply);
        const ApiError errors[] = {
            refusal(api->bytes(raw)),
            refusal(api->attachmentBytes(QStringLiteral("inbox"), QStringLiteral("1"), 2)),
            refusal(api->download(QStringLiteral("inbox"), QStringLiteral("1"), 2,
                                  QStringLiteral("a.bin"), dir.path())),
        };
        for (const ApiError &e : errors) {
            EXPECT_EQ(e.error, QStringLiteral("too_large"));
            EXPECT_EQ(e.body.value(QStringLiteral("limit")).toInteger(), 2 * cap);
            const qint64 received = e.body.value(QStringLiteral("received")).toInteger(-1);
            EXPECT_GT(received, 2 * cap);
            EXPECT_LE(received, 2 * cap + Http::kReadBuffer);
        }
        // A download cut off leaves no file behind.
        EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
    }
    EXPECT_TRUE(waitUntil([&] { return stub.streaming() == 0; }));
}
