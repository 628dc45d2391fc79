// tervan-cli against the service stand-in, with the accounts in the real keyring of the test
// session: what one process signs in, the next one finds.
#include "cli_runner.h"
#include "service_stub.h"
#include "test_cert.h"

#include "core/secure_store.h"
#include "wait.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using Reply = ServiceStub::Reply;

namespace {

// A distinctive value that the test searches for in every output and in the preferences file.
const QByteArray kToken = "cli-secret-token-4711";

class CliTest : public ::testing::Test
{
protected:
    // The keyring is cleared before and after each test, so accounts from one test never reach the
    // next.
    void SetUp() override
    {
        // Only inside the test session's own keyring: never touch a person's real accounts.
        if (qEnvironmentVariableIsEmpty("TERVAN_TEST_KEYRING_PASSWORD"))
            GTEST_SKIP() << "needs the test session's keyring (run scripts/test)";
        clearKeyring();
        // Each run's environment is built from the temporary profile's path, where prefsFile later
        // reads the settings.
        env = profileEnvironment(profile.path());
        // Points the CLI at the stub and at the test certificate for its connection.
        env.insert(QStringLiteral("TERVAN_ENDPOINT"), stub.endpoint());
        env.insert(QStringLiteral("TERVAN_CA_FILE"), TestCert::files().certificate);
    }
    void TearDown() override
    {
        if (!qEnvironmentVariableIsEmpty("TERVAN_TEST_KEYRING_PASSWORD"))
            clearKeyring();
    }
    static void clearKeyring()
    {
        // Exactly these three keys are removed, and each removal is waited for.
        KeychainStore keychain;
        for (const char *key : {"accounts", "current", "anon_token"})
            wait(keychain.remove(QLatin1String(key)));
    }
    QByteArray prefsFile() const
    {
        QFile f(profile.path() + QStringLiteral("/config/Tervan/tervan.ini"));
        // A missing file reads as empty, which makes the accounts_hint check below fail.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir profile;
    ServiceStub stub;
    QProcessEnvironment env;
};

} // namespace

TEST_F(CliTest, SignInUseAndSignOut)
{
    stub.on("POST", "/api/v1/auth/login",
            Reply::ok({{QStringLiteral("email"), QStringLiteral("ann@x.test")},
                       {QStringLiteral("token"), QString::fromLatin1(kToken)}}));
    stub.on("GET", "/api/v1/me", Reply::ok({{QStringLiteral("name"), QStringLiteral("Ann")}}));
    stub.on("GET", "/api/v1/search", Reply::ok({{QStringLiteral("total"), 0}}));
    // A 403 with an error body, to exercise the refusal path.
    stub.on("POST", "/api/v1/folders/create",
            Reply::json(403,
                        {{QStringLiteral("ok"), false},
                         {QStringLiteral("error"), QStringLiteral("denied")},
                         {QStringLiteral("message"), QStringLiteral("Not allowed")}}));
    // The explicit length of 16 keeps the NUL byte, which the char-pointer constructor would stop
    // at; the bytes command must pass it through unchanged.
    stub.on("GET", "/api/v1/messages/inbox/1/raw",
            Reply::raw(200, QByteArray("From: a\r\n\r\n\0body", 16)));
    stub.on("POST", "/api/v1/auth/logout", Reply::ok());
    // Every result is kept for the leak check at the end.
    QList<CliResult> all;

    // The password comes from standard input, never from the command line.
    const CliResult login
        = runCli({QStringLiteral("login"), QStringLiteral("Ann@X.test")}, env, "hunter2\n");
    all << login;
    ASSERT_EQ(login.exitCode, 0) << login.err.constData();
    // value(0) gives an empty request when none arrived, so the checks fail instead of crashing.
    const auto loginRequest = stub.requestsTo(QStringLiteral("/api/v1/auth/login")).value(0);
    EXPECT_EQ(loginRequest.json().value(QStringLiteral("password")).toString(),
              QStringLiteral("hunter2"));
    // The address was typed with capitals but must reach the service in lower case.
    EXPECT_EQ(loginRequest.json().value(QStringLiteral("email")).toString(),
              QStringLiteral("ann@x.test"));

    // Another process finds the account in secure storage.
    const CliResult accounts = runCli({QStringLiteral("accounts")}, env);
    all << accounts;
    ASSERT_EQ(accounts.exitCode, 0) << accounts.err.constData();
    // The second process lists exactly one account, marked current.
    const QJsonArray list = QJsonDocument::fromJson(accounts.out).array();
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].toObject().value(QStringLiteral("email")).toString(),
              QStringLiteral("ann@x.test"));
    EXPECT_TRUE(list[0].toObject().value(QStringLiteral("current")).toBool());

    const CliResult me = runCli({QStringLiteral("get"), QStringLiteral("/me")}, env);
    all << me;
    ASSERT_EQ(me.exitCode, 0) << me.err.constData();
    EXPECT_EQ(QJsonDocument::fromJson(me.out).object().value(QStringLiteral("name")).toString(),
              QStringLiteral("Ann"));
    // The token from the login must be sent as a bearer header.
    EXPECT_EQ(stub.requestsTo(QStringLiteral("/api/v1/me")).value(0).headers.value("authorization"),
              "Bearer " + kToken);

    const CliResult search
        = runCli({QStringLiteral("--account"), QStringLiteral("ann@x.test"), QStringLiteral("get"),
                  QStringLiteral("/search"), QStringLiteral("q=a&b=c"), QStringLiteral("page=2")},
                 env);
    all << search;
    ASSERT_EQ(search.exitCode, 0) << search.err.constData();
    const auto searchRequest = stub.requestsTo(QStringLiteral("/api/v1/search")).value(0);
    // "q=a&b=c" splits at the first '=' only; the value keeps its '&' and is not read as two
    // parameters.
    EXPECT_EQ(searchRequest.query.value(QStringLiteral("q")), QStringLiteral("a&b=c"));
    EXPECT_EQ(searchRequest.query.value(QStringLiteral("page")), QStringLiteral("2"));

    // A refusal: the ApiError as JSON on standard error, exit code 1.
    const CliResult refused = runCli({QStringLiteral("post"), QStringLiteral("/folders/create"),
                                      QStringLiteral("{\"name\":\"X\"}")},
                                     env);
    all << refused;
    // A refusal exits with 1 and writes nothing to standard output.
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.out.isEmpty());
    // Only the last line of standard error is parsed, so earlier lines may precede the JSON; the
    // 403 status appears in it.
    const QJsonObject error
        = QJsonDocument::fromJson(refused.err.trimmed().split('\n').last()).object();
    EXPECT_EQ(error.value(QStringLiteral("error")).toString(), QStringLiteral("denied"));
    EXPECT_EQ(error.value(QStringLiteral("message")).toString(), QStringLiteral("Not allowed"));
    EXPECT_EQ(error.value(QStringLiteral("status")).toInt(), 403);
    EXPECT_EQ(stub.requestsTo(QStringLiteral("/api/v1/folders/create"))
                  .value(0)
                  .json()
                  .value(QStringLiteral("name"))
                  .toString(),
              QStringLiteral("X"));

    const CliResult bytes
        = runCli({QStringLiteral("bytes"), QStringLiteral("/messages/inbox/1/raw")}, env);
    all << bytes;
    EXPECT_EQ(bytes.exitCode, 0);
    EXPECT_EQ(bytes.out, QByteArray("From: a\r\n\r\n\0body", 16));

    // An account that was never signed in gives exit code 1 and no_account.
    const CliResult unknown = runCli({QStringLiteral("--account"), QStringLiteral("bob@x.test"),
                                      QStringLiteral("get"), QStringLiteral("/me")},
                                     env);
    all << unknown;
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_TRUE(unknown.err.contains("no_account"));

    const CliResult removed = runCli({QStringLiteral("remove"), QStringLiteral("ann@x.test")}, env);
    all << removed;
    EXPECT_EQ(removed.exitCode, 0) << removed.err.constData();
    // Removing the account signs it out with exactly one logout request.
    EXPECT_EQ(stub.requestsTo(QStringLiteral("/api/v1/auth/logout")).size(), 1);
    const CliResult after = runCli({QStringLiteral("accounts")}, env);
    all << after;
    EXPECT_TRUE(QJsonDocument::fromJson(after.out).array().isEmpty());

    // The token and the password never show: not in any output, not in the preferences.
    for (const CliResult &r : all) {
        EXPECT_FALSE(r.out.contains(kToken) || r.err.contains(kToken));
        EXPECT_FALSE(r.out.contains("hunter2") || r.err.contains("hunter2"));
    }
    const QByteArray prefs = prefsFile();
    // The preferences hold an accounts hint but neither secret.
    EXPECT_TRUE(prefs.contains("accounts_hint"));
    EXPECT_FALSE(prefs.contains(kToken));
    EXPECT_FALSE(prefs.contains("hunter2"));
}

TEST_F(CliTest, UsageAndBadInput)
{
    // No arguments, or an unknown command, is a usage error: exit code 2.
    EXPECT_EQ(runCli({}, env).exitCode, 2);
    EXPECT_EQ(runCli({QStringLiteral("frobnicate")}, env).exitCode, 2);
    // With no account signed in, a request fails with no_account and exit code 1.
    const CliResult noAccount = runCli({QStringLiteral("get"), QStringLiteral("/me")}, env);
    EXPECT_EQ(noAccount.exitCode, 1);
    EXPECT_TRUE(noAccount.err.contains("no_account"));
    const CliResult noPassword
        = runCli({QStringLiteral("login"), QStringLiteral("a@x.test")}, env, "");
    EXPECT_EQ(noPassword.exitCode, 1);
    EXPECT_TRUE(stub.requests().isEmpty());
}

TEST_F(CliTest, OfflineActionsWaitAcrossProcessesAndTheCacheAnswers)
{
    stub.on("POST", "/api/v1/auth/login",
            Reply::ok({{QStringLiteral("email"), QStringLiteral("ann@x.test")},
                       {QStringLiteral("token"), QString::fromLatin1(kToken)}}));
    stub.on("GET", "/api/v1/folders",
            Reply::ok({{QStringLiteral("system"),
                        QJsonArray{QJsonObject{{QStringLiteral("slug"), QStringLiteral("inbox")}}}},
                       {QStringLiteral("folders"), QJsonArray()}}));
    stub.on(
        "GET", "/api/v1/messages",
        Reply::ok(
            {{QStringLiteral("items"),
              QJsonArray{QJsonObject{
                  {QStringLiteral("id"), QStringLiteral("1")},
                  {QStringLiteral("subject"), QStringLiteral("Harbour plans")},
                  {QStringLiteral("date"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)},
                  {QStringLiteral("seen"), false}}}},
             {QStringLiteral("total"), 1},
             {QStringLiteral("state"), QStringLiteral("s1")}}));
    // Signing in first puts the account in the keyring for the processes below.
    ASSERT_EQ(runCli({QStringLiteral("login"), QStringLiteral("ann@x.test")}, env, "pw\n").exitCode,
              0);
    const CliResult online = runCli({QStringLiteral("sync")}, env);
    ASSERT_EQ(online.exitCode, 0) << online.err.constData();
    // With the service reachable, the page reports coming from the network.
    EXPECT_EQ(
        QJsonDocument::fromJson(online.out).object().value(QStringLiteral("page_from")).toString(),
        QStringLiteral("network"));

    // The network goes away: the action waits, the cache answers.
    QProcessEnvironment offline = env;
    // Only the endpoint changes, to an address where the test expects no service.
    offline.insert(QStringLiteral("TERVAN_ENDPOINT"), QStringLiteral("https://127.0.0.1:1"));
    const CliResult queued
        = runCli({QStringLiteral("post"), QStringLiteral("/actions"),
                  QStringLiteral(R"({"action":"mark_read","folder":"inbox","ids":["1"]})")},
                 offline);
    // The action succeeds with exit code 0 and is reported as queued rather than sent.
    ASSERT_EQ(queued.exitCode, 0) << queued.err.constData();
    EXPECT_TRUE(
        QJsonDocument::fromJson(queued.out).object().value(QStringLiteral("queued")).toBool());
    const CliResult cached = runCli({QStringLiteral("sync")}, offline);
    ASSERT_EQ(cached.exitCode, 0) << cached.err.constData();
    const QJsonObject page = QJsonDocument::fromJson(cached.out).object();
    EXPECT_EQ(page.value(QStringLiteral("page_from")).toString(),
              QStringLiteral("cache (offline)"));
    // The cached page already shows the queued mark_read: seen is true although the service sent
    // false.
    EXPECT_TRUE(page.value(QStringLiteral("items"))
                    .toArray()[0]
                    .toObject()
                    .value(QStringLiteral("seen"))
                    .toBool());
    // Search answers from the cache, matching "harb" in the cached subject.
    const CliResult found = runCli({QStringLiteral("search"), QStringLiteral("harb")}, offline);
    EXPECT_EQ(
        QJsonDocument::fromJson(found.out).object().value(QStringLiteral("items")).toArray().size(),
        1);
    const CliResult stillOffline = runCli({QStringLiteral("flush")}, offline);
    // Still offline, flush leaves the one action queued and no request reaches the stub.
    EXPECT_EQ(QJsonDocument::fromJson(stillOffline.out)
                  .object()
                  .value(QStringLiteral("queued"))
                  .toArray()
                  .size(),
              1);
    EXPECT_TRUE(stub.requestsTo(QStringLiteral("/api/v1/actions")).isEmpty());

    // Back online, another process delivers it.
    stub.on("POST", "/api/v1/actions", Reply::ok());
    // A new process with the reachable endpoint delivers the action queued by an earlier one.
    const CliResult flushed = runCli({QStringLiteral("flush")}, env);
    ASSERT_EQ(flushed.exitCode, 0) << flushed.err.constData();
    const QJsonObject report = QJsonDocument::fromJson(flushed.out).object();
    // One delivered, nothing left queued, and exactly one request carrying mark_read.
    EXPECT_EQ(report.value(QStringLiteral("delivered")).toInt(), 1);
    EXPECT_TRUE(report.value(QStringLiteral("queued")).toArray().isEmpty());
    const auto delivered = stub.requestsTo(QStringLiteral("/api/v1/actions"));
    ASSERT_EQ(delivered.size(), 1);
    EXPECT_EQ(delivered[0].json().value(QStringLiteral("action")).toString(),
              QStringLiteral("mark_read"));
}

TEST_F(CliTest, SendGoesThroughTheServiceAsAMultipartForm)
{
    stub.on("POST", "/api/v1/auth/login",
            Reply::ok({{QStringLiteral("email"), QStringLiteral("ann@x.test")},
                       {QStringLiteral("token"), QString::fromLatin1(kToken)}}));
    stub.on("POST", "/api/v1/send",
            Reply::ok({{QStringLiteral("message"), QStringLiteral("Sent")}}));
    ASSERT_EQ(runCli({QStringLiteral("login"), QStringLiteral("ann@x.test")}, env, "pw\n").exitCode,
              0);
    QTemporaryDir files;
    QFile text(files.filePath(QStringLiteral("body.txt")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    // Non-ASCII text checks that the body survives as UTF-8.
    text.write("Привет");
    text.close();
    QFile pdf(files.filePath(QStringLiteral("scan.pdf")));
    ASSERT_TRUE(pdf.open(QIODevice::WriteOnly));
    pdf.write("%PDF-1.4");
    pdf.close();

    const CliResult sent
        = runCli({QStringLiteral("send"), QStringLiteral("--to"), QStringLiteral("bob@x.test"),
                  QStringLiteral("--subject"), QStringLiteral("Hi"), QStringLiteral("--text"),
                  text.fileName(), QStringLiteral("--attach"), pdf.fileName()},
                 env);
    ASSERT_EQ(sent.exitCode, 0) << sent.err.constData();
    EXPECT_EQ(QJsonDocument::fromJson(sent.out).object().value(QStringLiteral("message")),
              QStringLiteral("Sent"));
    const auto requests = stub.requestsTo(QStringLiteral("/api/v1/send"));
    ASSERT_EQ(requests.size(), 1);
    QMap<QString, ServiceStub::Part> parts;
    // Parts are keyed by name; QMap::insert keeps the last part of a repeated name.
    for (const ServiceStub::Part &p : ServiceStub::multipart(requests[0]))
        parts.insert(p.name, p);
    EXPECT_EQ(parts.value(QStringLiteral("action")).body, "send");
    EXPECT_EQ(parts.value(QStringLiteral("to")).body, "bob@x.test");
    EXPECT_EQ(QString::fromUtf8(parts.value(QStringLiteral("body_text")).body),
              QStringLiteral("Привет"));
    EXPECT_EQ(parts.value(QStringLiteral("attachments")).filename, QStringLiteral("scan.pdf"));
    EXPECT_EQ(parts.value(QStringLiteral("attachments")).body, "%PDF-1.4");
    // Only --text was given, so no HTML body part is sent.
    EXPECT_FALSE(parts.contains(QStringLiteral("body_html")));

    // Bad arguments never reach the service.
    for (const QStringList &args :
         {QStringList{QStringLiteral("send"), QStringLiteral("--subject"), QStringLiteral("x"),
                      QStringLiteral("--text"), text.fileName()},
          QStringList{QStringLiteral("send"), QStringLiteral("--to"), QStringLiteral("b@x.test"),
                      QStringLiteral("--subject"), QStringLiteral("x")},
          QStringList{QStringLiteral("send"), QStringLiteral("--to"), QStringLiteral("b@x.test"),
                      QStringLiteral("--subject"), QStringLiteral("x"), QStringLiteral("--text"),
                      files.filePath(QStringLiteral("missing.txt"))}}) {
        const CliResult refused = runCli(args, env);
        EXPECT_EQ(refused.exitCode, 1) << args.join(u' ').toStdString();
    }
    // Still one send request: none of the bad runs reached the service.
    EXPECT_EQ(stub.requestsTo(QStringLiteral("/api/v1/send")).size(), 1);
}
