/*
 * Actions posted to the service's /actions route are queued when the network is down, or when the
 * answer is not the service's own refusal, and the caller gets {ok: true, queued: true}. Cached
 * page items change at once, and the queue is kept in the preferences under outbox_v1. flush()
 * replays the entries in order, one entry at a time, and one flush at a time per profile, even
 * across processes. Each entry then goes one of several ways: delivered and dropped, refused
 * (reported once through onFailed and dropped, and the inbox page state is forgotten), kept after
 * temporary trouble, or held while its account must sign in again. Entries whose account was
 * removed are dropped without a word.
 */
#include "offline_fixture.h"

#include "core/accounts.h"
#include "core/api.h"
#include "core/api_error.h"
#include "core/prefs.h"
#include "core/secure_store.h"
#include "store/mail_store.h"
#include "store/outbox.h"
#include "store/sync.h"
#include "wait.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

using Reply = ServiceStub::Reply;

namespace {

class OutboxTest : public OfflineFixture
{
protected:
    // Tests reach the queue through the shared instance, except where a second Outbox stands in
    // for a restart or another process.
    Outbox &outbox() { return Outbox::instance(); }
    // The page is saved with state "s1", so the tests can see a refusal wipe it (state() becomes
    // std::nullopt).
    void cachePage(const QJsonArray &items)
    {
        MailStore::of(ann->email)
            ->savePage(QStringLiteral("inbox"),
                       {{QStringLiteral("items"), items},
                        {QStringLiteral("state"), QStringLiteral("s1")}});
    }
    // Gives an empty object when no cached item has the id, which is how the move test sees the
    // item leave the list.
    QJsonObject cachedItem(const QString &id)
    {
        for (const QJsonValue &v : MailStore::of(ann->email)
                                       ->page(QStringLiteral("inbox"))
                                       ->value(QStringLiteral("items"))
                                       .toArray())
            if (v.toObject().value(QStringLiteral("id")).toString() == id)
                return v.toObject();
        return {};
    }
    int queued() { return int(outbox().queue().size()); }
};

} // namespace

// Covers the whole offline path: queued reply, cache change, offline page with the overlay,
// persistence, and replay in a fresh instance.
TEST_F(OutboxTest, MarkReadOfflineIsQueuedShownAndDeliveredAfterARestart)
{
    cachePage({summary(QStringLiteral("1")), summary(QStringLiteral("2"))});
    goOffline();
    const QJsonObject reply
        = wait(ann->post(QStringLiteral("/actions"), action("mark_read", {QStringLiteral("1")})));
    EXPECT_EQ(reply, QJsonObject({{QStringLiteral("ok"), true}, {QStringLiteral("queued"), true}}));
    // The cached item is changed before anything reaches the service.
    EXPECT_TRUE(cachedItem(QStringLiteral("1")).value(QStringLiteral("seen")).toBool());
    // The offline page comes from the cache and is flagged offline, and the queued mark_read shows
    // on item "1".
    const QJsonObject offlinePage = wait(Sync::loadPage(ann, QStringLiteral("inbox"), 1));
    EXPECT_TRUE(offlinePage.value(QStringLiteral("offline")).toBool());
    EXPECT_TRUE(offlinePage.value(QStringLiteral("items"))
                    .toArray()[0]
                    .toObject()
                    .value(QStringLiteral("seen"))
                    .toBool());
    // retryPending() stays true while entries wait for a later flush.
    EXPECT_TRUE(outbox().retryPending());

    // A new outbox reads the queue the preferences kept.
    Outbox restarted;
    // init() reads the queue that the first instance wrote to the preferences, so one entry
    // survives the "restart".
    restarted.init();
    ASSERT_EQ(restarted.queue().size(), 1);
    EXPECT_TRUE(restarted.retryPending());

    goOnline();
    stub.on("POST", "/api/v1/actions", Reply::ok());
    int flushed = 0;
    // onFlushed is called once, after the queue has been emptied.
    restarted.onFlushed = [&] { ++flushed; };
    wait(restarted.flush());
    EXPECT_EQ(deliveredActions(), QStringList{QStringLiteral("mark_read:1")});
    EXPECT_TRUE(restarted.queue().isEmpty());
    // An empty queue removes the preferences key rather than storing an empty list.
    EXPECT_FALSE(Prefs::instance().contains(QStringLiteral("outbox_v1")));
    EXPECT_EQ(flushed, 1);
    EXPECT_FALSE(restarted.retryPending());
}

// Five names for flag changes are accepted. The last one is mark_flagged, so a correct replay in
// order leaves the item flagged.
TEST_F(OutboxTest, FlagChangesUnderEveryNameAreQueuedAndReplayedInOrder)
{
    cachePage({summary(QStringLiteral("1"))});
    goOffline();
    const char *names[] = {"flag", "unflag", "mark_flagged", "unmark_flagged", "mark_flagged"};
    for (const char *name : names) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(wait(ann->post(QStringLiteral("/actions"), action(name, {QStringLiteral("1")})))
                        .value(QStringLiteral("queued"))
                        .toBool());
    }
    EXPECT_TRUE(cachedItem(QStringLiteral("1")).value(QStringLiteral("flagged")).toBool());
    QJsonObject page{{QStringLiteral("items"), QJsonArray{summary(QStringLiteral("1"))}}};
    // overlay() changes the page in place. The summary starts unflagged, so a true "flagged" here
    // can only come from the queue applied in order.
    outbox().overlay(ann->email, page);
    EXPECT_TRUE(page.value(QStringLiteral("items"))
                    .toArray()[0]
                    .toObject()
                    .value(QStringLiteral("flagged"))
                    .toBool());

    // Actions the outbox does not know go straight to the caller as errors.
    EXPECT_THROW(
        wait(ann->post(QStringLiteral("/actions"), action("archive", {QStringLiteral("1")}))),
        NetworkError);
    EXPECT_EQ(queued(), 5);

    goOnline();
    stub.on("POST", "/api/v1/actions", Reply::ok());
    wait(outbox().flush());
    // The replay sends the entries in the order they were queued, each as "name:id".
    EXPECT_EQ(deliveredActions(),
              QStringList(
                  {"flag:1", "unflag:1", "mark_flagged:1", "unmark_flagged:1", "mark_flagged:1"}));
}

// A move removes the item from the cached list at once. A 404 refusal on replay is reported once,
// the entry is dropped, and the inbox state is forgotten so that the next load asks for the full
// page.
TEST_F(OutboxTest, ARefusedActionIsReportedOnceDroppedAndTheNextLoadIsFull)
{
    cachePage({summary(QStringLiteral("1"))});
    goOffline();
    wait(ann->post(QStringLiteral("/actions"), action("move", {QStringLiteral("1")})));
    EXPECT_TRUE(cachedItem(QStringLiteral("1")).isEmpty()); // gone from the list at once
    // This stands for a later sync having saved state "s9", so the final check shows that the
    // refusal cleared a state written after the action was queued.
    MailStore::of(ann->email)
        ->savePage(QStringLiteral("inbox"),
                   {{QStringLiteral("items"), QJsonArray{}},
                    {QStringLiteral("state"), QStringLiteral("s9")}});

    goOnline();
    stub.on("POST", "/api/v1/actions",
            Reply::json(404,
                        {{QStringLiteral("ok"), false},
                         {QStringLiteral("error"), QStringLiteral("not_found")},
                         {QStringLiteral("message"), QStringLiteral("The message is gone")}}));
    QStringList failures;
    outbox().onFailed = [&](const QString &email, const QString &message) {
        failures << email + QStringLiteral(": ") + message;
    };
    wait(outbox().flush());
    // The second flush sends nothing: deliveredActions() counts requests the stub received, so it
    // stays at 1, and onFailed fired only once.
    wait(outbox().flush());
    EXPECT_EQ(failures, QStringList{QStringLiteral("ann@x.test: The message is gone")});
    EXPECT_EQ(queued(), 0);
    EXPECT_EQ(deliveredActions().size(), 1);
    EXPECT_EQ(MailStore::of(ann->email)->state(QStringLiteral("inbox")), std::nullopt);
}

// Online, a refusal (here a 403) is thrown to the caller as an ApiError instead of being queued,
// and it still clears the inbox page state.
TEST_F(OutboxTest, ARefusalOnlineAlsoForgetsThePageStates)
{
    cachePage({summary(QStringLiteral("1"))});
    stub.on("POST", "/api/v1/actions",
            Reply::json(403,
                        {{QStringLiteral("ok"), false},
                         {QStringLiteral("error"), QStringLiteral("denied")}}));
    EXPECT_THROW(
        wait(ann->post(QStringLiteral("/actions"), action("mark_read", {QStringLiteral("1")}))),
        ApiError);
    EXPECT_EQ(MailStore::of(ann->email)->state(QStringLiteral("inbox")), std::nullopt);
    EXPECT_EQ(queued(), 0);
}

// ann needing to sign in again stops the whole flush. bob's entry waits as well, so the queue
// keeps its order across accounts.
TEST_F(OutboxTest, AnAccountThatMustSignInAgainHoldsTheWholeQueue)
{
    auto bob = addAccount(QStringLiteral("bob@x.test"));
    goOffline();
    wait(ann->post(QStringLiteral("/actions"), action("mark_read", {QStringLiteral("1")})));
    wait(bob->post(QStringLiteral("/actions"), action("mark_read", {QStringLiteral("2")})));
    ann->relogin = true;
    goOnline();
    stub.on("POST", "/api/v1/actions", Reply::ok());
    wait(outbox().flush());
    EXPECT_TRUE(deliveredActions().isEmpty());
    EXPECT_EQ(queued(), 2);
    EXPECT_TRUE(outbox().retryPending());

    // Signed in again: the new client replaces the old one and the queue moves.
    addAccount(QStringLiteral("ann@x.test"), "renewed");
    wait(outbox().flush());
    EXPECT_EQ(deliveredActions(), QStringList({"mark_read:1", "mark_read:2"}));
    EXPECT_EQ(
        stub.requestsTo(QStringLiteral("/api/v1/actions")).at(0).headers.value("authorization"),
        QByteArray("Bearer renewed"));
}

// "ext_auth" arrives with status 200 and ok: false. It is neither delivered nor reported: the
// entry is held, and the second flush makes no request at all.
TEST_F(OutboxTest, ARefusedMailboxPasswordHoldsTheActionsInsteadOfDroppingThem)
{
    goOffline();
    wait(ann->post(QStringLiteral("/actions"), action("delete", {QStringLiteral("1")})));
    goOnline();
    stub.on("POST", "/api/v1/actions",
            Reply::json(200,
                        {{QStringLiteral("ok"), false},
                         {QStringLiteral("error"), QStringLiteral("ext_auth")},
                         {QStringLiteral("message"),
                          QStringLiteral("The mailbox rejected the saved password")}}));
    int failures = 0;
    outbox().onFailed = [&](const QString &, const QString &) { ++failures; };
    wait(outbox().flush());
    wait(outbox().flush()); // held: not even tried again
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(queued(), 1);
    // 1 counts the single refused attempt: the stub records requests, not successes.
    EXPECT_EQ(deliveredActions().size(), 1);

    // Reconnecting the account releases the held entry. The count of 2 includes the earlier
    // ext_auth attempt.
    addAccount(QStringLiteral("ann@x.test"), "reconnected");
    stub.on("POST", "/api/v1/actions", Reply::ok());
    wait(outbox().flush());
    EXPECT_EQ(queued(), 0);
    EXPECT_EQ(deliveredActions().size(), 2);
}

// Removing the account posts to /auth/logout, so that reply is stubbed. Its queued entry is then
// dropped with no request and no onFailed call.
TEST_F(OutboxTest, EntriesOfARemovedAccountGoSilently)
{
    goOffline();
    wait(ann->post(QStringLiteral("/actions"), action("spam", {QStringLiteral("1")})));
    goOnline();
    stub.on("POST", "/api/v1/auth/logout", Reply::ok());
    wait(Accounts::instance().remove(ann));
    int failures = 0;
    outbox().onFailed = [&](const QString &, const QString &) { ++failures; };
    wait(outbox().flush());
    EXPECT_EQ(queued(), 0);
    EXPECT_EQ(failures, 0);
    EXPECT_TRUE(deliveredActions().isEmpty());
}

// While the secure store cannot be read, the registry reports storageUnavailable(), and flush()
// keeps the entry rather than treating ann as removed.
TEST_F(OutboxTest, NoFlushWhileTheRegistryCannotReadItsAccounts)
{
    goOffline();
    wait(ann->post(QStringLiteral("/actions"), action("mark_read", {QStringLiteral("1")})));
    goOnline();
    stub.on("POST", "/api/v1/actions", Reply::ok());
    // The fixture's SecureStore is a MemoryStore, whose unavailable flag makes reads fail.
    static_cast<MemoryStore &>(SecureStore::instance()).unavailable = true;
    wait(Accounts::instance().load());
    ASSERT_TRUE(Accounts::instance().storageUnavailable());
    wait(outbox().flush());
    EXPECT_EQ(queued(), 1); // kept: the account only looks gone
    EXPECT_TRUE(outbox().retryPending());

    static_cast<MemoryStore &>(SecureStore::instance()).unavailable = false;
    // After retryLoad() succeeds, the same entry is delivered normally.
    wait(Accounts::instance().retryLoad());
    wait(outbox().flush());
    EXPECT_EQ(queued(), 0);
    EXPECT_EQ(deliveredActions(), QStringList{QStringLiteral("mark_read:1")});
}

// While the first flush waits 300 ms for its reply, running() is true and a second flush() returns
// without sending. The entry is still queued, because it is removed only when its reply arrives.
TEST_F(OutboxTest, OneFlushAtATime)
{
    goOffline();
    wait(ann->post(QStringLiteral("/actions"), action("mark_read", {QStringLiteral("1")})));
    goOnline();
    Reply slow = Reply::ok();
    slow.delayMs = 300;
    stub.on("POST", "/api/v1/actions", slow);
    auto first = outbox().flush();
    EXPECT_TRUE(outbox().running());
    wait(outbox().flush()); // returns at once
    EXPECT_EQ(queued(), 1);
    wait(std::move(first));
    EXPECT_EQ(deliveredActions().size(), 1);
    EXPECT_EQ(queued(), 0);
}

// A preferences value that is not a JSON array reads as an empty queue. The next add() rewrites
// the key as a one-element array whose entry holds the account email and a positive "ts".
TEST_F(OutboxTest, ADamagedQueueReadsAsEmpty)
{
    Prefs::instance().setValue(QStringLiteral("outbox_v1"), QStringLiteral("{not a list"));
    outbox().init();
    EXPECT_EQ(queued(), 0);
    outbox().add(ann->email, action("read", {QStringLiteral("3")}));
    EXPECT_EQ(queued(), 1);
    const QJsonArray stored
        = QJsonDocument::fromJson(
              Prefs::instance().value(QStringLiteral("outbox_v1")).toString().toUtf8())
              .array();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].toObject().value(QStringLiteral("email")).toString(),
              QStringLiteral("ann@x.test"));
    EXPECT_GT(stored[0].toObject().value(QStringLiteral("ts")).toDouble(), 0);
}

// Each trouble reply is met by an online post, which comes back as queued instead of throwing. The
// flush that follows keeps every entry, so expected grows by one per row, and onFailed is never
// called.
TEST_F(OutboxTest, TemporaryTroubleOfTheServiceKeepsEveryAction)
{
    // Answers that are not the service's refusal: the entries wait, new actions queue too,
    // and nothing is reported as refused.
    cachePage({summary(QStringLiteral("1"))});
    // truncateTo = 6 cuts the JSON body to its first six bytes, so the answer has status 200 but
    // cannot be parsed.
    Reply cut = Reply::raw(200, R"({"ok": true, "x": 1})", "application/json");
    cut.truncateTo = 6;
    const struct
    {
        const char *name;
        Reply reply;
    } troubles[] = {
        {"502 from a proxy", Reply::raw(502, "Bad Gateway", "text/plain")},
        {"503 with the service's own words",
         Reply::json(503,
                     {{QStringLiteral("ok"), false},
                      {QStringLiteral("error"), QStringLiteral("maintenance")},
                      {QStringLiteral("message"), QStringLiteral("Back soon")}})},
        {"a captive portal's page",
         Reply::raw(200, "<html>Sign in to the network</html>", "text/html")},
        {"an answer cut short", cut},
    };
    int failures = 0;
    outbox().onFailed = [&](const QString &, const QString &) { ++failures; };
    int expected = 0;
    for (const auto &t : troubles) {
        SCOPED_TRACE(t.name);
        stub.on("POST", "/api/v1/actions", t.reply);
        const QJsonObject reply = wait(
            ann->post(QStringLiteral("/actions"), action("mark_read", {QStringLiteral("1")})));
        EXPECT_TRUE(reply.value(QStringLiteral("queued")).toBool());
        ++expected;
        wait(outbox().flush());
        EXPECT_EQ(queued(), expected);
        EXPECT_TRUE(outbox().retryPending());
    }
    EXPECT_EQ(failures, 0);
    EXPECT_TRUE(cachedItem(QStringLiteral("1")).value(QStringLiteral("seen")).toBool());

    // Clearing the recorded requests makes the final count cover only the last flush, which sends
    // all four kept entries.
    stub.clearRequests();
    stub.on("POST", "/api/v1/actions", Reply::ok());
    wait(outbox().flush());
    EXPECT_EQ(deliveredActions().size(), expected);
    EXPECT_EQ(queued(), 0);
}

// A 401 on replay holds the entry. checkDelay of 0 lets the registry check the account at once,
// and /me also answering 401 sets relogin.
TEST_F(OutboxTest, ARejectedTokenHoldsTheEntriesUntilTheAccountSignsInAgain)
{
    goOffline();
    wait(ann->post(QStringLiteral("/actions"), action("delete", {QStringLiteral("1")})));
    goOnline();
    Accounts::instance().checkDelay = std::chrono::milliseconds(0);
    const Reply rejected = Reply::json(401,
                                       {{QStringLiteral("ok"), false},
                                        {QStringLiteral("error"), QStringLiteral("unauthorized")},
                                        {QStringLiteral("message"), QStringLiteral("Sign in")}});
    stub.on("POST", "/api/v1/actions", rejected);
    stub.on("GET", "/api/v1/me", rejected);
    int failures = 0;
    outbox().onFailed = [&](const QString &, const QString &) { ++failures; };
    wait(outbox().flush());
    EXPECT_EQ(queued(), 1);
    ASSERT_TRUE(waitUntil([&] { return ann->relogin; }));
    // While relogin is set, flush() does not try the entry, so the route still shows the single
    // 401 attempt.
    wait(outbox().flush()); // waits for the sign-in: not even tried
    EXPECT_EQ(stub.requestsTo(QStringLiteral("/api/v1/actions")).size(), 1);
    EXPECT_EQ(failures, 0);

    addAccount(QStringLiteral("ann@x.test"), "renewed");
    stub.on("POST", "/api/v1/actions", Reply::ok());
    wait(outbox().flush());
    EXPECT_EQ(queued(), 0);
    // "delete:1" appears twice: the rejected attempt and the one that succeeded after signing in
    // again.
    EXPECT_EQ(deliveredActions(), QStringList({"delete:1", "delete:1"}));
}

// The first flush stops at the 504 without trying the flag entry, so both entries stay queued and
// three requests are made in all.
TEST_F(OutboxTest, AReplayCarriesAKeyThatARepeatKeeps)
{
    // The service takes the first replay but a gateway answers in its place: the entry is sent
    // again, and the same key lets the service see that it already has it.
    goOffline();
    wait(ann->post(QStringLiteral("/actions"), action("mark_read", {QStringLiteral("1")})));
    wait(ann->post(QStringLiteral("/actions"), action("flag", {QStringLiteral("2")})));
    goOnline();
    stub.on("POST", "/api/v1/actions",
            {Reply::raw(504, "Gateway Timeout", "text/plain"), Reply::ok()});
    wait(outbox().flush());
    EXPECT_EQ(queued(), 2);
    wait(outbox().flush());
    EXPECT_EQ(queued(), 0);
    const auto requests = stub.requestsTo(QStringLiteral("/api/v1/actions"));
    ASSERT_EQ(requests.size(), 3);
    const QByteArray first = requests[0].headers.value("idempotency-key");
    EXPECT_FALSE(first.isEmpty());
    // The resend of the same entry carries the same idempotency key, while the next entry (checked
    // below) gets a different one.
    EXPECT_EQ(requests[1].headers.value("idempotency-key"), first);
    EXPECT_FALSE(requests[2].headers.value("idempotency-key").isEmpty());
    EXPECT_NE(requests[2].headers.value("idempotency-key"), first);
    EXPECT_EQ(deliveredActions(), QStringList({"mark_read:1", "mark_read:1", "flag:2"}));
}

// other is a second Outbox over the same profile. While the first replay is in flight, its flush
// sends nothing, delivers 0 and schedules a retry.
TEST_F(OutboxTest, OneReplayPerProfileAcrossProcesses)
{
    goOffline();
    wait(ann->post(QStringLiteral("/actions"), action("mark_read", {QStringLiteral("1")})));
    goOnline();
    Reply slow = Reply::ok();
    slow.delayMs = 300;
    stub.on("POST", "/api/v1/actions", slow);
    Outbox other; // the same profile's queue, as a second process holds it
    auto first = outbox().flush();
    wait(other.flush()); // the replay is taken: this one sends nothing and tries later
    EXPECT_EQ(other.lastDelivered(), 0);
    EXPECT_TRUE(other.retryPending());
    wait(std::move(first));
    EXPECT_EQ(deliveredActions().size(), 1);
    // Once the first replay is over, the shared queue is empty, so other sends nothing more.
    wait(other.flush()); // free again, and nothing left to send
    EXPECT_EQ(deliveredActions().size(), 1);
}

// A helper process appends kOthers entries with id prefix "b" to the same preferences file while a
// slow replay runs. The first flush and a second one together must deliver all 23 actions exactly
// once.
TEST_F(OutboxTest, ActionsQueuedByAnotherProcessDuringAReplayAreKept)
{
    goOffline();
    QStringList expected;
    for (int i = 0; i < 3; ++i) {
        const QString id = QStringLiteral("a%1").arg(i);
        wait(ann->post(QStringLiteral("/actions"), action("mark_read", {id})));
        expected << QStringLiteral("mark_read:") + id;
    }
    goOnline();
    Reply slow = Reply::ok();
    slow.delayMs = 120;
    stub.on("POST", "/api/v1/actions", slow);

    constexpr int kOthers = 20;
    QProcess writer;
    writer.start(QStringLiteral(TERVAN_OUTBOX_WRITER),
                 {profile.prefsFile(), ann->email, QString::number(kOthers), QStringLiteral("b")});
    ASSERT_TRUE(writer.waitForStarted());
    auto replay = outbox().flush();
    // The writer gets up to 60000 ms to finish before the replay's result is awaited.
    ASSERT_TRUE(waitUntil([&] { return writer.state() == QProcess::NotRunning; }, 60000));
    EXPECT_EQ(writer.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(writer.exitCode(), 0);
    wait(std::move(replay));
    wait(outbox().flush()); // what came after the replay's last look
    for (int i = 0; i < kOthers; ++i)
        expected << QStringLiteral("mark_read:b%1").arg(i);

    // Both lists are sorted because the writer's entries can interleave with the replay in any
    // order.
    QStringList delivered = deliveredActions();
    delivered.sort();
    expected.sort();
    EXPECT_EQ(delivered, expected); // each exactly once
    EXPECT_EQ(queued(), 0);
}
