// Sending from a direct mailbox through SMTP servers that misbehave on purpose: greetings and
// replies that trickle, replies without end. Reached through the API client, as the screens
// reach it.
#include "core/api.h"
#include "core/api_error.h"
#include "core/send_request.h"
#include "ext/ext_config.h"
#include "ext/ext_mail.h"
#include "wiring/links.h"

#include "scripted_server.h"
#include "temp_profile.h"
#include "wait.h"

#include <gtest/gtest.h>

#include <functional>

using S = ScriptedServer;
using namespace std::chrono_literals;

namespace {

const QString kAddress = QStringLiteral("sender@example.test");

const QByteArray kGreeting = "220 mx.example.test ESMTP\r\n";

// Greeting, EHLO and AUTH PLAIN taken.
QList<S::Step> signedIn()
{
    return {S::send(kGreeting), S::expect("example.test"),
            S::send("250-mx.example.test\r\n250 AUTH PLAIN LOGIN\r\n"), S::expect("PLAIN"),
            S::send("235 in\r\n")};
}

// A direct mailbox whose outgoing server is a scripted one (its provider keeps its own copy
// of sent mail, so no IMAP server is needed); the engine's limits as they were when it ends.
struct ScriptedSender
{
    explicit ScriptedSender(const ScriptedServer &server)
    {
        wireExtEngine();
        ExtConfig::clearCache();
        ExtMail::forget(kAddress);
        ExtConfig config;
        config.email = kAddress;
        config.provider = QStringLiteral("gmail");
        config.imapHost = QStringLiteral("127.0.0.1");
        config.smtpHost = QStringLiteral("127.0.0.1");
        config.smtpPort = server.port();
        config.smtpTls = QStringLiteral("ssl");
        config.password = QStringLiteral("pw");
        wait(config.save());
        api = std::make_shared<Api>(kAddress, QStringLiteral("device"), QStringLiteral("ext"),
                                    QStringLiteral("imap"));
    }
    ~ScriptedSender()
    {
        ExtMail::forget(kAddress);
        ExtConfig::clearCache();
        ExtMail::limits = saved;
    }

    ApiError refusal()
    {
        SendRequest r;
        r.to = QStringLiteral("bob@example.test");
        r.subject = QStringLiteral("Quarterly figures");
        r.bodyText = QStringLiteral("Attached below.");
        try {
            wait(api->send(r));
        } catch (const ApiError &e) {
            return e;
        }
        ADD_FAILURE() << "sent";
        return ApiError(QString());
    }

    TempProfile profile;
    ExtMail::Limits saved = ExtMail::limits;
    std::shared_ptr<Api> api;
};

} // namespace

TEST(ExtSendScripted, SendingTimeGrowsWithTheMessage)
{
    const ExtMail::Limits limits;
    EXPECT_EQ(limits.sendTime(0), 2min);
    EXPECT_EQ(limits.sendTime(1), 2min + 1ms); // rounded up
    EXPECT_EQ(limits.sendTime(10'000'000), 3min);
    EXPECT_EQ(limits.sendTime(25'000'000), 4min + 30s);
    EXPECT_EQ(limits.sendTime(150'000'000), 17min);
}

TEST(ExtSendScripted, TricklesEndAtTheDeadlineAsAnUnreachableServer)
{
    // Each byte comes well within the silence allowed; the whole never comes in time (each
    // script would end well if waited for to its end). The failure is a time-out like any
    // other: the outgoing server is not reachable now.
    const QList<S::Step> message{S::expect("FROM:<sender@example.test>"),
                                 S::send("250 ok\r\n"),
                                 S::expect("TO:<bob@example.test>"),
                                 S::send("250 ok\r\n"),
                                 S::expect(""), // DATA
                                 S::send("354 go on\r\n"),
                                 S::expectMessage()};
    const QList<S::Step> queued{S::send("250 queued\r\n"), S::expect(""), // QUIT
                                S::send("221 bye\r\n")};
    struct Case
    {
        const char *name;
        QList<S::Step> script;
        std::function<void()> limits;
    };
    const Case cases[] = {
        {"a trickled greeting", S::trickle(kGreeting, 1, 40) + signedIn().mid(1) + message + queued,
         [] { ExtMail::limits.response = 300ms; }},
        {"a slow answer to the message",
         signedIn() + message + S::trickle(S::repeated("250-queued\r\n", 100), 11, 40) + queued,
         [] { ExtMail::limits.command = 300ms; }},
        // Each reply comes whole within the command's own limit; the message's deadline ends
        // it all the same.
        {"replies that trickle past the deadline of the message",
         signedIn() + message.mid(0, 3) + S::trickle(S::repeated("250-ok\r\n", 100), 3, 40)
             + message.mid(3) + queued,
         [] {
             ExtMail::limits.sendBase = 800ms;
             ExtMail::limits.sendPer10MB = 0ms;
         }},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        ScriptedServer server(test.script, true);
        ScriptedSender sender(server);
        test.limits();
        const ApiError e = sender.refusal();
        EXPECT_EQ(e.error, QStringLiteral("smtp_unreachable")) << e.message.toStdString();
        EXPECT_EQ(e.status, 502);
        EXPECT_EQ(e.message, QStringLiteral("Could not connect to the outgoing server 127.0.0.1"));
        EXPECT_TRUE(server.mismatch.isEmpty()) << server.mismatch.constData();
    }
}

TEST(ExtSendScripted, AReplyWithoutEndIsRefusedNamingTheCap)
{
    // While connecting, the outgoing server cannot be reached; once the message is on its
    // way, the server's reply is what failed, and the text says which cap it passed.
    struct Case
    {
        const char *name;
        QList<S::Step> script;
        const char *code;
        const char *message;
    };
    const Case cases[] = {
        {"an endless EHLO reply",
         {S::send(kGreeting), S::expect("example.test"),
          S::send(S::repeated("250-AUTH PLAIN LOGIN XOAUTH2\r\n", 100))},
         "smtp_unreachable",
         "Could not connect to the outgoing server 127.0.0.1"},
        {"an endless RCPT reply",
         signedIn()
             + QList<S::Step>{S::expect("FROM:"), S::send("250 ok\r\n"), S::expect("TO:"),
                              S::send(S::repeated("250-still thinking\r\n", 100))},
         "smtp", "The server rejected the message: reply larger than the limit of 1000 bytes"},
        {"a RCPT reply line without end",
         signedIn()
             + QList<S::Step>{S::expect("FROM:"), S::send("250 ok\r\n"), S::expect("TO:"),
                              S::send("250 " + QByteArray(500, 'x'))},
         "smtp", "The server rejected the message: reply line longer than the limit of 200 bytes"},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        ScriptedServer server(test.script, true);
        ScriptedSender sender(server);
        ExtMail::limits.smtpCaps.replyBytes = 1000;
        ExtMail::limits.smtpCaps.lineBytes = 200;
        const ApiError e = sender.refusal();
        EXPECT_EQ(e.error, QLatin1String(test.code));
        EXPECT_EQ(e.status, 502);
        EXPECT_EQ(e.message, QLatin1String(test.message));
        EXPECT_TRUE(server.mismatch.isEmpty()) << server.mismatch.constData();
    }
}
