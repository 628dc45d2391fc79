// The watching tile, the watching offer and the offer to move mailboxes from the service,
// offscreen, with the service through its stand-in and a real Dovecot and SMTP server behind a
// moved mailbox.
#include "core/accounts.h"
#include "core/api.h"
#include "core/api_links.h"
#include "core/l10n.h"
#include "core/prefs.h"
#include "ext/ext_config.h"
#include "ext/server_watch.h"
#include "screens/add_account_screen.h"
#include "screens/ext_migration.h"
#include "screens/message_strips.h"
#include "screens/navigator.h"
#include "screens/server_watch_sheet.h"
#include "screens/server_watch_tile.h"
#include "wiring/links.h"

#include "dovecot_server.h"
#include "screenshots.h"
#include "service_stub.h"
#include "smtp_server.h"
#include "temp_profile.h"
#include "wait.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDateTime>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

namespace {

using Reply = ServiceStub::Reply;

QString t(const char *key)
{
    return L::system().t(QLatin1String(key));
}

class WatchScreens : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The stub becomes the endpoint before the registry loads or any account is added.
        stub.useAsEndpoint();
        wait(Accounts::instance().load());
        Accounts::instance().installLinks();
        wireServices();
        // Both singletons keep state across tests, so they are emptied here and again in TearDown.
        ExtConfig::clearCache();
        ServerWatch::instance().reset();
        wait(Accounts::instance().add(
            std::make_shared<Api>(QStringLiteral("ann@x.test"), QStringLiteral("owner-tok"))));
        QJsonObject token;
        token.insert(QStringLiteral("token"), QStringLiteral("w-1"));
        // The default watch answer hands out token "w-1"; tests that need a refusal replace this
        // route and put it back afterwards.
        stub.on("POST", QStringLiteral("/api/v1/ext/watch"), Reply::ok(token));
        stub.on("GET", QStringLiteral("/api/v1/rules"),
                Reply::ok(QJsonObject{{"rules", QJsonArray()}}));
        stub.on("GET", QStringLiteral("/api/v1/blocked"),
                Reply::ok(QJsonObject{{"senders", QJsonArray()}}));
        stub.on("POST", QStringLiteral("/api/v1/auth/logout"), Reply::ok());
        window.resize(900, 700);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        navigator = new Navigator(&window);
        layout->addWidget(navigator);
        home = new QWidget;
        navigator->setFirst(home);
        strips = new MessageStrips(&window);
        window.show();
    }
    void TearDown() override
    {
        ServerWatch::instance().reset();
        ExtConfig::clearCache();
        // Resets the links to a default-constructed value, undoing installLinks and wireServices
        // from SetUp.
        ApiLinks::instance() = ApiLinks{};
    }

    // A direct mailbox in the registry, signing in with a password or through OAuth.
    std::shared_ptr<Api> mailbox(const QString &email, bool oauth = false)
    {
        // The mailbox's settings are saved before the Api is registered. An OAuth mailbox stores
        // an empty password and registers with provider "gmail" instead of "imap".
        ExtConfig c;
        c.email = email;
        c.imapHost = QStringLiteral("imap.mail.test");
        c.username = email;
        c.auth = oauth ? QStringLiteral("oauth") : QStringLiteral("password");
        c.password = oauth ? QString() : QStringLiteral("pw");
        wait(c.save());
        auto api = std::make_shared<Api>(email, QStringLiteral("device"), QStringLiteral("ext"),
                                         oauth ? QStringLiteral("gmail") : QStringLiteral("imap"));
        wait(Accounts::instance().add(api));
        return api;
    }
    // Returns the first visible widget of type T with that object name, or nullptr. Sheets shown
    // earlier may leave hidden widgets with the same name behind, and only a visible one counts.
    template<typename T> T *shown(const QString &name)
    {
        for (T *w : window.findChildren<T *>(name))
            if (w->isVisible())
                return w;
        return nullptr;
    }
    // Counts every recorded request to the watch route, whatever its method.
    int watchPosts() const { return int(stub.requestsTo("/api/v1/ext/watch").size()); }

    TempProfile profile;
    ServiceStub stub;
    QWidget window;
    Navigator *navigator = nullptr;
    QWidget *home = nullptr;
    MessageStrips *strips = nullptr;
};

} // namespace

TEST_F(WatchScreens, TheTileSwitchesOneMailboxAndSaysWhyItCannot)
{
    mailbox(QStringLiteral("box@mail.test"));
    mailbox(QStringLiteral("g@gmail.test"), true);
    // Consent starts off; the test later checks that switching one mailbox on does not change it.
    ServerWatch::instance().setConsent(false);

    // OAuth: "watch_oauth", and the switch cannot be used.
    auto *oauthTile = new ServerWatchTile(QStringLiteral("g@gmail.test"), home);
    // The address is given in mixed case although the mailbox was registered in lowercase; the
    // last checks read its state under the lowercase address.
    auto *tile = new ServerWatchTile(QStringLiteral("Box@Mail.test"), home);
    home->setLayout(new QVBoxLayout);
    home->layout()->addWidget(oauthTile);
    home->layout()->addWidget(tile);
    // `supported` gets a value once the tile has finished checking the mailbox; only then are the
    // subtitle and the switch final.
    ASSERT_TRUE(waitUntil([&] { return oauthTile->state().supported.has_value(); }));
    EXPECT_EQ(oauthTile->subtitle(), t("watch_oauth"));
    EXPECT_FALSE(oauthTile->toggle()->isEnabled());
    // Clicking a disabled switch must leave it unchecked.
    oauthTile->toggle()->click();
    EXPECT_FALSE(oauthTile->toggle()->isChecked());

    ASSERT_TRUE(waitUntil([&] { return tile->toggle()->isEnabled(); }));
    EXPECT_EQ(tile->subtitle(), t("watch_switch_hint"));
    EXPECT_FALSE(tile->toggle()->isChecked());

    // Refused by the service: the error under the switch, which stays off.
    stub.on("POST", QStringLiteral("/api/v1/ext/watch"),
            Reply::json(400, QJsonObject{{"ok", false}, {"message", "IMAP login failed"}}));
    tile->toggle()->click();
    ASSERT_TRUE(waitUntil([&] { return !tile->state().busy && !tile->state().error.isEmpty(); }));
    EXPECT_FALSE(tile->toggle()->isChecked());
    EXPECT_EQ(
        tile->subtitle(),
        t("watch_failed").replace(QStringLiteral("{e}"), QStringLiteral("IMAP login failed")));
    screenshot(window, QStringLiteral("server_watch_tile_error"));

    // On, then off again; the consent of the offer stays as the user gave it.
    QJsonObject token;
    token.insert(QStringLiteral("token"), QStringLiteral("w-1"));
    // The refusal route is put back to the success answer so the next click can turn watching on.
    stub.on("POST", QStringLiteral("/api/v1/ext/watch"), Reply::ok(token));
    tile->toggle()->click();
    ASSERT_TRUE(waitUntil([&] { return tile->state().on && !tile->state().busy; }));
    EXPECT_TRUE(tile->toggle()->isChecked());
    EXPECT_EQ(tile->subtitle(), t("watch_switch_hint"));
    // Turning one mailbox on through its tile records no consent for the offer.
    EXPECT_EQ(ServerWatch::instance().consented(), false);
    // Switching off marks the mailbox off and sends exactly one logout to the service.
    tile->toggle()->click();
    ASSERT_TRUE(waitUntil([&] { return !tile->state().on && !tile->state().busy; }));
    EXPECT_TRUE(ServerWatch::instance().isOff(QStringLiteral("box@mail.test")));
    EXPECT_EQ(stub.requestsTo("/api/v1/auth/logout").size(), 1);
}

TEST_F(WatchScreens, TheOfferAsksForEveryNewMailboxEvenAfterConsent)
{
    mailbox(QStringLiteral("one@mail.test"));
    mailbox(QStringLiteral("g@gmail.test"), true);
    // Consent was given earlier, yet each mailbox not asked about before must still get the sheet.
    ServerWatch::instance().setConsent(true);

    // Consent was given before, yet the new mailbox is asked about, and only it is listed.
    auto asking = askServerWatch(home);
    QPushButton *later = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (later = shown<QPushButton>("watchLater")) != nullptr; }));
    // Nothing may be posted before the user answers.
    EXPECT_EQ(watchPosts(), 0);
    QStringList listed;
    // Only one sheet exists at this point, so no visibility filter is needed. The OAuth mailbox
    // and the service-held owner account must not be listed.
    for (QLabel *row : window.findChildren<QLabel *>(QStringLiteral("watchCandidate")))
        listed << row->accessibleName();
    EXPECT_EQ(listed, QStringList{QStringLiteral("one@mail.test")});
    screenshot(window, QStringLiteral("server_watch_offer"));
    // "Later" marks the listed mailbox off and withdraws the earlier consent.
    QTest::mouseClick(later, Qt::LeftButton);
    wait(std::move(asking));
    EXPECT_TRUE(ServerWatch::instance().isOff(QStringLiteral("one@mail.test")));
    EXPECT_EQ(ServerWatch::instance().consented(), false);

    // Declined mailboxes are not offered again; a mailbox added later is, alone.
    mailbox(QStringLiteral("two@mail.test"));
    auto again = askServerWatch(home);
    QPushButton *on = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (on = shown<QPushButton>("watchOn")) != nullptr; }));
    listed.clear();
    // The first sheet's labels may still exist hidden, so only visible rows are read.
    for (QLabel *row : window.findChildren<QLabel *>(QStringLiteral("watchCandidate")))
        if (row->isVisible())
            listed << row->accessibleName();
    EXPECT_EQ(listed, QStringList{QStringLiteral("two@mail.test")});
    // "On" posts once, for the new mailbox only, marks it on and records consent again.
    QTest::mouseClick(on, Qt::LeftButton);
    wait(std::move(again));
    EXPECT_EQ(watchPosts(), 1);
    EXPECT_EQ(stub.requestsTo("/api/v1/ext/watch")[0].json().value("email").toString(),
              QStringLiteral("two@mail.test"));
    EXPECT_TRUE(ServerWatch::instance().isOn(QStringLiteral("two@mail.test")));
    EXPECT_EQ(ServerWatch::instance().consented(), true);

    // Nothing left to offer: no sheet.
    wait(askServerWatch(home));
    EXPECT_EQ(shown<QPushButton>("watchOn"), nullptr);
}

TEST_F(WatchScreens, MovingFromTheServiceIsOfferedOnceADayAndEndsAsTheServiceAnswers)
{
    // A real IMAP and SMTP server with alice's credentials stand behind the mailbox once it is
    // moved.
    DovecotServer dovecot;
    SmtpServer smtp(SmtpServer::Auth::PlainAndLogin, DovecotServer::alice.password,
                    DovecotServer::alice.name);
    const QString email = DovecotServer::alice.name;
    // The account the service holds for alice, with the service token "svc-tok".
    auto held = std::make_shared<Api>(email, QStringLiteral("svc-tok"), QStringLiteral("ext"),
                                      QStringLiteral("imap"));
    wait(Accounts::instance().add(held));
    // Consent is on here so that the end of the test can check the moved mailbox is still asked
    // about first.
    ServerWatch::instance().setConsent(true);
    // Builds the service's export answer: both servers over implicit TLS, with alice as the user
    // and the given password and auth kind.
    auto exported = [&](const QString &password, const char *auth) {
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
        return Reply::ok(QJsonObject{{"account", c}});
    };

    // Once a day: the date is noted before the offer, so a dismissed one waits for tomorrow.
    const QString today = QDateTime::currentDateTime().toString(Qt::ISODate).left(10);
    // A past date makes today's offer due.
    Prefs::instance().setValue("ext_migrate_asked", "2000-01-01");
    auto daily = askExtMigrationOnce(home);
    QPushButton *notNow = nullptr;
    ASSERT_TRUE(
        waitUntil([&] { return (notNow = shown<QPushButton>("migrateNotNow")) != nullptr; }));
    // The date is already written while the sheet is still up, before any answer.
    EXPECT_EQ(Prefs::instance().value("ext_migrate_asked").toString(), today);
    screenshot(window, QStringLiteral("ext_migration_offer"));
    QTest::mouseClick(notNow, Qt::LeftButton);
    wait(std::move(daily));
    // A second call on the same day shows nothing.
    wait(askExtMigrationOnce(home));
    EXPECT_EQ(shown<QPushButton>("migrateNotNow"), nullptr);
    // Dismissing the offer must not ask the service for the export.
    EXPECT_TRUE(stub.requestsTo("/api/v1/ext/export").isEmpty());

    // `strip` is the expected notice, where empty means any non-empty text. `addScreen` says
    // whether the add-account screen is pushed for manual setup.
    struct Case
    {
        const char *name;
        Reply reply;
        QString strip;
        bool addScreen;
    };
    // Cases: a 404 or an OAuth-held account both fall back to adding the mailbox by hand. A wrong
    // password ends with the mailbox's own refusal. The right password moves it.
    const QList<Case> cases{
        {"no such route", Reply::json(404, QJsonObject{{"ok", false}}), t("ext_migrate_nosrv"),
         true},
        {"held through OAuth", exported(QString(), "oauth"), t("ext_migrate_nosrv"), true},
        {"password refused", exported("wrong", "password"), QString(), false},
        {"moved", exported(DovecotServer::alice.password, "password"),
         t("ext_migrate_done").replace(QStringLiteral("{email}"), email), false},
    };
    // Logout connections are dropped, so the logout after the move fails and must be kept for
    // later.
    Reply dropped;
    dropped.drop = true;
    stub.on("POST", QStringLiteral("/api/v1/auth/logout"), dropped);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Requests are cleared per case, so the logout requests read after the loop all come from
        // the last case, "moved".
        stub.clearRequests();
        stub.on("POST", QStringLiteral("/api/v1/ext/export"), c.reply);
        auto offer = offerExtMigration(home, held);
        QPushButton *transfer = nullptr;
        ASSERT_TRUE(waitUntil(
            [&] { return (transfer = shown<QPushButton>("migrateTransfer")) != nullptr; }));
        QTest::mouseClick(transfer, Qt::LeftButton);
        // The add-account screen is pushed over `home`, prefilled with the held address. The offer
        // finishes only once it is popped.
        if (c.addScreen) {
            ASSERT_TRUE(waitUntil([&] { return navigator->depth() == 2; }));
            auto *add = qobject_cast<AddAccountScreen *>(navigator->top());
            ASSERT_TRUE(add);
            EXPECT_EQ(add->state().address, email);
            navigator->pop();
        }
        wait(std::move(offer));
        // Every path ends with only `home` left on the navigator.
        EXPECT_EQ(navigator->depth(), 1);
        ASSERT_TRUE(strips->showing());
        if (!c.strip.isEmpty()) {
            EXPECT_EQ(strips->text(), c.strip);
        } else {
            EXPECT_FALSE(strips->text().isEmpty()); // the mailbox's own refusal
        }
        strips->dismiss();
    }
    // Moved: the registry holds the direct mailbox in the place of the service's; the
    // service's session for it is logged out, and the consent given earlier does not send the
    // password back to the service.
    const auto now = Accounts::instance().byEmail(email);
    ASSERT_TRUE(now);
    EXPECT_TRUE(now->isLocal());
    // Offline at that moment: the logout is kept and retried.
    ASSERT_TRUE(waitUntil([] { return ServerWatch::instance().pendingRevocations() == 1; }));
    const auto logout = stub.requestsTo("/api/v1/auth/logout");
    ASSERT_FALSE(logout.isEmpty()); // the transport may try a dropped connection again
    for (const auto &r : logout)
        EXPECT_EQ(r.headers.value("authorization"), "Bearer svc-tok");
    // With logout answering again, one retry clears the pending revocation with exactly one more
    // request.
    stub.on("POST", QStringLiteral("/api/v1/auth/logout"), Reply::ok());
    wait(ServerWatch::instance().retryRevocations());
    EXPECT_EQ(ServerWatch::instance().pendingRevocations(), 0);
    EXPECT_EQ(stub.requestsTo("/api/v1/auth/logout").size(), logout.size() + 1);
    // Consent was given before, yet the moved mailbox is offered with nothing posted. "Later"
    // still sends nothing.
    auto asking = askServerWatch(home); // the offer that follows asks first
    QPushButton *later = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (later = shown<QPushButton>("watchLater")) != nullptr; }));
    EXPECT_EQ(watchPosts(), 0);
    QTest::mouseClick(later, Qt::LeftButton);
    wait(std::move(asking));
    EXPECT_EQ(watchPosts(), 0);
}
