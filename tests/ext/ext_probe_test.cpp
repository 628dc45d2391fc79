// Connecting a direct mailbox against real servers: Dovecot and the SMTP fixture reached
// under logical ".test" names through TERVAN_HOST_MAP, with certificates checked against those
// names, and autoconfiguration from an HTTPS stand-in.
#include "ext/ext_connect.h"
#include "ext/ext_detect.h"

#include "core/api.h"
#include "core/api_error.h"
#include "core/api_links.h"
#include "ext/ext_config.h"

#include "cli_runner.h"
#include "dovecot_server.h"
#include "scoped_env.h"
#include "service_stub.h"
#include "smtp_server.h"
#include "temp_profile.h"
#include "test_cert.h"
#include "wait.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSslKey>
#include <QSslServer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace ExtDetect;

namespace {

QByteArray entry(const char *logical, const QString &host, quint16 port)
{
    return QByteArray(logical) + "=" + host.toLatin1() + ":" + QByteArray::number(port);
}

// The autoconfiguration host and the database on one stand-in, plus the mail servers given.
void mapHosts(ScopedEnv &env, const ServiceStub &stub, const QList<QByteArray> &servers)
{
    TestCert::trustInThisProcess();
    // Both HTTPS names lead to the same stub on port 443, so which reply comes back depends only
    // on the request path registered with stub.on().
    QList<QByteArray> all{entry("autoconfig.example.test:443", "127.0.0.1", stub.port()),
                          entry("ispdb.example.test:443", "127.0.0.1", stub.port())};
    all << servers;
    // The whole map is one comma-joined variable, and each call replaces the previous one. Later
    // steps rely on this to change or narrow what can be reached, as the certificate test does
    // when it keeps only its first entry.
    env.set("TERVAN_HOST_MAP", all.join(','));
    // The database address is itself a logical name, so its lookup goes through the same map to
    // the stub.
    env.set("TERVAN_ISPDB", "https://ispdb.example.test");
}

// Failed sign-ins in Dovecot's log, once it has logged at least `atLeast` of them (each is
// logged when its connection ends).
int authFailures(const DovecotServer &dovecot, int atLeast)
{
    // Polls for at most 200 rounds of 25 ms, about five seconds, and stops as soon as the count
    // reaches atLeast. If the count is already atLeast, it returns at once without waiting for
    // later entries.
    int count = 0;
    for (int round = 0; round < 200; ++round) {
        count = int(dovecot.log().count(QLatin1String("auth failed")));
        if (count >= atLeast)
            break;
        QTest::qWait(25);
    }
    return count;
}

// Returns the error that connectExternal throws. A connection that succeeds is recorded as a test
// failure, and an empty ApiError comes back so the caller's expectations fail instead of the test
// crashing.
ApiError connectError(const QString &email, const QString &password,
                      const QJsonObject &settings = {})
{
    try {
        wait(Api::connectExternal(email, password, settings));
    } catch (const ApiError &e) {
        return e;
    }
    ADD_FAILURE() << "connected";
    return ApiError({});
}

// Same pattern for a bare probe, with both optional arguments left empty and no settings. A probe
// that succeeds is recorded as a failure and gives an empty ConnectError.
ConnectError probeError(const QString &email, const QString &password)
{
    try {
        wait(probe(email, password, std::nullopt, std::nullopt, {}));
    } catch (const ConnectError &e) {
        return e;
    }
    ADD_FAILURE() << "probe succeeded";
    return ConnectError({}, {}, {});
}

class ExtProbe : public ::testing::Test
{
protected:
    // Clearing the cache on both sides of each test keeps a configuration saved by one test from
    // being read back by the next.
    void SetUp() override
    {
        ExtConfig::clearCache();
        // Api::connectExternal reaches the direct-mailbox connect through this link, so it must be
        // set before any test calls it.
        ApiLinks::instance().connectExternal = ExtConnect::connectExternal;
    }
    void TearDown() override { ExtConfig::clearCache(); }

    // Members are built in declaration order and destroyed in reverse. The profile and environment
    // therefore exist before the stub and Dovecot start, and are restored only after both have
    // stopped.
    TempProfile profile;
    ScopedEnv env;
    ServiceStub stub; // answers 404 to what it was not told
    DovecotServer dovecot;
};

QByteArray autoconfig()
{
    return "<?xml version=\"1.0\"?><clientConfig><emailProvider id=\"example.test\">"
           "<incomingServer type=\"imap\"><hostname>imap.%EMAILDOMAIN%</hostname><port>993</port>"
           "<socketType>SSL</socketType></incomingServer>"
           "<outgoingServer type=\"smtp\"><hostname>smtp.%EMAILDOMAIN%</hostname><port>465</port>"
           "<socketType>SSL</socketType></outgoingServer></emailProvider></clientConfig>";
}

} // namespace

TEST_F(ExtProbe, AutoconfigAndTheRightPasswordSaveTheMailbox)
{
    SmtpServer smtp(SmtpServer::Auth::PlainAndLogin, DovecotServer::alice.password);
    stub.on("GET", QStringLiteral("/mail/config-v1.1.xml"),
            ServiceStub::Reply::raw(200, autoconfig(), "text/xml"));
    mapHosts(env, stub,
             {entry("imap.example.test:993", dovecot.host(), dovecot.tlsPort()),
              entry("smtp.example.test:465", smtp.host(), smtp.tlsPort())});

    // A domain without a dot is refused as bad_email, before anything is saved.
    EXPECT_EQ(connectError(QStringLiteral("alice@example"), QStringLiteral("x")).error,
              "bad_email");
    const auto api = wait(Api::connectExternal(QStringLiteral(" Alice@Example.test "),
                                               DovecotServer::alice.password, {}));
    EXPECT_EQ(api->email, "alice@example.test");
    EXPECT_EQ(api->kind, "ext");
    EXPECT_EQ(api->token, QStringLiteral("device"));
    EXPECT_EQ(api->provider, "imap");

    ExtConfig::clearCache(); // read back from secure storage
    const auto saved = wait(ExtConfig::load(QStringLiteral("alice@example.test")));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->imapHost, "imap.example.test");
    EXPECT_EQ(saved->imapPort, 993);
    EXPECT_EQ(saved->imapTls, "ssl");
    EXPECT_EQ(saved->smtpHost, "smtp.example.test");
    EXPECT_EQ(saved->smtpPort, 465);
    EXPECT_EQ(saved->username, "alice@example.test");
    EXPECT_EQ(saved->password, DovecotServer::alice.password);
    // The saved sign-in kind is "password", and the mailbox becomes one of the locally known
    // addresses.
    EXPECT_EQ(saved->auth, "password");
    EXPECT_TRUE(ExtConfig::localEmails().contains("alice@example.test"));
}

TEST_F(ExtProbe, GuessesWithAWrongPasswordStopAfterThreeRefusals)
{
    QList<QByteArray> servers;
    for (const char *host : {"imap.example.test", "mail.example.test", "example.test"}) {
        // Every guessed host gets both 993 (TLS) and 143 (STARTTLS), all leading to the same
        // Dovecot. Only the count of refusals then limits how many guesses are tried.
        servers << entry((QByteArray(host) + ":993").constData(), dovecot.host(), dovecot.tlsPort())
                << entry((QByteArray(host) + ":143").constData(), dovecot.host(),
                         dovecot.starttlsPort());
    }
    mapHosts(env, stub, servers);
    const ApiError e = connectError(QStringLiteral("alice@example.test"), QStringLiteral("wrong"));
    EXPECT_EQ(e.error, "bad_credentials");
    const QJsonObject settings = e.body.value("settings").toObject();
    // The refusal reports mail.example.test on 993 with SSL. It also reports the SMTP guess on
    // 465, although no SMTP server is mapped here.
    EXPECT_EQ(settings.value("imap_host").toString(), "mail.example.test");
    EXPECT_EQ(settings.value("imap_port").toInt(), 993);
    EXPECT_EQ(settings.value("imap_tls").toString(), "ssl");
    EXPECT_EQ(settings.value("smtp_host").toString(), "smtp.example.test");
    EXPECT_EQ(settings.value("smtp_port").toInt(), 465);
    // This refusal's settings carry no username, whereas the carol test below gets one once the
    // local part has signed in.
    EXPECT_FALSE(settings.contains("username"));
    EXPECT_EQ(authFailures(dovecot, 3), 3);
    // Dovecot logs the user it was asked about, so "user=<alice>" in the log would mean the bare
    // local part had been sent.
    EXPECT_FALSE(dovecot.log().contains(QLatin1String("user=<alice>")))
        << "the local part was tried";
    // A refused connection leaves nothing saved for the address.
    EXPECT_FALSE(wait(ExtConfig::load(QStringLiteral("alice@example.test"))));
}

TEST_F(ExtProbe, TheLocalPartSignsInAndSmtpIsProvedWithTheShownSettings)
{
    const DovecotServer::User &carol = DovecotServer::carol;
    // The SMTP fixture accepts only the name carol. Only IMAP on 993 is mapped at first, so SMTP
    // cannot be reached.
    SmtpServer smtp(SmtpServer::Auth::PlainAndLogin, carol.password, carol.name);
    mapHosts(env, stub, {entry("imap.example.test:993", dovecot.host(), dovecot.tlsPort())});
    const ApiError e = connectError(QStringLiteral("carol@example.test"), carol.password);
    // IMAP signed in, with the address refused once and then the local part accepted. The error is
    // therefore about SMTP, and its settings already carry username carol for the person to edit.
    EXPECT_EQ(e.error, "smtp_unreachable");
    QJsonObject settings = e.body.value("settings").toObject();
    EXPECT_EQ(settings.value("imap_host").toString(), "imap.example.test");
    EXPECT_EQ(settings.value("imap_port").toInt(), 993);
    EXPECT_EQ(settings.value("username").toString(), "carol");
    EXPECT_EQ(settings.value("smtp_host").toString(), "smtp.example.test");
    EXPECT_EQ(authFailures(dovecot, 1), 1); // the address, refused once

    // The person picks STARTTLS on 587, which now reaches the SMTP fixture.
    mapHosts(env, stub,
             {entry("imap.example.test:993", dovecot.host(), dovecot.tlsPort()),
              entry("smtp.example.test:587", smtp.host(), smtp.starttlsPort())});
    // The person's edits go on top of the settings from the error, so the IMAP host, port and
    // username carol are sent back unchanged.
    settings.insert("smtp_port", 587);
    settings.insert("smtp_tls", "starttls");
    const auto api = wait(
        Api::connectExternal(QStringLiteral("carol@example.test"), carol.password, settings));
    EXPECT_EQ(api->email, "carol@example.test");
    const auto saved = wait(ExtConfig::load(QStringLiteral("carol@example.test")));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->username, "carol");
    EXPECT_EQ(saved->smtpPort, 587);
    EXPECT_EQ(saved->smtpTls, "starttls");
    EXPECT_EQ(authFailures(dovecot, 1), 1); // the given login alone: no second refusal
}

TEST_F(ExtProbe, APasswordRefusalOutranksACertificateFailure)
{
    // Port 993 answers with a trusted certificate for another name; 143 is Dovecot.
    const TestCert::Files &other = TestCert::otherName();
    // Builds a TLS listener whose certificate is trusted but issued for another name. It never
    // speaks IMAP, so only the certificate check can fail on it.
    QFile keyFile(other.key);
    ASSERT_TRUE(keyFile.open(QIODevice::ReadOnly));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(QSslCertificate::fromPath(other.certificate).value(0));
    tls.setPrivateKey(QSslKey(&keyFile, QSsl::Rsa));
    QSslServer wrongName;
    wrongName.setSslConfiguration(tls);
    ASSERT_TRUE(wrongName.listen(QHostAddress::LocalHost));
    SmtpServer smtp(SmtpServer::Auth::PlainAndLogin, DovecotServer::alice.password);
    const QList<QByteArray> both{
        entry("imap.example.test:993", QStringLiteral("127.0.0.1"), wrongName.serverPort()),
        entry("imap.example.test:143", dovecot.host(), dovecot.starttlsPort()),
        entry("smtp.example.test:465", smtp.host(), smtp.tlsPort())};
    mapHosts(env, stub, both);

    // With a wrong password, the refusal from Dovecot on 143 is reported rather than the
    // certificate failure on 993. The settings it gives point at 143 with STARTTLS.
    const ConnectError refused
        = probeError(QStringLiteral("alice@example.test"), QStringLiteral("wrong"));
    EXPECT_EQ(refused.code, "bad_credentials");
    EXPECT_EQ(refused.settings.value("imap_port").toInt(), 143);
    EXPECT_EQ(refused.settings.value("imap_tls").toString(), "starttls");

    const Probed ok = wait(probe(QStringLiteral("alice@example.test"),
                                 DovecotServer::alice.password, std::nullopt, std::nullopt, {}));
    EXPECT_EQ(ok.imap,
              (Endpoint{QStringLiteral("imap.example.test"), 143, QStringLiteral("starttls")}));
    EXPECT_EQ(ok.smtp, (Endpoint{QStringLiteral("smtp.example.test"), 465, QStringLiteral("ssl")}));
    EXPECT_EQ(ok.login, "alice@example.test");
    // No autoconfiguration is registered in this test, so the stub answers 404 and nothing counts
    // as detected.
    EXPECT_FALSE(ok.detected.found);

    // Records the refusals logged so far, waiting for at least two, so that the final check can
    // show the certificate attempt added none.
    const int failures = authFailures(dovecot, 2);
    // Only the wrong-name listener remains reachable, so the right password can fail only on the
    // certificate.
    mapHosts(env, stub, {both.first()});
    const ConnectError cert
        = probeError(QStringLiteral("alice@example.test"), DovecotServer::alice.password);
    EXPECT_EQ(cert.code, "imap_cert");
    EXPECT_TRUE(cert.message.contains(QLatin1String("imap.example.test")))
        << cert.message.toStdString();
    EXPECT_EQ(cert.settings.value("imap_port").toInt(), 993);
    // Because the count already equals failures, authFailures returns at once. This checks that no
    // further refusal had been logged when the certificate error came back.
    EXPECT_EQ(authFailures(dovecot, failures), failures);
}

TEST_F(ExtProbe, CommandLineDetectsAndConnectsThroughDiscovery)
{
    SmtpServer smtp(SmtpServer::Auth::PlainAndLogin, DovecotServer::alice.password);
    stub.on("GET", QStringLiteral("/mail/config-v1.1.xml"),
            ServiceStub::Reply::raw(200, autoconfig(), "text/xml"));
    mapHosts(env, stub,
             {entry("imap.example.test:993", dovecot.host(), dovecot.tlsPort()),
              entry("smtp.example.test:465", smtp.host(), smtp.tlsPort())});
    QTemporaryDir home;
    QTemporaryDir secrets; // mode 0700, as the plain secrets file wants its folder
    // The child process gets its own environment built from the profile, so the host map, database
    // address and certificate variable must be copied into it from this process.
    QProcessEnvironment cli = profileEnvironment(home.path());
    for (const char *name : {"TERVAN_CA_FILE", "TERVAN_HOST_MAP", "TERVAN_ISPDB"})
        cli.insert(QLatin1String(name), qEnvironmentVariable(name));
    // The secrets file sits inside the temporary folder, whose mode is 0700.
    cli.insert(QStringLiteral("TERVAN_SECRETS_FILE"),
               secrets.filePath(QStringLiteral("secrets.json")));

    const CliResult detected = runCli({"detect", "alice@example.test"}, cli);
    ASSERT_EQ(detected.exitCode, 0) << detected.err.toStdString();
    // detect prints its findings as a JSON object on standard output.
    const QJsonObject d = QJsonDocument::fromJson(detected.out).object();
    EXPECT_TRUE(d.value("found").toBool());
    EXPECT_EQ(d.value("provider").toString(), "imap");
    EXPECT_EQ(d.value("imap_host").toString(), "imap.example.test");
    EXPECT_EQ(d.value("smtp_port").toInt(), 465);

    // The password is read from standard input, line by line. A refusal exits with code 1 and
    // writes the JSON error, settings included, to standard error.
    const CliResult refused = runCli({"connect", "alice@example.test"}, cli, "wrong\n");
    EXPECT_EQ(refused.exitCode, 1);
    const QJsonObject error = QJsonDocument::fromJson(refused.err).object();
    EXPECT_EQ(error.value("error").toString(), "bad_credentials") << refused.err.toStdString();
    EXPECT_EQ(error["body"]["settings"]["imap_host"].toString(), "imap.example.test");

    const CliResult ok = runCli({"connect", "Alice@Example.test"}, cli,
                                DovecotServer::alice.password.toUtf8() + "\n");
    ASSERT_EQ(ok.exitCode, 0) << ok.err.toStdString();
    const QJsonArray accounts = QJsonDocument::fromJson(runCli({"accounts"}, cli).out).array();
    ASSERT_EQ(accounts.size(), 1);
    EXPECT_EQ(accounts[0]["email"].toString(), "alice@example.test");
    EXPECT_EQ(accounts[0]["kind"].toString(), "ext");
}

TEST_F(ExtProbe, NamedServersAreProvedExactlyAsGiven)
{
    // The domain's own file names other servers, and the settings are not in the table: with
    // both servers named neither the file nor a guessed login is tried.
    SmtpServer smtp(SmtpServer::Auth::PlainAndLogin, DovecotServer::alice.password);
    stub.on("GET", QStringLiteral("/mail/config-v1.1.xml"),
            ServiceStub::Reply::raw(200, autoconfig(), "text/xml"));
    mapHosts(env, stub,
             {entry("in.example.test:993", dovecot.host(), dovecot.tlsPort()),
              entry("out.example.test:465", smtp.host(), smtp.tlsPort())});
    // Both servers are named in full, with host, port and TLS for each, so the probe has nothing
    // left to look up or guess.
    QJsonObject named;
    named.insert("imap_host", "in.example.test");
    named.insert("imap_port", 993);
    named.insert("imap_tls", "ssl");
    named.insert("smtp_host", "out.example.test");
    named.insert("smtp_port", 465);
    named.insert("smtp_tls", "ssl");
    const ApiError refused
        = connectError(QStringLiteral("alice@example.test"), QStringLiteral("wrong"), named);
    EXPECT_EQ(refused.error, "bad_credentials");
    // Exactly one refusal is logged, for the address as given. A second one would mean a login had
    // been guessed.
    EXPECT_EQ(authFailures(dovecot, 1), 1) << "a login was guessed";
    EXPECT_FALSE(dovecot.log().contains(QLatin1String("user=<alice>")));

    const auto api = wait(Api::connectExternal(QStringLiteral("alice@example.test"),
                                               DovecotServer::alice.password, named));
    EXPECT_EQ(api->provider, "imap");
    const auto saved = wait(ExtConfig::load(QStringLiteral("alice@example.test")));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->imapHost, "in.example.test");
    EXPECT_EQ(saved->smtpHost, "out.example.test");
    EXPECT_EQ(saved->username, "alice@example.test");
    // Neither the autoconfiguration file nor the database was asked for; the stub recorded no
    // request at all.
    EXPECT_TRUE(stub.requests().isEmpty()) << "a lookup ran";
}
