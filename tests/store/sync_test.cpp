#include "offline_fixture.h"

#include "core/api.h"
#include "core/api_error.h"
#include "store/mail_store.h"
#include "store/outbox.h"
#include "store/sync.h"
#include "wait.h"

#include <QJsonArray>
#include <QSet>

using Reply = ServiceStub::Reply;

namespace {

class SyncTest : public OfflineFixture
{
protected:
    // Two summaries, with state defaulting to "s1" so that callers can make a different state for
    // a later reply.
    Reply firstPage(const char *state = "s1")
    {
        return Reply::ok({{QStringLiteral("folder"), QStringLiteral("inbox")},
                          {QStringLiteral("page"), 1},
                          {QStringLiteral("items"),
                           QJsonArray{summary(QStringLiteral("1")), summary(QStringLiteral("2"))}},
                          {QStringLiteral("state"), QLatin1String(state)}});
    }
    // The service's reply when state "s1" is still current; it carries no items.
    static Reply notModified()
    {
        return Reply::ok({{QStringLiteral("not_modified"), true},
                          {QStringLiteral("state"), QStringLiteral("s1")}});
    }
    QList<ServiceStub::Request> pageRequests() const
    {
        return stub.requestsTo(QStringLiteral("/api/v1/messages"));
    }
};

// Gives false both when the item is unseen and when no item has the id.
bool seenOf(const QJsonObject &page, const QString &id)
{
    for (const QJsonValue &v : page.value(QStringLiteral("items")).toArray())
        if (v.toObject().value(QStringLiteral("id")).toString() == id)
            return v.toObject().value(QStringLiteral("seen")).toBool();
    return false;
}

} // namespace

TEST_F(SyncTest, AnUnchangedFirstPageComesFromTheCacheWithTheQueueLaidOver)
{
    // The two replies are served in order: the full first page, then not_modified.
    stub.on("GET", "/api/v1/messages", QList<Reply>{firstPage(), notModified()});
    const QJsonObject fresh = wait(Sync::loadPage(ann, QStringLiteral("inbox"), 1));
    EXPECT_EQ(fresh.value(QStringLiteral("items")).toArray().size(), 2);
    // Nothing is cached yet, so the first request sends no state.
    EXPECT_FALSE(pageRequests().at(0).query.contains(QStringLiteral("state")));

    // The action is added to the outbox directly, without a post, so only the overlay can make
    // item "2" seen.
    Outbox::instance().add(ann->email, action("mark_read", {QStringLiteral("2")}));
    const QJsonObject again = wait(Sync::loadPage(ann, QStringLiteral("inbox"), 1));
    // The second request carries the saved state "s1" and page "1", and its not_modified answer is
    // replaced by the cached page.
    EXPECT_EQ(pageRequests().at(1).query.value(QStringLiteral("state")), QStringLiteral("s1"));
    EXPECT_EQ(pageRequests().at(1).query.value(QStringLiteral("page")), QStringLiteral("1"));
    EXPECT_TRUE(seenOf(again, QStringLiteral("2"))); // the queued action, laid over
    EXPECT_FALSE(again.contains(QStringLiteral("not_modified")));
    // The cache holds what the service sent, not the overlay.
    EXPECT_FALSE(
        seenOf(*MailStore::of(ann->email)->page(QStringLiteral("inbox")), QStringLiteral("2")));
}

// The store is dropped while a slow not_modified is on its way. With no page to fall back on, Sync
// asks again without a state, so three requests are made and the fresh state "s2" is saved.
TEST_F(SyncTest, NotModifiedWithoutASavedPageAsksAgainInFull)
{
    stub.on("GET", "/api/v1/messages", firstPage());
    wait(Sync::loadPage(ann, QStringLiteral("inbox"), 1));
    // The cache is cleared while the answer is on its way.
    Reply slow = notModified();
    slow.delayMs = 300;
    stub.on("GET", "/api/v1/messages", QList<Reply>{slow, firstPage("s2")});
    auto load = Sync::loadPage(ann, QStringLiteral("inbox"), 1);
    MailStore::drop(ann->email);
    const QJsonObject page = wait(std::move(load));
    ASSERT_EQ(pageRequests().size(), 3);
    EXPECT_TRUE(pageRequests().at(1).query.contains(QStringLiteral("state")));
    EXPECT_FALSE(pageRequests().at(2).query.contains(QStringLiteral("state")));
    EXPECT_EQ(page.value(QStringLiteral("state")).toString(), QStringLiteral("s2"));
    EXPECT_EQ(MailStore::of(ann->email)->state(QStringLiteral("inbox")),
              std::optional<QString>(QStringLiteral("s2")));
}

// Both loads go online first so that the cache holds the inbox page and the folders before the
// network goes down.
TEST_F(SyncTest, OfflineTheCacheAnswersForFoldersAndFirstPagesOnly)
{
    stub.on("GET", "/api/v1/messages", firstPage());
    stub.on(
        "GET", "/api/v1/folders",
        Reply::ok({{QStringLiteral("system"),
                    QJsonArray{QJsonObject{{QStringLiteral("slug"), QStringLiteral("inbox")}}}}}));
    wait(Sync::loadPage(ann, QStringLiteral("inbox"), 1));
    wait(Sync::loadFolders(ann));

    goOffline();
    const QJsonObject page = wait(Sync::loadPage(ann, QStringLiteral("inbox"), 1));
    EXPECT_TRUE(page.value(QStringLiteral("offline")).toBool());
    EXPECT_EQ(page.value(QStringLiteral("items")).toArray().size(), 2);
    EXPECT_EQ(wait(Sync::loadFolders(ann)).value(QStringLiteral("system")).toArray().size(), 1);
    // Only page 1 of a folder is served offline. Page 2, and any folder never cached, throw
    // NetworkError.
    EXPECT_THROW(wait(Sync::loadPage(ann, QStringLiteral("inbox"), 2)), NetworkError);
    EXPECT_THROW(wait(Sync::loadPage(ann, QStringLiteral("sent"), 1)),
                 NetworkError); // nothing cached

    // A service that cannot answer now is as good as unreachable; a refusal is no reason to
    // show the cache.
    goOnline();
    // A 503 with an HTML body counts as unreachable and gets the cached page marked offline, while
    // the 403 below is thrown as an ApiError.
    stub.on("GET", "/api/v1/messages", Reply::raw(503, "<html>down</html>", "text/html"));
    EXPECT_TRUE(wait(Sync::loadPage(ann, QStringLiteral("inbox"), 1))
                    .value(QStringLiteral("offline"))
                    .toBool());
    stub.on("GET", "/api/v1/messages",
            Reply::json(403,
                        {{QStringLiteral("ok"), false},
                         {QStringLiteral("error"), QStringLiteral("denied")}}));
    EXPECT_THROW(wait(Sync::loadPage(ann, QStringLiteral("inbox"), 1)), ApiError);
}

// A page 2 reply is stored so that search() finds its item, but it does not become the cached
// folder page. The "outgoing" folder gets no store, so its page is never saved.
TEST_F(SyncTest, LaterPagesAreStoredForSearchAndOutgoingIsNeverCached)
{
    stub.on("GET", "/api/v1/messages",
            Reply::ok({{QStringLiteral("page"), 2},
                       {QStringLiteral("items"), QJsonArray{summary(QStringLiteral("77"))}}}));
    wait(Sync::loadPage(ann, QStringLiteral("inbox"), 2));
    EXPECT_EQ(MailStore::of(ann->email)->search(QStringLiteral("subject 77")).size(), 1);
    EXPECT_EQ(MailStore::of(ann->email)->page(QStringLiteral("inbox")), std::nullopt);

    EXPECT_EQ(Sync::storeFor(*ann, QStringLiteral("outgoing")), nullptr);
    // An Api built from only an email gets no store.
    EXPECT_EQ(Sync::storeFor(Api(QStringLiteral("x@x.test"))), nullptr); // no token
    stub.on(
        "GET", "/api/v1/messages",
        Reply::ok({{QStringLiteral("items"),
                    QJsonArray{summary(QStringLiteral("5"), false, QStringLiteral("outgoing"))}}}));
    wait(Sync::loadPage(ann, QStringLiteral("outgoing"), 1));
    EXPECT_EQ(MailStore::of(ann->email)->page(QStringLiteral("outgoing")), std::nullopt);
}

// Of the 43 items, the 3 MiB one, the one built with true, the drafts one and "0", whose body is
// already cached, are not fetched. The limit of 30 counts requests actually made, so exactly
// "1".."30" are fetched in list order.
TEST_F(SyncTest, PrefetchIsBoundedByCountAndSize)
{
    QJsonArray items;
    QJsonObject huge = summary(QStringLiteral("big"));
    huge.insert(QStringLiteral("size"), 3 * 1024 * 1024);
    items << huge << summary(QStringLiteral("read"), true)
          << summary(QStringLiteral("draft"), false, QStringLiteral("drafts"));
    for (int i = 0; i < 40; ++i)
        items << summary(QString::number(i));
    MailStore::of(ann->email)
        ->saveBody(QStringLiteral("inbox"), QStringLiteral("0"),
                   {{QStringLiteral("body_text"), QStringLiteral("cached")}});
    for (int i = 0; i < 40; ++i)
        stub.on("GET", QStringLiteral("/api/v1/messages/inbox/%1").arg(i),
                Reply::ok({{QStringLiteral("body_text"), QStringLiteral("text %1").arg(i)}}));

    wait(Sync::prefetchBodies(ann, items, 30));
    QStringList fetched;
    for (const auto &r : stub.requests()) {
        fetched << r.path.section(QLatin1Char('/'), -1);
        // Every prefetch request sends mark_seen=0.
        EXPECT_EQ(r.query.value(QStringLiteral("mark_seen")), QStringLiteral("0"));
    }
    QStringList expected;
    for (int i = 1; i <= 30; ++i)
        expected << QString::number(i);
    EXPECT_EQ(fetched, expected);
    EXPECT_TRUE(MailStore::of(ann->email)->hasBody(QStringLiteral("inbox"), QStringLiteral("30")));
    EXPECT_FALSE(MailStore::of(ann->email)->hasBody(QStringLiteral("inbox"), QStringLiteral("31")));
}

// The 404 on "0" does not stop the prefetch, but the dropped connection on "1" does, so "2" to "4"
// are never asked for.
TEST_F(SyncTest, PrefetchStopsAtTheFirstSignOfNoNetworkButNotAtARefusal)
{
    QJsonArray items;
    for (int i = 0; i < 5; ++i)
        items << summary(QString::number(i));
    stub.on("GET", "/api/v1/messages/inbox/0", Reply::json(404, {{QStringLiteral("ok"), false}}));
    Reply dropped;
    dropped.drop = true;
    stub.on("GET", "/api/v1/messages/inbox/1", dropped);
    wait(Sync::prefetchBodies(ann, items, 30));
    QSet<QString> asked;
    for (const auto &r : stub.requests())
        asked << r.path;
    EXPECT_EQ(asked,
              QSet<QString>({QStringLiteral("/api/v1/messages/inbox/0"),
                             QStringLiteral("/api/v1/messages/inbox/1")}));
}
