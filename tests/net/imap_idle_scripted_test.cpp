// IDLE in two halves against a scripted server: what wakes a watcher and what does not.
#include "net/imap_connection.h"

#include "scripted_server.h"
#include "wait.h"

#include <gtest/gtest.h>

using namespace Imap;
using S = ScriptedServer;

namespace {

// Builds options for a TLS connection to the scripted server on loopback. The 5-second response
// timeout keeps a stalled script from waiting long.
Connection::Options to(const ScriptedServer &server)
{
    Connection::Options o;
    o.host = QStringLiteral("127.0.0.1");
    o.port = server.port();
    o.security = Security::Tls;
    o.responseTimeout = std::chrono::seconds(5);
    return o;
}

// Collects what the connection signals. In every test here it is built after open() returns, so
// responses from the greeting and handshake are not counted.
struct Events
{
    QList<quint64> exists;
    QStringList byes;
    int closed = 0;
    int untagged = 0;

    explicit Events(Connection &c)
    {
        QObject::connect(&c, &Connection::exists, [this](quint64 n) { exists << n; });
        QObject::connect(&c, &Connection::bye, [this](const QString &t) { byes << t; });
        QObject::connect(&c, &Connection::closed, [this] { ++closed; });
        QObject::connect(&c, &Connection::untagged, [this](const Response &) { ++untagged; });
    }
};

} // namespace

TEST(ImapIdle, AKeepAliveDoesNotWakeButNewMailDoes)
{
    // After the continuation the server sends two keep-alives 50 ms apart, then EXISTS and RECENT.
    // It then waits for one more line, which the check at the end shows was DONE.
    ScriptedServer server({S::send("* OK [CAPABILITY IMAP4rev1 IDLE] hi\r\n"), S::expect("IDLE"),
                           S::send("+ idling\r\n"), S::pause(50), S::send("* OK Still here\r\n"),
                           S::pause(50), S::send("* OK Still here\r\n* 4 EXISTS\r\n* 1 RECENT\r\n"),
                           S::expect(""), S::send("* 5 EXISTS\r\nt1 OK Idle completed.\r\n"),
                           S::expect("NOOP"), S::send("{tag} OK NOOP done\r\n")},
                          true);
    Connection c;
    wait(c.open(to(server)));
    const Events events(c);
    wait(c.idle());
    EXPECT_TRUE(c.idling());
    // Another command cannot cut into the IDLE.
    EXPECT_THROW(wait(c.noop()), std::logic_error);
    // EXISTS arrives unsolicited, not as an answer to a call, so the test polls until the watcher
    // has seen it.
    ASSERT_TRUE(waitUntil([&] { return !events.exists.isEmpty(); }));
    // Two keep-alives and RECENT came too, but only EXISTS says that mail came.
    EXPECT_EQ(events.exists, QList<quint64>{4});
    // Four untagged responses arrived here: two keep-alives, EXISTS and RECENT. The "+ idling"
    // continuation does not count.
    EXPECT_EQ(events.untagged, 4);
    wait(c.done());
    EXPECT_FALSE(c.idling());
    // The EXISTS that the server sends after DONE, ahead of the tagged OK, still reaches the
    // watcher before `done()` returns.
    EXPECT_EQ(events.exists, (QList<quint64>{4, 5}));
    // The connection takes ordinary commands again once IDLE has ended.
    wait(c.noop());
    EXPECT_TRUE(server.mismatch.isEmpty()) << server.mismatch.constData();
    EXPECT_EQ(server.received.value(1), QByteArray("DONE"));
    EXPECT_EQ(events.closed, 0);
}

TEST(ImapIdle, ByeAndALostConnectionAreReported)
{
    // BYE follows straight after the continuation, and then the server closes the socket.
    ScriptedServer server({S::send("* OK [CAPABILITY IMAP4rev1 IDLE] hi\r\n"), S::expect("IDLE"),
                           S::send("+ idling\r\n* BYE Server shutting down.\r\n"), S::close()},
                          true);
    Connection c;
    wait(c.open(to(server)));
    const Events events(c);
    wait(c.idle());
    // The test waits for closed rather than for bye, so both have been delivered by the time it
    // checks.
    ASSERT_TRUE(waitUntil([&] { return events.closed > 0; }));
    EXPECT_EQ(events.byes, QStringList{QStringLiteral("Server shutting down.")});
    EXPECT_TRUE(events.exists.isEmpty());
    try {
        wait(c.done());
        ADD_FAILURE() << "DONE on a closed connection";
    } catch (const Error &e) {
        // Ending IDLE on a connection that has already closed is a network error.
        EXPECT_EQ(e.kind, Error::Kind::Network);
    }
    // The connection is free again for a new start.
    EXPECT_FALSE(c.idling());
}

TEST(ImapIdle, ARefusedIdleLeavesTheConnectionUsable)
{
    // The greeting lacks IDLE, yet the client still sends it; the server answers BAD.
    ScriptedServer server({S::send("* OK [CAPABILITY IMAP4rev1] hi\r\n"), S::expect("IDLE"),
                           S::send("{tag} BAD unknown command\r\n"), S::expect("NOOP"),
                           S::send("{tag} OK\r\n")},
                          true);
    Connection c;
    wait(c.open(to(server)));
    try {
        wait(c.idle());
        ADD_FAILURE() << "IDLE taken";
    } catch (const Error &e) {
        // A BAD answer to IDLE surfaces as Refused.
        EXPECT_EQ(e.kind, Error::Kind::Refused);
    }
    EXPECT_FALSE(c.idling());
    // After the refusal a NOOP goes through and matches the script.
    wait(c.noop());
    EXPECT_TRUE(server.mismatch.isEmpty()) << server.mismatch.constData();
}
