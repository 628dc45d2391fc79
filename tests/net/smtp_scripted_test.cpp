// The SMTP client against servers that misbehave on purpose: replies without end, lines
// without end, greetings and replies that trickle.
#include "net/smtp_client.h"

#include "scripted_server.h"
#include "wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace Smtp;
using S = ScriptedServer;
using namespace std::chrono_literals;

namespace {

// Options for a scripted server on the loopback address, using implicit TLS and a 5-second
// response timeout. Tests change single limits on their own copy.
Client::Options to(const ScriptedServer &server)
{
    Client::Options o;
    o.host = QStringLiteral("127.0.0.1");
    o.port = server.port();
    o.security = Security::Tls;
    o.responseTimeout = 5s;
    return o;
}

// The error a task ends in; fails the test when it ends well.
Error errorOf(QCoro::Task<> &&task)
{
    try {
        wait(std::move(task));
    } catch (const Error &e) {
        return e;
    }
    // The fallback Error exists only so the function still returns a value after the failure is
    // recorded.
    ADD_FAILURE() << "no error";
    return Error(Error::Kind::Refused, QString());
}

// A reply of `code` exactly `size` bytes long (line ends included, at least 6), in lines of
// at most `line` bytes before their LF.
QByteArray replyOfSize(const QByteArray &code, qsizetype size, qsizetype line)
{
    QByteArray out;
    for (;;) {
        const qsizetype rest = size - out.size();
        if (rest <= line + 1)
            return out + code + ' ' + QByteArray(rest - 6, 'y') + "\r\n";
        // A continuation line that leaves room for the last one.
        const qsizetype take = std::min(line + 1, rest - 6);
        out += code + '-' + QByteArray(take - 6, 'x') + "\r\n";
    }
}

// The greeting and a two-line EHLO reply offering AUTH PLAIN, shared by most scripts.
const QByteArray kGreeting = "220 mx.example.test ESMTP\r\n";
const QByteArray kEhlo = "250-mx.example.test\r\n250 AUTH PLAIN\r\n";

// The greeting, then the client's EHLO line matched on the "localhost" it names, then the EHLO
// reply.
QList<S::Step> greeted()
{
    return {S::send(kGreeting), S::expect("localhost"), S::send(kEhlo)};
}

// MAIL, RCPT, DATA and the message, each taken.
QList<S::Step> upToTheMessage()
{
    // The empty expectation takes the DATA command, which carries no argument to match on.
    // expectMessage then takes the message body.
    return {S::expect("FROM:<alice@example.test>"),
            S::send("250 ok\r\n"),
            S::expect("TO:<bob@example.test>"),
            S::send("250 ok\r\n"),
            S::expect(""),
            S::send("354 go on\r\n"),
            S::expectMessage()};
}

// Sends the one message upToTheMessage expects, from the address and to the single recipient that
// script matches.
QCoro::Task<> sendOne(Client &c)
{
    const QByteArray from = "alice@example.test";
    const QList<QByteArray> to{"bob@example.test"};
    const QByteArray message = "Subject: hi\r\n\r\nhello\r\n";
    co_await c.send(from, to, message);
}

} // namespace

TEST(SmtpReplies, CapsHoldAsTheBytesArrive)
{
    Caps caps;
    caps.lineBytes = 100;
    caps.replyBytes = 1000;
    // A line without end is refused once it passes the cap, not when it ends.
    {
        // Four bytes of code and space plus 96 of filler fill the 100-byte cap exactly, so the
        // 101st byte is one too many.
        ReplyReader r(caps);
        r.feed("250 " + QByteArray(96, 'x'));
        EXPECT_EQ(r.next(), std::nullopt); // 100 bytes so far: at the cap
        r.feed("x");
        try {
            r.next();
            ADD_FAILURE() << "a line past the cap";
        } catch (const Error &e) {
            EXPECT_EQ(e.kind, Error::Kind::Protocol);
            EXPECT_EQ(e.message, QStringLiteral("reply line longer than the limit of 100 bytes"));
        }
    }
    // Continuation lines without end: refused as soon as the reply passes the cap.
    {
        ReplyReader r(caps);
        int fed = 0;
        try {
            // Each "250-PIPELINING\r\n" line is 16 complete bytes, so the reply's total breaks the
            // cap and no single line does. The throw leaves fed at the index of the line that
            // broke it.
            for (; fed < 100; ++fed) {
                r.feed("250-PIPELINING\r\n");
                EXPECT_EQ(r.next(), std::nullopt);
            }
            ADD_FAILURE() << "a reply past the cap";
        } catch (const Error &e) {
            EXPECT_EQ(e.message, QStringLiteral("reply larger than the limit of 1000 bytes"));
        }
        EXPECT_EQ(fed, 1000 / 16); // the 63rd line takes it to 1008 bytes
    }
    // A reply of exactly the cap, a byte at a time, is the same reply as one fed whole; the
    // next reply behind it is read as well.
    const QByteArray whole = replyOfSize("250", 1000, 100);
    ASSERT_EQ(whole.size(), 1000);
    ReplyReader once(caps);
    // A second reply follows in the same feed, so the reader must stop exactly at the first
    // reply's end and keep the rest.
    once.feed(whole + "221 bye\r\n");
    const std::optional<Reply> expected = once.next();
    ASSERT_TRUE(expected);
    EXPECT_EQ(expected->code, 250);
    ReplyReader pieces(caps);
    std::optional<Reply> got;
    // next() is polled after every byte until the first reply appears. The "221 bye" bytes fed
    // after that must stay buffered for the call below.
    for (const char c : whole + "221 bye\r\n") {
        pieces.feed(QByteArray(1, c));
        if (!got)
            got = pieces.next();
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(got->lines, expected->lines);
    EXPECT_EQ(pieces.next()->lines, QList<QByteArray>{"bye"});
    // One byte more is refused.
    ReplyReader over(caps);
    // At 1001 bytes the last line is 92 bytes long, still within the line cap, so only the reply's
    // total breaks a cap.
    over.feed(replyOfSize("250", 1001, 100));
    EXPECT_THROW(over.next(), Error);
}

TEST(SmtpScripted, CapsOnOneReplyDropTheConnection)
{
    Caps small;
    small.lineBytes = 100;
    small.replyBytes = 1000;
    const Caps defaults;
    struct Case
    {
        const char *name;
        QList<S::Step> script;
        Caps caps;
        bool duringOpen; // else while sending a message after it
        const char *error; // what the error names; null: all goes well
    };
    // Each "220-Welcome to the mail service" line is 33 bytes, so the 31st line passes 1000. A
    // greeting of "220 " and 95 filler bytes has 100 bytes before its LF and fits the line cap
    // exactly. Under the defaults, 15 lines of 60006 bytes total 900102, under 1048576. 20 such
    // lines total 1200120, past it, and a 70004-byte line passes 65536.
    const Case cases[] = {
        {"a greeting of continuation lines without end",
         {S::send(S::repeated("220-Welcome to the mail service\r\n", 100))},
         small,
         true,
         "reply larger than the limit of 1000 bytes"},
        {"an EHLO reply of continuation lines without end",
         {S::send(kGreeting), S::expect("localhost"),
          S::send(S::repeated("250-AUTH PLAIN LOGIN XOAUTH2\r\n", 100))},
         small,
         true,
         "reply larger than the limit of 1000 bytes"},
        {"an EHLO reply exactly at the cap",
         {S::send(kGreeting), S::expect("localhost"), S::send(replyOfSize("250", 1000, 100))},
         small,
         true,
         nullptr},
        {"a greeting line without end",
         {S::send("220 " + QByteArray(150, 'x'))},
         small,
         true,
         "reply line longer than the limit of 100 bytes"},
        {"a greeting line exactly at the cap",
         QList<S::Step>{S::send("220 " + QByteArray(95, 'x') + "\r\n"), S::expect("localhost"),
                        S::send(kEhlo)},
         small, true, nullptr},
        {"a RCPT reply without end",
         greeted()
             + QList<S::Step>{S::expect("FROM:"), S::send("250 ok\r\n"), S::expect("TO:"),
                              S::send(S::repeated("250-still thinking\r\n", 100))},
         small, false, "reply larger than the limit of 1000 bytes"},
        {"a DATA reply without end",
         greeted() + upToTheMessage() + QList<S::Step>{S::send(S::repeated("250-queued\r\n", 100))},
         small, false, "reply larger than the limit of 1000 bytes"},
        // The default caps: far above real replies, and named constants.
        {"long lines under the default caps",
         greeted() + upToTheMessage()
             + QList<S::Step>{S::send(S::repeated("250-" + QByteArray(60000, 'q') + "\r\n", 15)
                                      + "250 queued\r\n")},
         defaults, false, nullptr},
        {"a line past the default cap",
         greeted() + upToTheMessage()
             + QList<S::Step>{S::send("250 " + QByteArray(70000, 'q') + "\r\n")},
         defaults, false, "reply line longer than the limit of 65536 bytes"},
        {"a reply past the default cap",
         greeted() + upToTheMessage()
             + QList<S::Step>{S::send(S::repeated("250-" + QByteArray(60000, 'q') + "\r\n", 20))},
         defaults, false, "reply larger than the limit of 1048576 bytes"},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        ScriptedServer server(test.script, true);
        Client c;
        auto options = to(server);
        options.caps = test.caps;
        // Cases marked duringOpen check open() itself. The others open normally and then succeed
        // or fail while sending one message.
        if (test.duringOpen) {
            if (!test.error) {
                wait(c.open(options));
                EXPECT_TRUE(c.isOpen());
                continue;
            }
            const Error e = errorOf(c.open(options));
            EXPECT_EQ(e.kind, Error::Kind::Protocol);
            EXPECT_EQ(e.message, QLatin1String(test.error));
            // A broken cap leaves the client closed. A case that goes well must leave the client
            // open and, when sending, the server's whole script run.
            EXPECT_FALSE(c.isOpen());
            continue;
        }
        wait(c.open(options));
        if (!test.error) {
            wait(sendOne(c));
            EXPECT_TRUE(c.isOpen());
            EXPECT_TRUE(server.finished());
            continue;
        }
        const Error e = errorOf(sendOne(c));
        EXPECT_EQ(e.kind, Error::Kind::Protocol);
        EXPECT_EQ(e.message, QLatin1String(test.error));
        EXPECT_FALSE(c.isOpen());
    }
}

TEST(SmtpScripted, DeadlinesEndTricklesAndFloods)
{
    // Every byte comes well within the silence allowed, and each script would end well if
    // waited for to its end: only a deadline ends them.
    QList<S::Step> notices;
    for (int i = 0; i < 100; ++i)
        notices << S::send("220-The mail service is starting\r\n") << S::pause(40);
    const QList<S::Step> ehlo{S::expect("localhost"), S::send(kEhlo)};
    const QList<S::Step> queued{S::send("250 queued\r\n")};
    struct Case
    {
        const char *name;
        QList<S::Step> script;
        bool duringOpen; // else while sending a message after it
        std::function<void(Client::Options &)> limits;
        // The caller's deadline for what follows the opening, when set.
        std::chrono::milliseconds outer{0};
    };
    // Greeting cases shorten responseTimeout and cases waiting on a command's reply shorten
    // commandTimeout, each to 300 ms. The RCPT case keeps both and meets only the caller's 600 ms
    // deadline.
    const auto shortGreeting = [](Client::Options &o) { o.responseTimeout = 300ms; };
    const auto shortCommand = [](Client::Options &o) { o.commandTimeout = 300ms; };
    const auto asTheyAre = [](Client::Options &) {};
    // Sent a byte every 40 ms, the 27-byte greeting takes over a second. The EHLO reply's 100
    // lines of 16 bytes, one line per 40 ms, take about 4 seconds. The RCPT reply's 800 bytes, 3
    // at a time, take about 10 seconds.
    const Case cases[] = {
        {"a greeting a byte at a time", S::trickle(kGreeting, 1, 40) + ehlo, true, shortGreeting},
        {"greeting lines without end", notices + QList<S::Step>{S::send(kGreeting)} + ehlo, true,
         shortGreeting},
        {"a greeting line that never ends",
         S::trickle("220 " + QByteArray(500, 'x') + "\r\n", 5, 40) + ehlo, true, shortGreeting},
        {"an EHLO reply spaced out without end",
         QList<S::Step>{S::send(kGreeting), S::expect("localhost")}
             + S::trickle(S::repeated("250-PIPELINING\r\n", 100), 16, 40)
             + QList<S::Step>{S::send("250 SIZE 1000\r\n")},
         true, shortCommand},
        {"a slow answer to the message",
         greeted() + upToTheMessage() + S::trickle(S::repeated("250-queued\r\n", 100), 11, 40)
             + queued,
         false, shortCommand},
        {"a RCPT reply trickled past the caller's deadline",
         greeted() + QList<S::Step>{S::expect("FROM:"), S::send("250 ok\r\n"), S::expect("TO:")}
             + S::trickle(S::repeated("250-ok\r\n", 100), 3, 40)
             + QList<S::Step>{S::send("250 ok\r\n"), S::expect(""), S::send("354 go on\r\n"),
                              S::expectMessage()}
             + queued,
         false, asTheyAre, 600ms},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        ScriptedServer server(test.script, true);
        Client c;
        auto options = to(server); // 5 seconds of silence allowed
        test.limits(options);
        Error e(Error::Kind::Refused, QString());
        if (test.duringOpen) {
            e = errorOf(c.open(options));
        } else {
            wait(c.open(options));
            if (test.outer.count() > 0)
                c.setDeadline(QDeadlineTimer(test.outer));
            e = errorOf(sendOne(c));
        }
        // Every case ends in the same Timeout error naming the host. The server saw nothing
        // unexpected before the cut, and the client is closed.
        EXPECT_EQ(e.kind, Error::Kind::Timeout) << e.message.toStdString();
        EXPECT_EQ(e.message, QStringLiteral("127.0.0.1 did not finish its reply in time"));
        EXPECT_TRUE(server.mismatch.isEmpty()) << server.mismatch.constData();
        EXPECT_FALSE(c.isOpen());
    }
}

TEST(SmtpScripted, AWholeSessionAsTheServerSeesIt)
{
    ScriptedServer server(
        greeted() + QList<S::Step>{S::expect("PLAIN"), S::send("235 in\r\n")} + upToTheMessage()
            + QList<S::Step>{S::send("250 queued\r\n"), S::expect(""), S::send("221 bye\r\n")},
        true);
    Client c;
    wait(c.open(to(server)));
    wait(c.authPlain(QStringLiteral("alice"), QStringLiteral("pw")));
    wait(sendOne(c));
    wait(c.quit());
    EXPECT_TRUE(server.mismatch.isEmpty()) << server.mismatch.constData();
    EXPECT_TRUE(server.finished());
    EXPECT_EQ(server.received,
              QList<QByteArray>({"EHLO localhost",
                                 "AUTH PLAIN " + QByteArray("\0alice\0pw", 9).toBase64(),
                                 "MAIL FROM:<alice@example.test>", "RCPT TO:<bob@example.test>",
                                 "DATA", "Subject: hi\r\n\r\nhello\r\n.\r\n", "QUIT"}));
}

TEST(SmtpScripted, AReplyCutMidLineIsAnErrorNotAHang)
{
    // The EHLO reply stops partway through its last line before the server closes. The client must
    // report a Network error rather than wait for the rest.
    ScriptedServer server({S::send(kGreeting), S::expect("localhost"),
                           S::send("250-mx.example.test\r\n250 AU"), S::close()},
                          true);
    Client c;
    const Error e = errorOf(c.open(to(server)));
    EXPECT_EQ(e.kind, Error::Kind::Network) << e.message.toStdString();
    EXPECT_FALSE(c.isOpen());
}
