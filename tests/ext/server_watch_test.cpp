// Server-side watching through the service stand-in: what enabling sends, what disabling copies
// back, the logouts of handles that are dropped, and which added mailboxes are enabled unasked.
// The scenario with new mail uses a real Dovecot and a notification server on a private bus.
#include "core/accounts.h"
#include "core/api.h"
#include "core/api_error.h"
#include "core/api_links.h"
#include "core/prefs.h"
#include "core/secure_store.h"
#include "desktop/push.h"
#include "desktop/win_push.h"
#include "ext/ext_check.h"
#include "ext/ext_config.h"
#include "ext/ext_rules.h"
#include "ext/server_watch.h"
#include "wiring/links.h"

#include "desktop/fake_notifications.h"
#include "desktop/private_bus.h"
#include "dovecot_server.h"
#include "maildir_seed.h"
#include "service_stub.h"
#include "smtp_server.h"
#include "temp_profile.h"
#include "wait.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

namespace {

using Reply = ServiceStub::Reply;

const QString kBox = QStringLiteral("box@mail.test");

// Builds a sort rule object. Callers change "type" or drop "folder_slug" to build forwarding rules
// or rules keyed by "folder". The arguments go through QLatin1String, so they must be Latin-1
// literals.
QJsonObject rule(const char *field, const char *contains, const char *folder)
{
    QJsonObject r;
    r.insert(QStringLiteral("type"), QStringLiteral("sort"));
    r.insert(QStringLiteral("field"), QLatin1String(field));
    r.insert(QStringLiteral("contains"), QLatin1String(contains));
    r.insert(QStringLiteral("folder_slug"), QLatin1String(folder));
    return r;
}

// Wraps rules as {"rules": [...]}, the body the stub answers to GET /api/v1/rules. An empty list
// means the service holds no rules, which is the default set in SetUp.
QJsonObject rulesReply(const QList<QJsonObject> &rules)
{
    QJsonArray a;
    for (const QJsonObject &r : rules)
        a.append(r);
    QJsonObject o;
    o.insert(QStringLiteral("rules"), a);
    return o;
}

// The body of a POST /api/v1/ext/watch answer. Its token is the one the new handle later sends as
// "Bearer <token>" and the one stored under "extwatch:<email>".
QJsonObject tokenReply(const char *token)
{
    QJsonObject o;
    o.insert(QStringLiteral("token"), QLatin1String(token));
    return o;
}

// The local rules as "field|contains|folder".
QStringList localRules(const QString &email)
{
    // Keeps the order of ExtRules::list, so the QStringList comparisons depend on stored order. A
    // missing field yields an empty string, so a rule without a folder slug would show as
    // "to|boss|".
    QStringList out;
    for (const QJsonValue &v : ExtRules::list(email)) {
        const QJsonObject r = v.toObject();
        out << r.value(QStringLiteral("field")).toString() + u'|'
                + r.value(QStringLiteral("contains")).toString() + u'|'
                + r.value(QStringLiteral("folder_slug")).toString();
    }
    return out;
}

SeedMessage seedFrom(const QString &sender, const QString &subject)
{
    SeedMessage m;
    m.from = sender;
    m.subject = subject;
    m.body = QStringLiteral("text");
    return m;
}

// Reads secure storage synchronously through wait(). nullopt means the key is absent, which is how
// the cases check that watch tokens and the kept logouts were removed.
std::optional<QString> stored(const QString &key)
{
    return wait(SecureStore::instance().read(key));
}

// The raw Authorization header. It is an empty QByteArray when the request had none.
QByteArray bearer(const ServiceStub::Request &r)
{
    return r.headers.value("authorization");
}

// Each case gets a fresh profile and its own stub service. SetUp registers the owner account and
// OK answers for five routes. Cases replace single answers with stub.on, and a later call for the
// same method and path overrides the earlier one.
class ServerWatchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The stub becomes the endpoint before anything below can issue a request, so every call
        // made while loading and adding accounts reaches it.
        stub.useAsEndpoint();
        wait(Accounts::instance().load());
        Accounts::instance().installLinks();
        wireServices();
        ExtConfig::clearCache();
        // ServerWatch is a singleton. Resetting it in both SetUp and TearDown keeps one case's
        // handles and states out of the next.
        ServerWatch::instance().reset();
        // The owner speaks for the device to the service.
        wait(Accounts::instance().add(
            std::make_shared<Api>(QStringLiteral("ann@x.test"), QStringLiteral("owner-tok"))));
        // Every enable receives token "w-1" unless a case installs another answer. The logout
        // cases do that to tell successive handles apart.
        stub.on("POST", QStringLiteral("/api/v1/ext/watch"), Reply::ok(tokenReply("w-1")));
        stub.on("GET", QStringLiteral("/api/v1/rules"), Reply::ok(rulesReply({})));
        stub.on("POST", QStringLiteral("/api/v1/rules"), Reply::ok());
        stub.on("POST", QStringLiteral("/api/v1/blocked"), Reply::ok());
        stub.on("POST", QStringLiteral("/api/v1/auth/logout"), Reply::ok());
    }
    void TearDown() override
    {
        ServerWatch::instance().reset();
        ExtConfig::clearCache();
        // Restores a default-constructed ApiLinks, so links installed during SetUp do not carry
        // into the next case.
        ApiLinks::instance() = ApiLinks{};
    }

    // A direct mailbox's configuration, and its client (not in the registry).
    std::shared_ptr<Api> mailbox(const QString &email = kBox, const QString &auth = "password")
    {
        ExtConfig c;
        c.email = email;
        c.provider = QStringLiteral("imap");
        c.imapHost = QStringLiteral("imap.mail.test");
        c.imapPort = 993;
        c.smtpHost = QStringLiteral("smtp.mail.test");
        c.smtpPort = 587;
        c.smtpTls = QStringLiteral("starttls");
        c.username = QStringLiteral("boxuser");
        c.auth = auth;
        // OAuth mailboxes are saved without a password. The fourth case expects enable() to refuse
        // such a mailbox with the error "oauth".
        c.password = auth == QLatin1String("oauth") ? QString() : QStringLiteral("pw-1");
        // The settings are saved before the client is built, because ServerWatch reads them by
        // address when enabling.
        wait(c.save());
        // A client with the "device" token: a mailbox reached directly from the device. It is not
        // in the Accounts registry until a case adds it.
        return std::make_shared<Api>(email, QStringLiteral("device"), QStringLiteral("ext"),
                                     QStringLiteral("imap"));
    }
    // nullopt means success, otherwise the error text. The third case expects that same text
    // inside the state as "error:<text>".
    std::optional<QString> enable(const std::shared_ptr<Api> &api)
    {
        return wait(ServerWatch::instance().enable(api));
    }
    // Only POSTs are kept, because GET and POST share paths such as /api/v1/rules and the cases
    // count uploads only.
    QList<ServiceStub::Request> posts(const char *path) const
    {
        QList<ServiceStub::Request> out;
        for (const ServiceStub::Request &r : stub.requestsTo(QLatin1String(path)))
            if (r.method == "POST")
                out << r;
        return out;
    }

    TempProfile profile;
    ServiceStub stub;
};

} // namespace

TEST_F(ServerWatchTest, EnablingSendsTheSettingsAndOnlyTheMissingRules)
{
    const auto box = mailbox();
    // Two local rules and one blocked sender. Only the "invoice" rule and the blocked address
    // should reach the service.
    ExtRules::save(kBox, rule("from", "shop", "shop"));
    ExtRules::save(kBox, rule("subject", "invoice", "bills"));
    ExtRules::setBlocked(kBox, QStringLiteral("x@spam.example"), true);
    // The service has the first rule already, written in other letters.
    stub.on("GET", QStringLiteral("/api/v1/rules"),
            Reply::ok(rulesReply({rule("from", "Shop ", "shop")})));

    // The service's copy has a capital and a trailing space. Only one rule is uploaded, so the
    // comparison must ignore both case and surrounding spaces.
    EXPECT_EQ(enable(box), std::nullopt);

    const auto watch = posts("/api/v1/ext/watch");
    ASSERT_EQ(watch.size(), 1);
    // Registration is authorised by the owner account's token, while the uploads below use the new
    // handle's token.
    EXPECT_EQ(bearer(watch[0]), "Bearer owner-tok");
    const QJsonObject sent = watch[0].json();
    QStringList keys = sent.keys();
    keys.sort();
    // The exact key set: the password is sent, and nothing else beyond these ten keys.
    EXPECT_EQ(keys,
              (QStringList{"email", "imap_host", "imap_port", "imap_tls", "password", "provider",
                           "smtp_host", "smtp_port", "smtp_tls", "username"}));
    EXPECT_EQ(sent.value("password").toString(), "pw-1");
    EXPECT_EQ(sent.value("smtp_port").toInt(), 587);
    EXPECT_EQ(sent.value("smtp_tls").toString(), "starttls");
    EXPECT_EQ(sent.value("username").toString(), "boxuser");

    const auto rules = posts("/api/v1/rules");
    ASSERT_EQ(rules.size(), 1);
    EXPECT_EQ(bearer(rules[0]), "Bearer w-1");
    EXPECT_EQ(rules[0].json().value("contains").toString(), "invoice");
    // An uploaded rule carries its folder under both "folder" and "folder_slug".
    EXPECT_EQ(rules[0].json().value("folder").toString(), "bills");
    EXPECT_EQ(rules[0].json().value("folder_slug").toString(), "bills");
    const auto blocked = posts("/api/v1/blocked");
    ASSERT_EQ(blocked.size(), 1);
    EXPECT_EQ(blocked[0].json().value("email").toString(), "x@spam.example");

    ServerWatch &watchState = ServerWatch::instance();
    EXPECT_TRUE(watchState.isOn(kBox));
    // The handle's token lives in secure storage under "extwatch:" followed by the address.
    EXPECT_EQ(stored(QStringLiteral("extwatch:") + kBox), QStringLiteral("w-1"));
    ASSERT_TRUE(watchState.apiFor(QStringLiteral("Box@Mail.test")));
    EXPECT_TRUE(ExtCheck::serverWatching(kBox));
    // The per-mailbox state is kept in prefs as a JSON object that maps each address to its state.
    EXPECT_EQ(Prefs::instance().value("ext_server_watch").toString(), R"({"box@mail.test":"on"})");
    // The consent of the offer is not touched by enabling one mailbox.
    EXPECT_EQ(watchState.consented(), std::nullopt);

    // While watched, the mailbox's rules are the service's, asked with the watch token.
    stub.clearRequests();
    const QJsonObject answered = wait(box->get(QStringLiteral("/rules")));
    // Locally there are two rules, but the answer has the stub's single rule. This shows the call
    // went to the service rather than to the local list.
    EXPECT_EQ(answered.value("rules").toArray().size(), 1);
    ASSERT_EQ(stub.requestsTo("/api/v1/rules").size(), 1);
    EXPECT_EQ(bearer(stub.requestsTo("/api/v1/rules")[0]), "Bearer w-1");
    // The push layer registers the handle after the service accounts.
    const auto apis = watchState.pushApis();
    // The owner account comes first, then the watch handle.
    ASSERT_EQ(apis.size(), 2);
    EXPECT_EQ(apis[0]->email, "ann@x.test");
    EXPECT_EQ(*apis[1]->token, "w-1");
}

TEST_F(ServerWatchTest, DisablingTakesTheServiceListAndCyclesAddNothingTwice)
{
    const auto box = mailbox();
    ExtRules::save(kBox, rule("from", "shop", "shop"));
    ExtRules::save(kBox, rule("subject", "invoice", "bills"));
    ASSERT_EQ(enable(box), std::nullopt);

    // While watched, "invoice" was deleted and "boss" added on the service; a forwarding rule
    // stays there.
    QJsonObject forward = rule("from", "boss", "");
    forward.insert("type", "forward");
    QJsonObject byFolder = rule("to", "boss", "");
    byFolder.remove("folder_slug");
    byFolder.insert("folder", "work");
    stub.on("GET", QStringLiteral("/api/v1/rules"),
            Reply::ok(rulesReply({rule("from", "shop", "shop"), forward, byFolder})));
    QJsonObject senders;
    senders.insert("senders", QJsonArray{"x@spam.example", "y@spam.example"});
    stub.on("GET", QStringLiteral("/api/v1/blocked"), Reply::ok(senders));
    ExtRules::setBlocked(kBox, QStringLiteral("x@spam.example"), true);

    // Three rounds show that disabling and enabling repeat cleanly: the local rules never gain
    // duplicates, and no rule is uploaded again.
    for (int cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE(cycle);
        stub.clearRequests();
        wait(ServerWatch::instance().disable(kBox));
        // "invoice" is gone because the service deleted it. The forwarding rule is not copied. The
        // rule keyed by "folder" is stored with "work" as its slug.
        EXPECT_EQ(localRules(kBox), (QStringList{"from|shop|shop", "to|boss|work"}));
        EXPECT_EQ(ExtRules::blocked(kBox), (QStringList{"x@spam.example", "y@spam.example"}));
        const auto logout = posts("/api/v1/auth/logout");
        ASSERT_EQ(logout.size(), 1);
        // Every round logs out "w-1", because the watch answer is never changed and each enable
        // receives that token again.
        EXPECT_EQ(bearer(logout[0]), "Bearer w-1");
        EXPECT_TRUE(ServerWatch::instance().isOff(kBox));
        EXPECT_EQ(stored(QStringLiteral("extwatch:") + kBox), std::nullopt);
        EXPECT_FALSE(ServerWatch::instance().apiFor(kBox));
        EXPECT_FALSE(ExtCheck::serverWatching(kBox));
        // On again: the service has both rules, so nothing is uploaded.
        ASSERT_EQ(enable(box), std::nullopt);
        // The service lists both remaining local rules, so re-enabling has nothing to upload.
        EXPECT_TRUE(posts("/api/v1/rules").isEmpty());
    }
}

TEST_F(ServerWatchTest, DroppedHandlesAreLoggedOutAndKeptUntilTheServiceAnswers)
{
    const auto box = mailbox();
    ExtRules::save(kBox, rule("from", "shop", "shop"));

    // The rules could not be uploaded: the new handle is logged out, not left alive.
    stub.on("POST", QStringLiteral("/api/v1/rules"),
            Reply::json(500, QJsonObject{{"ok", false}, {"message", "busy"}}));
    // The rules upload answers 500, so enabling fails after the handle was issued.
    const std::optional<QString> failed = enable(box);
    ASSERT_TRUE(failed);
    // The mailbox state becomes "error:" followed by the returned message, and error() returns the
    // message alone.
    EXPECT_EQ(ServerWatch::instance().state(kBox), QStringLiteral("error:") + *failed);
    EXPECT_EQ(ServerWatch::instance().error(kBox), failed);
    ASSERT_EQ(posts("/api/v1/auth/logout").size(), 1);
    EXPECT_EQ(bearer(posts("/api/v1/auth/logout")[0]), "Bearer w-1");
    EXPECT_EQ(stored(QStringLiteral("extwatch:") + kBox), std::nullopt);
    EXPECT_FALSE(ServerWatch::instance().apiFor(kBox));

    // Enabled again while a handle lives: the old one is logged out.
    stub.on("POST", QStringLiteral("/api/v1/rules"), Reply::ok());
    ASSERT_EQ(enable(box), std::nullopt);
    stub.clearRequests();
    // The second enable gets "w-2", so the logout seen below can only belong to the old handle.
    stub.on("POST", QStringLiteral("/api/v1/ext/watch"), Reply::ok(tokenReply("w-2")));
    ASSERT_EQ(enable(box), std::nullopt);
    ASSERT_EQ(posts("/api/v1/auth/logout").size(), 1);
    EXPECT_EQ(bearer(posts("/api/v1/auth/logout")[0]), "Bearer w-1");
    EXPECT_EQ(stored(QStringLiteral("extwatch:") + kBox), QStringLiteral("w-2"));

    // A logout that does not reach the service is kept in secure storage and retried until
    // the service accepts it or no longer knows the token.
    struct Case
    {
        const char *name;
        Reply reply;
        // How many logouts should stay kept after disabling: 0 when the service answered with
        // acceptance or rejection of the token, 1 when it could not be reached.
        int pending;
    };
    // A reply that drops the connection without answering.
    Reply dropped;
    dropped.drop = true;
    const QList<Case> cases{
        {"accepted", Reply::ok(), 0},
        {"unknown token", Reply::json(401, QJsonObject{{"ok", false}, {"error", "auth"}}), 0},
        {"service down", Reply::json(503, QJsonObject{{"ok", false}}), 1},
        {"connection dropped", dropped, 1},
    };
    // Starts at 3 because "w-1" and "w-2" are already used. Each case gets its own token so the
    // kept list can be checked for it.
    int n = 3;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString token = QStringLiteral("w-%1").arg(n++);
        stub.on("POST", QStringLiteral("/api/v1/ext/watch"),
                Reply::ok(tokenReply(token.toLatin1().constData())));
        ASSERT_EQ(enable(box), std::nullopt);
        // Set only after enabling. Enabling first logs out the previous handle under the OK answer
        // left from the round before, so only the disable's logout meets this case's reply.
        stub.on("POST", QStringLiteral("/api/v1/auth/logout"), c.reply);
        wait(ServerWatch::instance().disable(kBox));
        EXPECT_TRUE(ServerWatch::instance().isOff(kBox));
        EXPECT_EQ(ServerWatch::instance().pendingRevocations(), c.pending);
        // Pending logouts are kept in secure storage under one key, which holds the tokens still
        // to revoke.
        const std::optional<QString> kept = stored(QStringLiteral("extwatch_revoke"));
        EXPECT_EQ(kept.has_value(), c.pending > 0);
        if (kept) {
            EXPECT_TRUE(kept->contains(token));
        }
        // The service comes back.
        stub.on("POST", QStringLiteral("/api/v1/auth/logout"), Reply::ok());
        stub.clearRequests();
        // A new start reads the kept logouts and tries them again.
        ServerWatch::instance().reset();
        wait(ServerWatch::instance().init());
        ASSERT_TRUE(waitUntil([] { return ServerWatch::instance().pendingRevocations() == 0; }));
        EXPECT_EQ(posts("/api/v1/auth/logout").size(), c.pending);
        // Once nothing is pending, the storage key is removed rather than left empty.
        EXPECT_EQ(stored(QStringLiteral("extwatch_revoke")), std::nullopt);
    }
}

TEST_F(ServerWatchTest, AddedMailboxesAreEnabledOnlyWhenTheirOwnStateSaysSo)
{
    // The user agreed once; a mailbox never asked about is still not sent unasked.
    ServerWatch::instance().setConsent(true);
    struct Case
    {
        const char *state;
        int watchPosts;
    };
    // Cases: never asked (no entry), "off", "on", and an earlier error. An error state counts as
    // wanting watching, so it is enabled again.
    const QList<Case> cases{{"", 0}, {"off", 0}, {"on", 1}, {"error:timeout", 1}};
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.state);
        // A new address each round, so no state from an earlier round applies.
        const QString email = QStringLiteral("m%1@mail.test").arg(n++);
        const auto api = mailbox(email);
        QJsonObject state;
        // An empty state string leaves the prefs object without an entry for the mailbox.
        if (*c.state)
            state.insert(email, QLatin1String(c.state));
        // Written before init(), which reads the stored states into ServerWatch.
        Prefs::instance().setValue("ext_server_watch",
                                   QString::fromUtf8(QJsonDocument(state).toJson()));
        wait(ServerWatch::instance().init());
        stub.clearRequests();
        // The registry tells server-side watching of the new mailbox.
        wait(Accounts::instance().add(api));
        // A mailbox left alone is settled when the registry's call returns.
        if (c.watchPosts > 0) {
            // Enabling runs after the registry's add returns, so a mailbox expected on is awaited.
            ASSERT_TRUE(waitUntil([&] { return ServerWatch::instance().isOn(email); }));
        }
        EXPECT_EQ(posts("/api/v1/ext/watch").size(), c.watchPosts);
        EXPECT_EQ(ServerWatch::instance().isOn(email), c.watchPosts > 0);
        // Removing every mailbox here leaves the later candidates() call with only the OAuth
        // mailbox to consider.
        wait(Accounts::instance().remove(api));
        // Removing the mailbox forgets its state and logs out its handle.
        EXPECT_EQ(ServerWatch::instance().state(email), QString());
        EXPECT_EQ(stored(QStringLiteral("extwatch:") + email), std::nullopt);
    }
    // An OAuth mailbox is never enabled and never a candidate.
    const auto oauth = mailbox(QStringLiteral("g@gmail.test"), QStringLiteral("oauth"));
    // The refusal holds three times over: supported() is false, enable() fails with "oauth", and
    // the mailbox never becomes a candidate.
    EXPECT_FALSE(wait(ServerWatch::supported(oauth)));
    EXPECT_EQ(enable(oauth), QStringLiteral("oauth"));
    wait(Accounts::instance().add(oauth));
    const auto candidates = wait(ServerWatch::instance().candidates());
    EXPECT_TRUE(candidates.isEmpty());
}

TEST_F(ServerWatchTest, AWatchTokenLostFromStorageHandsWatchingBackToTheDevice)
{
    const auto box = mailbox();
    ASSERT_EQ(enable(box), std::nullopt);
    ServerWatch &watch = ServerWatch::instance();
    // The expected results after init() for each storage condition. The rounds run in order
    // against the same ServerWatch state.
    struct Case
    {
        const char *name;
        bool removeToken;
        bool unavailable;
        bool watched;
        QString state;
    };
    // A locked storage leaves the mailbox on the device without marking an error. A removed token
    // turns the state into an error.
    const QList<Case> cases{
        {"token kept", false, false, true, "on"},
        {"storage locked", false, true, false, "on"},
        {"token lost", true, false, false, "error:"},
    };
    // The profile's secure store must be the in-memory one; its "unavailable" flag makes reads
    // behave like a locked storage.
    auto *memory = dynamic_cast<MemoryStore *>(&SecureStore::instance());
    ASSERT_TRUE(memory);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.removeToken)
            wait(SecureStore::instance().remove(QStringLiteral("extwatch:") + kBox));
        memory->unavailable = c.unavailable;
        wait(watch.init());
        // Cleared right after init(), so removing the token in the next round and the reads after
        // it work again.
        memory->unavailable = false;
        EXPECT_EQ(bool(watch.apiFor(kBox)), c.watched);
        // The new-mail check sorts and notifies on the device unless the service has a handle.
        EXPECT_EQ(ExtCheck::serverWatching(kBox), c.watched);
        EXPECT_TRUE(watch.state(kBox).startsWith(c.state));
        EXPECT_EQ(watch.error(kBox).has_value(), !c.watched);
    }
    // The lost token is shown as an error, so adding the mailbox again turns watching on.
    wait(watch.onAdded(box));
    EXPECT_TRUE(watch.isOn(kBox));
    EXPECT_TRUE(watch.apiFor(kBox));
}

TEST_F(ServerWatchTest, ExportingMovesTheServicesCopyOnlyWhenTheMailboxAcceptsIt)
{
    // Real IMAP and SMTP servers, so the exported password is really tried against the mailbox
    // before anything is saved.
    DovecotServer dovecot;
    SmtpServer smtp(SmtpServer::Auth::PlainAndLogin, DovecotServer::alice.password,
                    DovecotServer::alice.name);
    const QString email = DovecotServer::alice.name;
    // A mailbox held by the service: the client carries the service token "svc-tok" instead of
    // "device".
    auto held = std::make_shared<Api>(email, QStringLiteral("svc-tok"), QStringLiteral("ext"),
                                      QStringLiteral("imap"));
    // Builds an export answer {"account": {...}} that points at the local servers, with the given
    // password and auth method.
    auto account = [&](const QString &password, const char *auth) {
        QJsonObject c;
        c.insert("provider", "imap");
        c.insert("imap_host", dovecot.host());
        c.insert("imap_port", dovecot.tlsPort());
        c.insert("imap_tls", "ssl");
        c.insert("smtp_host", smtp.host());
        c.insert("smtp_port", smtp.tlsPort());
        c.insert("smtp_tls", "ssl");
        c.insert("username", email);
        c.insert("password", password);
        c.insert("auth", QLatin1String(auth));
        QJsonObject o;
        o.insert("account", c);
        return Reply::ok(o);
    };
    struct Case
    {
        const char *name;
        Reply reply;
        QString error; // empty: moved
        // The HTTP status expected on the ApiError. It is 0 where the refusal comes from the
        // device, not from the service.
        int status;
    };
    // "moved" runs last because it is the only case that saves a configuration. Failure rounds
    // check that nothing was saved, which would no longer hold after it.
    const QList<Case> cases{
        {"service without the route", Reply::json(404, QJsonObject{{"ok", false}}), "error", 404},
        {"held through OAuth", account(QString(), "oauth"), "oauth_reconnect", 0},
        {"password refused", account("wrong", "password"), "ext_auth", 401},
        {"moved", account(DovecotServer::alice.password, "password"), QString(), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ExtConfig::clearCache();
        stub.on("POST", QStringLiteral("/api/v1/ext/export"), c.reply);
        std::shared_ptr<Api> moved;
        try {
            // exportToDevice throws ApiError on any failure, so a round that reaches the next line
            // must be the success case.
            moved = wait(held->exportToDevice());
            EXPECT_TRUE(c.error.isEmpty());
        } catch (const ApiError &e) {
            EXPECT_EQ(e.error, c.error);
            EXPECT_EQ(e.status, c.status);
        }
        // Requests are not cleared between rounds, so last() is this round's export call.
        EXPECT_EQ(bearer(stub.requestsTo("/api/v1/ext/export").last()), "Bearer svc-tok");
        const std::optional<ExtConfig> saved = wait(ExtConfig::load(email));
        // A configuration is stored only when the export succeeds. Every failure leaves nothing on
        // the device.
        EXPECT_EQ(saved.has_value(), c.error.isEmpty());
        if (!moved)
            continue;
        EXPECT_TRUE(moved->isLocal());
        EXPECT_EQ(moved->email, email);
        EXPECT_EQ(saved->password, DovecotServer::alice.password);
        EXPECT_EQ(saved->imapPort, dovecot.tlsPort());
    }
}

TEST_F(ServerWatchTest, WatchedMailIsAnnouncedByTheServiceNotTheDevice)
{
    DovecotServer dovecot;
    // One old message, so the baseline run records UID 1 and the new message later gets UID 2.
    dovecot.seed(DovecotServer::alice, QStringLiteral("INBOX"),
                 {seedFrom(QStringLiteral("old@example.org"), QStringLiteral("old"))});
    const QString email = DovecotServer::alice.name;
    ExtConfig c;
    c.email = email;
    c.imapHost = dovecot.host();
    c.imapPort = dovecot.tlsPort();
    c.username = email;
    c.password = DovecotServer::alice.password;
    wait(c.save());
    const auto box = std::make_shared<Api>(email, QStringLiteral("device"), QStringLiteral("ext"),
                                           QStringLiteral("imap"));
    ExtRules::save(email, rule("from", "shop", "shop"));

    // The notification server, and the push layer as the application wires it.
    PrivateBus bus;
    ASSERT_FALSE(bus.address.isEmpty());
    QDBusConnection server = bus.connect();
    FakeNotifications fake;
    server.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &fake,
                          QDBusConnection::ExportAllSlots);
    server.registerService(QStringLiteral("org.freedesktop.Notifications"));
    WinPush push;
    push.setBus(bus.connect());
    // An hour's interval keeps automatic polls from running during the case, so only the explicit
    // poll() below happens.
    push.pollInterval = std::chrono::hours(1);
    // The push layer asks ServerWatch for its handles at poll time, so the watch handle enabled
    // later is included.
    push.pushApis = [] { return ServerWatch::instance().pushApis(); };
    // Local notifications are routed into the fake server. An empty fake.calls after the check
    // therefore proves the device showed nothing itself.
    Notifier::onShow = [&](const QString &t, const QString &b, const QJsonObject &d) {
        (void)push.showLocal(t, b, d);
    };
    int received = 0;
    const auto listening
        = QObject::connect(&Push::instance(), &Push::received, [&] { ++received; });
    stub.on("POST", QStringLiteral("/api/v1/push/register"), Reply::ok());
    stub.on("GET", QStringLiteral("/api/v1/push/poll"), Reply::ok(QJsonObject{{"last", 0}}));
    wait(push.init());

    // The first run only records the current position in the mailbox, so the old message is never
    // announced.
    wait(ExtCheck::run(email, true)); // the baseline
    ASSERT_EQ(enable(box), std::nullopt);

    // New mail: the device neither notifies nor sorts, but the application hears of it and
    // the position moves on.
    dovecot.seed(DovecotServer::alice, QStringLiteral("INBOX"),
                 {seedFrom(QStringLiteral("Shop <news@shop.example>"), QStringLiteral("Sale"))});
    const int before = received;
    // While the mailbox is watched, the run reports 0, yet Push::received fires once and the
    // stored position advances to UID 2.
    EXPECT_EQ(wait(ExtCheck::run(email, true)), 0);
    EXPECT_EQ(received, before + 1);
    EXPECT_EQ(Prefs::instance().value(extPrefKey("lastuid", email)).toLongLong(), 2);
    EXPECT_TRUE(fake.calls.isEmpty());

    // The service's notification for the watched mailbox comes through the handle's poll.
    QJsonObject item;
    item.insert("title", "Shop");
    item.insert("body", "Sale");
    QJsonObject polled;
    polled.insert("items", QJsonArray{item});
    // The poll position moves to 5, and the single item becomes the notification checked below.
    polled.insert("last", 5);
    stub.clearRequests();
    stub.on("GET", QStringLiteral("/api/v1/push/poll"), Reply::ok(polled));
    wait(push.poll());
    ASSERT_TRUE(waitUntil([&] { return !fake.calls.isEmpty(); }));
    EXPECT_EQ(fake.calls[0].summary, "Shop");
    EXPECT_EQ(fake.calls[0].body, "Sale");
    QList<QByteArray> pollers;
    for (const auto &r : stub.requestsTo("/api/v1/push/poll"))
        pollers << bearer(r);
    // Both the owner account and the watch handle are polled, each with its own token.
    EXPECT_TRUE(pollers.contains("Bearer w-1"));
    EXPECT_TRUE(pollers.contains("Bearer owner-tok"));

    // The connection and onShow capture locals by reference, so both are undone before those
    // locals go out of scope.
    QObject::disconnect(listening);
    Notifier::onShow = nullptr;
}
