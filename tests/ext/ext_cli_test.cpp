// tervan-cli adds a direct mailbox on the Dovecot fixture and reads it, one process after
// another, with the mailbox's settings in the real keyring of the test session.
#include "cli_runner.h"
#include "dovecot_server.h"
#include "test_cert.h"

#include "core/secure_store.h"
#include "wait.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QJsonObject json(const CliResult &r)
{
    return QJsonDocument::fromJson(r.out).object();
}

void clearKeyring()
{
    KeychainStore keychain;
    for (const char *key : {"accounts", "current", "ext:alice@example.test"})
        wait(keychain.remove(QLatin1String(key)));
}

} // namespace

TEST(ExtCli, ConnectThenReadTheMailbox)
{
    if (qEnvironmentVariableIsEmpty("TERVAN_TEST_KEYRING_PASSWORD"))
        GTEST_SKIP() << "needs the test session's keyring (run scripts/test)";
    clearKeyring();
    DovecotServer server;
    SeedMessage m;
    m.subject = QStringLiteral("Квартальный отчёт");
    m.body = QStringLiteral("numbers inside");
    server.seed(DovecotServer::alice, QStringLiteral("INBOX"), {m});
    QTemporaryDir profile;
    QProcessEnvironment env = profileEnvironment(profile.path());
    env.insert(QStringLiteral("TERVAN_CA_FILE"), TestCert::files().certificate);
    const QString imap
        = QStringLiteral("%1:%2:starttls").arg(server.host()).arg(server.starttlsPort());
    const QString smtp = QStringLiteral("%1:465:ssl").arg(server.host());
    const QString email = QStringLiteral("Alice@Example.test");

    const CliResult refused
        = runCli({"connect", email, "--imap", imap, "--smtp", smtp}, env, "wrong password\n");
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_TRUE(refused.err.contains("ext_auth")) << refused.err.toStdString();
    EXPECT_EQ(runCli({"accounts"}, env).out.trimmed(), "[\n]");

    const CliResult bad
        = runCli({"connect", email, "--imap", "nohost", "--smtp", smtp}, env, "x\n");
    EXPECT_NE(bad.exitCode, 0);
    EXPECT_TRUE(bad.err.contains("usage")) << bad.err.toStdString();

    const CliResult ok = runCli({"connect", email, "--imap", imap, "--smtp", smtp}, env,
                                DovecotServer::alice.password.toUtf8() + "\n");
    ASSERT_EQ(ok.exitCode, 0) << ok.err.toStdString();
    EXPECT_EQ(json(ok).value("email").toString(), "alice@example.test");
    // The password went to the keyring, nowhere else in the profile.
    QFile prefs(profile.path() + QStringLiteral("/config/Tervan/tervan.ini"));
    ASSERT_TRUE(prefs.open(QIODevice::ReadOnly));
    EXPECT_FALSE(prefs.readAll().contains(DovecotServer::alice.password.toUtf8()));

    const QJsonObject folders = json(runCli({"get", "/folders"}, env));
    EXPECT_EQ(folders["system"][0]["slug"].toString(), "inbox");
    EXPECT_EQ(folders["system"][0]["total"].toInt(), 1);
    const QJsonObject page = json(runCli({"get", "/messages", "folder=inbox", "page=1"}, env));
    EXPECT_EQ(page["items"][0]["subject"].toString(), QStringLiteral("Квартальный отчёт"));
    const QJsonObject found = json(runCli({"get", "/search", QStringLiteral("q=отчёт")}, env));
    EXPECT_EQ(found["total"].toInt(), 1);
    const QJsonObject message = json(runCli({"get", "/messages/inbox/1"}, env));
    EXPECT_EQ(message["body_text"].toString().trimmed(), "numbers inside");
    const CliResult raw = runCli({"bytes", "/messages/inbox/1/raw"}, env);
    EXPECT_TRUE(raw.out.contains("numbers inside"));

    ASSERT_EQ(runCli({"remove", "alice@example.test"}, env).exitCode, 0);
    EXPECT_FALSE(wait(KeychainStore().read(QStringLiteral("ext:alice@example.test"))));
    clearKeyring();
}
