// OAuth sign-in and token refresh against an identity provider on the HTTPS stand-in, with the
// access tokens it issues accepted by the real Dovecot and SMTP fixtures; the providers' hosts
// are reached through TERVAN_HOST_MAP. All of these use loopback port 43823.
#include "oauth_test_support.h"

#include "core/api_error.h"
#include "ext/ext_error.h"
#include "ext/ext_mail.h"
#include "net/imap_connection.h"
#include "net/smtp_client.h"

#include <QTcpServer>
#include <QUrlQuery>

namespace {

// Returns the parameter names of an authorization request in the order sent, so the test can check
// the order and not only the set; everything up to '?' is dropped, and without a '?' indexOf gives
// -1 and the whole target is parsed.
QStringList queryKeys(const QByteArray &target)
{
    QStringList keys;
    const QUrlQuery query(QString::fromLatin1(target.mid(target.indexOf('?') + 1)));
    for (const auto &item : query.queryItems())
        keys << item.first;
    return keys;
}

// Same parsing as queryKeys, giving one parameter's value fully percent-decoded.
QString queryValue(const QByteArray &target, const QString &key)
{
    return QUrlQuery(QString::fromLatin1(target.mid(target.indexOf('?') + 1)))
        .queryItemValue(key, QUrl::FullyDecoded);
}

// What a coroutine ended with: "ok", or the code of the OAuthError it raised.
QCoro::Task<> outcome(QCoro::Task<OAuthResult> task, std::shared_ptr<QString> out)
{
    // The shared string lets the test poll while the coroutine is still suspended: it stays empty
    // until the task ends, and an exception other than OAuthError leaves it empty.
    try {
        co_await std::move(task);
        *out = QStringLiteral("ok");
    } catch (const OAuthError &e) {
        *out = e.code;
    }
}

// Runs a sign-in to its end and turns an OAuthError into its code, so expected failures compare as
// plain strings; other exceptions pass through.
QString signInCode(QCoro::Task<OAuthResult> task)
{
    try {
        wait(std::move(task));
    } catch (const OAuthError &e) {
        return e.code;
    }
    return QStringLiteral("ok");
}

} // namespace

using OAuthEngine = OAuthFixture;

TEST_F(OAuthEngine, SignInSendsPkceAndGivesTheTokenSet)
{
    struct Case
    {
        const char *provider;
        const char *hint;
        QJsonObject claims;
        QStringList extras; // after the fixed parameters
        const char *tag;
        ExtDetect::Endpoint imap;
        ExtDetect::Endpoint smtp;
    };
    // Every request must start with these seven names in this order; each provider's extras follow
    // them.
    const QStringList fixed{"client_id", "redirect_uri",   "response_type",        "scope",
                            "state",     "code_challenge", "code_challenge_method"};
    const Case cases[] = {
        {"google",
         "alice@example.test",
         {{"email", "alice@example.test"}},
         {"login_hint", "access_type", "prompt"},
         "gmail",
         {"imap.gmail.com", 993, "ssl"},
         {"smtp.gmail.com", 465, "ssl"}},
        {"microsoft",
         "",
         {{"preferred_username", "  Bob@Example.test "}},
         {"prompt"},
         "outlook",
         {"outlook.office365.com", 993, "ssl"},
         {"smtp.office365.com", 587, "starttls"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.provider);
        // The identity provider's state is reset before each provider, so the size checks below
        // count only this sign-in.
        idp.claims = c.claims;
        idp.authorizations.clear();
        idp.tokenRequests.clear();
        idp.browser = IdentityProvider::Browser::Noisy;
        const OAuthResult r
            = wait(ExtOAuth::signIn(QLatin1String(c.provider), QLatin1String(c.hint)));
        EXPECT_EQ(r.tag, QLatin1String(c.tag));
        EXPECT_EQ(r.imap, c.imap);
        EXPECT_EQ(r.smtp, c.smtp);
        EXPECT_EQ(r.token.value("provider").toString(), QLatin1String(c.provider));
        EXPECT_EQ(r.token.value("refresh_token").toString(), QStringLiteral("refresh-1"));
        // The stored expiry is expected 120 seconds short of an hour past the fixture clock: with
        // the clock at 1000 that is 4480.
        EXPECT_EQ(qint64(r.token.value("expires").toDouble()), clock + 3600 - 120);

        ASSERT_EQ(idp.authorizations.size(), 1);
        const QByteArray asked = idp.authorizations[0];
        EXPECT_EQ(queryKeys(asked), fixed + c.extras);
        // The state parameter must be 16 characters long.
        EXPECT_EQ(queryValue(asked, "state").size(), 16);
        EXPECT_EQ(queryValue(asked, "code_challenge_method"), QStringLiteral("S256"));
        // The redirect goes to the loopback listener on port 43823, the port shared by these
        // tests.
        EXPECT_EQ(queryValue(asked, "redirect_uri"), QStringLiteral("http://127.0.0.1:43823"));
        if (*c.hint)
            EXPECT_EQ(queryValue(asked, "login_hint"), QLatin1String(c.hint));
        EXPECT_TRUE(idp.verifierMatched);
        EXPECT_TRUE(idp.redirectMatched);
        ASSERT_EQ(idp.tokenRequests.size(), 1);
        // 43 characters is the shortest code_verifier that PKCE allows.
        EXPECT_GE(idp.tokenRequests[0].value("code_verifier").size(), 43);
        // The browser's favicon and idle connection did not end the wait; the redirect got the
        // page.
        EXPECT_EQ(idp.loopbackAnswers.value("favicon").first, 404);
        EXPECT_EQ(idp.loopbackAnswers.value("redirect").first, 200);
        EXPECT_TRUE(idp.loopbackAnswers.value("redirect").second.contains("Tervan"));
        // The loopback listener is closed once the sign-in returns.
        EXPECT_TRUE(portIsFree());
    }
    // The address: "email" as given; else "preferred_username" trimmed and lower-cased.
    idp.claims = QJsonObject{{"email", "alice@example.test"}};
    EXPECT_EQ(wait(ExtOAuth::signIn("google", "")).email, QStringLiteral("alice@example.test"));
    // Google's token request carries the configured client secret; Microsoft's below carries none.
    EXPECT_EQ(idp.tokenRequests.last().value("client_secret"), QStringLiteral("test-secret"));
    idp.claims = QJsonObject{{"preferred_username", "  Bob@Example.test "}};
    EXPECT_EQ(wait(ExtOAuth::signIn("microsoft", "")).email, QStringLiteral("bob@example.test"));
    EXPECT_FALSE(idp.tokenRequests.last().contains("client_secret"));
}

TEST_F(OAuthEngine, WithoutAClientNothingIsOffered)
{
    // An empty client variable counts as no client; yahoo has none at all, and in neither case is
    // a browser opened.
    env.set("TERVAN_OAUTH_GOOGLE", "");
    EXPECT_EQ(signInCode(ExtOAuth::signIn("google", "")), QStringLiteral("oauth_not_configured"));
    EXPECT_EQ(signInCode(ExtOAuth::signIn("yahoo", "")), QStringLiteral("oauth_not_configured"));
    EXPECT_TRUE(idp.opened.isEmpty());
    // A token that expired one second ago needs a refresh, and without a client it fails before
    // any request goes out.
    ExtConfig c = gmailConfig(QStringLiteral("stale-token"), clock - 1);
    try {
        wait(ExtOAuth::accessToken(c));
        ADD_FAILURE() << "a token without a client";
    } catch (const OAuthError &e) {
        EXPECT_EQ(e.code, QStringLiteral("oauth_not_configured"));
    }
    EXPECT_TRUE(idp.tokenRequests.isEmpty());
}

// One sign-in waits at a time; a new one, a cancel or the end of the wait end it, and the port
// is free again each time.
TEST_F(OAuthEngine, OnlyOneSignInWaitsAndEveryEndFreesThePort)
{
    // ClosedTab never follows the redirect, so the first sign-in stays waiting on the port.
    idp.browser = IdentityProvider::Browser::ClosedTab;
    auto first = std::make_shared<QString>();
    auto running = outcome(ExtOAuth::signIn("google", ""), first);
    ASSERT_TRUE(waitUntil([&] { return idp.opened.size() == 1; }));
    EXPECT_TRUE(ExtOAuth::signInPending());

    idp.browser = IdentityProvider::Browser::Follows;
    // Starting a second sign-in ends the waiting one with "cancelled"; only the second exchanges a
    // code.
    const OAuthResult second = wait(ExtOAuth::signIn("google", ""));
    EXPECT_EQ(second.email, QStringLiteral("alice@example.test"));
    ASSERT_TRUE(waitUntil([&] { return !first->isEmpty(); }));
    EXPECT_EQ(*first, QStringLiteral("cancelled"));
    EXPECT_EQ(idp.codeExchanges, 1);

    idp.browser = IdentityProvider::Browser::ClosedTab;
    auto cancelled = std::make_shared<QString>();
    auto waiting = outcome(ExtOAuth::signIn("google", ""), cancelled);
    // Three opens in all: the two earlier sign-ins and this one.
    ASSERT_TRUE(waitUntil([&] { return idp.opened.size() == 3; }));
    // The port must be free as soon as cancelPending returns, before the waiting coroutine has
    // reported.
    ExtOAuth::cancelPending();
    EXPECT_TRUE(portIsFree());
    ASSERT_TRUE(waitUntil([&] { return !cancelled->isEmpty(); }));
    EXPECT_EQ(*cancelled, QStringLiteral("cancelled"));

    // With the redirect wait cut to 50 ms the timeout ends the sign-in, and it reports the same
    // "cancelled" code.
    ExtOAuth::limits().redirectWait = std::chrono::milliseconds(50);
    EXPECT_EQ(signInCode(ExtOAuth::signIn("google", "")), QStringLiteral("cancelled"));
    EXPECT_FALSE(ExtOAuth::signInPending());
    EXPECT_TRUE(portIsFree());
    EXPECT_EQ(idp.codeExchanges, 1);
}

// An expired token is refreshed on the way in: the new one signs in to both servers, the old
// refresh token stays, the record is saved.
TEST_F(OAuthEngine, AnExpiredTokenIsRefreshedWhenTheMailboxOpens)
{
    // A record whose access token expired five seconds ago; opening the mailbox has to refresh it
    // first.
    wait(gmailConfig(QStringLiteral("stale-token"), clock - 5).save());
    const QJsonObject folders = wait(ExtMail::of(DovecotServer::alice.name)->folders());
    EXPECT_FALSE(folders.isEmpty());
    ASSERT_EQ(idp.tokenRequests.size(), 1);
    EXPECT_EQ(idp.tokenRequests[0].value("grant_type"), QStringLiteral("refresh_token"));
    EXPECT_EQ(idp.tokenRequests[0].value("refresh_token"), QStringLiteral("refresh-1"));
    EXPECT_FALSE(idp.tokenRequests[0].contains("scope")); // only Microsoft asks for it again
    // Dovecot's log shows the refreshed token was used in an XOAUTH2 login.
    EXPECT_TRUE(dovecot.log().contains(QLatin1String("method=XOAUTH2")));

    ExtConfig::clearCache(); // from secure storage
    const ExtConfig saved = wait(ExtConfig::load(DovecotServer::alice.name)).value();
    // The refreshed access token is the one the Dovecot fixture accepts for alice, and the refresh
    // reply carried no new refresh token, so the old one stays.
    EXPECT_EQ(saved.oauth->value("access_token").toString(), DovecotServer::alice.token);
    EXPECT_EQ(saved.oauth->value("refresh_token").toString(), QStringLiteral("refresh-1"));
    EXPECT_EQ(qint64(saved.oauth->value("expires").toDouble()), clock + 3600 - 120);

    // Valid now: the SMTP sign-in uses it without another refresh.
    auto client = wait(ExtMail::smtp(saved, QDeadlineTimer(std::chrono::seconds(30))));
    EXPECT_TRUE(client);
    EXPECT_EQ(idp.tokenRequests.size(), 1);
    EXPECT_TRUE(smtp.logins().contains(QStringLiteral("XOAUTH2 alice@example.test")));
}

// A refused refresh asks for the mailbox to be connected again and changes nothing; a token
// endpoint out of reach is offline, for IMAP and SMTP alike.
TEST_F(OAuthEngine, ARefusedRefreshAsksToConnectAgainAndAnUnreachableOneIsOffline)
{
    struct Case
    {
        const char *name;
        std::function<void()> arrange;
        bool offline;
        QString message; // of the ext_auth error
    };
    // The message in both languages that an ext_auth error is expected to carry for a revoked
    // grant.
    const QString again = ruEn("Вход через сервис больше не действует — подключите ящик заново",
                               "Sign-in with the service expired — connect the mailbox again");
    const Case cases[] = {
        {"invalid_grant",
         [&] {
             // invalid_grant with a description still yields the fixed connect-again message, not
             // the description.
             idp.refreshReply = ServiceStub::Reply::json(
                 400, {{"error", "invalid_grant"}, {"error_description", "Token revoked"}});
         },
         false, again},
        {"server error page",
         [&] { idp.refreshReply = ServiceStub::Reply::raw(500, "<html>oops</html>", "text/html"); },
         false, QStringLiteral("HTTP 500")},
        {"provider unreachable", [&] { mapTokenHostTo(closedPort()); }, true, {}},
    };
    const ExtConfig stale = gmailConfig(QStringLiteral("stale-token"), clock - 5);
    wait(stale.save());
    // Snapshot of the stale record; after each case the stored record must still equal it.
    const QJsonObject before = stale.toJson();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        // The comma operator discards the result and returns true, so both paths fit
        // std::function<bool()>.
        const auto imap = [&] { return wait(ExtMail::open(stale)), true; };
        const auto send = [&] {
            return wait(ExtMail::smtp(stale, QDeadlineTimer(std::chrono::seconds(30)))), true;
        };
        const std::function<bool()> paths[] = {imap, send};
        // IMAP and SMTP must fail the same way for each case.
        for (const std::function<bool()> &signIn : paths) {
            try {
                signIn();
                ADD_FAILURE() << "signed in";
            } catch (const ExtError &e) {
                EXPECT_FALSE(c.offline) << e.message.toStdString();
                EXPECT_EQ(e.code, QStringLiteral("ext_auth"));
                EXPECT_EQ(e.message.toStdString(), c.message.toStdString());
            } catch (const NetworkError &) {
                EXPECT_TRUE(c.offline);
                EXPECT_TRUE(isOffline(std::current_exception()));
            }
        }
        // The cache is cleared so the check reads secure storage, proving a failed refresh saved
        // nothing.
        ExtConfig::clearCache();
        EXPECT_EQ(wait(ExtConfig::load(DovecotServer::alice.name)).value().toJson(), before);
    }
}

// The token endpoint's replies: a JSON object on 200; otherwise its description, its error or
// the status, "oauth_revoked" only for invalid_grant.
TEST_F(OAuthEngine, TokenEndpointRepliesBecomeTheirErrors)
{
    struct Case
    {
        ServiceStub::Reply reply;
        QString message;
        QString code;
    };
    // The message is the error_description when given, else the error, else "HTTP" and the status;
    // a 200 that is not JSON also reports its status, and only invalid_grant maps to
    // oauth_revoked.
    const QList<Case> cases{
        {ServiceStub::Reply::json(400, {{"error", "invalid_grant"}}), "invalid_grant",
         "oauth_revoked"},
        {ServiceStub::Reply::json(
             401, {{"error", "invalid_client"}, {"error_description", "Unknown client"}}),
         "Unknown client", "oauth_token"},
        {ServiceStub::Reply::json(503, {}), "HTTP 503", "oauth_token"},
        {ServiceStub::Reply::raw(200, "not json", "text/plain"), "HTTP 200", "oauth_token"},
    };
    const QUrl endpoint(QStringLiteral("https://oauth2.googleapis.com/token"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        idp.refreshReply = c.reply;
        try {
            wait(ExtOAuth::post(endpoint, {{"grant_type", "refresh_token"}}));
            ADD_FAILURE() << "accepted";
        } catch (const OAuthError &e) {
            EXPECT_EQ(e.message.toStdString(), c.message.toStdString());
            EXPECT_EQ(e.code.toStdString(), c.code.toStdString());
        }
    }
    // One request per case: a failed reply is never retried.
    EXPECT_EQ(idp.tokenRequests.size(), cases.size());
    // Sent as a form that asks for JSON.
    EXPECT_EQ(idp.lastTokenHeaders.value("content-type"),
              QByteArray("application/x-www-form-urlencoded"));
    EXPECT_EQ(idp.lastTokenHeaders.value("accept"), QByteArray("application/json"));
}
