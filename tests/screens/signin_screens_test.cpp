// The sign-in and add-mailbox screens against real parts: the service stand-in, Dovecot and the
// SMTP fixture reached under logical ".test" names through TERVAN_HOST_MAP, and the
// autoconfiguration host and ISP database on the HTTPS stand-in.
#include "core/accounts.h"
#include "core/api.h"
#include "core/api_links.h"
#include "core/l10n.h"
#include "core/prefs.h"
#include "ext/ext_config.h"
#include "screens/add_account_screen.h"
#include "screens/login_screen.h"
#include "screens/message_strips.h"
#include "screens/navigator.h"
#include "screens/signin_widgets.h"
#include "screens/tervan_app.h"
#include "screens/theme.h"
#include "store/mail_store.h"
#include "wiring/links.h"

#include "app_window.h"
#include "dovecot_server.h"
#include "scoped_env.h"
#include "screenshots.h"
#include "service_stub.h"
#include "smtp_server.h"
#include "temp_profile.h"
#include "test_cert.h"
#include "wait.h"

#include <QAccessible>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// Looks up a key in the system localization; the tests find widgets by these strings, so every
// assertion follows whatever interface language the run uses.
QString t(const char *key)
{
    return L::system().t(QLatin1String(key));
}

QByteArray entry(const char *logical, const QString &host, quint16 port)
{
    return QByteArray(logical) + "=" + host.toLatin1() + ":" + QByteArray::number(port);
}

QByteArray autoconfig()
{
    return "<?xml version=\"1.0\"?><clientConfig><emailProvider id=\"example.test\">"
           "<incomingServer type=\"imap\"><hostname>imap.%EMAILDOMAIN%</hostname><port>993</port>"
           "<socketType>SSL</socketType></incomingServer>"
           "<outgoingServer type=\"smtp\"><hostname>smtp.%EMAILDOMAIN%</hostname><port>465</port>"
           "<socketType>SSL</socketType></outgoingServer></emailProvider></clientConfig>";
}

// The visible widget of a kind that assistive technology reads as `name`.
template<typename W> W *named(QWidget *root, const QString &name)
{
    // findChildren searches the whole subtree, and the first match in its order wins. Widgets
    // hidden inside root are skipped, so a hidden widget with the same name cannot shadow the
    // shown one.
    for (W *w : root->findChildren<W *>()) {
        // queryAccessibleInterface may give no interface for a widget, hence the null check before
        // reading the name.
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(w);
        if (a && a->text(QAccessible::Name) == name && w->isVisibleTo(root))
            return w;
    }
    // Callers either ASSERT on the result or dereference it directly, so a missing name fails or
    // crashes that test at once.
    return nullptr;
}

// A provider tile's title in the interface language.
QString tileName(const QString &tag)
{
    // The generic IMAP tile is titled by the "other_imap" key; every other tile takes its name
    // from Api::providerName, with the flag set only when the interface language is "ru".
    return tag == QLatin1String("imap")
        ? t("other_imap")
        : Api::providerName(tag, L::system().language() == QLatin1String("ru"));
}

bool marked(QWidget *w)
{
    // A widget that never got the "wrong" property yields an invalid QVariant, which converts to
    // false, so unmarked fields need no setup.
    return w->property("wrong").toBool();
}

// Keeps the result of a pushed screen (shared: the screen may end after the test).
QCoro::Task<> keep(QCoro::Task<QVariant> shown, std::shared_ptr<std::optional<QVariant>> out)
{
    *out = co_await std::move(shown);
}

// Polls the Dovecot log for up to 5000 ms and stops as soon as the count reaches atLeast. The last
// count is returned even on timeout, so an EXPECT_EQ against the expected number catches both too
// few refusals and any extra ones already logged.
int authFailures(const DovecotServer &dovecot, int atLeast)
{
    int count = 0;
    waitUntil(
        [&] {
            count = int(dovecot.log().count(QLatin1String("auth failed")));
            return count >= atLeast;
        },
        5000);
    return count;
}

class SigninScreens : public ::testing::Test
{
protected:
    // The stub becomes the service endpoint and the mail store gets its temporary directory before
    // accounts load, so the loaded accounts reach neither a real service nor a shared store. Empty
    // OAuth variables give the "no OAuth client" state that the provider-tile test checks.
    void SetUp() override
    {
        stub.useAsEndpoint();
        MailStore::init(cacheDir.filePath(QStringLiteral("mailstore")));
        wait(Accounts::instance().load());
        Accounts::instance().installLinks();
        wireServices();
        ExtConfig::clearCache();
        env.set("TERVAN_OAUTH_GOOGLE", "");
        env.set("TERVAN_OAUTH_MICROSOFT", "");
    }
    void TearDown() override
    {
        // The window and its screens go first, and queued events get a chance to run, before the
        // config cache and mail store are cleared underneath them.
        window.reset();
        QCoreApplication::processEvents();
        ExtConfig::clearCache();
        MailStore::clearAll();
        // ApiLinks is process-wide; assigning a default-constructed value keeps links installed in
        // one test from reaching the next.
        ApiLinks::instance() = ApiLinks{};
    }

    void signInOwner()
    {
        wait(Accounts::instance().add(
            std::make_shared<Api>(QStringLiteral("ann@x.test"), QStringLiteral("tok"))));
    }
    // The autoconfiguration host and the database on the stand-in, plus the mail servers.
    void mapHosts(const QList<QByteArray> &servers)
    {
        TestCert::trustInThisProcess();
        QList<QByteArray> all{entry("autoconfig.example.test:443", "127.0.0.1", stub.port()),
                              entry("ispdb.example.test:443", "127.0.0.1", stub.port())};
        all << servers;
        env.set("TERVAN_HOST_MAP", all.join(','));
        env.set("TERVAN_ISPDB", "https://ispdb.example.test");
    }
    // The add-mailbox screen pushed over a first screen, its result kept.
    AddAccountScreen *openAddAccount(const QString &email = {}, const QString &provider = {})
    {
        // A plain widget is the first screen, so the add-mailbox screen is pushed over it the way
        // it is in the app.
        window = appWindow(new QWidget, QSize(720, 1000));
        navigator = window->findChild<Navigator *>();
        auto *screen = new AddAccountScreen(email, provider);
        // A 20 ms pause keeps detection fast. The task from push is handed to keep and then
        // dropped; its result lands in the shared optional that closedWith refers to.
        screen->detectDelay = std::chrono::milliseconds(20);
        (void)keep(navigator->push(screen), result);
        return screen;
    }
    static void type(QWidget *screen, const QString &field, const QString &text)
    {
        QLineEdit *edit = named<QLineEdit>(screen, field);
        // ASSERT_TRUE inside this helper returns only from type, not from the test, so the test
        // carries on after a missing field.
        ASSERT_TRUE(edit) << field.toStdString();
        edit->clear();
        // Clearing first and then typing key by key makes the screen react as it would to a person
        // typing, including the detection pause.
        QTest::keyClicks(edit, text);
    }
    QString stripText() const { return window->findChild<MessageStrips *>()->text(); }

    TempProfile profile;
    QTemporaryDir cacheDir;
    ScopedEnv env;
    ServiceStub stub; // the service, the autoconfiguration host and the database; 404 unless told
    DovecotServer dovecot;
    std::unique_ptr<QWidget> window;
    Navigator *navigator = nullptr;
    std::shared_ptr<std::optional<QVariant>> result = std::make_shared<std::optional<QVariant>>();
    // Must stay declared after result, because it binds to *result while the fixture is being
    // constructed.
    std::optional<QVariant> &closedWith = *result;
};

} // namespace

TEST_F(SigninScreens, TheStartupFormSignsInAndShowsTheMailbox)
{
    // Two replies are queued: the test's first attempt is refused with the service's message, and
    // its second receives token "tok-1".
    stub.on("POST", QStringLiteral("/api/v1/auth/login"),
            {ServiceStub::Reply::json(
                 401, {{"ok", false}, {"error", "bad_credentials"}, {"message", "Wrong password"}}),
             ServiceStub::Reply::ok({{"email", "ann@x.test"}, {"token", "tok-1"}})});
    TervanApp app(&Accounts::instance());
    app.resize(900, 700);
    app.show();
    // With no stored accounts the application starts on the sign-in screen.
    ASSERT_EQ(app.shownScreen(), AppRoot::Screen::Login);
    auto *login = qobject_cast<LoginScreen *>(app.navigator().widget(0));
    ASSERT_TRUE(login);
    // The form column, two levels above the first field, is expected to be at most 420 pixels wide
    // even in a 900-pixel window.
    EXPECT_LE(login->findChild<QLineEdit *>()->parentWidget()->parentWidget()->maximumWidth(), 420);
    screenshot(app, QStringLiteral("signin-startup"));

    type(login, t("email"), QStringLiteral("Ann@X.test"));
    type(login, t("password"), QStringLiteral("wrong"));
    QPushButton *signIn = named<QPushButton>(login, t("signin"));
    ASSERT_TRUE(signIn);
    signIn->click();
    // Checked right after the click, before the stub answers: the request is still in flight, so
    // the state is busy and the button disabled.
    EXPECT_TRUE(login->state().busy);
    EXPECT_FALSE(signIn->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !login->state().busy; }));
    // The error shown is the "message" text from the 401 reply, not its "error" code.
    EXPECT_EQ(login->state().error, QStringLiteral("Wrong password"));
    EXPECT_EQ(app.shownScreen(), AppRoot::Screen::Login);

    // Enter in the password field signs in.
    QLineEdit *password = named<QLineEdit>(login, t("password"));
    // Pressing Return in the password field starts the second attempt, the one that succeeds.
    QTest::keyClick(password, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return app.shownScreen() == AppRoot::Screen::Mailbox; }));
    const auto logins = stub.requestsTo(QStringLiteral("/api/v1/auth/login"));
    ASSERT_EQ(logins.size(), 2);
    EXPECT_EQ(logins[1].json().value("email").toString(), "ann@x.test");
    // The login body carries the interface language as "lang".
    EXPECT_EQ(logins[1].json().value("lang").toString(), L::system().language());
    ASSERT_TRUE(Accounts::instance().byEmail(QStringLiteral("ann@x.test")));
    EXPECT_EQ(*Accounts::instance().byEmail(QStringLiteral("ann@x.test"))->token, "tok-1");
    // After sign-in the navigator's root is the mailbox screen rather than the sign-in screen.
    EXPECT_EQ(app.navigator().widget(0)->objectName(), QStringLiteral("Mailbox"));
}

TEST_F(SigninScreens, ProviderTilesNeedAnOwnerAndOutlookWaitsForItsSignIn)
{
    AddAccountScreen *screen = openAddAccount();
    for (const QString &tag : AddAccountScreen::providers())
        ASSERT_TRUE(named<QPushButton>(screen, tileName(tag))) << tag.toStdString();
    // No service account: a provider tile only says that one is needed.
    named<QPushButton>(screen, QStringLiteral("Gmail"))->click();
    // Without an owner, a provider tile only shows a message strip and moves the selection to
    // "dunmere".
    EXPECT_EQ(stripText(), t("need_dunmere"));
    EXPECT_EQ(screen->state().selected, "dunmere");

    // No OAuth client: no sign-in buttons, Outlook dimmed with the "soon" suffix.
    signInOwner();
    // With the owner present but no OAuth client, Outlook is drawn at 0.55 opacity and its
    // accessible description ends with the lowercased "soon" word.
    auto *outlook = named<QPushButton>(screen, QStringLiteral("Outlook"));
    auto *dim = qobject_cast<QGraphicsOpacityEffect *>(outlook->graphicsEffect());
    ASSERT_TRUE(dim);
    EXPECT_DOUBLE_EQ(dim->opacity(), 0.55);
    EXPECT_TRUE(outlook->accessibleDescription().endsWith(t("other_soon").toLower()));
    // Clicking the dimmed tile shows a message and leaves the selection where it was.
    outlook->click();
    EXPECT_EQ(stripText(), t("outlook_soon"));
    EXPECT_EQ(screen->state().selected, "dunmere");
    for (const QString &tag : AddAccountScreen::providers()) {
        named<QPushButton>(screen, tileName(tag))->click();
        EXPECT_FALSE(named<QPushButton>(screen, t("sign_in_google")));
        EXPECT_FALSE(named<QPushButton>(screen, t("sign_in_microsoft")));
    }
    // After clicking every tile the selection is "imap", and Gmail carries no dimming effect.
    EXPECT_EQ(screen->state().selected, "imap");
    EXPECT_FALSE(named<QPushButton>(screen, QStringLiteral("Gmail"))->graphicsEffect());
}

TEST_F(SigninScreens, ATableDomainIsFoundAfterThePauseWithoutAsking)
{
    // Only the lookup hosts are mapped. The test then expects no requests at all, because
    // gmail.com settings come from a built-in table.
    mapHosts({});
    signInOwner();
    AddAccountScreen *screen = openAddAccount();
    named<QPushButton>(screen, QStringLiteral("Gmail"))->click();
    ASSERT_EQ(screen->state().selected, "gmail");
    EXPECT_EQ(named<QLineEdit>(screen, t("email"))->placeholderText(), "name@gmail.com");
    type(screen, t("email"), QStringLiteral("someone@gmail.com"));
    // Checked straight after typing: with the 20 ms pause not yet over, nothing has been found.
    EXPECT_FALSE(screen->state().found.has_value()); // not before the pause
    ASSERT_TRUE(waitUntil([&] { return screen->state().found.has_value(); }));
    EXPECT_TRUE(*screen->state().found);
    EXPECT_FALSE(screen->state().help.isEmpty());
    const auto labels = screen->findChildren<QLabel *>();
    // Only labels visible within the screen count, so leftover hidden labels cannot satisfy the
    // check.
    auto shows = [&](const QString &text) {
        return std::any_of(labels.begin(), labels.end(),
                           [&](QLabel *l) { return l->isVisibleTo(screen) && l->text() == text; });
    };
    EXPECT_TRUE(shows(t("settings_found")));
    EXPECT_TRUE(shows(screen->state().help));
    EXPECT_EQ(screen->state().inPort, "993");
    // requests() is empty, so the table needed no autoconfiguration or database request.
    EXPECT_TRUE(stub.requests().isEmpty()) << "the table needs no lookup";
    screenshot(*window, QStringLiteral("add-account-gmail-found"));
}

TEST_F(SigninScreens, AutoconfigAndTheRightPasswordAddTheMailbox)
{
    // The SMTP fixture accepts alice's password, and the autoconfig reply points at hosts that map
    // to Dovecot's TLS port and the fixture's TLS port.
    SmtpServer smtp(SmtpServer::Auth::PlainAndLogin, DovecotServer::alice.password);
    stub.on("GET", QStringLiteral("/mail/config-v1.1.xml"),
            ServiceStub::Reply::raw(200, autoconfig(), "text/xml"));
    mapHosts({entry("imap.example.test:993", dovecot.host(), dovecot.tlsPort()),
              entry("smtp.example.test:465", smtp.host(), smtp.tlsPort())});
    signInOwner();
    AddAccountScreen *screen = openAddAccount();
    named<QPushButton>(screen, t("other_imap"))->click();
    type(screen, t("email"), QStringLiteral("alice@example.test"));
    // value_or(false) keeps waiting through a false result until the lookup has found settings.
    ASSERT_TRUE(waitUntil([&] { return screen->state().found.value_or(false); }));
    EXPECT_EQ(named<QLineEdit>(screen, t("server_of").replace("{p}", "IMAP"))->text(),
              "imap.example.test");
    type(screen, t("password_or_app"), DovecotServer::alice.password);
    named<QPushButton>(screen, t("connect"))->click();
    // A successful connect closes the screen with true. Real TLS handshakes and logins happen, so
    // the wait allows up to 30 s.
    ASSERT_TRUE(waitUntil([&] { return closedWith.has_value(); }, 30000));
    EXPECT_EQ(*closedWith, QVariant(true));
    const auto added = Accounts::instance().byEmail(QStringLiteral("alice@example.test"));
    ASSERT_TRUE(added);
    EXPECT_EQ(added->kind, "ext");
    // The cache is cleared first, so the check does not rest on what the cache already holds.
    ExtConfig::clearCache();
    const auto saved = wait(ExtConfig::load(QStringLiteral("alice@example.test")));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->imapHost, "imap.example.test");
    EXPECT_EQ(saved->imapPort, 993);
    EXPECT_EQ(saved->smtpHost, "smtp.example.test");
    EXPECT_EQ(saved->username, "alice@example.test");
}

TEST_F(SigninScreens, AWrongPasswordOnGuessesMarksOnlyThePassword)
{
    QList<QByteArray> servers;
    // No autoconfig is served, so the stub answers 404. Three candidate hosts, each on 993 (TLS)
    // and 143 (STARTTLS), all map to the same Dovecot.
    for (const char *host : {"imap.example.test", "mail.example.test", "example.test"}) {
        servers << entry((QByteArray(host) + ":993").constData(), dovecot.host(), dovecot.tlsPort())
                << entry((QByteArray(host) + ":143").constData(), dovecot.host(),
                         dovecot.starttlsPort());
    }
    mapHosts(servers);
    signInOwner();
    AddAccountScreen *screen = openAddAccount();
    named<QPushButton>(screen, t("other_imap"))->click();
    type(screen, t("email"), QStringLiteral("alice@example.test"));
    type(screen, t("password_or_app"), QStringLiteral("wrong"));
    named<QPushButton>(screen, t("connect"))->click();
    // Up to 60 s, because every candidate may be tried before busy drops.
    ASSERT_TRUE(waitUntil([&] { return !screen->state().busy; }, 60000));
    QTest::qWait(50); // the new layout's pass, for the screenshot
    // Dovecot logs exactly three refusals, and only the password field is marked; server, port and
    // address fields stay unmarked.
    EXPECT_EQ(screen->state().errorField, "password");
    EXPECT_EQ(authFailures(dovecot, 3), 3);
    const QString imapHost = t("server_of").replace("{p}", "IMAP");
    const QString smtpHost = t("server_of").replace("{p}", "SMTP");
    EXPECT_TRUE(marked(named<QLineEdit>(screen, t("password_or_app"))));
    for (const QString &field : {imapHost, QStringLiteral("IMAP ") + t("port"), smtpHost,
                                 QStringLiteral("SMTP ") + t("port"), t("email")})
        EXPECT_FALSE(marked(named<QLineEdit>(screen, field))) << field.toStdString();
    // The incoming fields show where the password was refused.
    EXPECT_EQ(named<QLineEdit>(screen, imapHost)->text(), "mail.example.test");
    EXPECT_EQ(named<QLineEdit>(screen, QStringLiteral("IMAP ") + t("port"))->text(), "993");
    EXPECT_TRUE(named<QPushButton>(screen, QStringLiteral("IMAP SSL/TLS"))->isChecked());
    EXPECT_FALSE(screen->state().edited);
    EXPECT_FALSE(closedWith.has_value());
    screenshot(*window, QStringLiteral("add-account-bad-password"));
}

TEST_F(SigninScreens, SmtpUnreachableOpensTheSettingsAndTheNextConnectUsesThem)
{
    const DovecotServer::User &carol = DovecotServer::carol;
    // The fixture knows carol by name, but smtp.example.test is left out of the host map, so the
    // first connect cannot reach it.
    SmtpServer smtp(SmtpServer::Auth::PlainAndLogin, carol.password, carol.name);
    mapHosts({entry("imap.example.test:993", dovecot.host(), dovecot.tlsPort())});
    signInOwner();
    AddAccountScreen *screen = openAddAccount();
    named<QPushButton>(screen, t("other_imap"))->click();
    // The server settings start closed here, so the check that they are opened afterwards means
    // something.
    named<QPushButton>(screen, t("server_settings"))->click(); // closed: the person looks later
    ASSERT_FALSE(screen->state().expanded);
    type(screen, t("email"), QStringLiteral("carol@example.test"));
    type(screen, t("password_or_app"), carol.password);
    named<QPushButton>(screen, t("connect"))->click();
    ASSERT_TRUE(waitUntil([&] { return !screen->state().busy; }, 60000));
    // An unreachable outgoing server marks only the SMTP host, opens the settings, fills login
    // "carol", SMTP 465, and counts as edited.
    EXPECT_EQ(screen->state().errorField, "smtp");
    EXPECT_TRUE(screen->state().expanded);
    EXPECT_TRUE(screen->state().edited);
    const QString imapHost = t("server_of").replace("{p}", "IMAP");
    const QString smtpHost = t("server_of").replace("{p}", "SMTP");
    EXPECT_EQ(named<QLineEdit>(screen, imapHost)->text(), "imap.example.test");
    EXPECT_EQ(named<QLineEdit>(screen, t("login_name"))->text(), "carol");
    EXPECT_EQ(named<QLineEdit>(screen, smtpHost)->text(), "smtp.example.test");
    EXPECT_EQ(named<QLineEdit>(screen, QStringLiteral("SMTP ") + t("port"))->text(), "465");
    EXPECT_TRUE(marked(named<QLineEdit>(screen, smtpHost)));
    EXPECT_FALSE(marked(named<QLineEdit>(screen, imapHost)));
    EXPECT_FALSE(marked(named<QLineEdit>(screen, t("password_or_app"))));
    screenshot(*window, QStringLiteral("add-account-smtp-unreachable"));
    // The number of refusals is recorded now so the second connect can be shown to add none.
    const int refusals = authFailures(dovecot, 1); // the address, before the local part

    // The outgoing server becomes reachable: the shown settings are tried as they are, with no
    // lookup and no other login.
    stub.on("GET", QStringLiteral("/mail/config-v1.1.xml"),
            ServiceStub::Reply::raw(200, autoconfig(), "text/xml"));
    // Snapshot of the stub's request count; the second connect must not add to it.
    const int lookups = int(stub.requests().size());
    // The host map changes while the screen stays open; the next connect is expected to use it.
    mapHosts({entry("imap.example.test:993", dovecot.host(), dovecot.tlsPort()),
              entry("smtp.example.test:465", smtp.host(), smtp.tlsPort())});
    named<QPushButton>(screen, t("connect"))->click();
    ASSERT_TRUE(waitUntil([&] { return closedWith.has_value(); }, 30000));
    EXPECT_EQ(*closedWith, QVariant(true));
    // No new lookups and no new refusals: the shown settings, including login "carol", are used as
    // they stand.
    EXPECT_EQ(int(stub.requests().size()), lookups);
    EXPECT_EQ(authFailures(dovecot, refusals), refusals);
    const auto saved = wait(ExtConfig::load(QStringLiteral("carol@example.test")));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->username, "carol");
    EXPECT_EQ(saved->smtpHost, "smtp.example.test");
    EXPECT_TRUE(Accounts::instance().byEmail(QStringLiteral("carol@example.test")));
}

TEST_F(SigninScreens, AConnectEndingAfterTheScreenClosedStillAddsTheAccount)
{
    SmtpServer smtp(SmtpServer::Auth::PlainAndLogin, DovecotServer::alice.password);
    stub.on("GET", QStringLiteral("/mail/config-v1.1.xml"),
            ServiceStub::Reply::raw(200, autoconfig(), "text/xml"));
    mapHosts({entry("imap.example.test:993", dovecot.host(), dovecot.tlsPort()),
              entry("smtp.example.test:465", smtp.host(), smtp.tlsPort())});
    signInOwner();
    // Opening with an address selects "imap" with the settings already expanded.
    AddAccountScreen *screen = openAddAccount(QStringLiteral("alice@example.test"));
    EXPECT_EQ(screen->state().selected, "imap");
    EXPECT_TRUE(screen->state().expanded);
    type(screen, t("password_or_app"), DovecotServer::alice.password);
    named<QPushButton>(screen, t("connect"))->click();
    ASSERT_TRUE(screen->state().busy);
    QPointer<AddAccountScreen> alive(screen);
    // Closing while the connect is busy ends the screen with an invalid QVariant.
    named<QToolButton>(screen, t("close"))->click();
    ASSERT_TRUE(waitUntil([&] { return closedWith.has_value(); }));
    EXPECT_FALSE(closedWith->isValid());
    // The screen object is destroyed while the connect is still running, and the account does not
    // exist yet at that point.
    ASSERT_TRUE(waitUntil([&] { return alive.isNull(); })); // gone while still connecting
    EXPECT_FALSE(Accounts::instance().byEmail(QStringLiteral("alice@example.test")));
    // The account and its settings appear later anyway, within 30 s; the shared result in keep
    // outlives the closed screen.
    ASSERT_TRUE(waitUntil(
        [&] { return bool(Accounts::instance().byEmail(QStringLiteral("alice@example.test"))); },
        30000));
    EXPECT_FALSE(alive);
    EXPECT_TRUE(wait(ExtConfig::load(QStringLiteral("alice@example.test"))));
}

TEST_F(SigninScreens, ScreensInDarkAndRightToLeft)
{
    // Starting from light gives the first screenshots a known look whatever an earlier test left.
    Prefs::instance().setTheme(QStringLiteral("light"));
    Theme::instance().apply();
    signInOwner();
    AddAccountScreen *screen = openAddAccount();
    named<QPushButton>(screen, t("other_imap"))->click();
    type(screen, t("email"), QStringLiteral("name@example.test"));
    QTest::qWait(100); // the detection's pause and the new layout's pass
    screenshot(*window, QStringLiteral("add-account-imap"));
    auto login = appWindow(new LoginScreen(false), QSize(900, 700));
    auto addLogin = appWindow(new QWidget, QSize(720, 800));
    (void)addLogin->findChild<Navigator *>()->push(
        new LoginScreen(true, QStringLiteral("ann@x.test")));
    QTest::qWait(50);
    screenshot(*addLogin, QStringLiteral("signin-add"));
    Prefs::instance().setTheme(QStringLiteral("dark"));
    Theme::instance().apply();
    // 300 ms lets the theme change redraw before the screenshots.
    QTest::qWait(300);
    screenshot(*window, QStringLiteral("add-account-imap-dark"));
    screenshot(*login, QStringLiteral("signin-startup-dark"));
    QGuiApplication::setLayoutDirection(Qt::RightToLeft);
    QTest::qWait(50);
    screenshot(*window, QStringLiteral("add-account-imap-dark-rtl"));
    screenshot(*login, QStringLiteral("signin-startup-dark-rtl"));
    // Direction and theme are process-wide, so both are put back before the test ends.
    QGuiApplication::setLayoutDirection(Qt::LeftToRight);
    Prefs::instance().setTheme(QStringLiteral("light"));
    Theme::instance().apply();
    QTest::qWait(300);
    // The names stay what assistive technology reads, whatever the look.
    EXPECT_TRUE(named<QLineEdit>(login.get(), t("email")));
    EXPECT_TRUE(named<QLineEdit>(login.get(), t("password")));
    EXPECT_TRUE(named<QPushButton>(login.get(), t("signin")));
}
