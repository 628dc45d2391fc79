// Watching a direct mailbox on a real Dovecot: the new-mail check, its rules and notifications,
// and the IDLE loop woken by another client's APPEND.
#include "core/l10n_system.h"
#include "core/prefs.h"
#include "ext/ext_check.h"
#include "ext/ext_watch.h"
#include "net/imap_connection.h"

#include "ext_test_support.h"
#include "test_cert.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>

namespace {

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
    Announced()
    {
        Notifier::onShow = [this](const QString &t, const QString &b, const QJsonObject &d) {
            shown << Shown{t, b, d};
        };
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

SeedMessage from(const QString &sender, const QString &subject)
{
    SeedMessage m;
    m.from = sender;
    m.subject = subject;
    m.body = QStringLiteral("text");
    return m;
}

qint64 lastUid(const QString &email)
{
    return Prefs::instance().value(extPrefKey(QStringLiteral("lastuid"), email)).toLongLong();
}

void setPolicy(const char *json)
{
    Prefs::instance().setValue(QStringLiteral("ext_notify_policy"), QString::fromUtf8(json));
}

int check(const QString &email)
{
    return wait(ExtCheck::run(email, true));
}

QJsonObject page(DirectMailbox &box, const QString &folder)
{
    return box.get(QStringLiteral("/messages"), {{QStringLiteral("folder"), folder}});
}

} // namespace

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
    EXPECT_EQ(seen.shown[0].data[QStringLiteral("id")].toString(), QStringLiteral("4"));
    EXPECT_EQ(seen.received, received + 1);
    EXPECT_EQ(lastUid(email), 6);

    // Five: one summary without a message id.
    seen.shown.clear();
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
    setPolicy(R"({"notify":{"mode":"vip"},"vip":["@corp.example"]})");
    server.seed(DovecotServer::alice, QStringLiteral("INBOX"),
                {from(QStringLiteral("Boss <boss@corp.example>"), QStringLiteral("a")),
                 from(QStringLiteral("Other <x@else.example>"), QStringLiteral("b")),
                 from(QStringLiteral("Dev <dev@corp.example>"), QStringLiteral("c"))});
    EXPECT_EQ(check(email), 2);
    EXPECT_EQ(seen.titles(), (QStringList{QStringLiteral("Boss"), QStringLiteral("Dev")}));

    // No preview for this mailbox: neither sender nor subject shows.
    seen.shown.clear();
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
    auto first = ExtCheck::run(email, true);
    auto second = ExtCheck::run(email, false);
    EXPECT_EQ(wait(std::move(first)), 1);
    EXPECT_EQ(wait(std::move(second)), 1);
    EXPECT_EQ(seen.titles(), QStringList{QStringLiteral("Alice")});
}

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
    const QString shops
        = box.post(QStringLiteral("/folders/create"), folder)[QStringLiteral("slug")].toString();
    QJsonObject rule;
    rule.insert(QStringLiteral("contains"), QStringLiteral("shop"));
    rule.insert(QStringLiteral("folder_slug"), shops);
    EXPECT_EQ(box.post(QStringLiteral("/rules"), rule)[QStringLiteral("rules")].toArray().size(),
              1);
    for (const char *blocked : {"@spam.example", "x@evil.example"}) {
        QJsonObject b;
        b.insert(QStringLiteral("email"), QString::fromUtf8(blocked));
        b.insert(QStringLiteral("action"), QStringLiteral("add"));
        box.post(QStringLiteral("/blocked"), b);
    }
    EXPECT_EQ(box.get(QStringLiteral("/blocked"))[QStringLiteral("senders")].toArray().size(), 2);
    EXPECT_EQ(check(email), 0);

    server.seed(
        DovecotServer::alice, QStringLiteral("INBOX"),
        {from(QStringLiteral("Shop News <news@shop.example>"), QStringLiteral("Sale")),
         from(QStringLiteral("Winner <a@spam.example>"), QStringLiteral("Win")),
         from(QStringLiteral("\"ceo@corp.example\" <x@evil.example>"), QStringLiteral("Wire")),
         from(QStringLiteral("Friend <f@ok.example>"), QStringLiteral("Hi"))});
    EXPECT_EQ(check(email), 1);
    EXPECT_EQ(seen.titles(), QStringList{QStringLiteral("Friend")});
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
    EXPECT_FALSE(
        subjects(page(box, QStringLiteral("inbox"))).contains(QStringLiteral("Read sale")));
    EXPECT_TRUE(subjects(page(box, shops)).contains(QStringLiteral("Read sale")));
}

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
    EXPECT_EQ(seen.shown[0].data[QStringLiteral("id")].toString(), QStringLiteral("2"));
    // Back in IDLE on the same connection, within the same period.
    ASSERT_TRUE(waitUntil([&] { return loop->idles >= 2 && loop->connection->idling(); }));
    EXPECT_EQ(loop->periods, 1);

    loop->stop();
    ASSERT_TRUE(waitUntil([&] { return loop->ended; }));
    EXPECT_FALSE(loop->connection);
    EXPECT_TRUE(loop->pauses.isEmpty());
    EXPECT_EQ(seen.shown.size(), 1);
}

TEST(ExtWatch, AnUnreachableServerIsRetriedWithAGrowingPause)
{
    TempProfile profile;
    ExtConfig::clearCache();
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
    EXPECT_EQ(loop->pauses.mid(0, 5), (QList<ms>{ms(20), ms(40), ms(80), ms(80), ms(80)}));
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
