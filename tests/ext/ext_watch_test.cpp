// Watching a direct mailbox on a real Dovecot: the new-mail check, its rules and notifications,
// and the IDLE loop woken by another client's APPEND.
#include "core/l10n_system.h"
#include "core/prefs.h"
#include "ext/ext_check.h"
#include "ext/ext_watch.h"
#include "net/imap_connection.h"

#include "ext_test_support.h"
#include "test_cert.h"

#include "core/accounts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>

using namespace std::chrono_literals;
using ms = std::chrono::milliseconds;

namespace {

// One notification as it was handed to Notifier::onShow.
struct Shown
{
    QString title;
    QString body;
    QJsonObject data;
};

// What the check hands to the notification layer and the application.
struct Announced
{
    QList<Shown> shown;
    int received = 0;
    // The hooks are global and capture this object, so only one Announced should be alive at a
    // time, and the destructor clears them so that no later test calls into a destroyed object.
    Announced()
    {
        Notifier::onShow = [this](const QString &t, const QString &b, const QJsonObject &d) {
            shown << Shown{t, b, d};
        };
        // The count rises once for each check that brought new mail, not once per message.
        ExtCheck::onReceived = [this] { ++received; };
    }
    ~Announced()
    {
        Notifier::onShow = nullptr;
        ExtCheck::onReceived = nullptr;
    }
    QStringList titles() const
    {
        QStringList out;
        for (const Shown &s : shown)
            out << s.title;
        return out;
    }
};

// A seeded message from the given sender, with a fixed body.
SeedMessage from(const QString &sender, const QString &subject)
{
    SeedMessage m;
    m.from = sender;
    m.subject = subject;
    m.body = QStringLiteral("text");
    return m;
}

// Reads the stored position; a missing key also reads as 0, so a test that must tell the two apart
// checks for the key separately.
qint64 lastUid(const QString &email)
{
    return Prefs::instance().value(extPrefKey(QStringLiteral("lastuid"), email)).toLongLong();
}

// The policy is stored as raw JSON text, which the check reads on each run.
void setPolicy(const char *json)
{
    Prefs::instance().setValue(QStringLiteral("ext_notify_policy"), QString::fromUtf8(json));
}

// Runs one check and waits for it; the result is the number of new messages that were announced.
int check(const QString &email)
{
    return wait(ExtCheck::run(email, true));
}

// The first page of a folder's listing, addressed by slug.
QJsonObject page(DirectMailbox &box, const QString &folder)
{
    return box.get(QStringLiteral("/messages"), {{QStringLiteral("folder"), folder}});
}

// Another client of the mailbox appends a message to the inbox.
void appendAsAnotherClient(const DovecotServer &server, const QByteArray &message)
{
    TestCert::trustInThisProcess();
    Imap::Connection writer;
    Imap::Connection::Options o;
    o.host = server.host();
    o.port = server.tlsPort();
    o.security = Imap::Security::Tls;
    wait(writer.open(o));
    wait(writer.login(DovecotServer::alice.name, DovecotServer::alice.password));
    wait(writer.append(QStringLiteral("INBOX"), {}, message));
}

// Its display name and subject are what the tests expect as the notification's title and body.
const QByteArray kHi = "From: Alice <alice@example.org>\r\nSubject: Hi\r\n\r\nhello\r\n";

// A TCP relay between the client and Dovecot's TLS port that sees every connection made and
// how many are still open: what the server side sees of the watcher, through its outage too.
class Relay : public QTcpServer
{
public:
    // Listening without a port lets the system pick a free one, which the mailbox configuration
    // then reads from serverPort.
    explicit Relay(const DovecotServer &server) : m_host(server.host()), m_port(server.tlsPort())
    {
        listen(QHostAddress(QStringLiteral("127.0.0.1")));
    }
    // accepted counts every connection, dropped ones included; open counts only relayed pairs that
    // have not yet ended.
    int accepted = 0;
    int open = 0;
    // While down, a connection is taken and dropped at once: the server cannot be reached.
    bool down = false;
    // Drops every connection, as a network that went away does.
    void cutAll()
    {
        // Every relayed socket is a child of the relay, so this reaches all of them on both sides.
        for (QTcpSocket *socket : findChildren<QTcpSocket *>())
            socket->abort();
    }

protected:
    // Each client connection gets its own upstream socket to Dovecot, and raw bytes are copied
    // both ways, so TLS runs end to end through the relay.
    void incomingConnection(qintptr descriptor) override
    {
        ++accepted;
        auto *client = new QTcpSocket(this);
        client->setSocketDescriptor(descriptor);
        // A dropped connection still counts as accepted, which is how the tests see that every
        // retry reached the address.
        if (down) {
            client->abort();
            client->deleteLater();
            return;
        }
        ++open;
        auto *upstream = new QTcpSocket(this);
        // Both sockets' disconnected signals and the upstream error can each fire, so the shared
        // flag makes end run once and open is lowered only once per pair.
        auto ended = std::make_shared<bool>(false);
        const auto end = [this, client, upstream, ended] {
            if (*ended)
                return;
            *ended = true;
            --open;
            client->disconnectFromHost();
            upstream->disconnectFromHost();
            client->deleteLater();
            upstream->deleteLater();
        };
        // Writes only once upstream is connected; bytes that arrive earlier wait in the client
        // socket and are flushed when the connected signal calls this again.
        const auto forward = [client, upstream] {
            if (upstream->state() == QAbstractSocket::ConnectedState)
                upstream->write(client->readAll());
        };
        connect(client, &QTcpSocket::readyRead, upstream, forward);
        connect(upstream, &QTcpSocket::connected, client, forward);
        connect(upstream, &QTcpSocket::readyRead, client,
                [client, upstream] { client->write(upstream->readAll()); });
        connect(client, &QTcpSocket::disconnected, this, end);
        connect(upstream, &QTcpSocket::disconnected, this, end);
        connect(upstream, &QTcpSocket::errorOccurred, this, end);
        // Connecting last ensures that every handler, connected included, is attached before any
        // signal can fire.
        upstream->connectToHost(m_host, m_port);
    }

private:
    QString m_host;
    quint16 m_port;
};

// The direct mailbox reached through the relay, in the account registry of a fresh profile.
struct RelayedMailbox
{
    // The members are built in declaration order, so the temporary profile exists before the body
    // saves a configuration into it, and it is torn down last.
    explicit RelayedMailbox(DovecotServer &server_) : server(server_), relay(server_)
    {
        wireExtEngine();
        ExtConfig::clearCache();
        ExtMail::forget(email);
        Accounts::instance().installLinks();
        wait(Accounts::instance().load());
        // The IMAP host and port point at the relay; TLS is left at its default of "ssl".
        saveConfig();
    }
    ~RelayedMailbox()
    {
        // The account is removed only if it is still registered, since one case removes it before
        // this point.
        if (api && Accounts::instance().byEmail(email))
            wait(Accounts::instance().remove(api));
        ExtMail::forget(email);
        ExtConfig::clearCache();
    }
    // Rewritten on every connect, so a configuration removed during a test is back before the
    // account is added again.
    void saveConfig()
    {
        ExtConfig c;
        c.email = email;
        c.imapHost = QStringLiteral("127.0.0.1");
        c.imapPort = relay.serverPort();
        c.username = email;
        c.password = DovecotServer::alice.password;
        wait(c.save());
    }
    // Connects the mailbox (again): a new account object in the registry.
    void connect()
    {
        saveConfig();
        api = std::make_shared<Api>(email, QStringLiteral("device"), QStringLiteral("ext"),
                                    QStringLiteral("imap"));
        wait(Accounts::instance().add(api));
    }

    TempProfile profile;
    DovecotServer &server;
    Relay relay;
    const QString email = DovecotServer::alice.name;
    std::shared_ptr<Api> api;
};

// Safe on an absent loop and on a loop between connections.
bool idling(const std::shared_ptr<ExtWatch::IdleLoop> &loop)
{
    return loop && loop->connection && loop->connection->idling();
}

} // namespace

// Covers the position after the first check, one notification per message for a few, a summary for
// many, the VIP, preview and off policies, and two callers sharing one check.
TEST(ExtCheck, FirstCheckThenOneEachOrASummaryAsThePolicyAsks)
{
    DovecotServer server;
    QList<SeedMessage> before;
    for (int i = 0; i < 3; ++i)
        before << from(QStringLiteral("Old <old@example.org>"), QStringLiteral("old"));
    server.seed(DovecotServer::alice, QStringLiteral("INBOX"), before);
    DirectMailbox box(server);
    const QString email = box.api->email;
    Announced seen;

    // Mail that was there before watching began is never announced.
    EXPECT_EQ(check(email), 0);
    EXPECT_TRUE(seen.shown.isEmpty());
    EXPECT_EQ(lastUid(email), 3); // UIDNEXT 4, less one
    EXPECT_EQ(check(email), 0);
    EXPECT_TRUE(seen.shown.isEmpty());

    // Three: one notification each, with sender, subject and where the message is.
    server.seed(DovecotServer::alice, QStringLiteral("INBOX"),
                {from(QStringLiteral("Alice <alice@example.org>"), QStringLiteral("Hi")),
                 from(QStringLiteral("bob@example.org"), QStringLiteral("Lunch")),
                 from(QStringLiteral("=?utf-8?b?0JDQvdGP?= <anya@example.org>"),
                      QStringLiteral("Привет"))});
    // Saved so the check below can be shown to raise received once for three messages.
    const int received = seen.received;
    EXPECT_EQ(check(email), 3);
    EXPECT_EQ(seen.titles(),
              (QStringList{QStringLiteral("Alice"), QStringLiteral("bob@example.org"),
                           QStringLiteral("Аня")}));
    ASSERT_EQ(seen.shown.size(), 3);
    EXPECT_EQ(seen.shown[0].body, QStringLiteral("Hi"));
    EXPECT_EQ(seen.shown[2].body, QStringLiteral("Привет"));
    EXPECT_EQ(seen.shown[0].data[QStringLiteral("account")].toString(), email);
    EXPECT_EQ(seen.shown[0].data[QStringLiteral("folder")].toString(), QStringLiteral("inbox"));
    // The old messages hold UIDs 1 to 3, so the first new one is UID 4 and the position becomes 6.
    EXPECT_EQ(seen.shown[0].data[QStringLiteral("id")].toString(), QStringLiteral("4"));
    EXPECT_EQ(seen.received, received + 1);
    EXPECT_EQ(lastUid(email), 6);

    // Five: one summary without a message id.
    seen.shown.clear();
    // Five new messages give one summary addressed to the mailbox instead of one notification
    // each.
    QList<SeedMessage> five;
    for (int i = 0; i < 5; ++i)
        five << from(QStringLiteral("Carol <carol@example.org>"), QStringLiteral("n%1").arg(i));
    server.seed(DovecotServer::alice, QStringLiteral("INBOX"), five);
    EXPECT_EQ(check(email), 5);
    ASSERT_EQ(seen.shown.size(), 1);
    EXPECT_EQ(seen.shown[0].title, email);
    EXPECT_EQ(seen.shown[0].body,
              systemIsRussian() ? QStringLiteral("Новых писем: 5")
                                : QStringLiteral("5 new emails"));
    EXPECT_FALSE(seen.shown[0].data.contains(QStringLiteral("id")));

    // VIP only: senders of the listed domain.
    seen.shown.clear();
    // A VIP entry that starts with "@" matches any sender of that domain; only the two announced
    // messages count toward the result.
    setPolicy(R"({"notify":{"mode":"vip"},"vip":["@corp.example"]})");
    server.seed(DovecotServer::alice, QStringLiteral("INBOX"),
                {from(QStringLiteral("Boss <boss@corp.example>"), QStringLiteral("a")),
                 from(QStringLiteral("Other <x@else.example>"), QStringLiteral("b")),
                 from(QStringLiteral("Dev <dev@corp.example>"), QStringLiteral("c"))});
    EXPECT_EQ(check(email), 2);
    EXPECT_EQ(seen.titles(), (QStringList{QStringLiteral("Boss"), QStringLiteral("Dev")}));

    // No preview for this mailbox: neither sender nor subject shows.
    seen.shown.clear();
    // The preview setting is keyed by the mailbox's address, so the address is inserted into the
    // policy text before it is stored.
    setPolicy(QJsonDocument::fromJson(
                  QStringLiteral(R"({"notify":{"preview":{"%1":"none"}}})").arg(email).toUtf8())
                  .toJson()
                  .constData());
    server.seed(DovecotServer::alice, QStringLiteral("INBOX"),
                {from(QStringLiteral("Alice <alice@example.org>"), QStringLiteral("Secret"))});
    EXPECT_EQ(check(email), 1);
    ASSERT_EQ(seen.shown.size(), 1);
    EXPECT_EQ(seen.shown[0].title, email);
    EXPECT_EQ(seen.shown[0].body, ExtCheck::newEmailText());

    // Off: nothing, but the position still moves on.
    seen.shown.clear();
    // Traced: the position was 11 after the five, 14 after the VIP three and 15 after the preview
    // one; these two take it to 17 though nothing is shown.
    setPolicy(R"({"notify":{"mode":"off"}})");
    server.seed(DovecotServer::alice, QStringLiteral("INBOX"),
                {from(QStringLiteral("Alice <alice@example.org>"), QStringLiteral("x")),
                 from(QStringLiteral("Alice <alice@example.org>"), QStringLiteral("y"))});
    EXPECT_EQ(check(email), 0);
    EXPECT_TRUE(seen.shown.isEmpty());
    EXPECT_EQ(lastUid(email), 17);

    // Two callers at once share one check: one notification, the same result for both.
    setPolicy("{}");
    server.seed(DovecotServer::alice, QStringLiteral("INBOX"),
                {from(QStringLiteral("Alice <alice@example.org>"), QStringLiteral("once"))});
    // Both runs start before either is awaited, so the second must join the check already running
    // rather than announce the same message again.
    auto first = ExtCheck::run(email, true);
    auto second = ExtCheck::run(email, false);
    EXPECT_EQ(wait(std::move(first)), 1);
    EXPECT_EQ(wait(std::move(second)), 1);
    EXPECT_EQ(seen.titles(), QStringList{QStringLiteral("Alice")});
}

// Mail that a folder rule or a blocked sender moves is not announced, yet the position still
// passes it.
TEST(ExtCheck, RulesMoveNewMailAndTheUidStillMovesOn)
{
    DovecotServer server;
    server.seed(DovecotServer::alice, QStringLiteral("INBOX"),
                {from(QStringLiteral("Old <old@example.org>"), QStringLiteral("old"))});
    DirectMailbox box(server);
    const QString email = box.api->email;
    Announced seen;
    QJsonObject folder;
    folder.insert(QStringLiteral("name"), QStringLiteral("Shops"));
    // Creating a folder answers with the slug that rules and listings then use.
    const QString shops
        = box.post(QStringLiteral("/folders/create"), folder)[QStringLiteral("slug")].toString();
    QJsonObject rule;
    rule.insert(QStringLiteral("contains"), QStringLiteral("shop"));
    rule.insert(QStringLiteral("folder_slug"), shops);
    EXPECT_EQ(box.post(QStringLiteral("/rules"), rule)[QStringLiteral("rules")].toArray().size(),
              1);
    // One entry blocks a whole domain and the other one exact address.
    for (const char *blocked : {"@spam.example", "x@evil.example"}) {
        QJsonObject b;
        b.insert(QStringLiteral("email"), QString::fromUtf8(blocked));
        b.insert(QStringLiteral("action"), QStringLiteral("add"));
        box.post(QStringLiteral("/blocked"), b);
    }
    EXPECT_EQ(box.get(QStringLiteral("/blocked"))[QStringLiteral("senders")].toArray().size(), 2);
    // This first check records the position at 1, so the four messages below are all new.
    EXPECT_EQ(check(email), 0);

    // Traced over UIDs 2 to 5: "Sale" comes from a sender containing "shop" and goes to Shops;
    // "Win" comes from a blocked domain; "Wire" comes from the blocked address, whatever address
    // its display name shows; both go to junk, leaving only "Friend" to be announced.
    server.seed(
        DovecotServer::alice, QStringLiteral("INBOX"),
        {from(QStringLiteral("Shop News <news@shop.example>"), QStringLiteral("Sale")),
         from(QStringLiteral("Winner <a@spam.example>"), QStringLiteral("Win")),
         from(QStringLiteral("\"ceo@corp.example\" <x@evil.example>"), QStringLiteral("Wire")),
         from(QStringLiteral("Friend <f@ok.example>"), QStringLiteral("Hi"))});
    EXPECT_EQ(check(email), 1);
    EXPECT_EQ(seen.titles(), QStringList{QStringLiteral("Friend")});
    // The position reaches 5 although three of the four messages were moved away.
    EXPECT_EQ(lastUid(email), 5);
    EXPECT_EQ(subjects(page(box, shops)), QStringList{QStringLiteral("Sale")});
    QStringList junk = subjects(page(box, QStringLiteral("junk")));
    junk.sort();
    EXPECT_EQ(junk, (QStringList{QStringLiteral("Win"), QStringLiteral("Wire")}));
    QStringList inbox = subjects(page(box, QStringLiteral("inbox")));
    inbox.sort();
    EXPECT_EQ(inbox, (QStringList{QStringLiteral("Hi"), QStringLiteral("old")}));

    // The first inbox page is sorted as it is listed: mail the check did not see (marked read
    // by another client) goes too.
    SeedMessage seenShop = from(QStringLiteral("shop@else.example"), QStringLiteral("Read sale"));
    seenShop.flags = QStringLiteral("S");
    server.seed(DovecotServer::alice, QStringLiteral("INBOX"), {seenShop});
    EXPECT_EQ(check(email), 0);
    // The inbox listing applies the rules itself, so the read message appears only in Shops.
    EXPECT_FALSE(
        subjects(page(box, QStringLiteral("inbox"))).contains(QStringLiteral("Read sale")));
    EXPECT_TRUE(subjects(page(box, shops)).contains(QStringLiteral("Read sale")));
}

// The loop checks once, enters IDLE, wakes when another client appends, announces, returns to IDLE
// on the same connection and, once stopped, lets its connection go.
TEST(ExtWatch, IdleWakesOnAnotherClientsAppendAndStopsAtOnce)
{
    DovecotServer server;
    server.seed(DovecotServer::alice, QStringLiteral("INBOX"),
                {from(QStringLiteral("Old <old@example.org>"), QStringLiteral("old"))});
    DirectMailbox box(server);
    Announced seen;
    auto loop = std::make_shared<ExtWatch::IdleLoop>(box.api->email, ExtWatch::Timings{});
    loop->start();
    ASSERT_TRUE(waitUntil([&] { return loop->connection && loop->connection->idling(); }));
    // Exactly one check runs before the first IDLE.
    EXPECT_EQ(loop->checks, 1);
    EXPECT_EQ(lastUid(box.api->email), 1);

    Imap::Connection writer;
    Imap::Connection::Options o;
    o.host = server.host();
    o.port = server.tlsPort();
    o.security = Imap::Security::Tls;
    TestCert::trustInThisProcess();
    wait(writer.open(o));
    wait(writer.login(DovecotServer::alice.name, DovecotServer::alice.password));
    wait(writer.append(QStringLiteral("INBOX"), {},
                       "From: Alice <alice@example.org>\r\nSubject: Hi\r\n\r\nhello\r\n"));
    ASSERT_TRUE(waitUntil([&] { return !seen.shown.isEmpty(); }));
    ASSERT_EQ(seen.shown.size(), 1);
    EXPECT_EQ(seen.shown[0].title, QStringLiteral("Alice"));
    EXPECT_EQ(seen.shown[0].body, QStringLiteral("Hi"));
    // The appended message gets the next UID, 2, after the one seeded message.
    EXPECT_EQ(seen.shown[0].data[QStringLiteral("id")].toString(), QStringLiteral("2"));
    // Back in IDLE on the same connection, within the same period.
    ASSERT_TRUE(waitUntil([&] { return loop->idles >= 2 && loop->connection->idling(); }));
    EXPECT_EQ(loop->periods, 1);

    loop->stop();
    ASSERT_TRUE(waitUntil([&] { return loop->ended; }));
    EXPECT_FALSE(loop->connection);
    // A stop is not a pause: no back-off is recorded.
    EXPECT_TRUE(loop->pauses.isEmpty());
    EXPECT_EQ(seen.shown.size(), 1);
}

TEST(ExtWatch, AnUnreachableServerIsRetriedWithAGrowingPause)
{
    TempProfile profile;
    ExtConfig::clearCache();
    // Listening and then closing gives a local port that refuses connections.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const int port = closed.serverPort();
    closed.close(); // connections are refused from now on
    ExtConfig c;
    c.email = QStringLiteral("gone@watch.test");
    c.imapHost = QStringLiteral("127.0.0.1");
    c.imapPort = port;
    c.username = c.email;
    c.password = QStringLiteral("pw");
    wait(c.save());
    // A preset position that must survive failed connections, since no check can run.
    Prefs::instance().setValue(extPrefKey(QStringLiteral("lastuid"), c.email), 5);
    ExtWatch::Timings t;
    t.backoffMin = std::chrono::milliseconds(20);
    t.backoffMax = std::chrono::milliseconds(80);
    auto loop = std::make_shared<ExtWatch::IdleLoop>(c.email, t);
    loop->start();
    ASSERT_TRUE(waitUntil([&] { return loop->pauses.size() >= 5; }));
    loop->stop();
    ASSERT_TRUE(waitUntil([&] { return loop->ended; }));
    using ms = std::chrono::milliseconds;
    // Traced: pauses start at backoffMin and double, 20, 40, 80, and then stay at backoffMax, 80.
    EXPECT_EQ(loop->pauses.mid(0, 5), (QList<ms>{ms(20), ms(40), ms(80), ms(80), ms(80)}));
    // No connection ever succeeded, so IDLE was never sent.
    EXPECT_EQ(loop->idles, 0);
    EXPECT_EQ(Prefs::instance().value(extPrefKey(QStringLiteral("lastuid"), c.email)).toInt(), 5);
    ExtMail::forget(c.email);

    // Without a configuration the loop ends for good.
    auto orphan = std::make_shared<ExtWatch::IdleLoop>(QStringLiteral("none@watch.test"), t);
    orphan->start();
    ASSERT_TRUE(waitUntil([&] { return orphan->ended; }));
    EXPECT_EQ(orphan->checks, 0);
    EXPECT_TRUE(orphan->pauses.isEmpty());
}

// An empty mailbox still records a position, so its first message counts as new mail.
TEST(ExtCheck, TheFirstMessageOfAnEmptyInboxIsAnnounced)
{
    // UIDNEXT 1: the position is 0, which is known, not "not yet known".
    DovecotServer server;
    DirectMailbox box(server);
    const QString email = box.api->email;
    Announced seen;
    EXPECT_EQ(check(email), 0);
    // The key exists, which tells 0 as a known position apart from a missing one.
    EXPECT_TRUE(Prefs::instance().contains(extPrefKey(QStringLiteral("lastuid"), email)));
    EXPECT_EQ(lastUid(email), 0);

    server.seed(DovecotServer::alice, QStringLiteral("INBOX"),
                {from(QStringLiteral("Alice <alice@example.org>"), QStringLiteral("First"))});
    EXPECT_EQ(check(email), 1);
    EXPECT_EQ(seen.titles(), QStringList{QStringLiteral("Alice")});
    ASSERT_EQ(seen.shown.size(), 1);
    // The first message of an empty mailbox has UID 1.
    EXPECT_EQ(seen.shown[0].data[QStringLiteral("id")].toString(), QStringLiteral("1"));
    EXPECT_EQ(lastUid(email), 1);
}

// When a rule's folder is gone, its messages stay in the inbox and are announced, and the inbox
// listing sorts them once the folder exists again.
TEST(ExtCheck, MailARuleCannotMoveStaysInTheInboxAnnouncedAndIsSortedOnceItCan)
{
    DovecotServer server;
    server.seed(DovecotServer::alice, QStringLiteral("INBOX"),
                {from(QStringLiteral("Old <old@example.org>"), QStringLiteral("old"))});
    DirectMailbox box(server);
    const QString email = box.api->email;
    Announced seen;
    QJsonObject folder;
    folder.insert(QStringLiteral("name"), QStringLiteral("Shops"));
    const QString shops
        = box.post(QStringLiteral("/folders/create"), folder)[QStringLiteral("slug")].toString();
    QJsonObject rule;
    rule.insert(QStringLiteral("contains"), QStringLiteral("shop"));
    rule.insert(QStringLiteral("folder_slug"), shops);
    box.post(QStringLiteral("/rules"), rule);
    QJsonObject junkRule;
    junkRule.insert(QStringLiteral("email"), QStringLiteral("@spam.example"));
    junkRule.insert(QStringLiteral("action"), QStringLiteral("add"));
    box.post(QStringLiteral("/blocked"), junkRule);
    EXPECT_EQ(check(email), 0);

    // The rule's folder is gone (removed by another client): that group stays in the inbox and
    // is announced with the rest; the blocked sender's group still goes.
    QJsonObject gone;
    gone.insert(QStringLiteral("slug"), shops);
    // Deleting the folder makes the rule's target missing while the rule itself stays.
    box.post(QStringLiteral("/folders/delete"), gone);
    server.seed(DovecotServer::alice, QStringLiteral("INBOX"),
                {from(QStringLiteral("Shop News <news@shop.example>"), QStringLiteral("Sale")),
                 from(QStringLiteral("Winner <a@spam.example>"), QStringLiteral("Win")),
                 from(QStringLiteral("Friend <f@ok.example>"), QStringLiteral("Hi"))});
    // Traced: "Sale" cannot be moved and is announced with "Hi"; "Win" still goes to junk; the
    // position becomes 4.
    EXPECT_EQ(check(email), 2);
    EXPECT_EQ(seen.titles(), (QStringList{QStringLiteral("Shop News"), QStringLiteral("Friend")}));
    EXPECT_EQ(lastUid(email), 4);
    EXPECT_EQ(subjects(page(box, QStringLiteral("junk"))), QStringList{QStringLiteral("Win")});

    // Once the folder is there again, the inbox's listing sorts the message that stayed.
    box.post(QStringLiteral("/folders/create"), folder);
    EXPECT_FALSE(subjects(page(box, QStringLiteral("inbox"))).contains(QStringLiteral("Sale")));
    EXPECT_EQ(subjects(page(box, shops)), QStringList{QStringLiteral("Sale")});
}

TEST(ExtWatch, TheDefaultTimingsAndTheBackoffTheyGive)
{
    // Defaults: 540-second IDLE, 90-second poll, 45-minute connection period, 15-second pause.
    const ExtWatch::Timings t;
    EXPECT_EQ(t.idle, 540s);
    EXPECT_EQ(t.poll, 90s);
    EXPECT_EQ(t.period, 45min);
    EXPECT_EQ(t.pause, 15s);
    // An unreachable server is tried again after 15, 30, 60, … and then every 600 seconds.
    QList<ms> pauses{t.backoffMin};
    // nextBackoff doubles the last pause and caps it at backoffMax: 480 doubled is 960, so it
    // gives 600.
    while (pauses.size() < 8)
        pauses << ExtWatch::IdleLoop::nextBackoff(pauses.last(), t);
    EXPECT_EQ(pauses, (QList<ms>{15s, 30s, 60s, 120s, 240s, 480s, 600s, 600s}));
}

// A message that arrives while the first check is announcing must still be caught before the loop
// settles into IDLE.
TEST(ExtWatch, MailArrivingBetweenTheCheckAndTheSelectIsNoticed)
{
    DovecotServer server;
    server.seed(DovecotServer::alice, QStringLiteral("INBOX"),
                {from(QStringLiteral("Old <old@example.org>"), QStringLiteral("old"))});
    DirectMailbox box(server);
    const QString email = box.api->email;
    // The position is set at 1, so the message seeded next, with UID 2, waits for the loop.
    EXPECT_EQ(check(email), 0);
    server.seed(DovecotServer::alice, QStringLiteral("INBOX"),
                {from(QStringLiteral("Alice <alice@example.org>"), QStringLiteral("Waiting"))});
    Announced seen;
    // While the loop's first check announces the waiting message, another arrives: nothing
    // may leave it for the next period.
    bool late = false;
    // This replaces the hook set by seen; seen's destructor still clears it at the end.
    Notifier::onShow = [&](const QString &t, const QString &b, const QJsonObject &d) {
        seen.shown << Shown{t, b, d};
        // std::exchange makes only the first notification seed the late message.
        if (!std::exchange(late, true))
            server.seed(DovecotServer::alice, QStringLiteral("INBOX"),
                        {from(QStringLiteral("Bob <bob@example.org>"), QStringLiteral("Late"))});
    };
    auto loop = std::make_shared<ExtWatch::IdleLoop>(email, ExtWatch::Timings{});
    loop->start();
    ASSERT_TRUE(waitUntil([&] { return seen.shown.size() == 2; }))
        << seen.titles().join(u',').toStdString();
    EXPECT_EQ(seen.titles(), (QStringList{QStringLiteral("Alice"), QStringLiteral("Bob")}));
    // Both messages are announced within the first connection period.
    EXPECT_EQ(loop->periods, 1);
    loop->stop();
    ASSERT_TRUE(waitUntil([&] { return loop->ended; }));
}

TEST(ExtWatch, AServerWithoutIdleIsPolledWithNoop)
{
    // This server variant offers no IDLE, so the loop has to poll.
    DovecotServer server(DovecotServer::Variant::SpecialUse, DovecotServer::Storage::Maildir, true,
                         true, false);
    server.seed(DovecotServer::alice, QStringLiteral("INBOX"),
                {from(QStringLiteral("Old <old@example.org>"), QStringLiteral("old"))});
    DirectMailbox box(server);
    Announced seen;
    ExtWatch::Timings t;
    // A 50-millisecond poll gives several NOOP rounds quickly.
    t.poll = 50ms;
    auto loop = std::make_shared<ExtWatch::IdleLoop>(box.api->email, t);
    loop->start();
    ASSERT_TRUE(waitUntil([&] { return loop->noops >= 2; }));
    // Polling with nothing new announces nothing.
    EXPECT_TRUE(seen.shown.isEmpty());

    appendAsAnotherClient(server, kHi);
    ASSERT_TRUE(waitUntil([&] { return !seen.shown.isEmpty(); }));
    EXPECT_EQ(seen.titles(), QStringList{QStringLiteral("Alice")});
    loop->stop();
    ASSERT_TRUE(waitUntil([&] { return loop->ended; }));
    // Every wait ended in one NOOP and one check on the same connection; IDLE never went out.
    EXPECT_EQ(loop->idles, 0);
    EXPECT_EQ(loop->periods, 1);
    // Checks are at least the NOOPs and at most one more, the check that runs before any poll.
    EXPECT_GE(loop->checks, loop->noops);
    EXPECT_LE(loop->checks, loop->noops + 1);
}

// A short IDLE time renews IDLE on the same connection; a short period also replaces the
// connection, after the plain pause of a period that went well.
TEST(ExtWatch, IdleIsRenewedWithinAPeriodAndTheConnectionAfterItsAge)
{
    DovecotServer server;
    server.seed(DovecotServer::alice, QStringLiteral("INBOX"),
                {from(QStringLiteral("Old <old@example.org>"), QStringLiteral("old"))});
    DirectMailbox box(server);
    Announced seen;
    struct Case
    {
        const char *name;
        ms idle;
        ms period;
    };
    // With a one-hour period only the IDLE time can end a wait; with 150 milliseconds the
    // connection ages out first.
    for (const Case &c : {Case{"IDLE ends after its time", 30ms, 1h},
                          Case{"the connection ends after its age", 30ms, 150ms}}) {
        SCOPED_TRACE(c.name);
        ExtWatch::Timings t;
        t.idle = c.idle;
        t.period = c.period;
        t.pause = 10ms;
        auto loop = std::make_shared<ExtWatch::IdleLoop>(box.api->email, t);
        loop->start();
        if (c.period == 1h) {
            // IDLE again and again on the one connection.
            ASSERT_TRUE(waitUntil([&] { return loop->idles >= 4; }));
            EXPECT_EQ(loop->periods, 1);
            EXPECT_TRUE(loop->pauses.isEmpty());
        } else {
            // A new connection after each age, with the short pause of a period that went well.
            ASSERT_TRUE(waitUntil([&] { return loop->pauses.size() >= 3; }));
            // Each of these pauses equals t.pause and does not grow, because each period ended
            // without an error.
            EXPECT_EQ(loop->pauses.mid(0, 3), (QList<ms>{10ms, 10ms, 10ms}));
            // IDLE is counted across connections.
            EXPECT_GE(loop->idles, 3);
        }
        // Still watching: another client's mail is announced.
        seen.shown.clear();
        appendAsAnotherClient(server, kHi);
        ASSERT_TRUE(waitUntil([&] { return !seen.shown.isEmpty(); }));
        EXPECT_EQ(seen.titles(), QStringList{QStringLiteral("Alice")});
        loop->stop();
        ASSERT_TRUE(waitUntil([&] { return loop->ended; }));
    }
}

// After an outage the loop retries with growing pauses, resumes once the server is back and resets
// its back-off once watching again.
TEST(ExtWatch, AnOutageIsRetriedWithAGrowingPauseAndTheNextMessageIsAnnounced)
{
    DovecotServer server;
    server.seed(DovecotServer::alice, QStringLiteral("INBOX"),
                {from(QStringLiteral("Old <old@example.org>"), QStringLiteral("old"))});
    RelayedMailbox box(server);
    Announced seen;
    ExtWatch::Timings t;
    t.pause = 20ms;
    t.backoffMin = 20ms;
    t.backoffMax = 160ms;
    auto loop = std::make_shared<ExtWatch::IdleLoop>(box.email, t);
    loop->start();
    ASSERT_TRUE(waitUntil([&] { return idling(loop); }));

    // The server goes down. Its login processes let their clients go only seconds later; the
    // relay drops them at once, as a machine that went down would.
    server.stop();
    // Cutting at the relay drops the watcher's connection at once.
    box.relay.cutAll();
    ASSERT_TRUE(waitUntil([&] { return loop->pauses.size() >= 6; }));
    // The lost connection, then attempts that fail, each after twice the pause before.
    EXPECT_EQ(loop->pauses.mid(0, 6), (QList<ms>{20ms, 40ms, 80ms, 160ms, 160ms, 160ms}));
    // Every attempt reached the server's address.
    EXPECT_GE(box.relay.accepted, 6);

    server.restart();
    ASSERT_TRUE(waitUntil([&] { return idling(loop); }));
    appendAsAnotherClient(server, kHi);
    ASSERT_TRUE(waitUntil([&] { return !seen.shown.isEmpty(); }));
    EXPECT_EQ(seen.titles(), QStringList{QStringLiteral("Alice")});
    EXPECT_EQ(seen.shown[0].body, QStringLiteral("Hi"));
    // Watching again resets the back-off: the next lost connection pauses the shortest time.
    const qsizetype before = loop->pauses.size();
    box.relay.cutAll();
    ASSERT_TRUE(waitUntil([&] { return loop->pauses.size() > before && idling(loop); }));
    // The pause after a cut goes back to 20 milliseconds instead of continuing from 160.
    EXPECT_EQ(loop->pauses.at(before), 20ms);
    loop->stop();
    ASSERT_TRUE(waitUntil([&] { return loop->ended; }));
}

// Each case loses the mailbox's loop in a different way, and connecting the account again must
// start watching and announcing once more.
TEST(ExtWatch, RemovingTheAccountClosesItsConnectionAndConnectingAgainResumes)
{
    DovecotServer server;
    server.seed(DovecotServer::alice, QStringLiteral("INBOX"),
                {from(QStringLiteral("Old <old@example.org>"), QStringLiteral("old"))});
    RelayedMailbox box(server);
    Announced seen;
    // backoffMax is left at its default.
    ExtWatch::Timings quick;
    quick.pause = 20ms;
    quick.backoffMin = 20ms;
    // A back-off long enough that only connecting the mailbox again can end it.
    ExtWatch::Timings slow = quick;
    slow.backoffMin = 1h;
    slow.backoffMax = 1h;

    struct Case
    {
        const char *name;
        ExtWatch::Timings timings;
        // Leaves the watching loop of the mailbox stopped, waiting or ended.
        std::function<void(ExtWatch &, std::shared_ptr<ExtWatch::IdleLoop>)> lose;
    };
    const QList<Case> cases{
        // Removed: the loop ends and the server sees its connections close.
        {"connected again after removal", quick,
         [&](ExtWatch &watch, std::shared_ptr<ExtWatch::IdleLoop> loop) {
             // Removing the account drops the loop from the watch at once, and it must then end
             // and close its relayed connections.
             wait(Accounts::instance().remove(box.api));
             EXPECT_EQ(watch.loop(box.email), nullptr);
             ASSERT_TRUE(waitUntil([&] { return loop->ended && box.relay.open == 0; }))
                 << loop->ended << " " << box.relay.open;
             EXPECT_FALSE(loop->connection);
         }},
        // The server cannot be reached for a while: the loop waits out its back-off.
        {"connected again during a back-off", slow,
         [&](ExtWatch &, std::shared_ptr<ExtWatch::IdleLoop> loop) {
             // While down, each retry is dropped at the relay, so the loop reaches its one-hour
             // pause.
             box.relay.down = true;
             box.relay.cutAll();
             ASSERT_TRUE(waitUntil([&] { return loop->pauses.contains(ms(1h)); }));
             // The relay is reachable again, but only connecting the mailbox can cut the one-hour
             // wait short.
             box.relay.down = false;
         }},
        // The configuration was lost: the next period ends the loop for good, and its entry
        // goes with it.
        {"connected again after the configuration was lost", quick,
         [&](ExtWatch &watch, std::shared_ptr<ExtWatch::IdleLoop> loop) {
             // With the configuration gone, the next period finds none: the loop ends after the
             // single pause of the cut, and the watch then drops its entry.
             wait(ExtConfig::remove(box.email));
             box.relay.cutAll();
             ASSERT_TRUE(waitUntil([&] { return loop->ended; }));
             EXPECT_EQ(loop->pauses.size(), 1);
             ASSERT_TRUE(waitUntil([&] { return watch.loop(box.email) == nullptr; }));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh watch for each case, with that case's timings.
        ExtWatch watch(c.timings);
        watch.start();
        box.connect();
        ASSERT_TRUE(waitUntil([&] { return idling(watch.loop(box.email)); }));
        c.lose(watch, watch.loop(box.email));
        // Connecting again saves the configuration and adds a new account object, which must give
        // the mailbox a loop that reaches IDLE.
        box.connect();
        ASSERT_TRUE(waitUntil([&] { return idling(watch.loop(box.email)); }));
        seen.shown.clear();
        appendAsAnotherClient(server, kHi);
        ASSERT_TRUE(waitUntil([&] { return !seen.shown.isEmpty(); }));
        EXPECT_EQ(seen.titles(), QStringList{QStringLiteral("Alice")});
        // Stops every loop, so the next case starts from no loop.
        watch.stopAll();
    }
}
