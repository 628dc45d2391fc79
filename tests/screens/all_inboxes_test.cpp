// All inboxes over a service account (the stand-in, 120 messages in pages of 50) and a direct
// mailbox on Dovecot (30 messages reaching further back): rows show only down to the point where
// the service may still have newer rows, and scrolling releases the rest in date order.
#include "../ext/ext_test_support.h"

#include "core/accounts.h"
#include "mailbox/message_list_model.h"
#include "offline_fixture.h"
#include "screens/mailbox_screen.h"
#include "screens/message_list_view.h"
#include "screens/navigator.h"
#include "wait.h"

#include <QApplication>
#include <QJsonArray>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

using Reply = ServiceStub::Reply;

namespace {

// The service's rows: one an hour, newest first.
QJsonObject servicePage(const QDateTime &now, int first, int count)
{
    QJsonArray items;
    for (int i = first; i < first + count; ++i)
        items.append(QJsonObject{
            {QStringLiteral("id"), QString::number(1000 - i)},
            {QStringLiteral("folder"), QStringLiteral("inbox")},
            {QStringLiteral("subject"), QStringLiteral("Service %1").arg(i)},
            {QStringLiteral("from"), QStringLiteral("S <s@example.org>")},
            {QStringLiteral("seen"), true},
            {QStringLiteral("date"), now.addSecs(-3600 * i - 1800).toString(Qt::ISODate)}});
    return {{QStringLiteral("items"), items},
            {QStringLiteral("total"), 120},
            {QStringLiteral("page_size"), 50}};
}

qint64 msecsOf(const MailItem &row)
{
    return row.date() ? row.date()->toMSecsSinceEpoch() : 0;
}

} // namespace

class AllInboxesTest : public OfflineFixture
{
protected:
    // The service's folder list and sync version, which every test needs and none looks at.
    void SetUp() override
    {
        OfflineFixture::SetUp();
        stub.on("GET", "/api/v1/folders", Reply::ok({{QStringLiteral("folders"), QJsonArray{}}}));
        stub.on("GET", "/api/v1/sync", Reply::ok({{QStringLiteral("version"), 1}}));
    }

    // The direct mailbox beside the service account: `count` read messages "subject n", message n
    // dated `hoursAgo(n)` before `now`.
    void addDirect(const QDateTime &now, int count, const QString &subject,
                   const std::function<int(int)> &hoursAgo)
    {
        server.seed(DovecotServer::alice, QStringLiteral("INBOX"), count, [&](int n) {
            SeedMessage m;
            m.subject = QStringLiteral("%1 %2").arg(subject).arg(n);
            m.date = now.addSecs(-3600 * hoursAgo(n)).toLocalTime();
            m.flags = QStringLiteral("S");
            return m;
        });
        box = std::make_unique<DirectMailbox>(server);
        wait(Accounts::instance().add(box->api));
    }

    // The mailbox screen, which opens on All inboxes with two accounts.
    MailboxScreen *openScreen()
    {
        nav = std::make_unique<Navigator>();
        auto *screen = new MailboxScreen;
        nav->setFirst(screen);
        nav->resize(1200, 800);
        nav->show();
        return screen;
    }

    // The screen goes before the accounts and profile it uses.
    void TearDown() override
    {
        nav.reset();
        box.reset();
        OfflineFixture::TearDown();
    }

    DovecotServer server;
    std::unique_ptr<DirectMailbox> box;
    std::unique_ptr<Navigator> nav;
};

TEST_F(AllInboxesTest, RowsShowDownToTheCutOffAndScrollingReleasesTheRestInOrder)
{
    // Whole seconds, as the dates travel.
    const QDateTime now
        = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC);
    stub.on("GET", "/api/v1/messages",
            {Reply::ok(servicePage(now, 0, 50)), Reply::ok(servicePage(now, 50, 50)),
             Reply::ok(servicePage(now, 100, 20))});

    // The direct mailbox: one message every five hours, reaching 145 hours back.
    addDirect(now, 30, QStringLiteral("Direct"), [](int n) { return 5 * (29 - n); });
    MailboxScreen *screen = openScreen();
    EXPECT_EQ(screen->state().view, QStringLiteral("__all"));

    // Page 1 of the service reaches 49.5 hours back: direct rows older than that wait.
    ASSERT_TRUE(waitUntil([&] { return screen->model().messageCount() >= 50; }));
    ASSERT_TRUE(waitUntil([&] {
        return !screen->state().loading && !screen->state().loadedList.isEmpty()
            && screen->state().heldBackList.size() > 0;
    }));
    const QList<MailItem> first = screen->model().rows();
    const qint64 cutOff = now.addSecs(-3600 * 49 - 1800).toMSecsSinceEpoch();
    int direct = 0;
    for (int i = 0; i < first.size(); ++i) {
        EXPECT_GE(msecsOf(first[i]), cutOff) << first[i].subject().toStdString();
        if (i > 0)
            EXPECT_LE(msecsOf(first[i]), msecsOf(first[i - 1])) << "not newest first at " << i;
        direct += first[i].account() == DovecotServer::alice.name;
    }
    EXPECT_EQ(direct, 10); // 0, 5, …, 45 hours
    EXPECT_EQ(screen->state().heldBackList.size(), 20);

    // Scrolling to the end brings the service's pages and releases the held rows: the whole
    // union, sorted, each message once.
    for (int round = 0; round < 20 && screen->model().messageCount() < 150; ++round) {
        QScrollBar *bar = screen->list().verticalScrollBar();
        bar->setValue(bar->maximum());
        waitUntil([&] { return !screen->state().loadingMore; });
        QTest::qWait(20);
    }
    const QList<MailItem> all = screen->model().rows();
    ASSERT_EQ(all.size(), 150);
    QSet<QString> keys;
    for (int i = 0; i < all.size(); ++i) {
        keys.insert(all[i].key());
        if (i > 0)
            EXPECT_LE(msecsOf(all[i]), msecsOf(all[i - 1])) << "not newest first at " << i;
    }
    EXPECT_EQ(keys.size(), 150);
    EXPECT_TRUE(screen->state().heldBackList.isEmpty());
}

TEST_F(AllInboxesTest, ASearchHoldsNothingBackThoughTheServiceSaysThereIsMore)
{
    // The service has two new hits and claims many more; the direct mailbox gives its 60 newest
    // hits of 70, older than the service's, in one reply without "has_more". Searches are one
    // page, so every hit shows at once and none waits for a page that never comes.
    const QDateTime now
        = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC);
    QJsonObject hits = servicePage(now, 0, 2);
    hits.insert(QStringLiteral("total"), 200);
    stub.on("GET", "/api/v1/messages", Reply::ok(servicePage(now, 0, 50)));
    stub.on("GET", "/api/v1/search", Reply::ok(hits));
    addDirect(now, 70, QStringLiteral("Quarterly report"), [](int n) { return 200 - n; });
    MailboxScreen *screen = openScreen();
    ASSERT_EQ(screen->state().view, QStringLiteral("__all"));
    ASSERT_TRUE(
        waitUntil([&] { return !screen->state().loading && screen->model().messageCount() > 0; }));

    auto *search = screen->findChild<QLineEdit *>(QStringLiteral("searchField"));
    search->setFocus();
    QTest::keyClicks(search, QStringLiteral("report"));
    QTest::keyClick(search, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return screen->model().messageCount() == 62; }, 20000));
    ASSERT_TRUE(waitUntil([&] { return !screen->state().loading; }));
    EXPECT_TRUE(screen->state().heldBackList.isEmpty());
    EXPECT_EQ(screen->model().footer(), MessageListModel::Footer::None);
    int direct = 0;
    for (const MailItem &row : screen->model().rows())
        direct += row.account() == DovecotServer::alice.name;
    EXPECT_EQ(direct, 60);
}
