// The IMAP client against a server that misbehaves on purpose.
#include "net/imap_connection.h"

#include "scripted_server.h"
#include "wait.h"

#include <gtest/gtest.h>

using namespace Imap;
using S = ScriptedServer;

namespace {

Connection::Options to(const ScriptedServer &server, Security security)
{
    Connection::Options o;
    o.host = QStringLiteral("127.0.0.1");
    o.port = server.port();
    o.security = security;
    o.responseTimeout = std::chrono::seconds(5);
    return o;
}

Error::Kind failureOf(QCoro::Task<> &&task)
{
    try {
        wait(std::move(task));
    } catch (const Error &e) {
        return e.kind;
    }
    ADD_FAILURE() << "no error";
    return Error::Kind::Refused;
}

} // namespace

TEST(ImapScripted, NoStartTlsOfferedMeansNoCredentialsSent)
{
    ScriptedServer server({S::send("* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] plaintext only\r\n"),
                           S::expect("LOGIN"), S::send("{tag} OK welcome\r\n")});
    Connection c;
    EXPECT_EQ(failureOf(c.open(to(server, Security::StartTls))), Error::Kind::NoStartTls);
    EXPECT_TRUE(server.received.isEmpty());
    EXPECT_FALSE(c.isOpen());
}

TEST(ImapScripted, NoStartTlsWhenTheCapabilityListLacksIt)
{
    ScriptedServer server({S::send("* OK hello\r\n"), S::expect("CAPABILITY"),
                           S::send("* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\n{tag} OK done\r\n"),
                           S::expect("LOGIN")});
    Connection c;
    EXPECT_EQ(failureOf(c.open(to(server, Security::StartTls))), Error::Kind::NoStartTls);
    EXPECT_EQ(server.received, QList<QByteArray>{"t1 CAPABILITY"});
}

TEST(ImapScripted, APreauthGreetingIsRefusedWhenTlsWasAskedFor)
{
    ScriptedServer server(
        {S::send("* PREAUTH [CAPABILITY IMAP4rev1 STARTTLS] already signed in\r\n")});
    Connection c;
    EXPECT_EQ(failureOf(c.open(to(server, Security::StartTls))), Error::Kind::NoStartTls);
    EXPECT_TRUE(server.received.isEmpty());
}

TEST(ImapScripted, BytesInjectedBeforeTheHandshakeAreThrownAway)
{
    ScriptedServer server(
        {S::send("* OK [CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED] hi\r\n"),
         S::expect("STARTTLS"),
         // A man in the middle appends his own answers to the server's OK.
         S::send("{tag} OK begin TLS\r\n* CAPABILITY IMAP4rev1 AUTH=PLAIN X-INJECTED\r\n"),
         S::startTls(), S::expect("CAPABILITY"),
         S::send("* CAPABILITY IMAP4rev1 AUTH=PLAIN AUTH=XOAUTH2\r\n{tag} OK done\r\n")});
    Connection c;
    wait(c.open(to(server, Security::StartTls)));
    EXPECT_TRUE(server.mismatch.isEmpty()) << server.mismatch.constData();
    EXPECT_FALSE(c.hasCapability("X-INJECTED"));
    EXPECT_FALSE(c.hasCapability("LOGINDISABLED"));
    EXPECT_TRUE(c.hasCapability("AUTH=XOAUTH2"));
}

TEST(ImapScripted, ALiteralInPiecesAndUnsolicitedResponses)
{
    ScriptedServer server(
        {S::send("* OK [CAPABILITY IMAP4rev1] hi\r\n"), S::expect("UID FETCH 7 (BODY.PEEK[])"),
         S::send(
             "* 3 EXPUNGE\r\n* 1 FETCH (FLAGS (\\Seen))\r\n* 2 FETCH (UID 7 BODY[] {13}\r\nfirst"),
         S::pause(100), S::send(" line\r\n"), S::pause(100), S::send("x)\r\n{tag} OK done\r\n")},
        true);
    Connection c;
    wait(c.open(to(server, Security::Tls)));
    QList<QByteArray> seen;
    QObject::connect(&c, &Connection::untagged, [&](const Response &r) { seen << r.name; });
    const QList<Response> fetched = wait(c.uidFetch("7", "(BODY.PEEK[])"));
    EXPECT_EQ(seen, QList<QByteArray>({"EXPUNGE", "FETCH", "FETCH"}));
    ASSERT_EQ(fetched.size(), 2);
    EXPECT_EQ(fetched[1].data[0].items[3].text(), QByteArray("first line\r\nx"));
}

TEST(ImapScripted, WithoutLiteralPlusALiteralWaitsForTheGoAhead)
{
    ScriptedServer server({S::send("* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] hi\r\n"),
                           S::expect("UID SEARCH CHARSET UTF-8 SUBJECT {10}"),
                           S::send("* 1 RECENT\r\n+ go ahead\r\n"), S::expect(""),
                           S::send("* SEARCH 4 9\r\nt1 OK done\r\n"),
                           S::expect("AUTHENTICATE PLAIN"), S::send("+ \r\n"), S::expect(""),
                           S::send("t2 OK signed in\r\n"), S::expect("CAPABILITY"),
                           S::send("* CAPABILITY IMAP4rev1\r\n{tag} OK\r\n")},
                          true);
    Connection c;
    wait(c.open(to(server, Security::Tls)));
    EXPECT_EQ(wait(c.uidSearch({{"SUBJECT", QStringLiteral("Отчёт")}})), (QList<quint64>{4, 9}));
    // No SASL-IR: the credentials follow the server's empty challenge.
    wait(c.authenticatePlain(QStringLiteral("ann"), QStringLiteral("pw")));
    EXPECT_TRUE(server.mismatch.isEmpty()) << server.mismatch.constData();
    ASSERT_GE(server.received.size(), 4);
    EXPECT_EQ(server.received[1],
              QStringLiteral("Отчёт").toUtf8()); // the literal, sent only after "+"
    EXPECT_EQ(server.received[3], QByteArray("AGFubgBwdw=="));
}

TEST(ImapScripted, AServerThatStopsReadingIsAWriteTimeout)
{
    // Greets, then reads nothing more: the message cannot all leave.
    ScriptedServer server({S::send("* OK [CAPABILITY IMAP4rev1 LITERAL+] hi\r\n")}, true);
    Connection c;
    auto options = to(server, Security::Tls);
    options.writeTimeout = std::chrono::milliseconds(500);
    wait(c.open(options));
    try {
        wait(c.append(QStringLiteral("INBOX"), {}, QByteArray(24 * 1024 * 1024, 'x')));
        ADD_FAILURE() << "appended";
    } catch (const Error &e) {
        EXPECT_EQ(e.kind, Error::Kind::Timeout);
    }
    EXPECT_FALSE(c.isOpen());
}

TEST(ImapScripted, OneCommandAtATime)
{
    ScriptedServer server({S::send("* OK [CAPABILITY IMAP4rev1] hi\r\n"), S::expect("NOOP"),
                           S::pause(200), S::send("{tag} OK done\r\n")},
                          true);
    Connection c;
    wait(c.open(to(server, Security::Tls)));
    auto first = c.noop();
    EXPECT_THROW(wait(c.noop()), std::logic_error);
    EXPECT_TRUE(wait(std::move(first)).status.isOk());
    EXPECT_EQ(server.received, QList<QByteArray>{"t1 NOOP"}); // the refused one sent nothing
}

TEST(ImapScripted, AResponseCutMidLineIsAnErrorNotAHang)
{
    ScriptedServer server({S::send("* OK [CAPABILITY IMAP4rev1] hi\r\n"), S::expect("NOOP"),
                           S::send("* 1 FETCH (UID 1 FLA"), S::close()},
                          true);
    Connection c;
    wait(c.open(to(server, Security::Tls)));
    try {
        wait(c.noop());
        ADD_FAILURE() << "no error";
    } catch (const Error &e) {
        EXPECT_EQ(e.kind, Error::Kind::Network);
    }
    EXPECT_FALSE(c.isOpen());
}

TEST(ImapScripted, GarbageIsAProtocolErrorAndSilenceATimeout)
{
    ScriptedServer garbage({S::send("* OK [CAPABILITY IMAP4rev1] hi\r\n"), S::expect("NOOP"),
                            S::send("{tag} WHATEVER this is not IMAP\r\n")},
                           true);
    Connection c;
    wait(c.open(to(garbage, Security::Tls)));
    try {
        wait(c.noop());
        ADD_FAILURE() << "no error";
    } catch (const Error &e) {
        EXPECT_EQ(e.kind, Error::Kind::Protocol);
    }

    ScriptedServer silent({S::send("* OK [CAPABILITY IMAP4rev1] hi\r\n"), S::expect("NOOP")}, true);
    Connection quiet;
    auto options = to(silent, Security::Tls);
    options.responseTimeout = std::chrono::milliseconds(300);
    wait(quiet.open(options));
    try {
        wait(quiet.noop());
        ADD_FAILURE() << "no error";
    } catch (const Error &e) {
        EXPECT_EQ(e.kind, Error::Kind::Timeout);
    }
}

TEST(ImapScripted, ACertificateForAnotherHostIsATlsError)
{
    // 127.0.0.3 is no name that the certificate holds.
    ScriptedServer server({S::send("* OK hi\r\n")}, true,
                          QHostAddress(QStringLiteral("127.0.0.3")));
    Connection c;
    auto options = to(server, Security::Tls);
    options.host = QStringLiteral("127.0.0.3");
    EXPECT_EQ(failureOf(c.open(options)), Error::Kind::Tls);
}

TEST(ImapScripted, StringsNeverBreakTheLine)
{
    // This server reads lines only, so the literal's own line break shows as a line of its own
    // here; a real server takes the announced 20 bytes as data.
    ScriptedServer server({S::send("* OK [CAPABILITY IMAP4rev1 LITERAL+] hi\r\n"),
                           S::expect("LOGIN"), S::expect(""), S::expect(""), S::send("t1 OK\r\n"),
                           S::expect("CAPABILITY"),
                           S::send("* CAPABILITY IMAP4rev1\r\n{tag} OK\r\n")},
                          true);
    Connection c;
    wait(c.open(to(server, Security::Tls)));
    wait(c.login(QStringLiteral("ann\r\nt9 DELETE INBOX"), QStringLiteral("pw\"x")));
    // The user name went as a literal of 20 bytes, the password quoted with its quote escaped.
    ASSERT_EQ(server.received.size(), 4);
    EXPECT_EQ(server.received[0], QByteArray("t1 LOGIN {20+}"));
    EXPECT_EQ(server.received[2], QByteArray("t9 DELETE INBOX \"pw\\\"x\""));
    EXPECT_THROW(Command("SELECT").string(QByteArray("a\0b", 3)), std::invalid_argument);
    EXPECT_THROW(Command("FETCH").atom("1:* (BODY[])\r\nt9 LOGOUT"), std::invalid_argument);
}

#include "net/smtp_client.h"

TEST(SmtpScripted, NoStartTlsOfferedMeansNoCredentialsSent)
{
    ScriptedServer server({S::send("220 plain.example.test ESMTP\r\n"), S::expect(""),
                           S::send("250-plain.example.test\r\n250 AUTH PLAIN LOGIN\r\n"),
                           S::expect("")});
    Smtp::Client c;
    Smtp::Client::Options o;
    o.host = QStringLiteral("127.0.0.1");
    o.port = server.port();
    o.security = Smtp::Security::StartTls;
    o.responseTimeout = std::chrono::seconds(5);
    try {
        wait(c.open(o));
        ADD_FAILURE() << "opened";
    } catch (const Smtp::Error &e) {
        EXPECT_EQ(e.kind, Smtp::Error::Kind::NoStartTls);
    }
    // Only the greeting's EHLO reached the server.
    EXPECT_EQ(server.received, QList<QByteArray>{"EHLO localhost"});
}
