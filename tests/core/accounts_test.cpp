/*
 * Tests Accounts, the registry of signed-in mail accounts, against a ServiceStub that records
 * requests and a MemoryStore returned by SecureStore::instance(), inside a temporary profile. Each
 * test loads first, then adds clients built by client(). It checks the order of the list, the
 * current account, what was written under the accounts and current keys, and which requests
 * reached the stub. Covered areas are replacing, removing, moving and selecting, and a 401 that
 * leads to one check of /me. Also covered are converting a record kept under separate keys, lost
 * accounts from a preferences hint, unreadable storage, pulling linked accounts, the anonymous
 * client and case-blind address matching.
 */
#include "core/accounts.h"
#include "core/api.h"
#include "core/api_error.h"
#include "core/api_links.h"
#include "core/prefs.h"
#include "core/secure_store.h"

#include "service_stub.h"
#include "temp_profile.h"
#include "wait.h"

#include <QCoroTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

using Reply = ServiceStub::Reply;
using namespace std::chrono_literals;

namespace {

// A null token gives an Api with no token, and kind defaults to "dunmere".
std::shared_ptr<Api> client(const QString &email, const char *token = "tok",
                            const char *kind = "dunmere")
{
    return std::make_shared<Api>(
        email, token ? std::optional<QString>(QString::fromLatin1(token)) : std::nullopt,
        QString::fromLatin1(kind));
}

QStringList emails(const Accounts &accounts)
{
    QStringList out;
    for (const auto &a : accounts.list())
        out << a->email;
    return out;
}

// Waits ms milliseconds while the event loop runs, so pending coroutines and timers get their
// turn; used to show that nothing further happens.
void spin(int ms)
{
    QTimer t;
    t.setSingleShot(true);
    t.start(ms);
    QCoro::waitFor(qCoro(t).waitForTimeout());
}

class AccountsTest : public ::testing::Test
{
protected:
    // Each test routes Api requests to the stub, answers logout with success unless a test
    // overrides it, calls installLinks, and sets checkDelay to 50 ms so that the 401 checks finish
    // within the tests' waits.
    void SetUp() override
    {
        stub.useAsEndpoint();
        stub.on("POST", "/api/v1/auth/logout", Reply::ok());
        accounts.installLinks();
        accounts.checkDelay = 50ms;
    }

    // The cast holds only where the secure store is a MemoryStore; values() and unavailable below
    // need it.
    MemoryStore &store() { return static_cast<MemoryStore &>(SecureStore::instance()); }
    // The accounts key holds the list as JSON text; an absent or unparsable value gives an empty
    // array.
    QJsonArray storedList()
    {
        return QJsonDocument::fromJson(store().values().value(QStringLiteral("accounts")).toUtf8())
            .array();
    }

    TempProfile profile;
    ServiceStub stub;
    Accounts accounts;
};

} // namespace

TEST_F(AccountsTest, AddingAnExistingAddressReplacesItInPlace)
{
    wait(accounts.load());
    for (const char *e : {"a@x.test", "b@x.test", "c@x.test"})
        wait(accounts.add(client(QLatin1String(e))));
    QSignalSpy changes(&accounts, &AccountState::changed);
    int hooks = 0;
    accounts.onAccountsChanged = [&] { ++hooks; };

    // The same address with a new token and relogin set replaces b at index 1 and becomes current,
    // with relogin cleared. It also raises one changed signal and one onAccountsChanged call.
    auto renewed = client(QStringLiteral("b@x.test"), "new-token");
    renewed->relogin = true;
    wait(accounts.add(renewed));
    EXPECT_EQ(emails(accounts), QStringList({"a@x.test", "b@x.test", "c@x.test"}));
    EXPECT_EQ(accounts.current(), renewed);
    EXPECT_FALSE(renewed->relogin);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(hooks, 1);
    EXPECT_EQ(storedList().at(1).toObject().value(QStringLiteral("token")).toString(),
              QStringLiteral("new-token"));
    // current is stored as the index in text form, here 1 for b.
    EXPECT_EQ(store().values().value(QStringLiteral("current")), QStringLiteral("1"));
    // Replacing a dunmere account sends no logout for the old token.
    EXPECT_TRUE(stub.requestsTo(QStringLiteral("/api/v1/auth/logout")).isEmpty());

    // A mailbox the service watched, now served by this device: the service is told to stop.
    wait(accounts.add(client(QStringLiteral("d@x.test"), "srv", "ext")));
    int locals = 0;
    accounts.localAdded = [&](std::shared_ptr<Api>) { ++locals; };
    // Adding the second ext client for d sends a logout that carries the first client's token
    // "srv". It calls localAdded once and leaves a single d entry, so the list holds four.
    wait(accounts.add(client(QStringLiteral("d@x.test"), "device", "ext")));
    // add does not wait for the logout, so the test polls until the stub has seen it.
    waitUntil([&] { return !stub.requestsTo(QStringLiteral("/api/v1/auth/logout")).isEmpty(); });
    const auto logouts = stub.requestsTo(QStringLiteral("/api/v1/auth/logout"));
    ASSERT_EQ(logouts.size(), 1);
    EXPECT_EQ(logouts[0].headers.value("authorization"), QByteArray("Bearer srv"));
    EXPECT_EQ(locals, 1);
    EXPECT_EQ(accounts.list().size(), 4);
}

TEST_F(AccountsTest, RemovingTheCurrentOrAnotherAccount)
{
    wait(accounts.load());
    for (const char *e : {"a@x.test", "b@x.test", "c@x.test"})
        wait(accounts.add(client(QLatin1String(e))));
    // A per-account preference keyed by the address must go when the account goes.
    Prefs::instance().setValue(QStringLiteral("rules_cache_b@x.test"), QStringLiteral("[]"));
    QStringList dropped;
    accounts.dropCache = [&](const QString &email) { dropped << email; };

    // c is made current first, so that removing b shows the current account is kept.
    wait(accounts.select(accounts.list().at(2)));
    auto b = accounts.list().at(1);
    wait(accounts.remove(b)); // another account: the current one stays
    EXPECT_EQ(accounts.current()->email, QStringLiteral("c@x.test"));
    // Removing clears the token on the Api object itself, logs out with the old token, and passes
    // the address to dropCache.
    EXPECT_FALSE(b->token.has_value());
    EXPECT_EQ(dropped, QStringList{QStringLiteral("b@x.test")});
    EXPECT_FALSE(Prefs::instance().contains(QStringLiteral("rules_cache_b@x.test")));
    const auto logouts = stub.requestsTo(QStringLiteral("/api/v1/auth/logout"));
    ASSERT_EQ(logouts.size(), 1);
    EXPECT_EQ(logouts[0].headers.value("authorization"), QByteArray("Bearer tok"));

    // The current account: the first one becomes current; a refused logout changes nothing.
    stub.on("POST", "/api/v1/auth/logout", Reply::json(500, {{QStringLiteral("ok"), false}}));
    // Removing the current c leaves only a at index 0, and the stored list shrinks to one, even
    // though logout answered 500.
    wait(accounts.remove(accounts.current()));
    EXPECT_EQ(emails(accounts), QStringList{QStringLiteral("a@x.test")});
    EXPECT_EQ(accounts.currentIndex(), 0);
    EXPECT_EQ(storedList().size(), 1);
}

TEST_F(AccountsTest, MoveAndSelect)
{
    wait(accounts.load());
    for (const char *e : {"a@x.test", "b@x.test", "c@x.test"})
        wait(accounts.add(client(QLatin1String(e))));
    // The current account follows its entry through moves, and the stored index is updated, here
    // to 2.
    wait(accounts.select(accounts.list().at(0)));
    // A target past the end is clamped to the last place.
    wait(accounts.move(0, 99));
    EXPECT_EQ(emails(accounts), QStringList({"b@x.test", "c@x.test", "a@x.test"}));
    EXPECT_EQ(accounts.current()->email, QStringLiteral("a@x.test")); // the current one follows
    EXPECT_EQ(store().values().value(QStringLiteral("current")), QStringLiteral("2"));
    // Sources of -1 and 3 are out of range and a move to the same place is a no-op; none of them
    // changes the order.
    wait(accounts.move(-1, 0));
    wait(accounts.move(3, 0));
    wait(accounts.move(1, 1));
    EXPECT_EQ(emails(accounts), QStringList({"b@x.test", "c@x.test", "a@x.test"}));
    // A negative target is clamped to 0, bringing a back to the front.
    wait(accounts.move(2, -5));
    EXPECT_EQ(emails(accounts), QStringList({"a@x.test", "b@x.test", "c@x.test"}));
}

TEST_F(AccountsTest, A401ConfirmedByMeMarksTheAccountOnce)
{
    wait(accounts.load());
    wait(accounts.add(client(QStringLiteral("a@x.test"), "stale")));
    auto api = accounts.current();
    // The request and the /me check both answer 401, so the token is confirmed as refused.
    stub.on("GET", "/api/v1/folders", Reply::json(401, {{QStringLiteral("ok"), false}}));
    stub.on("GET", "/api/v1/me", Reply::json(401, {{QStringLiteral("ok"), false}}));
    QSignalSpy changes(&accounts, &AccountState::changed);

    // Three refusals in a row start a single /me check: checking is set while it runs, and the
    // later refusals do not start another.
    auto first = api->get(QStringLiteral("/folders"));
    auto second = api->get(QStringLiteral("/folders"));
    auto third = api->get(QStringLiteral("/folders"));
    for (auto *c : {&first, &second, &third})
        EXPECT_THROW(wait(std::move(*c)), ApiError);
    EXPECT_TRUE(api->checking);
    waitUntil([&] { return !api->checking; });
    EXPECT_EQ(stub.requestsTo(QStringLiteral("/api/v1/me")).size(), 1);
    // After /me also refuses, relogin is set, changed fires once, and relogin is written into the
    // stored entry; the token itself is not cleared.
    EXPECT_TRUE(api->relogin);
    EXPECT_FALSE(api->checking);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(api->token, std::optional<QString>(QStringLiteral("stale"))); // kept for the screens
    EXPECT_TRUE(storedList().at(0).toObject().value(QStringLiteral("relogin")).toBool());

    // Once marked, further refusals start no check.
    EXPECT_THROW(wait(api->get(QStringLiteral("/folders"))), ApiError);
    // Gives any second check time to be sent before /me requests are counted again.
    spin(200);
    EXPECT_EQ(stub.requestsTo(QStringLiteral("/api/v1/me")).size(), 1);

    // The mark survives a restart.
    Accounts next;
    // A fresh registry reading the same store sees relogin set.
    wait(next.load());
    EXPECT_TRUE(next.list().at(0)->relogin);
}

TEST_F(AccountsTest, APassing401LeavesTheAccountUsable)
{
    wait(accounts.load());
    wait(accounts.add(client(QStringLiteral("a@x.test"))));
    auto api = accounts.current();
    stub.on("GET", "/api/v1/folders", Reply::json(401, {{QStringLiteral("ok"), false}}));
    // A /me that succeeds means the token still works: relogin stays off and the stored entry gets
    // no relogin key at all.
    stub.on("GET", "/api/v1/me", Reply::ok());
    EXPECT_THROW(wait(api->get(QStringLiteral("/folders"))), ApiError);
    waitUntil([&] { return !api->checking; });
    EXPECT_FALSE(api->relogin);
    EXPECT_FALSE(api->checking);
    EXPECT_FALSE(storedList().at(0).toObject().contains(QStringLiteral("relogin")));
}

TEST_F(AccountsTest, TheLegacyRecordIsConvertedOnce)
{
    // A record kept under separate token and email keys is turned by load into a one-entry list,
    // and both keys are deleted, so a second load reads only the list.
    wait(store().write(QStringLiteral("token"), QStringLiteral("legacy-token")));
    wait(store().write(QStringLiteral("email"), QStringLiteral("old@x.test")));
    wait(accounts.load());
    EXPECT_EQ(emails(accounts), QStringList{QStringLiteral("old@x.test")});
    EXPECT_FALSE(store().values().contains(QStringLiteral("token")));
    EXPECT_FALSE(store().values().contains(QStringLiteral("email")));
    EXPECT_EQ(storedList().size(), 1);
    Accounts next;
    wait(next.load());
    EXPECT_EQ(emails(next), QStringList{QStringLiteral("old@x.test")});
    EXPECT_EQ(next.list().at(0)->token, std::optional<QString>(QStringLiteral("legacy-token")));
}

TEST_F(AccountsTest, LostAccountsComeFromTheHint)
{
    // The hint lists addresses with optional kind and provider; an entry without kind is read as
    // "dunmere".
    Prefs::instance().setValue(
        QStringLiteral("accounts_hint"),
        QStringLiteral(
            R"([{"email":"a@x.test"},{"email":"g@gmail.com","kind":"ext","provider":"gmail"}])"));
    // With no stored accounts, load leaves the list empty and reports each hint entry as lost.
    wait(accounts.load());
    EXPECT_TRUE(accounts.isEmpty());
    ASSERT_EQ(accounts.lost().size(), 2);
    EXPECT_EQ(accounts.lost()[0].kind, QStringLiteral("dunmere"));
    EXPECT_EQ(accounts.lost()[1].provider, QStringLiteral("gmail"));

    // A stored list that is not a list restores nothing and keeps the hint.
    wait(store().write(QStringLiteral("accounts"), QStringLiteral("{\"oops\": 1}")));
    Accounts damaged;
    // The stored accounts value is a JSON object, not an array: load treats it as no accounts, not
    // as unavailable storage.
    wait(damaged.load());
    EXPECT_TRUE(damaged.isEmpty());
    EXPECT_FALSE(damaged.storageUnavailable());
    EXPECT_EQ(damaged.lost().size(), 2);
    EXPECT_TRUE(Prefs::instance().contains(QStringLiteral("accounts_hint")));

    // Signing in again takes the account off the lost list; forgetting drops the hint.
    wait(damaged.add(client(QStringLiteral("A@x.test"))));
    EXPECT_EQ(damaged.lost().size(), 1);
    // forgetLost clears the lost list and deletes the accounts_hint preference.
    damaged.forgetLost();
    EXPECT_TRUE(damaged.lost().isEmpty());
    EXPECT_FALSE(Prefs::instance().contains(QStringLiteral("accounts_hint")));
}

TEST_F(AccountsTest, UnreadableStorage)
{
    // With the store unavailable, load sets storageUnavailable, and add throws ApiError with
    // kStorageMessage, adding and writing nothing.
    store().unavailable = true;
    wait(accounts.load());
    EXPECT_TRUE(accounts.storageUnavailable());
    try {
        wait(accounts.add(client(QStringLiteral("a@x.test"))));
        ADD_FAILURE() << "add succeeded without storage";
    } catch (const ApiError &e) {
        EXPECT_EQ(e.message, Accounts::kStorageMessage);
    }
    EXPECT_TRUE(accounts.isEmpty());
    store().unavailable = false;
    EXPECT_TRUE(store().values().isEmpty()); // nothing was written

    int hooks = 0;
    accounts.onAccountsChanged = [&] { ++hooks; };
    // Once the store works again, retryLoad loads, clears the flag and calls onAccountsChanged
    // once; a second call finds storage available and does nothing.
    wait(accounts.retryLoad());
    EXPECT_FALSE(accounts.storageUnavailable());
    EXPECT_EQ(hooks, 1);
    wait(accounts.retryLoad()); // nothing to do now
    EXPECT_EQ(hooks, 1);
}

TEST_F(AccountsTest, PullLinked)
{
    wait(accounts.load());
    wait(accounts.add(client(QStringLiteral("a@x.test"))));
    // Four linked accounts come back: a is already present, g has kind ext and n has no kind. Only
    // b is added, so pullLinked returns 1.
    stub.on(
        "POST", "/api/v1/ext/linked",
        Reply::ok({{QStringLiteral("accounts"),
                    QJsonArray{QJsonObject{{QStringLiteral("email"), QStringLiteral("a@x.test")},
                                           {QStringLiteral("token"), QStringLiteral("t")},
                                           {QStringLiteral("kind"), QStringLiteral("dunmere")}},
                               QJsonObject{{QStringLiteral("email"), QStringLiteral("b@x.test")},
                                           {QStringLiteral("token"), QStringLiteral("tb")},
                                           {QStringLiteral("kind"), QStringLiteral("dunmere")}},
                               QJsonObject{{QStringLiteral("email"), QStringLiteral("g@gmail.com")},
                                           {QStringLiteral("token"), QStringLiteral("tg")},
                                           {QStringLiteral("kind"), QStringLiteral("ext")}},
                               QJsonObject{{QStringLiteral("email"), QStringLiteral("n@x.test")},
                                           {QStringLiteral("token"), QStringLiteral("tn")}}}}}));
    EXPECT_EQ(wait(accounts.pullLinked(accounts.current())), 1);
    EXPECT_EQ(emails(accounts), QStringList({"a@x.test", "b@x.test"}));
    // The request body names the addresses already held, in a "have" array.
    EXPECT_EQ(stub.requestsTo(QStringLiteral("/api/v1/ext/linked"))
                  .at(0)
                  .json()
                  .value(QStringLiteral("have"))
                  .toArray(),
              QJsonArray{QStringLiteral("a@x.test")});

    stub.clearRequests();
    // An ext client sends no request and gets 0, and a 500 answer also gives 0 instead of
    // throwing.
    EXPECT_EQ(wait(accounts.pullLinked(client(QStringLiteral("g@gmail.com"), "device", "ext"))), 0);
    EXPECT_TRUE(stub.requests().isEmpty());
    stub.on("POST", "/api/v1/ext/linked", Reply::json(500, {}));
    EXPECT_EQ(wait(accounts.pullLinked(accounts.current())), 0);
}

TEST_F(AccountsTest, TheAnonymousClientForAssistantFeatures)
{
    wait(accounts.load());
    wait(accounts.add(client(QStringLiteral("g@gmail.com"), "device", "ext")));
    // With only an ext account, aiApi asks /device/anon for a token and stores it under
    // anon_token. Later calls return the same client without a new request.
    stub.on("POST", "/api/v1/device/anon",
            Reply::ok({{QStringLiteral("token"), QStringLiteral("anon-1")}}));
    const auto anon = wait(accounts.aiApi());
    EXPECT_TRUE(anon->isAnonymous());
    EXPECT_EQ(anon->token, std::optional<QString>(QStringLiteral("anon-1")));
    EXPECT_EQ(store().values().value(QStringLiteral("anon_token")), QStringLiteral("anon-1"));
    EXPECT_EQ(wait(accounts.aiApi()), anon);
    EXPECT_EQ(stub.requestsTo(QStringLiteral("/api/v1/device/anon")).size(), 1);

    // A refused anonymous token is forgotten; the next call asks for a new one.
    stub.on("POST", "/api/v1/summary", Reply::json(401, {{QStringLiteral("ok"), false}}));
    EXPECT_THROW(wait(anon->post(QStringLiteral("/summary"), {})), ApiError);
    // The token is removed only after the failed request, so the test polls the store.
    waitUntil([&] { return !store().values().contains(QStringLiteral("anon_token")); });
    EXPECT_FALSE(store().values().contains(QStringLiteral("anon_token")));
    stub.on("POST", "/api/v1/device/anon",
            Reply::ok({{QStringLiteral("token"), QStringLiteral("anon-2")}}));
    EXPECT_EQ(wait(accounts.aiApi())->token, std::optional<QString>(QStringLiteral("anon-2")));

    // An account of the service speaks for the user itself.
    wait(accounts.add(client(QStringLiteral("me@x.test"))));
    // With a dunmere account present, aiApi returns that account rather than the anonymous client.
    EXPECT_EQ(wait(accounts.aiApi())->email, QStringLiteral("me@x.test"));
}

TEST_F(AccountsTest, TheHintNeverHoldsTokens)
{
    wait(accounts.load());
    wait(accounts.add(client(QStringLiteral("a@x.test"), "very-secret-token")));
    // The preference file is read as raw text, so the token must appear nowhere in it, while the
    // address does appear in the hint.
    const QByteArray prefs = profile.prefsText();
    EXPECT_TRUE(prefs.contains("a@x.test"));
    EXPECT_FALSE(prefs.contains("very-secret-token"));
}

TEST_F(AccountsTest, AddressesDifferingInCaseOrBlanksAreOneAccount)
{
    wait(accounts.load());
    wait(accounts.add(client(QStringLiteral("Ann@X.test"))));
    wait(accounts.add(client(QStringLiteral("bob@x.test"))));
    // The lookups show that byEmail trims blanks and ignores case but matches the whole address.
    // An inner space, a shorter domain, or an empty or blank string finds nothing.
    const auto ann = accounts.byEmail(QStringLiteral("Ann@X.test"));
    ASSERT_TRUE(ann);

    const struct
    {
        const char *asked;
        const char *found; // nullptr: no account
    } lookups[] = {
        {"Ann@X.test", "Ann@X.test"},
        {"ann@x.test", "Ann@X.test"},
        {"ANN@X.TEST", "Ann@X.test"},
        {"  ann@x.test\t", "Ann@X.test"},
        {"BOB@X.Test", "bob@x.test"},
        {"ann@x.tes", nullptr},
        {"an n@x.test", nullptr},
        {"", nullptr},
        {"   ", nullptr},
    };
    for (const auto &c : lookups) {
        SCOPED_TRACE(c.asked);
        const auto found = accounts.byEmail(QString::fromLatin1(c.asked));
        ASSERT_EQ(bool(found), c.found != nullptr);
        if (found) {
            EXPECT_EQ(found->email, QLatin1String(c.found));
        }
    }

    // Signing in again under another spelling replaces the account in place.
    const auto again = client(QStringLiteral("ANN@x.TEST "), "renewed");
    wait(accounts.add(again));
    EXPECT_EQ(accounts.list().size(), 2);
    EXPECT_EQ(accounts.list().at(0), again);
    EXPECT_EQ(accounts.byEmail(QStringLiteral("ann@x.test")), again);

    // A linked account the registry has under another spelling is not added twice.
    stub.on("POST", "/api/v1/ext/linked",
            Reply::ok(
                {{QStringLiteral("accounts"),
                  QJsonArray{QJsonObject{{QStringLiteral("email"), QStringLiteral("BOB@x.test")},
                                         {QStringLiteral("token"), QStringLiteral("t")},
                                         {QStringLiteral("kind"), QStringLiteral("dunmere")}}}}}));
    EXPECT_EQ(wait(accounts.pullLinked(accounts.current())), 0);
    EXPECT_EQ(accounts.list().size(), 2);
}
