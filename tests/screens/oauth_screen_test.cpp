// The add-mailbox screen's Google and Microsoft sign-in, end to end: the button, the test
// browser through the identity provider to the loopback, the test sign-in to Dovecot and the
// SMTP fixture with XOAUTH2, and the account in the registry.
#include "../ext/oauth_test_support.h"

#include "core/accounts.h"
#include "core/api.h"
#include "core/api_error.h"
#include "core/api_links.h"
#include "core/l10n.h"
#include "screens/add_account_screen.h"
#include "screens/message_strips.h"
#include "screens/navigator.h"
#include "store/mail_store.h"

#include "app_window.h"
#include "screenshots.h"
#include "service_stub.h"

#include <QAccessible>
#include <QGraphicsOpacityEffect>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrlQuery>

namespace {

QString t(const char *key)
{
    return L::system().t(QLatin1String(key));
}

// Returns the first child of type W whose accessible name equals name and that is visible relative
// to root, or nullptr if there is none; the visibility check skips widgets that carry the same
// name but are hidden in the current step of the screen.
template<typename W> W *named(QWidget *root, const QString &name)
{
    for (W *w : root->findChildren<W *>()) {
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(w);
        if (a && a->text(QAccessible::Name) == name && w->isVisibleTo(root))
            return w;
    }
    return nullptr;
}

// Awaits the screen's push result and stores it in the shared slot, so a test can poll
// has_value(); openAddAccount hands each screen a fresh slot, so an earlier screen finishing late
// writes only into its own.
QCoro::Task<> keep(QCoro::Task<QVariant> shown, std::shared_ptr<std::optional<QVariant>> out)
{
    *out = co_await std::move(shown);
}

// The codes of the service errors the screen's sign-ins ended with.
QStringList &codes()
{
    // Shared by every test in the process; SetUp clears it, and the case loop clears it again
    // before each case.
    static QStringList c;
    return c;
}

// Stands in for the screen's connect hook: a successful connection passes through untouched and
// records nothing, while an ApiError has its code appended to codes() and is thrown again so the
// screen still handles the same failure.
QCoro::Task<std::shared_ptr<Api>> connectNoting(QString provider, QString hint)
{
    std::optional<ApiError> refused;
    try {
        co_return co_await Api::connectOAuth(std::move(provider), std::move(hint));
    } catch (const ApiError &e) {
        // The error is copied out of the handler and rethrown after it, so the list is updated
        // before the screen sees the exception.
        refused = e;
    }
    codes() << refused->error;
    throw *refused;
}

class OAuthScreen : public OAuthFixture
{
protected:
    // Order matters: the service stub becomes the endpoint and the mail store gets a temporary
    // directory before the registry loads, and the connect hook is swapped in last so every
    // sign-in the screen starts is recorded.
    void SetUp() override
    {
        service.useAsEndpoint();
        MailStore::init(cacheDir.filePath(QStringLiteral("mailstore")));
        wait(Accounts::instance().load());
        Accounts::instance().installLinks();
        OAuthFixture::SetUp();
        codes().clear();
        AddAccountScreen::oauthConnect = connectNoting;
    }
    // The window, and with it the screen and any sign-in it still holds, is destroyed before the
    // fixture's own teardown, and the connect hook is restored so later tests reach the real
    // connection.
    void TearDown() override
    {
        window.reset();
        OAuthFixture::TearDown();
        AddAccountScreen::oauthConnect = Api::connectOAuth;
        MailStore::clearAll();
        ApiLinks::instance() = ApiLinks{};
    }

    // Adds a service account to the registry before the add-mailbox screen is opened.
    void signInOwner()
    {
        wait(Accounts::instance().add(
            std::make_shared<Api>(QStringLiteral("ann@x.test"), QStringLiteral("tok"))));
    }
    // Opens a fresh window each time, replacing and destroying the previous one, and pushes a new
    // screen whose closing result lands in a new result slot.
    AddAccountScreen *openAddAccount()
    {
        window = appWindow(new QWidget, QSize(720, 1000));
        navigator = window->findChild<Navigator *>();
        result = std::make_shared<std::optional<QVariant>>();
        auto *screen = new AddAccountScreen;
        // Short detection delay so the screen reacts to typed input without slowing the test.
        screen->detectDelay = std::chrono::milliseconds(20);
        (void)keep(navigator->push(screen), result);
        return screen;
    }
    // Gmail chosen, the address typed, and Google's button pressed.
    AddAccountScreen *signInWithGoogle(const QString &address)
    {
        AddAccountScreen *screen = openAddAccount();
        named<QPushButton>(screen, QStringLiteral("Gmail"))->click();
        QLineEdit *email = named<QLineEdit>(screen, t("email"));
        EXPECT_TRUE(email);
        // The guard lets a missing field fail the expectation above without a null dereference.
        if (email)
            QTest::keyClicks(email, address);
        QPushButton *google = named<QPushButton>(screen, t("sign_in_google"));
        EXPECT_TRUE(google);
        if (google)
            google->click();
        return screen;
    }

    ServiceStub service;
    QTemporaryDir cacheDir;
    // Owns the app window; the navigator pointer below points into it and is valid only while it
    // lives.
    std::unique_ptr<QWidget> window;
    Navigator *navigator = nullptr;
    std::shared_ptr<std::optional<QVariant>> result;
};

} // namespace

TEST_F(OAuthScreen, GmailSignsInWithGoogleAndAddsTheMailbox)
{
    signInOwner();
    // This browser mode still has to carry the provider's redirect back to the loopback for the
    // sign-in to finish.
    idp.browser = IdentityProvider::Browser::Noisy;
    AddAccountScreen *screen = signInWithGoogle(QStringLiteral("alice@example.test"));
    // The screen is busy as soon as the button is pressed, before the browser has answered.
    EXPECT_TRUE(screen->state().busy);
    // Allows up to 30 seconds for the whole round trip, and prints the screen's error text if it
    // never closes.
    ASSERT_TRUE(waitUntil([&] { return result->has_value(); }, 30000))
        << screen->state().error.toStdString();
    EXPECT_EQ(**result, QVariant(true));

    const auto added = Accounts::instance().byEmail(QStringLiteral("alice@example.test"));
    ASSERT_TRUE(added);
    EXPECT_EQ(added->provider, QStringLiteral("gmail"));
    // The provider saw the hint, a verifier matching its challenge and one redirect address.
    ASSERT_EQ(idp.authorizations.size(), 1);
    // Parses the query string that follows the '?' of the single authorization request the
    // provider received.
    const QUrlQuery asked(
        QString::fromLatin1(idp.authorizations[0].mid(idp.authorizations[0].indexOf('?') + 1)));
    EXPECT_EQ(asked.queryItemValue("login_hint", QUrl::FullyDecoded),
              QStringLiteral("alice@example.test"));
    EXPECT_TRUE(idp.verifierMatched);
    EXPECT_TRUE(idp.redirectMatched);
    // Proved with XOAUTH2 on both servers before it was saved.
    EXPECT_TRUE(dovecot.log().contains(QLatin1String("method=XOAUTH2")));
    EXPECT_TRUE(smtp.logins().contains(QStringLiteral("XOAUTH2 alice@example.test")));

    // Clears the cache so the configuration is read back from storage rather than from memory.
    ExtConfig::clearCache();
    const auto saved = wait(ExtConfig::load(QStringLiteral("alice@example.test")));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->auth, QStringLiteral("oauth"));
    EXPECT_TRUE(saved->password.isEmpty());
    EXPECT_EQ(saved->username, QStringLiteral("alice@example.test"));
    EXPECT_EQ(saved->imapHost, QStringLiteral("imap.gmail.com"));
    EXPECT_EQ(saved->smtpHost, QStringLiteral("smtp.gmail.com"));
    EXPECT_EQ(saved->oauth->value("provider").toString(), QStringLiteral("google"));
    EXPECT_EQ(saved->oauth->value("access_token").toString(), DovecotServer::alice.token);
    EXPECT_EQ(saved->oauth->value("refresh_token").toString(), QStringLiteral("refresh-1"));
    // Expected expiry is the fixture clock plus an hour, less 120 seconds; for example, a clock of
    // 1000 gives 4480.
    EXPECT_EQ(qint64(saved->oauth->value("expires").toDouble()), clock + 3600 - 120);
}

TEST_F(OAuthScreen, SignInOutcomesOnTheScreen)
{
    // One sign-in outcome: how the provider is set up, and what the screen, the recorded codes,
    // the token endpoint and the registry should show afterwards.
    struct Case
    {
        const char *name;
        std::function<void()> arrange;
        QString code; // of the service error, empty when it worked
        bool shown; // an error is on the screen
        QString added; // the account added, empty for none
        int exchanges; // codes taken to the token endpoint
    };
    const Case cases[] = {
        {"another state with a code", [&] { idp.wrongState = true; }, "oauth_state", true, {}, 0},
        {"access denied",
         [&] { idp.authError = QStringLiteral("access_denied"); },
         "cancelled",
         false,
         {},
         0},
        {"only preferred_username",
         [&] {
             // Only a mixed-case preferred_username is given; the mailbox must still be added,
             // under its lowercased form.
             idp.claims = QJsonObject{{"preferred_username", "Bob@Example.test"}};
         },
         {},
         false,
         "bob@example.test",
         1},
        {"no refresh token", [&] { idp.withRefreshToken = false; }, "oauth_token", true, {}, 1},
    };
    signInOwner();
    // The provider fixture is shared by every case, so each setting any case changes is reset to
    // the working default before that case's arrange runs.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        idp.wrongState = false;
        idp.authError.clear();
        idp.withRefreshToken = true;
        idp.claims = QJsonObject{{"email", DovecotServer::alice.name}};
        idp.codeExchanges = 0;
        codes().clear();
        c.arrange();
        // Signs in with an empty address field.
        AddAccountScreen *screen = signInWithGoogle(QString());
        // A case ends either when the screen stops being busy after a failure or when it closes
        // after a success.
        ASSERT_TRUE(waitUntil([&] { return !screen->state().busy || result->has_value(); }, 30000));
        EXPECT_EQ(idp.codeExchanges, c.exchanges);
        if (c.added.isEmpty()) {
            EXPECT_FALSE(result->has_value());
            // Exactly one code per failed case; access_denied is recorded as "cancelled" and shows
            // no error on the screen.
            EXPECT_EQ(codes(), QStringList{c.code});
            EXPECT_EQ(!screen->state().error.isEmpty(), c.shown)
                << screen->state().error.toStdString();
            EXPECT_FALSE(screen->state().busy);
            EXPECT_FALSE(Accounts::instance().byEmail(DovecotServer::alice.name));
        } else {
            EXPECT_TRUE(codes().isEmpty()) << codes().join(' ').toStdString();
            // A success may still be finishing after busy clears, so the test waits for the screen
            // to close before checking the registry.
            ASSERT_TRUE(waitUntil([&] { return result->has_value(); }));
            EXPECT_TRUE(Accounts::instance().byEmail(c.added));
        }
    }
}

// Closing the screen ends the sign-in waiting for the browser and frees its port: the next one
// works at once.
TEST_F(OAuthScreen, ClosingTheScreenCancelsTheWaitingSignIn)
{
    signInOwner();
    // The provider never redirects back to the loopback, so the sign-in stays pending until it is
    // cancelled.
    idp.browser = IdentityProvider::Browser::ClosedTab;
    AddAccountScreen *screen = signInWithGoogle(QString());
    ASSERT_TRUE(waitUntil([&] { return idp.opened.size() == 1; }));
    EXPECT_TRUE(ExtOAuth::signInPending());
    // Tracks the screen so the test can tell when closing has deleted it.
    QPointer<AddAccountScreen> alive(screen);
    named<QToolButton>(screen, t("close"))->click();
    ASSERT_TRUE(waitUntil([&] { return alive.isNull(); }));
    EXPECT_FALSE(ExtOAuth::signInPending());
    EXPECT_TRUE(portIsFree());
    // The cancelled sign-in reports its code after the screen is gone, so the test waits for it.
    ASSERT_TRUE(waitUntil([&] { return codes().size() == 1; }));
    EXPECT_EQ(codes().first(), QStringLiteral("cancelled"));

    // A second sign-in with a following browser must succeed at once on the port the first one
    // released.
    idp.browser = IdentityProvider::Browser::Follows;
    signInWithGoogle(QString());
    ASSERT_TRUE(waitUntil([&] { return result->has_value(); }, 30000));
    EXPECT_TRUE(Accounts::instance().byEmail(DovecotServer::alice.name));
}

// The buttons follow the configured clients: Google's without Microsoft's, then Microsoft's alone
// (Outlook no longer dimmed and without password fields).
TEST_F(OAuthScreen, TheButtonsFollowTheConfiguredClients)
{
    signInOwner();
    // An empty client setting turns the Microsoft sign-in off.
    env.set("TERVAN_OAUTH_MICROSOFT", "");
    AddAccountScreen *screen = openAddAccount();
    named<QPushButton>(screen, QStringLiteral("Gmail"))->click();
    EXPECT_TRUE(named<QPushButton>(screen, t("sign_in_google")));
    // Gmail keeps its password field next to the Google button.
    EXPECT_TRUE(named<QLineEdit>(screen, t("password_or_app")));
    auto *outlook = named<QPushButton>(screen, QStringLiteral("Outlook"));
    // With no Microsoft client, Outlook is dimmed through an opacity effect.
    EXPECT_TRUE(qobject_cast<QGraphicsOpacityEffect *>(outlook->graphicsEffect()));

    env.set("TERVAN_OAUTH_GOOGLE", "");
    env.set("TERVAN_OAUTH_MICROSOFT", "ms-client");
    screen = openAddAccount();
    named<QPushButton>(screen, QStringLiteral("Gmail"))->click();
    EXPECT_FALSE(named<QPushButton>(screen, t("sign_in_google")));
    outlook = named<QPushButton>(screen, QStringLiteral("Outlook"));
    EXPECT_FALSE(outlook->graphicsEffect());
    outlook->click();
    EXPECT_EQ(screen->state().selected, QStringLiteral("outlook"));
    EXPECT_TRUE(named<QPushButton>(screen, t("sign_in_microsoft")));
    EXPECT_FALSE(named<QLineEdit>(screen, t("password_or_app")));
    screenshot(*window, QStringLiteral("oauth-outlook"));
}
