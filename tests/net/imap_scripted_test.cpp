// The IMAP client against a server that misbehaves on purpose.
#include "net/imap_connection.h"

#include "scripted_server.h"
#include "wait.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Imap;
using S = ScriptedServer;

namespace {

// Builds options for the scripted server on loopback with the given security mode. Each wait for
// the server is bounded by a 5-second response timeout.
Connection::Options to(const ScriptedServer &server, Security security)
{
    Connection::Options o;
    o.host = QStringLiteral("127.0.0.1");
    o.port = server.port();
    o.security = security;
    o.responseTimeout = std::chrono::seconds(5);
    return o;
}

// Returns only the error kind. If the task succeeds it records a test failure, and Refused is
// returned just so the function has a value.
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

// The error a task ends in; fails the test when it ends well.
Error errorOf(QCoro::Task<> &&task)
{
    try {
        wait(std::move(task));
    } catch (const Error &e) {
        return e;
    }
    ADD_FAILURE() << "no error";
    // This value only stands in for the missing error after the failure is recorded.
    return Error(Error::Kind::Refused, QString());
}

// Wraps `noop()` into a `QCoro::Task<>` with no result, the form that `errorOf` takes.
QCoro::Task<> noop(Connection &c)
{
    co_await c.noop();
}

} // namespace

TEST(ImapScripted, NoStartTlsOfferedMeansNoCredentialsSent)
{
    // The greeting offers no STARTTLS, so the client must stop before the LOGIN step ever runs.
    ScriptedServer server({S::send("* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] plaintext only\r\n"),
                           S::expect("LOGIN"), S::send("{tag} OK welcome\r\n")});
    Connection c;
    EXPECT_EQ(failureOf(c.open(to(server, Security::StartTls))), Error::Kind::NoStartTls);
    // Nothing reached the server, neither STARTTLS nor credentials.
    EXPECT_TRUE(server.received.isEmpty());
    EXPECT_FALSE(c.isOpen());
}

TEST(ImapScripted, NoStartTlsWhenTheCapabilityListLacksIt)
{
    // The greeting has no capability code, so the client asks for CAPABILITY. The list it gets
    // lacks STARTTLS, so the client stops there.
    ScriptedServer server({S::send("* OK hello\r\n"), S::expect("CAPABILITY"),
                           S::send("* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\n{tag} OK done\r\n"),
                           S::expect("LOGIN")});
    Connection c;
    EXPECT_EQ(failureOf(c.open(to(server, Security::StartTls))), Error::Kind::NoStartTls);
    EXPECT_EQ(server.received, QList<QByteArray>{"t1 CAPABILITY"});
}

TEST(ImapScripted, APreauthGreetingIsRefusedWhenTlsWasAskedFor)
{
    // A PREAUTH greeting is already signed in, leaving no point at which TLS could start first. It
    // is refused even though STARTTLS is listed.
    ScriptedServer server(
        {S::send("* PREAUTH [CAPABILITY IMAP4rev1 STARTTLS] already signed in\r\n")});
    Connection c;
    EXPECT_EQ(failureOf(c.open(to(server, Security::StartTls))), Error::Kind::NoStartTls);
    EXPECT_TRUE(server.received.isEmpty());
}

TEST(ImapScripted, BytesInjectedBeforeTheHandshakeAreThrownAway)
{
    // LOGINDISABLED appears only in the greeting sent before TLS. The injected CAPABILITY rides in
    // the same write as the STARTTLS OK.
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
    // Capabilities come from the CAPABILITY asked for after TLS, so neither the injected
    // X-INJECTED nor the pre-TLS LOGINDISABLED remains.
    EXPECT_FALSE(c.hasCapability("X-INJECTED"));
    EXPECT_FALSE(c.hasCapability("LOGINDISABLED"));
    EXPECT_TRUE(c.hasCapability("AUTH=XOAUTH2"));
}

TEST(ImapScripted, ALiteralInPiecesAndUnsolicitedResponses)
{
    // EXPUNGE and an unrelated FETCH come ahead of the answer. The 13-byte literal is "first" (5),
    // " line\r\n" (7) and "x" (1), split across two 100 ms pauses.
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
    const QList<Response> fetched = wait(c.uidFetch(*Uid::of(7), "(BODY.PEEK[])"));
    // The untagged signal reports all three responses in order, unsolicited ones included.
    EXPECT_EQ(seen, QList<QByteArray>({"EXPUNGE", "FETCH", "FETCH"}));
    // The result holds both FETCH responses, the unsolicited one for message 1 as well, but not
    // the EXPUNGE.
    ASSERT_EQ(fetched.size(), 2);
    // The items are UID, 7, BODY[] and then the literal, so item 3 is the message text.
    EXPECT_EQ(fetched[1].data[0].items[3].text(), QByteArray("first line\r\nx"));
}

TEST(ImapScripted, WithoutLiteralPlusALiteralWaitsForTheGoAhead)
{
    // Without LITERAL+ the literal is synchronizing. "Отчёт" is five Cyrillic letters of two UTF-8
    // bytes each, hence {10}. A RECENT arrives before the "+".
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
    // The search returns the UIDs 4 and 9 from the SEARCH response.
    EXPECT_EQ(wait(c.uidSearch({{"SUBJECT", QStringLiteral("Отчёт")}})), (QList<quint64>{4, 9}));
    // No SASL-IR: the credentials follow the server's empty challenge.
    wait(c.authenticatePlain(QStringLiteral("ann"), QStringLiteral("pw")));
    EXPECT_TRUE(server.mismatch.isEmpty()) << server.mismatch.constData();
    ASSERT_GE(server.received.size(), 4);
    // The received lines are the search line, the literal, AUTHENTICATE PLAIN and the credentials,
    // in that order.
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
    // LITERAL+ lets the client send the 24 MB message without waiting for a go-ahead. The server
    // reads nothing, so the write stalls until the 500 ms write timeout.
    options.writeTimeout = std::chrono::milliseconds(500);
    wait(c.open(options));
    try {
        wait(c.append(QStringLiteral("INBOX"), {}, QByteArray(24 * 1024 * 1024, 'x')));
        ADD_FAILURE() << "appended";
    } catch (const Error &e) {
        EXPECT_EQ(e.kind, Error::Kind::Timeout);
    }
    // A write timeout leaves the connection closed.
    EXPECT_FALSE(c.isOpen());
}

TEST(ImapScripted, OneCommandAtATime)
{
    // The NOOP's answer is held back 200 ms, long enough for a second command to be tried while
    // the first is still pending.
    ScriptedServer server({S::send("* OK [CAPABILITY IMAP4rev1] hi\r\n"), S::expect("NOOP"),
                           S::pause(200), S::send("{tag} OK done\r\n")},
                          true);
    Connection c;
    wait(c.open(to(server, Security::Tls)));
    auto first = c.noop();
    // The second call is refused at once with `std::logic_error` instead of being queued.
    EXPECT_THROW(wait(c.noop()), std::logic_error);
    EXPECT_TRUE(wait(std::move(first)).status.isOk());
    EXPECT_EQ(server.received, QList<QByteArray>{"t1 NOOP"}); // the refused one sent nothing
}

TEST(ImapScripted, AResponseCutMidLineIsAnErrorNotAHang)
{
    // The response breaks off mid-line, and then the socket closes.
    ScriptedServer server({S::send("* OK [CAPABILITY IMAP4rev1] hi\r\n"), S::expect("NOOP"),
                           S::send("* 1 FETCH (UID 1 FLA"), S::close()},
                          true);
    Connection c;
    wait(c.open(to(server, Security::Tls)));
    try {
        wait(c.noop());
        ADD_FAILURE() << "no error";
    } catch (const Error &e) {
        // A close in the middle of a response is a network error, not a protocol error and not a
        // hang.
        EXPECT_EQ(e.kind, Error::Kind::Network);
    }
    EXPECT_FALSE(c.isOpen());
}

TEST(ImapScripted, GarbageIsAProtocolErrorAndSilenceATimeout)
{
    // WHATEVER is not a status word, so the tagged line cannot be read.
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

    // This server expects the NOOP but never answers it; with a 300 ms response timeout the call
    // ends as Timeout.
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
    // The host name given is the address itself, so the certificate check runs against 127.0.0.3.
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
    // The user name holds a CRLF and a whole command: "ann" (3), CRLF (2) and "t9 DELETE INBOX"
    // (15) make 20 bytes.
    wait(c.login(QStringLiteral("ann\r\nt9 DELETE INBOX"), QStringLiteral("pw\"x")));
    // The user name went as a literal of 20 bytes, the password quoted with its quote escaped.
    ASSERT_EQ(server.received.size(), 4);
    // Because LITERAL+ is offered, the user name goes as the non-synchronizing literal {20+} with
    // no wait for "+".
    EXPECT_EQ(server.received[0], QByteArray("t1 LOGIN {20+}"));
    // Reading by lines splits the literal at its CRLF, so this third line is the literal's tail
    // followed by the quoted password.
    EXPECT_EQ(server.received[2], QByteArray("t9 DELETE INBOX \"pw\\\"x\""));
    // A string holding a NUL byte, and an atom holding CRLF and a second command, are both refused
    // when the command is built.
    EXPECT_THROW(Command("SELECT").string(QByteArray("a\0b", 3)), std::invalid_argument);
    EXPECT_THROW(Command("FETCH").atom("1:* (BODY[])\r\nt9 LOGOUT"), std::invalid_argument);
}

TEST(ImapScripted, CapsOnWhatOneCommandTakesIn)
{
    // Each case sets one cap low and keeps the defaults for the others.
    Caps fewResponses;
    fewResponses.commandResponses = 100;
    Caps smallResponse;
    smallResponse.responseBytes = 1000;
    Caps smallCommand;
    smallCommand.commandBytes = 3000;
    QByteArray fetches;
    // These are ten responses each carrying a 500-byte literal. The literals alone total 5000
    // bytes, past the 3000-byte command cap, yet each response is far below it.
    for (int i = 1; i <= 10; ++i)
        fetches += "* " + QByteArray::number(i) + " FETCH (UID " + QByteArray::number(i)
            + " BODY[] {500}\r\n" + QByteArray(500, 'x') + ")\r\n";
    struct Case
    {
        const char *name;
        QByteArray answer; // before the tagged OK
        Caps caps;
        const char *error; // what the error names; null: the command succeeds
    };
    const Case cases[] = {
        {"untagged EXISTS without end", S::repeated("* 7 EXISTS\r\n", 200), fewResponses,
         "more than 100 responses"},
        // The tagged OK is the hundredth response.
        {"exactly at the count", S::repeated("* 7 EXISTS\r\n", 99), fewResponses, nullptr},
        {"literals that add up in one response",
         "* 1 FETCH (BODY[1] {600}\r\n" + QByteArray(600, 'a') + " BODY[2] {600}\r\n"
             + QByteArray(600, 'b') + ")\r\n",
         smallResponse, "limit of 1000 bytes"},
        // Refused when announced, before any of its bytes come (not a wait for them).
        {"a literal announced too large", "* 1 FETCH (BODY[] {5000000}\r\n", smallResponse,
         "limit of 1000 bytes"},
        {"many literals in answer to one command", fetches, smallCommand,
         "limit of 3000 bytes in answer to one command"},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        // Each case gets a fresh server and connection, so a connection closed by one case cannot
        // affect the next.
        ScriptedServer server({S::send("* OK [CAPABILITY IMAP4rev1] hi\r\n"), S::expect("NOOP"),
                               S::send(test.answer + "{tag} OK done\r\n")},
                              true);
        Connection c;
        auto options = to(server, Security::Tls);
        options.caps = test.caps;
        wait(c.open(options));
        if (!test.error) {
            // 99 EXISTS plus the tagged OK make exactly 100 responses, which is still within the
            // cap.
            EXPECT_EQ(wait(c.noop()).untagged.size(), 99);
            EXPECT_TRUE(c.isOpen());
            continue;
        }
        const Error e = errorOf(noop(c));
        // Every exceeded cap is a protocol error that names its limit and closes the connection.
        EXPECT_EQ(e.kind, Error::Kind::Protocol);
        EXPECT_TRUE(e.message.contains(QLatin1String(test.error))) << e.message.toStdString();
        EXPECT_FALSE(c.isOpen());
    }
}

TEST(ImapScripted, TheDefaultCapsLetRealAnswersThrough)
{
    // A UID FETCH of a few header fields of 100,000 messages, then one message of 40 MB.
    QByteArray headers;
    // This builds 100,000 FETCH responses, each carrying a header literal whose length is computed
    // from the fields.
    for (int i = 1; i <= 100000; ++i) {
        const QByteArray fields = "From: Someone Quite Long <someone.quite.long@example.test>\r\n"
                                  "Subject: Report number "
            + QByteArray::number(i)
            + " about the quarter\r\nDate: Mon, 7 Jul 2025 09:00:00 +0000\r\n\r\n";
        headers += "* " + QByteArray::number(i) + " FETCH (UID " + QByteArray::number(i)
            + " FLAGS (\\Seen) BODY[HEADER.FIELDS (FROM SUBJECT DATE)] {"
            + QByteArray::number(fields.size()) + "}\r\n" + fields + ")\r\n";
    }
    // 40 << 20 is 41,943,040 bytes of body after the short header.
    const QByteArray message = "Subject: big\r\n\r\n" + QByteArray(40 << 20, 'm');
    ScriptedServer server({S::send("* OK [CAPABILITY IMAP4rev1] hi\r\n"),
                           S::expect("UID FETCH 1:*"), S::send(headers + "{tag} OK done\r\n"),
                           S::expect("UID FETCH 7 (UID BODY.PEEK[])"),
                           S::send("* 7 FETCH (UID 7 BODY[] {" + QByteArray::number(message.size())
                                   + "}\r\n" + message + ")\r\n{tag} OK done\r\n")},
                          true);
    Connection c;
    wait(c.open(to(server, Security::Tls)));
    const QList<Response> all = wait(
        c.uidFetch(UidSet::all(), "(UID FLAGS BODY.PEEK[HEADER.FIELDS (FROM SUBJECT DATE)])"));
    ASSERT_EQ(all.size(), 100000);
    // The last response is the one for UID 100000, so none was dropped.
    EXPECT_TRUE(all.last().fetchItem("UID")->is("100000"));
    const QList<Response> big = wait(c.uidFetch(*Uid::of(7), "(UID BODY.PEEK[])"));
    ASSERT_EQ(big.size(), 1);
    // The body arrives whole, its length equal to the literal that was sent.
    EXPECT_EQ(big[0].fetchItem("BODY[]")->text().size(), message.size());
    EXPECT_TRUE(c.isOpen());
}

TEST(ImapScripted, DeadlinesEndTricklesAndFloods)
{
    using namespace std::chrono_literals;
    const QByteArray greeting = "* OK [CAPABILITY IMAP4rev1] hi\r\n";
    QList<S::Step> notices;
    // These are 100 notices 40 ms apart, about 4 seconds in all, with every gap well under the 300
    // ms limit.
    for (int i = 0; i < 100; ++i)
        notices << S::send("* OK Waiting for the mail store\r\n") << S::pause(40);
    struct Case
    {
        const char *name;
        QList<S::Step> script;
        bool duringOpen; // else during a NOOP after it
        std::function<void(Connection::Options &)> limits;
    };
    // The response timeout limits the open here, the command timeout a single command, and the
    // deadline the caller's whole wait.
    const auto shortGreeting = [](Connection::Options &o) { o.responseTimeout = 300ms; };
    const auto shortCommand = [](Connection::Options &o) { o.commandTimeout = 300ms; };
    const auto shortOuter = [](Connection::Options &o) { o.deadline = QDeadlineTimer(600ms); };
    const Case cases[] = {
        // Every byte comes well within the silence allowed, the whole never in time.
        {"a greeting a byte at a time", S::trickle(greeting, 1, 40), true, shortGreeting},
        {"notices without end before the greeting", notices, true, shortGreeting},
        {"a greeting line that never ends", S::trickle(QByteArray(500, 'x'), 5, 40), true,
         shortGreeting},
        {"an answer spaced out without end",
         QList<S::Step>{S::send(greeting), S::expect("NOOP")}
             + S::trickle(S::repeated("* 1 EXISTS\r\n", 100), 12, 40),
         false, shortCommand},
        {"an answer trickled past the caller's deadline",
         QList<S::Step>{S::send(greeting), S::expect("NOOP")}
             + S::trickle(S::repeated("* 1 EXISTS\r\n", 100), 3, 40),
         false, shortOuter},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        ScriptedServer server(test.script, true);
        Connection c;
        auto options = to(server, Security::Tls); // 5 seconds of silence allowed
        test.limits(options);
        // Cases that stall during the greeting must fail open() itself; the others open normally
        // and fail the NOOP.
        if (test.duringOpen) {
            const Error e = errorOf(c.open(options));
            EXPECT_EQ(e.kind, Error::Kind::Timeout) << e.message.toStdString();
        } else {
            wait(c.open(options));
            const Error e = errorOf(noop(c));
            EXPECT_EQ(e.kind, Error::Kind::Timeout) << e.message.toStdString();
            // Failures after open must say in their message that the answer did not come in time.
            EXPECT_TRUE(e.message.contains(QLatin1String("in time"))) << e.message.toStdString();
        }
        // Every timeout leaves the connection closed.
        EXPECT_FALSE(c.isOpen());
    }
}

#include "net/smtp_client.h"

TEST(SmtpScripted, NoStartTlsOfferedMeansNoCredentialsSent)
{
    // The EHLO reply lists AUTH but no STARTTLS, so the client must refuse before AUTH.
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
        // A StartTls request against a server that does not offer it fails with NoStartTls.
        EXPECT_EQ(e.kind, Smtp::Error::Kind::NoStartTls);
    }
    // Only the greeting's EHLO reached the server.
    EXPECT_EQ(server.received, QList<QByteArray>{"EHLO localhost"});
}
