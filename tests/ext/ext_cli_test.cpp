// tervan-cli adds a direct mailbox on the Dovecot fixture and reads it, one process after
// another, with the mailbox's settings in the real keyring of the test session.
#include "cli_runner.h"
#include "dovecot_server.h"
#include "smtp_server.h"
#include "test_cert.h"

#include "content/mime_message.h"
#include "core/secure_store.h"
#include "wait.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Parses the CLI's standard output as JSON and returns the top-level object. Output that is not a
// JSON object gives an empty object, so the lookups that follow yield defaults and the
// expectations fail instead of crashing.
QJsonObject json(const CliResult &r)
{
    return QJsonDocument::fromJson(r.out).object();
}

// Removes the three keyring entries these tests write. Each test calls it at its start and at its
// end, so one test's saved account never shows up in another's "accounts" listing.
void clearKeyring()
{
    KeychainStore keychain;
    // The mailbox entry is keyed by the lowercased address. That is the form every test here ends
    // up saving, even when the address was typed in mixed case.
    for (const char *key : {"accounts", "current", "ext:alice@example.test"})
        wait(keychain.remove(QLatin1String(key)));
}

} // namespace

// Covers one account's whole life through separate CLI processes: a refused connect, a malformed
// endpoint, a good connect, reads of folders, pages, search, one message and its raw bytes, then
// removal.
TEST(ExtCli, ConnectThenReadTheMailbox)
{
    // The keyring is the real one of the session, so without its password the test cannot run at
    // all and is skipped rather than failed.
    if (qEnvironmentVariableIsEmpty("TERVAN_TEST_KEYRING_PASSWORD"))
        GTEST_SKIP() << "needs the test session's keyring (run scripts/test)";
    // Cleared first so an entry left by an aborted earlier run cannot make the "accounts" check
    // below non-empty.
    clearKeyring();
    DovecotServer server;
    SeedMessage m;
    // A Cyrillic subject makes seeding, listing and search all carry non-ASCII text; the search
    // below looks for one of its words.
    m.subject = QStringLiteral("Квартальный отчёт");
    m.body = QStringLiteral("numbers inside");
    server.seed(DovecotServer::alice, QStringLiteral("INBOX"), {m});
    SmtpServer smtpServer(SmtpServer::Auth::PlainAndLogin, DovecotServer::alice.password);
    // A fresh temporary profile per test; the environment built from its path is what every runCli
    // call below receives.
    QTemporaryDir profile;
    QProcessEnvironment env = profileEnvironment(profile.path());
    // TERVAN_CA_FILE hands the CLI the fixtures' test certificate so their TLS endpoints are
    // accepted.
    env.insert(QStringLiteral("TERVAN_CA_FILE"), TestCert::files().certificate);
    // Endpoints are written as host:port:mode. IMAP uses starttls on the plain port while SMTP
    // uses ssl on its TLS port, so one connect exercises both modes.
    const QString imap
        = QStringLiteral("%1:%2:starttls").arg(server.host()).arg(server.starttlsPort());
    const QString smtp
        = QStringLiteral("%1:%2:ssl").arg(smtpServer.host()).arg(smtpServer.tlsPort());
    // Mixed case on purpose; the good connect below must report the address lowercased.
    const QString email = QStringLiteral("Alice@Example.test");

    // Both servers named: they are proved exactly as given, IMAP first.
    const CliResult refused
        = runCli({"connect", email, "--imap", imap, "--smtp", smtp}, env, "wrong password\n");
    // The password is fed on standard input, the last argument of runCli. Here the wrong one must
    // give a non-zero exit and the bad_credentials code on standard error.
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_TRUE(refused.err.contains("bad_credentials")) << refused.err.toStdString();
    // A refused connect must save nothing: the account list prints as an empty JSON array, which
    // is "[\n]" once trimmed.
    EXPECT_EQ(runCli({"accounts"}, env).out.trimmed(), "[\n]");

    // "nohost" has no port or mode, so it is a usage error even though SMTP is well formed.
    const CliResult bad
        = runCli({"connect", email, "--imap", "nohost", "--smtp", smtp}, env, "x\n");
    EXPECT_NE(bad.exitCode, 0);
    EXPECT_TRUE(bad.err.contains("usage")) << bad.err.toStdString();

    const CliResult ok = runCli({"connect", email, "--imap", imap, "--smtp", smtp}, env,
                                DovecotServer::alice.password.toUtf8() + "\n");
    // ASSERT because every read below needs the account that this connect saves.
    ASSERT_EQ(ok.exitCode, 0) << ok.err.toStdString();
    EXPECT_EQ(json(ok).value("email").toString(), "alice@example.test");
    // The password went to the keyring, nowhere else in the profile.
    QFile prefs(profile.path() + QStringLiteral("/config/Tervan/tervan.ini"));
    ASSERT_TRUE(prefs.open(QIODevice::ReadOnly));
    EXPECT_FALSE(prefs.readAll().contains(DovecotServer::alice.password.toUtf8()));

    // Each read is its own process, so it can only work from the saved settings and the keyring
    // entry, not from anything left in memory by the connect.
    const QJsonObject folders = json(runCli({"get", "/folders"}, env));
    EXPECT_EQ(folders["system"][0]["slug"].toString(), "inbox");
    // A total of 1 is the single message seeded above.
    EXPECT_EQ(folders["system"][0]["total"].toInt(), 1);
    const QJsonObject page = json(runCli({"get", "/messages", "folder=inbox", "page=1"}, env));
    EXPECT_EQ(page["items"][0]["subject"].toString(), QStringLiteral("Квартальный отчёт"));
    // The query is passed as q=<word>; a total of exactly 1 shows the Cyrillic word matched the
    // seeded subject.
    const QJsonObject found = json(runCli({"get", "/search", QStringLiteral("q=отчёт")}, env));
    EXPECT_EQ(found["total"].toInt(), 1);
    const QJsonObject message = json(runCli({"get", "/messages/inbox/1"}, env));
    EXPECT_EQ(message["body_text"].toString().trimmed(), "numbers inside");
    // "bytes" prints the stored message unparsed, so the plain body text appears verbatim in it.
    const CliResult raw = runCli({"bytes", "/messages/inbox/1/raw"}, env);
    EXPECT_TRUE(raw.out.contains("numbers inside"));

    // Removal must also delete the keyring entry; reading it afterwards must give nothing.
    ASSERT_EQ(runCli({"remove", "alice@example.test"}, env).exitCode, 0);
    EXPECT_FALSE(wait(KeychainStore().read(QStringLiteral("ext:alice@example.test"))));
    // Cleared again so the next test starts from an empty keyring.
    clearKeyring();
}

// Two wrong sign-ins, an unknown user with the real password and the real user with a wrong
// password, must read the same in English and in Russian. Neither may save an account.
TEST(ExtCli, AWrongNameOrPasswordIsARefusedSignIn)
{
    if (qEnvironmentVariableIsEmpty("TERVAN_TEST_KEYRING_PASSWORD"))
        GTEST_SKIP() << "needs the test session's keyring (run scripts/test)";
    clearKeyring();
    DovecotServer server;
    SmtpServer smtpServer(SmtpServer::Auth::PlainAndLogin, DovecotServer::alice.password);
    QTemporaryDir profile;
    QProcessEnvironment env = profileEnvironment(profile.path());
    env.insert(QStringLiteral("TERVAN_CA_FILE"), TestCert::files().certificate);
    // Both endpoints use ssl here, unlike the first test.
    const QString imap = QStringLiteral("%1:%2:ssl").arg(server.host()).arg(server.tlsPort());
    const QString smtp
        = QStringLiteral("%1:%2:ssl").arg(smtpServer.host()).arg(smtpServer.tlsPort());
    // Nothing is saved yet: the refusal is of the name and password typed, in the system's
    // language, never of a saved password.
    struct Case
    {
        // The value put into LC_ALL and LANG for this pass.
        const char *locale;
        // The localized refusal sentence that standard error must contain.
        const char *refused;
        // A phrase that must not appear, since the refusal can only concern what was typed.
        const char *saved;
    };
    const Case cases[] = {
        {"en_US.UTF-8", "The mailbox did not accept the password.", "saved password"},
        {"ru_RU.UTF-8", "Ящик не принял пароль.", "сохранённый пароль"},
    };
    // Each pair is a login name and the password bytes fed on standard input.
    const std::pair<QString, QByteArray> wrong[] = {
        {QStringLiteral("nobody@example.test"), DovecotServer::alice.password.toUtf8()},
        {DovecotServer::alice.name, "wrong password"},
    };
    for (const Case &test : cases) {
        // Both variables are set because LC_ALL takes precedence over LANG; setting both leaves no
        // other locale source to win.
        env.insert(QStringLiteral("LC_ALL"), QLatin1String(test.locale));
        env.insert(QStringLiteral("LANG"), QLatin1String(test.locale));
        for (const auto &[user, password] : wrong) {
            SCOPED_TRACE(std::string(test.locale) + " " + user.toStdString());
            // --user replaces the login name while the address stays alice's, so the first pair
            // fails on the name alone.
            const CliResult refused = runCli(
                {"connect", "alice@example.test", "--imap", imap, "--smtp", smtp, "--user", user},
                env, password + "\n");
            EXPECT_NE(refused.exitCode, 0);
            const QString err = QString::fromUtf8(refused.err);
            EXPECT_TRUE(err.contains(QString::fromUtf8(test.refused))) << err.toStdString();
            EXPECT_FALSE(err.contains(QString::fromUtf8(test.saved))) << err.toStdString();
            // The machine-readable code stays untranslated in every locale, next to the localized
            // sentence.
            EXPECT_TRUE(err.contains(QLatin1String("bad_credentials"))) << err.toStdString();
        }
    }
    // The locale variables are dropped so the final listing runs without them.
    env.remove(QStringLiteral("LC_ALL"));
    env.remove(QStringLiteral("LANG"));
    // None of the four refused connects saved an account.
    EXPECT_EQ(runCli({"accounts"}, env).out.trimmed(), "[\n]");
    clearKeyring();
}

// With a saved account, the test sends HTML mail with an attachment and rejects two bad sends. It
// then saves a draft, flags an inbox message and finds the sent copy.
TEST(ExtCli, SendDraftAndChangeTheMailbox)
{
    if (qEnvironmentVariableIsEmpty("TERVAN_TEST_KEYRING_PASSWORD"))
        GTEST_SKIP() << "needs the test session's keyring (run scripts/test)";
    clearKeyring();
    DovecotServer server;
    SeedMessage m;
    m.subject = QStringLiteral("To flag");
    m.body = QStringLiteral("x");
    server.seed(DovecotServer::alice, QStringLiteral("INBOX"), {m});
    SmtpServer smtp(SmtpServer::Auth::PlainAndLogin, DovecotServer::alice.password);
    QTemporaryDir profile;
    QProcessEnvironment env = profileEnvironment(profile.path());
    env.insert(QStringLiteral("TERVAN_CA_FILE"), TestCert::files().certificate);
    // The connect must succeed first; every later step reads the saved account.
    const CliResult ok
        = runCli({"connect", "alice@example.test", "--imap",
                  QStringLiteral("%1:%2:ssl").arg(server.host()).arg(server.tlsPort()), "--smtp",
                  QStringLiteral("%1:%2:ssl").arg(smtp.host()).arg(smtp.tlsPort())},
                 env, DovecotServer::alice.password.toUtf8() + "\n");
    ASSERT_EQ(ok.exitCode, 0) << ok.err.toStdString();

    // Input files live in their own temporary directory, apart from the profile.
    QTemporaryDir files;
    QFile html(files.filePath(QStringLiteral("body.html")));
    ASSERT_TRUE(html.open(QIODevice::WriteOnly));
    html.write("<p>Hello <b>Bob</b></p>");
    html.close();
    QFile note(files.filePath(QStringLiteral("note.txt")));
    ASSERT_TRUE(note.open(QIODevice::WriteOnly));
    note.write("attached words");
    note.close();

    // The body comes from an HTML file and one file is attached; the Cyrillic subject goes through
    // the whole send path.
    const CliResult sent
        = runCli({"send", "--to", "Bob <bob@example.test>", "--subject", QStringLiteral("Привет"),
                  "--html", html.fileName(), "--attach", note.fileName()},
                 env);
    ASSERT_EQ(sent.exitCode, 0) << sent.err.toStdString();
    EXPECT_EQ(json(sent).value("message").toString(), "Message sent");
    // The SMTP fixture keeps what it received; exactly one message must have arrived.
    const auto got = smtp.received();
    ASSERT_EQ(got.size(), 1);
    const MimeMessage mime = MimeMessage::parse(got[0].content);
    // The raw content must name multipart/alternative and carry the attachment's file name.
    EXPECT_TRUE(got[0].content.contains("multipart/alternative"));
    EXPECT_TRUE(got[0].content.contains("filename=note.txt"));
    // The To header keeps the display name and address exactly as given on the command line.
    EXPECT_EQ(mime.header("To"), "Bob <bob@example.test>");

    // gone.pdf is never created, so the send must stop with attachment_unreadable.
    const CliResult refused
        = runCli({"send", "--to", "bob@example.test", "--subject", "x", "--text", note.fileName(),
                  "--attach", files.filePath(QStringLiteral("gone.pdf"))},
                 env);
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_TRUE(refused.err.contains("attachment_unreadable")) << refused.err.toStdString();
    // A send with no --to must fail as well.
    EXPECT_NE(runCli({"send", "--subject", "x", "--text", note.fileName()}, env).exitCode, 0);
    // Neither failed send reached the SMTP fixture: the count is still the one message from above.
    EXPECT_EQ(smtp.received().size(), 1);

    // --draft needs no recipient; the draft must then head the drafts folder listing.
    const CliResult draft
        = runCli({"send", "--draft", "--subject", "later", "--text", note.fileName()}, env);
    ASSERT_EQ(draft.exitCode, 0) << draft.err.toStdString();
    EXPECT_EQ(json(draft).value("message").toString(), "Draft saved");
    const QJsonObject drafts = json(runCli({"get", "/messages", "folder=drafts"}, env));
    EXPECT_EQ(drafts["items"][0]["subject"].toString(), "later");

    // The listing without a folder is taken as the inbox: its first id is posted below with folder
    // "inbox".
    const QJsonObject inbox = json(runCli({"get", "/messages"}, env));
    const QString id = inbox["items"][0]["id"].toString();
    // The action body is raw JSON: the folder, an array of ids and the action name.
    const CliResult flagged = runCli(
        {"post", "/actions",
         QStringLiteral(R"({"folder":"inbox","ids":["%1"],"action":"mark_flagged"})").arg(id)},
        env);
    ASSERT_EQ(flagged.exitCode, 0) << flagged.err.toStdString();
    EXPECT_EQ(json(flagged).value("message").toString(), "Done");
    // A fresh listing must show the flag, read back by a new process.
    EXPECT_TRUE(json(runCli({"get", "/messages"}, env))["items"][0]["flagged"].toBool());
    // The sent folder must hold a copy of the earlier send under its Cyrillic subject.
    const CliResult sentCopy = runCli({"get", "/messages", "folder=sent"}, env);
    EXPECT_EQ(json(sentCopy)["items"][0]["subject"].toString(), QStringLiteral("Привет"));

    // Removes the account and clears the keyring so later tests start empty.
    ASSERT_EQ(runCli({"remove", "alice@example.test"}, env).exitCode, 0);
    clearKeyring();
}
