/*
 * Exercises the Api client against a ServiceStub that the fixture makes the endpoint. Each fixture
 * test registers canned replies by method and path, drives Api calls to completion with wait, and
 * then checks both the result and the requests the stub recorded. The ApiLinks hooks
 * (unauthorized, applyLocal, enqueue, dropStates) are swapped for lambdas so a test can see what
 * the client reports outward. The fixture resets ApiLinks before and after every test, so no hook
 * outlives the test that set it. The cases cover headers, the reply envelope and its error
 * mapping, 401 reporting, transport failures, multipart sends, downloads, byte routes, offline
 * queueing, avatar and profile caching, login and local accounts.
 */
#include "core/api.h"
#include "core/api_error.h"
#include "core/api_links.h"
#include "core/platform_info.h"

#include "service_stub.h"
#include "wait.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Reply = ServiceStub::Reply;

namespace {

// Holds one stub per test, plus helpers to build clients and to capture the ApiError a call
// raises.
class ApiTest : public ::testing::Test
{
protected:
    // Runs before each test: it points clients at this test's stub and clears all hooks that an
    // earlier test may have set.
    void SetUp() override
    {
        // Without this, clients would go to whatever endpoint the environment last named, which a
        // transport test may have left pointing at a closed port.
        stub.useAsEndpoint();
        ApiLinks::instance() = ApiLinks{};
    }
    // Hooks installed by the tests capture the test's locals by reference, so they are cleared
    // here before those locals go out of scope.
    void TearDown() override { ApiLinks::instance() = ApiLinks{}; }

    // A null token builds a client with std::nullopt as its token, which the tests use to check
    // that nothing is authorized and that avatar loads are skipped.
    std::shared_ptr<Api> client(const char *token = "tok-1")
    {
        return std::make_shared<Api>(QStringLiteral("ann@x.test"),
                                     token ? std::optional<QString>(QString::fromLatin1(token))
                                           : std::nullopt);
    }

    // The ApiError that a call raises; fails the test when it raises none.
    template<typename T> ApiError refusal(QCoro::Task<T> &&task)
    {
        // Only ApiError is caught here, so any other exception escapes and fails the test on its
        // own.
        try {
            wait(std::move(task));
        } catch (const ApiError &e) {
            return e;
        }
        // The empty ApiError returned after the failure lets the caller's checks run and fail,
        // rather than read an unset value.
        ADD_FAILURE() << "no ApiError was raised";
        return ApiError(QString());
    }

    // Built fresh for each test, so routes and recorded requests never carry over from one test to
    // the next.
    ServiceStub stub;
};

} // namespace

// Each request kind is checked for the user agent, a JSON Accept header, and an Authorization
// header that is present only when the client has a token.
TEST_F(ApiTest, EveryKindOfRequestCarriesTheHeaders)
{
    // A three-byte file gives uploadAvatar something real to read and post.
    QTemporaryDir dir;
    QFile avatarFile(dir.filePath(QStringLiteral("me.png")));
    ASSERT_TRUE(avatarFile.open(QIODevice::WriteOnly));
    avatarFile.write("png");
    avatarFile.close();

    // Routes are registered once for both rounds; only the recorded requests are cleared between
    // rounds.
    stub.on("GET", "/api/v1/me", Reply::ok());
    stub.on("POST", "/api/v1/folders/create", Reply::ok());
    stub.on("PUT", "/api/v1/prefs", Reply::ok());
    stub.on("DELETE", "/api/v1/profile/avatar", Reply::ok());
    stub.on("GET", "/api/v1/messages/inbox/1/raw", Reply::raw(200, "raw"));
    stub.on("POST", "/api/v1/send", Reply::ok());
    stub.on("POST", "/api/v1/profile/avatar", Reply::ok());
    stub.on("GET", "/avatars/a.png", Reply::raw(200, "img", "image/png"));

    // The static_cast makes both elements const char *, so the initializer list can deduce one
    // element type for the token and the null case.
    for (const char *token : {"tok-1", static_cast<const char *>(nullptr)}) {
        SCOPED_TRACE(token ? "with token" : "without token");
        // Clearing per round keeps the count and the indexes below about this round's calls only.
        stub.clearRequests();
        auto api = client(token);
        wait(api->get(QStringLiteral("/me")));
        wait(api->postDirect(QStringLiteral("/folders/create"),
                             {{QStringLiteral("name"), QStringLiteral("A")}}));
        wait(api->put({{QStringLiteral("prefs"), QJsonObject()}}));
        wait(api->del());
        wait(api->bytes(QStringLiteral("/messages/inbox/1/raw")));
        wait(api->send(SendRequest{}));
        wait(api->uploadAvatar(avatarFile.fileName()));
        wait(api->avatar(QStringLiteral("/avatars/a.png")));

        const auto requests = stub.requests();
        // The indexes follow call order: get, postDirect, put, del, bytes, send, uploadAvatar,
        // avatar. The avatar load is last, so dropping it without a token leaves indexes 1, 2 and
        // 5 unchanged.
        ASSERT_EQ(requests.size(), token ? 8 : 7); // no avatar load without a token
        for (const auto &r : requests) {
            SCOPED_TRACE(r.method.toStdString() + " " + r.path.toStdString());
            // The JSON Accept header is expected even on the raw-bytes and image requests, because
            // the loop checks every recorded request.
            EXPECT_EQ(r.headers.value("user-agent"), PlatformInfo::userAgent().toLatin1());
            EXPECT_EQ(r.headers.value("accept"), QByteArray("application/json"));
            EXPECT_EQ(r.headers.value("authorization"),
                      token ? QByteArray("Bearer tok-1") : QByteArray());
        }
        // Index 1 is postDirect, so its JSON body must arrive with the name field intact.
        EXPECT_EQ(requests[1].headers.value("content-type"), QByteArray("application/json"));
        EXPECT_EQ(requests[1].json().value(QStringLiteral("name")).toString(), QStringLiteral("A"));
        EXPECT_EQ(requests[2].headers.value("content-type"), QByteArray("application/json"));
        // Index 5 is send; only a prefix is compared because a boundary parameter follows the
        // media type.
        EXPECT_TRUE(requests[5].headers.value("content-type").startsWith("multipart/form-data"));
    }
    // The agent begins with the app name and the same version that login sends as app_version,
    // followed by a parenthesised part.
    EXPECT_TRUE(PlatformInfo::userAgent().startsWith(QLatin1String("TervanQZT/1.0.2 (")));
}

// A table maps each reply to the message, error code and transient flag the client must raise, or
// to success when message is null.
TEST_F(ApiTest, ReplyEnvelope)
{
    struct Case
    {
        const char *name;
        Reply reply;
        const char *message; // nullptr: the call succeeds
        const char *error;
        bool transient = false; // worth another try later: the outbox keeps such actions
    };
    // Valid JSON cut to 12 bytes, so the body cannot parse even though the status is 200.
    Reply truncated = Reply::raw(200, R"({"ok": true, "items": [1, 2, 3]})", "application/json");
    truncated.truncateTo = 12;
    // ok is the string "true", not a boolean, and the envelope rejects it like any other non-true
    // value.
    Reply okString = Reply::raw(200, R"({"ok": "true"})", "application/json");
    const Case cases[] = {
        {"success", Reply::ok({{QStringLiteral("x"), 1}}), nullptr, nullptr},
        {"200 with ok false",
         Reply::json(200,
                     {{QStringLiteral("ok"), false},
                      {QStringLiteral("message"), QStringLiteral("Nope")},
                      {QStringLiteral("error"), QStringLiteral("bad_email")}}),
         "Nope", "bad_email"},
        {"500 with ok true", Reply::json(500, {{QStringLiteral("ok"), true}}), "Ошибка", "error",
         true},
        {"503 with the service's error",
         Reply::json(503,
                     {{QStringLiteral("ok"), false},
                      {QStringLiteral("message"), QStringLiteral("Busy")},
                      {QStringLiteral("error"), QStringLiteral("overloaded")}}),
         "Busy", "overloaded", true},
        {"a refusal with the service's error",
         Reply::json(404,
                     {{QStringLiteral("ok"), false},
                      {QStringLiteral("message"), QStringLiteral("Gone")},
                      {QStringLiteral("error"), QStringLiteral("not_found")}}),
         "Gone", "not_found", false},
        {"ok that is not true", okString, "Ошибка", "error"},
        {"a captive portal's page", Reply::raw(200, "<html>oops</html>", "text/html"),
         "Непонятный ответ сервера (HTTP 200)", "error", true},
        {"a proxy's error page", Reply::raw(404, "<html>no</html>", "text/html"),
         "Непонятный ответ сервера (HTTP 404)", "error", true},
        {"a JSON array", Reply::raw(200, "[1, 2]", "application/json"),
         "Непонятный ответ сервера (HTTP 200)", "error", true},
        {"a truncated body", truncated, "Ответ сервера оборвался (200)", "error", true},
        {"a status without a body", Reply::raw(502, ""), "Сервер недоступен (502)", "error", true},
        {"an HTML 503", Reply::raw(503, "<html>down</html>", "text/html"),
         "Сервер недоступен (503)", "error", true},
    };
    // One client serves every case; only the route's reply changes between cases.
    auto api = client();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        stub.on("GET", "/api/v1/sync", c.reply);
        // The success case checks that the payload field comes through, then skips the error
        // checks.
        if (!c.message) {
            EXPECT_EQ(wait(api->get(QStringLiteral("/sync"))).value(QStringLiteral("x")).toInt(),
                      1);
            continue;
        }
        const ApiError e = refusal(api->get(QStringLiteral("/sync")));
        EXPECT_EQ(e.message, QString::fromUtf8(c.message));
        EXPECT_EQ(e.error, QLatin1String(c.error));
        // The status reported is the HTTP one, so a 200 that carries ok false still reports 200.
        EXPECT_EQ(e.status, c.reply.status);
        // For each case the transient flag and isOffline agree: server errors, non-JSON bodies,
        // truncated and empty bodies count as offline, while a JSON refusal such as a 404 or a 200
        // with ok false does not.
        EXPECT_EQ(e.transient, c.transient);
        EXPECT_EQ(isOffline(std::make_exception_ptr(e)), c.transient);
    }
    // A refusal keeps the whole reply for the caller.
    stub.on("GET", "/api/v1/sync",
            Reply::json(409, {{QStringLiteral("ok"), false}, {QStringLiteral("n"), 3}}));
    // A 409 refusal's extra field n = 3 must still be readable from e.body.
    EXPECT_EQ(refusal(api->get(QStringLiteral("/sync"))).body.value(QStringLiteral("n")).toInt(),
              3);
}

// Three failing calls on one client must raise the unauthorized hook once, because the hook sets
// checking and the client reports nothing more while it is set.
TEST_F(ApiTest, A401IsReportedOncePerClientWhileItsCheckRuns)
{
    stub.on("GET", "/api/v1/folders",
            Reply::json(401,
                        {{QStringLiteral("ok"), false},
                         {QStringLiteral("error"), QStringLiteral("unauthorized")}}));
    QList<std::shared_ptr<Api>> reported;
    // Replaces the hook for this test; TearDown clears it again, since it captures the local list
    // by reference.
    ApiLinks::instance().unauthorized = [&](const std::shared_ptr<Api> &c) {
        reported << c;
        c->checking = true; // as the registry does while it verifies the token
    };
    auto api = client();
    // All three calls are created before any of them is awaited, so they are in flight against the
    // same client together.
    auto a = api->get(QStringLiteral("/folders"));
    auto b = api->get(QStringLiteral("/folders"));
    auto c = api->get(QStringLiteral("/folders"));
    for (auto *task : {&a, &b, &c})
        EXPECT_EQ(refusal(std::move(*task)).status, 401); // every caller still gets the error
    // One report, for the very client that got the 401.
    ASSERT_EQ(reported.size(), 1);
    EXPECT_EQ(reported.first(), api);

    // Once the check is over, a new 401 is reported again; a client without token never is.
    api->checking = false;
    // Clearing checking by hand ends the check, so the next 401 raises the hook again and brings
    // the count to two.
    refusal(api->get(QStringLiteral("/folders")));
    EXPECT_EQ(reported.size(), 2);
    // A client without a token also gets a 401 here, yet the count stays at two.
    refusal(client(nullptr)->get(QStringLiteral("/folders")));
    EXPECT_EQ(reported.size(), 2);
}

// Each failure at the connection level must surface as a NetworkError of a particular kind, and
// every such error must count as offline.
TEST_F(ApiTest, TransportFailuresAreNetworkErrors)
{
    // Returns the NetworkError's kind, or nullopt after recording a failure when the call raises
    // something else or succeeds.
    auto kindOf = [](auto &&task) -> std::optional<NetworkError::Kind> {
        try {
            wait(std::move(task));
        } catch (const NetworkError &e) {
            EXPECT_TRUE(isOffline(std::current_exception()));
            return e.kind;
        } catch (...) {
            ADD_FAILURE() << "not a NetworkError";
        }
        return std::nullopt;
    };

    // A reply held back 1500 ms against a 300 ms limit must end as Timeout. Http::send is called
    // directly so the test can pass that short limit.
    Reply slow = Reply::ok();
    slow.delayMs = 1500;
    stub.on("GET", "/api/v1/slow", slow);
    EXPECT_EQ(kindOf(Http::send(client()->request(Api::routeUrl(QStringLiteral("/slow"))), "GET",
                                {}, 300ms)),
              NetworkError::Kind::Timeout);

    // The stub closes the connection without replying; any kind is accepted here, only that the
    // call fails as a NetworkError.
    Reply dropped;
    dropped.drop = true;
    stub.on("GET", "/api/v1/me", dropped);
    EXPECT_TRUE(kindOf(client()->get(QStringLiteral("/me"))).has_value());

    // Listening on port 0 reserves a free port, and closing the server right away leaves that port
    // with nothing listening, so a connection to it is refused.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    // Points later clients at the closed port; useAsEndpoint in the next SetUp points them back at
    // a stub, as the avatar test relies on.
    qputenv("TERVAN_ENDPOINT", QStringLiteral("https://127.0.0.1:%1").arg(port).toUtf8());
    EXPECT_EQ(kindOf(client()->get(QStringLiteral("/me"))), NetworkError::Kind::Refused);
}

// isOffline is true for any NetworkError and for an ApiError whose code names an unreachable mail
// server. It is false for other ApiError codes, for unrelated exceptions and for a null pointer.
TEST_F(ApiTest, IsOfflineTellsTheNetworkFromARefusal)
{
    auto offline = [](auto error) { return isOffline(std::make_exception_ptr(error)); };
    EXPECT_TRUE(offline(NetworkError(NetworkError::Kind::Tls, QStringLiteral("x"))));
    EXPECT_TRUE(offline(ApiError(QStringLiteral("m"), QStringLiteral("imap_unreachable"))));
    EXPECT_FALSE(offline(ApiError(QStringLiteral("m"), QStringLiteral("ext_auth"))));
    EXPECT_FALSE(offline(std::runtime_error("bug")));
    EXPECT_FALSE(isOffline(nullptr));
}

// The form must carry every field and the attachment byte for byte, with the filename escaped and
// the field names fixed.
TEST_F(ApiTest, SendPostsTheMultipartForm)
{
    QTemporaryDir dir;
    // The name mixes non-ASCII letters and double quotes, to check how the filename is escaped in
    // the part header.
    const QString report = dir.filePath(QStringLiteral("отчёт \"q\".pdf"));
    QFile f(report);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The explicit length of 18 keeps the embedded NUL and everything after it, together with the
    // CRLF, so binary content is proven unchanged.
    f.write(QByteArray("%PDF-1.4\r\n\0binary", 18));
    f.close();
    stub.on("POST", "/api/v1/send", Reply::ok({{QStringLiteral("id"), QStringLiteral("m1")}}));

    SendRequest r;
    // A comma inside a quoted display name must be sent as written, with no splitting into several
    // addresses.
    r.to = QStringLiteral("\"Doe, John\" <j@x.com>");
    r.subject = QStringLiteral("Привет");
    r.bodyText = QStringLiteral("text");
    r.bodyHtml = QStringLiteral("<p>text</p>");
    r.replyId = QStringLiteral("77");
    r.replyFolder = QStringLiteral("inbox");
    // A UTC time must arrive as an ISO string with a Z suffix.
    r.sendAt = QDateTime(QDate(2026, 12, 15), QTime(9, 30), Qt::UTC);
    r.attachments = {report};
    EXPECT_EQ(wait(client()->send(r)).value(QStringLiteral("id")).toString(), QStringLiteral("m1"));

    const auto parts
        = ServiceStub::multipart(stub.requestsTo(QStringLiteral("/api/v1/send")).value(0));
    // Parts without a filename are plain fields; parts with one are files.
    QMap<QString, QByteArray> fields;
    QList<ServiceStub::Part> files;
    for (const auto &p : parts) {
        if (p.filename.isEmpty())
            fields.insert(p.name, p.body);
        else
            files << p;
    }
    EXPECT_EQ(fields.value(QStringLiteral("action")), QByteArray("send"));
    EXPECT_EQ(fields.value(QStringLiteral("to")), QByteArray("\"Doe, John\" <j@x.com>"));
    // cc is sent even when empty, unlike the optional fields checked below.
    EXPECT_EQ(fields.value(QStringLiteral("cc")), QByteArray());
    EXPECT_EQ(QString::fromUtf8(fields.value(QStringLiteral("subject"))), QStringLiteral("Привет"));
    EXPECT_EQ(fields.value(QStringLiteral("body_text")), QByteArray("text"));
    EXPECT_EQ(fields.value(QStringLiteral("body_html")), QByteArray("<p>text</p>"));
    // Setting replyId makes the client send compose_mode as reply.
    EXPECT_EQ(fields.value(QStringLiteral("compose_mode")), QByteArray("reply"));
    EXPECT_EQ(fields.value(QStringLiteral("reply_msg_id")), QByteArray("77"));
    EXPECT_EQ(fields.value(QStringLiteral("reply_folder")), QByteArray("inbox"));
    EXPECT_EQ(fields.value(QStringLiteral("send_at")), QByteArray("2026-12-15T09:30:00Z"));
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files[0].name, QStringLiteral("attachments"));
    // Double quotes in the filename become %22, while the non-ASCII letters are kept.
    EXPECT_EQ(files[0].filename, QStringLiteral("отчёт %22q%22.pdf"));
    EXPECT_EQ(files[0].body, QByteArray("%PDF-1.4\r\n\0binary", 18));

    // Without HTML, reply or schedule, those fields are left out.
    stub.clearRequests();
    wait(client()->send(SendRequest{}));
    QStringList names;
    for (const auto &p : ServiceStub::multipart(stub.requests().value(0)))
        names << p.name;
    // A bare request sends exactly these five fields, in this order.
    EXPECT_EQ(names, QStringList({"action", "to", "cc", "subject", "body_text"}));

    // A file that cannot be read is an error before anything is sent.
    stub.clearRequests();
    SendRequest missing;
    missing.attachments = {dir.filePath(QStringLiteral("gone.bin"))};
    // The unreadable attachment is caught while the form is built: file_unreadable is raised and
    // no request reaches the stub.
    EXPECT_EQ(refusal(client()->send(missing)).error, QStringLiteral("file_unreadable"));
    EXPECT_TRUE(stub.requests().isEmpty());
}

// Downloaded names are cleaned so they stay inside the target folder, and a name that is taken
// gets a counter rather than being overwritten.
TEST_F(ApiTest, DownloadNamesNeverLeaveTheFolderNorOverwrite)
{
    QTemporaryDir dir;
    stub.on("GET", "/api/v1/messages/inbox/9/attachments/2", Reply::raw(200, "data"));
    auto api = client();
    const QString name = QStringLiteral("a/b\\c:d.txt");
    const QString first
        = wait(api->download(QStringLiteral("inbox"), QStringLiteral("9"), 2, name, dir.path()));
    const QString second
        = wait(api->download(QStringLiteral("inbox"), QStringLiteral("9"), 2, name, dir.path()));
    // Slash, backslash and colon each become an underscore; the second download of the same name
    // gets " (2)" before the extension.
    EXPECT_EQ(first, dir.filePath(QStringLiteral("a_b_c_d.txt")));
    EXPECT_EQ(second, dir.filePath(QStringLiteral("a_b_c_d (2).txt")));
    const QString dots = wait(api->download(QStringLiteral("inbox"), QStringLiteral("9"), 2,
                                            QStringLiteral(".."), dir.path()));
    // A name made only of dots falls back to "file", so three distinct files now exist.
    EXPECT_EQ(dots, dir.filePath(QStringLiteral("file")));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 3);

    stub.on("GET", "/api/v1/messages/inbox/9/attachments/2", Reply::raw(404, "missing"));
    const ApiError e
        = refusal(api->download(QStringLiteral("inbox"), QStringLiteral("9"), 2, name, dir.path()));
    EXPECT_EQ(e.message, QStringLiteral("Вложение не загружено"));
    // A failed download reports status 0 rather than the HTTP 404, unlike attachmentBytes, which
    // keeps the server's status.
    EXPECT_EQ(e.status, 0);
}

// Raw and attachment bytes come back unchanged, and failures carry the HTTP status in the message.
TEST_F(ApiTest, ByteRoutes)
{
    auto api = client();
    // Bytes including a NUL must come back whole, with no text conversion.
    stub.on("GET", "/api/v1/messages/inbox/1/raw", Reply::raw(200, QByteArray("\0\1\2", 3)));
    EXPECT_EQ(wait(api->bytes(QStringLiteral("/messages/inbox/1/raw"))), QByteArray("\0\1\2", 3));
    // A JSON body on a 404 does not make the call succeed; the byte route still reports a load
    // failure with the status.
    stub.on("GET", "/api/v1/messages/inbox/1/raw", Reply::raw(404, "{}"));
    EXPECT_EQ(refusal(api->bytes(QStringLiteral("/messages/inbox/1/raw"))).message,
              QStringLiteral("Не загружено (404)"));
    stub.on("GET", "/api/v1/messages/inbox/1/attachments/0", Reply::raw(500, ""));
    const ApiError e
        = refusal(api->attachmentBytes(QStringLiteral("inbox"), QStringLiteral("1"), 0));
    EXPECT_EQ(e.message, QStringLiteral("Вложение не загружено (500)"));
    EXPECT_EQ(e.status, 500);
    // A body cut to 100 of 4096 bytes is a failure even with status 200.
    Reply cut = Reply::raw(200, QByteArray(4096, 'x'));
    cut.truncateTo = 100;
    stub.on("GET", "/api/v1/messages/inbox/1/attachments/1", cut);
    EXPECT_EQ(
        refusal(api->attachmentBytes(QStringLiteral("inbox"), QStringLiteral("1"), 1)).message,
        QStringLiteral("Вложение не загружено (200)"));
}

// Actions are applied locally, queued when offline only if an outbox accepts them, and passed on
// as errors otherwise.
TEST_F(ApiTest, ActionsRule)
{
    QStringList applied, queued, dropped;
    auto &links = ApiLinks::instance();
    // Each hook records "email:action", so the checks below can tell which account and which
    // action went where.
    links.applyLocal = [&](const QString &email, const QJsonObject &b) {
        applied << email + QLatin1Char(':') + b[QStringLiteral("action")].toString();
    };
    links.enqueue = [&](const QString &email, const QJsonObject &b) {
        queued << email + QLatin1Char(':') + b[QStringLiteral("action")].toString();
        return true;
    };
    links.dropStates = [&](const QString &email) { dropped << email; };
    const auto action = [](const char *name) {
        return QJsonObject{{QStringLiteral("action"), QLatin1String(name)},
                           {QStringLiteral("folder"), QStringLiteral("inbox")},
                           {QStringLiteral("ids"), QJsonArray{QStringLiteral("1")}}};
    };

    // Online: applied locally, then sent; page states kept for "/actions".
    stub.on("POST", "/api/v1/actions", Reply::ok());
    // Online, the action is applied locally and sent. The reply has no queued key, and the page
    // states stay untouched for this route.
    const QJsonObject sent = wait(client()->post(QStringLiteral("/actions"), action("mark_read")));
    EXPECT_FALSE(sent.contains(QStringLiteral("queued")));
    EXPECT_EQ(applied, QStringList{QStringLiteral("ann@x.test:mark_read")});
    EXPECT_TRUE(dropped.isEmpty());

    // A refusal is passed on and nothing is queued.
    stub.on("POST", "/api/v1/actions",
            Reply::json(403,
                        {{QStringLiteral("ok"), false},
                         {QStringLiteral("error"), QStringLiteral("denied")}}));
    // A 403 from the service is raised to the caller with its code and is not queued.
    EXPECT_EQ(refusal(client()->post(QStringLiteral("/actions"), action("flag"))).error,
              QStringLiteral("denied"));
    EXPECT_TRUE(queued.isEmpty());

    // Offline: a queueable action is queued and reported as such; another one fails.
    Reply dropped_;
    // Named with a trailing underscore because dropped already names the list of emails.
    dropped_.drop = true;
    stub.on("POST", "/api/v1/actions", dropped_);
    // mark_read is queueable, so a dropped connection yields a synthetic ok with queued set to
    // true instead of an error.
    const QJsonObject offline
        = wait(client()->post(QStringLiteral("/actions"), action("mark_read")));
    EXPECT_EQ(offline,
              QJsonObject({{QStringLiteral("ok"), true}, {QStringLiteral("queued"), true}}));
    EXPECT_EQ(queued, QStringList{QStringLiteral("ann@x.test:mark_read")});
    // archive is not queued offline: it raises, the queue stays at one entry, and it is not
    // applied locally either.
    EXPECT_THROW(wait(client()->post(QStringLiteral("/actions"), action("archive"))), NetworkError);
    EXPECT_EQ(queued.size(), 1);
    EXPECT_FALSE(applied.contains(QStringLiteral("ann@x.test:archive")));

    // Without an outbox to hold it, an offline action is an error, never a false "queued".
    links.enqueue = nullptr;
    EXPECT_THROW(wait(client()->post(QStringLiteral("/actions"), action("delete"))), NetworkError);
}

// Some POST routes drop the page states for the account and others do not, through both post and
// postDirect.
TEST_F(ApiTest, CallsThatMayChangeTheMailboxDropThePageStates)
{
    QStringList dropped;
    ApiLinks::instance().dropStates = [&](const QString &email) { dropped << email; };
    for (const char *path : {"/folders/create", "/translate", "/summary", "/push/register",
                             "/ext/watch", "/sender/move"})
        stub.on("POST", QStringLiteral("/api/v1") + QLatin1String(path), Reply::ok());
    auto api = client();
    // These four routes leave the page states alone.
    for (const char *path : {"/translate", "/summary", "/push/register", "/ext/watch"})
        wait(api->postDirect(QLatin1String(path), {}));
    EXPECT_TRUE(dropped.isEmpty());
    wait(api->postDirect(QStringLiteral("/folders/create"), {}));
    wait(api->post(QStringLiteral("/sender/move"), {}));
    // folders/create through postDirect and sender/move through post each drop them once for the
    // client's email.
    EXPECT_EQ(dropped, QStringList({"ann@x.test", "ann@x.test"}));
}

// A query value full of reserved characters (ampersand, equals, plus, hash, percent, non-ASCII)
// must reach the server as the same text.
TEST_F(ApiTest, QueryParametersKeepTheirText)
{
    stub.on("GET", "/api/v1/search", Reply::ok());
    const QString q = QStringLiteral("a&b=c+d #e %20 ü");
    wait(client()->get(QStringLiteral("/search"),
                       {{QStringLiteral("q"), q}, {QStringLiteral("page"), QStringLiteral("2")}}));
    const auto r = stub.requestsTo(QStringLiteral("/api/v1/search")).value(0);
    EXPECT_EQ(r.query.value(QStringLiteral("q")), q);
    EXPECT_EQ(r.query.value(QStringLiteral("page")), QStringLiteral("2"));
}

// One load is shared by concurrent callers, a success or a 404 is remembered, and a transport
// failure is retried on the next call.
TEST_F(ApiTest, AvatarsAreFetchedOnceAndRetriedOnlyAfterAFailure)
{
    auto api = client();
    stub.on("GET", "/av/ok.png", Reply::raw(200, "IMG", "image/png"));
    stub.on("GET", "/av/missing.png", Reply::raw(404, ""));
    Reply dropped;
    dropped.drop = true;
    stub.on("GET", "/av/flaky.png", Reply::raw(200, "LATE", "image/png"));

    // Two callers at once share one load.
    auto first = api->avatar(QStringLiteral("/av/ok.png"));
    // Both calls start before either is awaited, and the stub sees one request, so they share one
    // load.
    auto second = api->avatar(QStringLiteral("/av/ok.png"));
    EXPECT_EQ(wait(std::move(first)), std::optional<QByteArray>("IMG"));
    EXPECT_EQ(wait(std::move(second)), std::optional<QByteArray>("IMG"));
    EXPECT_EQ(stub.requestsTo(QStringLiteral("/av/ok.png")).size(), 1);
    // avatarNow answers from the cache without waiting.
    EXPECT_EQ(api->avatarNow(QStringLiteral("/av/ok.png")), std::optional<QByteArray>("IMG"));

    EXPECT_EQ(wait(api->avatar(QStringLiteral("/av/missing.png"))), std::nullopt);
    EXPECT_EQ(wait(api->avatar(QStringLiteral("/av/missing.png"))), std::nullopt);
    // A 404 is remembered as no image, so the second call sends no request.
    EXPECT_EQ(stub.requestsTo(QStringLiteral("/av/missing.png")).size(), 1);

    // A load that fails (here: nothing listens) is tried again by the next call.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    // The port is read before close so the variable names a port where nothing listens.
    qputenv("TERVAN_ENDPOINT",
            QStringLiteral("https://127.0.0.1:%1").arg(closed.serverPort()).toUtf8());
    closed.close();
    EXPECT_EQ(wait(api->avatar(QStringLiteral("/av/flaky.png"))), std::nullopt);
    // Restoring the stub lets the retry reach the route, which answers with 200 this time, proving
    // the failed load was not cached.
    stub.useAsEndpoint();
    EXPECT_EQ(wait(api->avatar(QStringLiteral("/av/flaky.png"))),
              std::optional<QByteArray>("LATE"));

    // No load for a client without token, a local account or an empty path.
    const auto before = stub.requests().size();
    EXPECT_EQ(wait(client(nullptr)->avatar(QStringLiteral("/av/ok.png"))), std::nullopt);
    Api local(QStringLiteral("me@x.test"), QStringLiteral("device"), QStringLiteral("ext"));
    EXPECT_EQ(wait(local.avatar(QStringLiteral("/av/ok.png"))), std::nullopt);
    EXPECT_EQ(wait(api->avatar(QString())), std::nullopt);
    EXPECT_EQ(stub.requests().size(), before);
}

TEST_F(ApiTest, Login)
{
    stub.on("POST", "/api/v1/auth/login",
            Reply::ok({{QStringLiteral("email"), QStringLiteral("ann@x.test")},
                       {QStringLiteral("token"), QStringLiteral("T")}}));
    const auto api = wait(
        Api::login(QStringLiteral("  Ann@X.test "), QStringLiteral("pw"), QStringLiteral("en")));
    // The email is trimmed and lowercased, the token comes from the reply, and the client's kind
    // is set by login.
    EXPECT_EQ(api->email, QStringLiteral("ann@x.test"));
    EXPECT_EQ(api->token, std::optional<QString>(QStringLiteral("T")));
    EXPECT_EQ(api->kind, QStringLiteral("dunmere"));
    const auto r = stub.requestsTo(QStringLiteral("/api/v1/auth/login")).value(0);
    // Login goes out without an Authorization header; the credentials travel in the JSON body.
    EXPECT_EQ(r.headers.value("authorization"), QByteArray());
    const QJsonObject body = r.json();
    EXPECT_EQ(body.value(QStringLiteral("email")).toString(), QStringLiteral("ann@x.test"));
    EXPECT_EQ(body.value(QStringLiteral("password")).toString(), QStringLiteral("pw"));
    EXPECT_EQ(body.value(QStringLiteral("platform")).toString(), PlatformInfo::platformName());
    EXPECT_EQ(body.value(QStringLiteral("device_name")).toString(), PlatformInfo::deviceName());
    EXPECT_EQ(body.value(QStringLiteral("lang")).toString(), QStringLiteral("en"));
    EXPECT_EQ(body.value(QStringLiteral("app_version")).toString(), QStringLiteral("1.0.2"));

    stub.on("POST", "/api/v1/auth/login",
            Reply::ok({{QStringLiteral("email"), QStringLiteral("ann@x.test")}}));
    // A reply that lacks a token makes login raise ApiError.
    EXPECT_THROW(
        wait(Api::login(QStringLiteral("ann@x.test"), QStringLiteral("pw"), QStringLiteral("en"))),
        ApiError);
}

// The profile is cached per client; a forced refresh reloads it, and signature never raises.
TEST_F(ApiTest, ProfileSignatureAndAttachments)
{
    auto api = client();
    stub.on("GET", "/api/v1/profile",
            Reply::ok({{QStringLiteral("signature_enabled"), true},
                       {QStringLiteral("signature_text"), QStringLiteral("-- Ann")}}));
    // signature reads the profile and returns its text when the signature is enabled.
    EXPECT_EQ(wait(api->signature()), QStringLiteral("-- Ann"));
    for (int i = 0; i < 2; ++i) // the cache answers, and keeps its record
        EXPECT_EQ(wait(api->profile()).value(QStringLiteral("signature_text")).toString(),
                  QStringLiteral("-- Ann"));
    EXPECT_EQ(stub.requestsTo(QStringLiteral("/api/v1/profile")).size(), 1);
    // Passing true bypasses the cache, so a second request reaches the stub.
    wait(api->profile(true));
    EXPECT_EQ(stub.requestsTo(QStringLiteral("/api/v1/profile")).size(), 2);

    // A new client has its own empty cache, so its load meets the 500.
    auto other = client();
    stub.on("GET", "/api/v1/profile", Reply::raw(500, "nope"));
    EXPECT_EQ(wait(other->signature()), QString()); // never raises

    stub.on("GET", "/api/v1/messages/inbox/5/attachments",
            Reply::ok({{QStringLiteral("attachments"),
                        QJsonArray{QJsonObject{{QStringLiteral("part_id"), 1}}}}}));
    // The list is read from the attachments key; a reply without that key gives an empty list.
    EXPECT_EQ(wait(api->attachments(QStringLiteral("inbox"), QStringLiteral("5"))).size(), 1);
    stub.on("GET", "/api/v1/messages/inbox/6/attachments", Reply::ok());
    EXPECT_TRUE(wait(api->attachments(QStringLiteral("inbox"), QStringLiteral("6"))).isEmpty());
}

// An account built with a device token is handled on the device: writes answer ok locally and
// reads are refused without any request.
TEST_F(ApiTest, LocalAccountsStayOnTheDevice)
{
    Api local(QStringLiteral("me@x.test"), QStringLiteral("device"), QStringLiteral("ext"),
              QStringLiteral("gmail"));
    EXPECT_TRUE(local.isLocal());
    EXPECT_FALSE(local.isServerExt());
    EXPECT_EQ(wait(local.put({})), QJsonObject({{QStringLiteral("ok"), true}}));
    EXPECT_EQ(wait(local.del()), QJsonObject({{QStringLiteral("ok"), true}}));
    // With no direct mailbox engine running, a local route is refused rather than sent out.
    EXPECT_EQ(refusal(local.get(QStringLiteral("/folders"))).error, QStringLiteral("unsupported"));
    EXPECT_TRUE(stub.requests().isEmpty());

    // With a server token the same kind counts as server-watched rather than local.
    Api watched(QStringLiteral("me@x.test"), QStringLiteral("srv-token"), QStringLiteral("ext"));
    EXPECT_TRUE(watched.isServerExt());
    EXPECT_FALSE(watched.isLocal());
}

// The second argument picks a localized name for some providers and leaves others unchanged; an
// unknown key falls back to IMAP.
TEST(ProviderName, Table)
{
    EXPECT_EQ(Api::providerName(QStringLiteral("gmail"), false), QStringLiteral("Gmail"));
    EXPECT_EQ(Api::providerName(QStringLiteral("yandex"), true), QStringLiteral("Яндекс"));
    EXPECT_EQ(Api::providerName(QStringLiteral("yandex"), false), QStringLiteral("Yandex"));
    EXPECT_EQ(Api::providerName(QStringLiteral("rambler"), true), QStringLiteral("Рамблер"));
    EXPECT_EQ(Api::providerName(QStringLiteral("mailru"), false), QStringLiteral("Mail.ru"));
    EXPECT_EQ(Api::providerName(QStringLiteral("fastmail"), false), QStringLiteral("Fastmail"));
    EXPECT_EQ(Api::providerName(QStringLiteral("whatever"), true), QStringLiteral("IMAP"));
}
