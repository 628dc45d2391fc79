// The SMTP client against the real aiosmtpd server.
#include "net/smtp_client.h"

#include "cli_runner.h"
#include "smtp_server.h"
#include "test_cert.h"
#include "wait.h"

#include <QJsonArray>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Smtp;

namespace {

// Builds client options for the test server, picking its implicit-TLS port or its STARTTLS port by
// the security mode asked for, with a 10-second response timeout.
Client::Options options(const SmtpServer &server, Security security)
{
    Client::Options o;
    o.host = server.host();
    o.port = security == Security::Tls ? server.tlsPort() : server.starttlsPort();
    o.security = security;
    o.responseTimeout = std::chrono::seconds(10);
    return o;
}

// Holds the lines dot-stuffing is for: one starting with a dot, one starting with two, and a lone
// "." that would end the DATA phase early if sent as is. The last line ends in a bare LF.
const QByteArray kMessage
    = "From: alice@example.test\r\nTo: bob@example.test\r\nSubject: Dots\r\n\r\n"
      "first\r\n.hidden line\r\n..two dots\r\n.\r\nlast\n";

} // namespace

TEST(SmtpClient, StartTlsPlainAndDotsThatArriveIntact)
{
    SmtpServer server;
    Client c;
    wait(c.open(options(server, Security::StartTls)));
    // The server offers PLAIN and 8BITMIME in its EHLO reply, and the client keeps both for later
    // checks.
    EXPECT_TRUE(c.authMechanisms().contains("PLAIN"));
    EXPECT_TRUE(c.hasExtension("8BITMIME"));
    wait(c.authPlain(SmtpServer::user, SmtpServer::password));
    wait(c.send("alice@example.test", {"bob@example.test", "carol@example.test"}, kMessage));
    wait(c.quit());
    const auto received = server.received();
    ASSERT_EQ(received.size(), 1);
    // The server undoes the dot-stuffing; line ends became CR LF.
    EXPECT_EQ(received[0].content,
              QByteArray("From: alice@example.test\r\nTo: bob@example.test\r\nSubject: Dots\r\n\r\n"
                         "first\r\n.hidden line\r\n..two dots\r\n.\r\nlast\r\n"));
    // Both recipients reached the envelope, the session ran under TLS after STARTTLS, and MAIL
    // FROM carried BODY=8BITMIME because the server offered that extension.
    EXPECT_EQ(received[0].envelope.value(QStringLiteral("rcpt_tos")).toArray().size(), 2);
    EXPECT_TRUE(received[0].envelope.value(QStringLiteral("tls")).toBool());
    EXPECT_TRUE(received[0]
                    .envelope.value(QStringLiteral("mail_options"))
                    .toArray()
                    .contains(QStringLiteral("BODY=8BITMIME")));
}

TEST(SmtpClient, ImplicitTlsWithLoginAndARefusedPassword)
{
    SmtpServer server;
    Client refused;
    wait(refused.open(options(server, Security::Tls)));
    try {
        wait(refused.authPlain(SmtpServer::user, QStringLiteral("wrong")));
        ADD_FAILURE() << "signed in";
    } catch (const Error &e) {
        // A wrong password ends in a Refused error that keeps the server's 535 code, and the same
        // connection is then used for the next command.
        EXPECT_EQ(e.kind, Error::Kind::Refused);
        EXPECT_EQ(e.code, 535);
    }
    // Sending without signing in is refused by the server, with its code kept.
    try {
        wait(refused.send("alice@example.test", {"bob@example.test"}, "Subject: x\r\n\r\nx\r\n"));
        ADD_FAILURE() << "sent";
    } catch (const Error &e) {
        EXPECT_EQ(e.code, 530);
    }

    // A fresh connection signs in with LOGIN instead, and the server records in the envelope the
    // user it authenticated.
    Client c;
    wait(c.open(options(server, Security::Tls)));
    wait(c.authLogin(SmtpServer::user, SmtpServer::password));
    wait(c.send("alice@example.test", {"bob@example.test"}, "Subject: Login\r\n\r\nhello\r\n"));
    ASSERT_EQ(server.received().size(), 1);
    EXPECT_EQ(server.received()[0].envelope.value(QStringLiteral("auth_user")).toString(),
              SmtpServer::user);
}

TEST(SmtpClient, AddressesCannotCarryCommands)
{
    SmtpServer server;
    Client c;
    wait(c.open(options(server, Security::Tls)));
    wait(c.authPlain(SmtpServer::user, SmtpServer::password));
    // The client itself refuses each address. The first hides a line break and a second RCPT
    // command, the second holds a space, and the third brings its own angle brackets, which the
    // client adds on its own.
    for (const QByteArray &bad : {QByteArray("bob@x.test>\r\nRCPT TO:<eve@evil.test"),
                                  QByteArray("a b@x.test"), QByteArray("<x@y>")})
        EXPECT_THROW(wait(c.send("alice@example.test", {bad}, "Subject: x\r\n\r\nx\r\n")), Error);
    // A message with no recipients is refused as well. The empty received list shows that none of
    // these attempts reached the server as mail.
    EXPECT_THROW(wait(c.send("alice@example.test", {}, "x")), Error);
    EXPECT_TRUE(server.received().isEmpty());
}

TEST(SmtpReplies, MultiLineAndMalformed)
{
    ReplyReader reader;
    // Three lines with code 250, all but the last marked as continuations, form one reply whose
    // lines lose their code and separator. The "220 ready" after it has no line end yet.
    reader.feed("250-smtp.example.test\r\n250-SIZE 1000\r\n250 AUTH PLAIN LOGIN\r\n220 ready");
    const auto reply = reader.next();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->code, 250);
    EXPECT_EQ(reply->lines,
              QList<QByteArray>({"smtp.example.test", "SIZE 1000", "AUTH PLAIN LOGIN"}));
    EXPECT_EQ(reader.next(), std::nullopt); // half a line
    reader.feed("\r\n");
    EXPECT_EQ(reader.next()->code, 220);

    // Refused replies: text with no code, a two-digit code, a continuation whose code changes
    // midway, and a code followed by neither a space nor a dash.
    for (const char *bad : {"hello there\r\n", "99 too short\r\n", "250-one\r\n354 two\r\n",
                            "250xno separator\r\n"}) {
        ReplyReader r;
        r.feed(bad);
        EXPECT_THROW(r.next(), Error) << bad;
    }
}

TEST(SmtpReplies, DataBytes)
{
    // dataBytes turns bare LF and bare CR into CR LF, adds a dot to lines that start with one,
    // ends the last line, and appends the closing dot line. So "a\n" becomes "a\r\n", ".b" becomes
    // "..b", "..c\r" becomes "...c\r\n", and "d" gains its CR LF.
    EXPECT_EQ(Client::dataBytes("a\n.b\r\n..c\rd"), QByteArray("a\r\n..b\r\n...c\r\nd\r\n.\r\n"));
    EXPECT_EQ(Client::dataBytes(".\r\n"), QByteArray("..\r\n.\r\n"));
    // Empty input gets only the closing line, with no empty line before it.
    EXPECT_EQ(Client::dataBytes(""), QByteArray(".\r\n"));
}

TEST(SmtpCheck, SignsInOverBothKindsOfTls)
{
    SmtpServer server;
    QTemporaryDir profile;
    QProcessEnvironment env = profileEnvironment(profile.path());
    // Points the command at the test certificate, so its TLS checks accept the test server's
    // certificate in both modes.
    env.insert(QStringLiteral("TERVAN_CA_FILE"), TestCert::files().certificate);
    for (const auto &[port, mode] :
         {std::pair{server.tlsPort(), "ssl"}, std::pair{server.starttlsPort(), "starttls"}}) {
        SCOPED_TRACE(mode);
        const QString target = QStringLiteral("%1:%2").arg(server.host()).arg(port);
        // The password goes in on standard input, ended by a newline. On success the command
        // prints JSON with signed_in true on standard output and exits with 0.
        const CliResult ok
            = runCli({QStringLiteral("smtp-check"), target, QLatin1String(mode), SmtpServer::user},
                     env, SmtpServer::password.toUtf8() + "\n");
        ASSERT_EQ(ok.exitCode, 0) << ok.err.constData();
        EXPECT_TRUE(
            QJsonDocument::fromJson(ok.out).object().value(QStringLiteral("signed_in")).toBool());
        const CliResult refused
            = runCli({QStringLiteral("smtp-check"), target, QLatin1String(mode), SmtpServer::user},
                     env, "bad\n");
        // A wrong password makes the command exit with 1 and report the server's 535 code as JSON
        // on standard error.
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_EQ(
            QJsonDocument::fromJson(refused.err).object().value(QStringLiteral("code")).toInt(),
            535);
    }
}
