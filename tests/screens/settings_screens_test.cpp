// The settings, account settings and privacy settings screens against the service stand-in,
// with the real registry, preferences, mail store and (where it matters) the real system prompt.
#include "core/accounts.h"
#include "core/api.h"
#include "core/api_links.h"
#include "core/app_lock.h"
#include "core/app_update.h"
#include "core/completion.h"
#include "core/l10n.h"
#include "core/platform_info.h"
#include "core/prefs.h"
#include "core/server_prefs.h"
#include "desktop/polkit_auth.h"
#include "screens/account_password_dialog.h"
#include "screens/account_settings_screen.h"
#include "screens/login_screen.h"
#include "screens/mailbox_screen.h"
#include "screens/message_strips.h"
#include "screens/navigator.h"
#include "screens/privacy_settings_screen.h"
#include "screens/settings_screen.h"
#include "screens/tervan_app.h"
#include "screens/theme.h"
#include "store/mail_store.h"
#include "wiring/links.h"

#include "app_window.h"
#include "scoped_env.h"
#include "screenshots.h"
#include "service_stub.h"
#include "temp_profile.h"
#include "wait.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFrame>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using Reply = ServiceStub::Reply;

namespace {

// Translates a key into the interface's language, filling its placeholders from `params`.
QString t(const char *key, const L::Params &params = {})
{
    return L::system().t(QLatin1String(key), params);
}

// The visible widgets of a kind that assistive technology reads as `name`.
template<typename W> QList<W *> allNamed(QWidget *root, const QString &name)
{
    QList<W *> out;
    for (W *w : root->findChildren<W *>()) {
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(w);
        // Uses isVisibleTo(root) rather than isVisible, so a widget counts when it would show with
        // root, even if root's window is not on screen.
        if (a && a->text(QAccessible::Name) == name && w->isVisibleTo(root))
            out << w;
    }
    return out;
}

// nullptr when nothing matches, which the tests use with EXPECT_FALSE to assert that a control is
// absent.
template<typename W> W *named(QWidget *root, const QString &name)
{
    const QList<W *> all = allNamed<W>(root, name);
    return all.isEmpty() ? nullptr : all.first();
}

// The registry's emails in its current order, for checking reorders.
QStringList order()
{
    QStringList out;
    for (const auto &api : Accounts::instance().list())
        out << api->email;
    return out;
}

// The system prompt: supported or not, and the user's answer.
class FakeAuth : public PlatformAuth
{
public:
    // What supported() reports; a backend left at false would stand for a system with nothing to
    // ask.
    bool canAuthenticate = true;
    // The answer authenticate() gives.
    bool accept = true;
    // Every reason the screen passed to the prompt, in order, for checking the wording and how
    // often it was asked.
    QStringList reasons;
    QCoro::Task<bool> supported() override { co_return canAuthenticate; }
    QCoro::Task<bool> authenticate(QString reason) override
    {
        reasons << reason;
        co_return accept;
    }
    // A fingerprint backend, so the lock's label is expected to be "lock_finger".
    QCoro::Task<QString> biometricKind() override { co_return QStringLiteral("fingerprint"); }
};

// A profile with signature "Old" and no avatar. Keys in `extra` are added or override those two.
QJsonObject profileRecord(const QJsonObject &extra = {})
{
    QJsonObject p{{"signature_text", "Old"}, {"avatar", ""}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        p.insert(it.key(), it.value());
    return p;
}

class SettingsScreens : public ::testing::Test
{
protected:
    // Each test gets its own mail store in a temporary directory. The synced preferences are
    // emptied and marked not loaded so no values from an earlier test are shown, and the lock
    // starts with no backend.
    void SetUp() override
    {
        stub.useAsEndpoint();
        MailStore::init(cacheDir.filePath(QStringLiteral("mailstore")));
        wait(Accounts::instance().load());
        Accounts::instance().installLinks();
        wireServices();
        ServerPrefs::instance().values = {};
        ServerPrefs::instance().loaded = false;
        AppLock::instance().setBackend(nullptr);
    }
    void TearDown() override
    {
        // The window goes first, then pending events run, so its widgets' deferred deletions
        // happen before the hooks and stores below are cleared.
        window.reset();
        QCoreApplication::processEvents();
        AppLock::instance().setBackend(nullptr);
        // A static hook: left set, it would carry a test's lambda and its captured locals into the
        // next test.
        AccountSettingsScreen::rulesOpener = nullptr;
        MailStore::clearAll();
        ApiLinks::instance() = ApiLinks{};
    }

    std::shared_ptr<Api> addAccount(const QString &email)
    {
        auto api = std::make_shared<Api>(email, QStringLiteral("tok-") + email);
        wait(Accounts::instance().add(api));
        return api;
    }
    // A window with an empty first screen and `screen` pushed over it.
    template<typename S> S *open(S *screen, QSize size = QSize(720, 900))
    {
        window = appWindow(new QWidget, size);
        // Focus moves (and its focus-out events) need the active window.
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        navigator = window->findChild<Navigator *>();
        (void)navigator->push(screen);
        return screen;
    }
    QString stripText() const { return window->findChild<MessageStrips *>()->text(); }
    QPushButton *confirmGo() const
    {
        for (QPushButton *b : window->findChildren<QPushButton *>(QStringLiteral("confirmGo")))
            if (b->isVisible())
                return b;
        return nullptr;
    }
    // Three rounds of event processing let queued rebuilds and layout changes land before checks.
    static void settle()
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    TempProfile profile;
    // Backs the mail store; it is also a scratch place for the avatar files.
    QTemporaryDir cacheDir;
    // Sets environment variables for the avatar test.
    ScopedEnv env;
    ServiceStub stub;
    std::unique_ptr<QWidget> window;
    Navigator *navigator = nullptr;
};

} // namespace

// ----- Settings

TEST_F(SettingsScreens, HandlesShowAboveThreeAccountsAndADropReordersTheRegistry)
{
    // With three accounts there are no reorder handles, only one row per account and one sign-out
    // button each.
    for (const char *email : {"a@x.test", "b@x.test", "c@x.test"})
        addAccount(QLatin1String(email));
    auto *settings = open(new SettingsScreen);
    EXPECT_EQ(allNamed<QPushButton>(settings, QStringLiteral("a@x.test")).size(), 1);
    EXPECT_TRUE(allNamed<QToolButton>(settings, t("reorder")).isEmpty());
    EXPECT_EQ(allNamed<QToolButton>(settings, t("remove_account")).size(), 3);

    // A fourth account makes the handles appear without reopening the screen.
    addAccount(QStringLiteral("d@x.test"));
    settle();
    QList<QToolButton *> handles = allNamed<QToolButton>(settings, t("reorder"));
    ASSERT_EQ(handles.size(), 4);
    screenshot(*window, QStringLiteral("settings-four-accounts"));

    // Dragging the first row's handle onto the third row puts it in the third place.
    QToolButton *first = handles[0];
    QPushButton *third = named<QPushButton>(settings, QStringLiteral("c@x.test"));
    ASSERT_TRUE(third);
    // Mouse events go to the first handle, so the third row's centre is mapped into that handle's
    // coordinates.
    const QPoint onThird = first->mapFromGlobal(third->mapToGlobal(third->rect().center()));
    QTest::mousePress(first, Qt::LeftButton, {}, first->rect().center());
    QTest::mouseMove(first, onThird);
    QTest::mouseRelease(first, Qt::LeftButton, {}, onThird);
    ASSERT_TRUE(waitUntil([] { return order().first() == QLatin1String("b@x.test"); }));
    // Dropping a@ onto c@'s row puts a@ third: b, c, a, d.
    EXPECT_EQ(order(), QStringList({"b@x.test", "c@x.test", "a@x.test", "d@x.test"}));

    // From the keyboard: Alt+Up on the last row's handle, twice (the focus stays on it).
    settle();
    QToolButton *last = nullptr;
    // Handles share one accessible name and are told apart by their description, which is the
    // row's email.
    for (QToolButton *h : allNamed<QToolButton>(settings, t("reorder")))
        if (h->accessibleDescription() == QLatin1String("d@x.test"))
            last = h;
    ASSERT_TRUE(last);
    last->setFocus();
    QTest::keyClick(last, Qt::Key_Up, Qt::AltModifier);
    settle();
    // The focus is looked up again, since the moved handle must still hold it for the second key
    // press.
    QWidget *focused = settings->focusWidget();
    ASSERT_TRUE(focused);
    EXPECT_EQ(focused->accessibleDescription(), "d@x.test");
    QTest::keyClick(focused, Qt::Key_Up, Qt::AltModifier);
    settle();
    // From b, c, a, d: the first Alt+Up gives b, c, d, a and the second gives b, d, c, a.
    EXPECT_EQ(order(), QStringList({"b@x.test", "d@x.test", "c@x.test", "a@x.test"}));
}

TEST_F(SettingsScreens, CardsFlowIntoTwoColumnsFromAWidthOf1000)
{
    // Each card goes to the lightest column, the first on a tie, weighing its rows + 2.
    struct Case
    {
        QList<int> rows;
        int columns;
        QList<int> expected;
    } cases[] = {
        {{3, 7, 1, 2, 2, 2}, 1, {0, 0, 0, 0, 0, 0}},
        {{3, 7, 1, 2, 2, 2}, 2, {0, 1, 0, 0, 1, 0}},
        {{1, 1}, 2, {0, 1}},
        {{10, 1, 1, 1}, 2, {0, 1, 1, 1}},
    };
    // Trace of the second case: weights are 5, 9, 3, 4, 4, 4. Card 0 goes to column 0 on the tie
    // (5, 0). Card 1 goes to column 1 (5, 9). Cards 2 and 3 go to column 0 (8, then 12). Card 4
    // goes to column 1 (13). Card 5 goes to column 0, giving 0, 1, 0, 0, 1, 0.
    for (const Case &c : cases)
        EXPECT_EQ(SettingsScreen::placeCards(c.rows, c.columns), c.expected);
    // 1000 pixels is the first width with two columns.
    EXPECT_EQ(SettingsScreen::columnsFor(999), 1);
    EXPECT_EQ(SettingsScreen::columnsFor(1000), 2);

    addAccount(QStringLiteral("a@x.test"));
    auto *settings = open(new SettingsScreen, QSize(999, 800));
    // The distinct left edges of the visible cards: one per column in use.
    auto lefts = [&] {
        QSet<int> xs;
        for (QFrame *card : settings->findChildren<QFrame *>())
            if (card->property("settingsCard").toBool() && card->isVisibleTo(settings))
                xs << card->mapTo(settings, QPoint()).x();
        return xs;
    };
    EXPECT_EQ(settings->state().columns, 1);
    EXPECT_EQ(lefts().size(), 1);
    screenshot(*window, QStringLiteral("settings-one-column"));
    // Resizing across the threshold must reflow the open screen without reopening it.
    window->resize(1000, 800);
    settle();
    EXPECT_EQ(settings->state().columns, 2);
    EXPECT_EQ(lefts().size(), 2);
    screenshot(*window, QStringLiteral("settings-two-columns"));
}

TEST_F(SettingsScreens, SigningOutOfTheLastAccountShowsTheSignInScreen)
{
    addAccount(QStringLiteral("ann@x.test"));
    // The whole app over the real registry, starting on the mailbox screen of the only account.
    TervanApp app(&Accounts::instance());
    app.resize(900, 700);
    app.show();
    ASSERT_EQ(app.shownScreen(), AppRoot::Screen::Mailbox);
    auto *mailbox = qobject_cast<MailboxScreen *>(app.navigator().widget(0));
    ASSERT_TRUE(mailbox);
    // Emitting the signal pushes the settings screen, as the mailbox screen's settings button
    // would.
    Q_EMIT mailbox->settingsRequested();
    auto *settings = qobject_cast<SettingsScreen *>(app.navigator().top());
    ASSERT_TRUE(settings);

    QToolButton *signOut = named<QToolButton>(settings, t("remove_account"));
    ASSERT_TRUE(signOut);
    signOut->click();
    QPushButton *go = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        // The confirmation sheet's button, searched under the app, not the fixture's window.
        for (QPushButton *b : app.findChildren<QPushButton *>(QStringLiteral("confirmGo")))
            if (b->isVisible())
                go = b;
        return go != nullptr;
    }));
    EXPECT_EQ(go->text(), t("signout"));
    // The confirmation names the account in its accessible description.
    EXPECT_EQ(go->accessibleDescription(),
              t("remove_account_q", {{QStringLiteral("email"), QStringLiteral("ann@x.test")}}));
    go->click();
    // Removing the last account swaps the root to the sign-in screen, leaves exactly one screen,
    // empties the registry and sends one logout.
    ASSERT_TRUE(waitUntil([&] { return app.shownScreen() == AppRoot::Screen::Login; }));
    ASSERT_TRUE(waitUntil([&] { return app.navigator().depth() == 1; }));
    EXPECT_TRUE(qobject_cast<LoginScreen *>(app.navigator().widget(0)));
    EXPECT_TRUE(Accounts::instance().isEmpty());
    EXPECT_EQ(stub.requestsTo(QStringLiteral("/api/v1/auth/logout")).size(), 1);
}

TEST_F(SettingsScreens, TheLockTurnsOnOnlyAfterTheSystemRecognisesTheUser)
{
    struct Case
    {
        const char *name;
        std::shared_ptr<PlatformAuth> backend;
        bool expectOn;
        bool expectNotice;
    };
    auto refusing = std::make_shared<FakeAuth>();
    refusing->accept = false;
    auto accepting = std::make_shared<FakeAuth>();
    // Only a backend that both supports the prompt and accepts turns the lock on. A missing or
    // unusable backend shows the "lock_unavailable" notice, while a refusal shows nothing.
    const Case cases[] = {
        // The real polkit backend: no system bus here, so there is nothing to ask.
        {"polkit", std::make_shared<PolkitAuth>(), false, true},
        {"none", nullptr, false, true},
        {"refused", refusing, false, false},
        {"accepted", accepting, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with the lock off and a stored delay of 120.
        Prefs::instance().setLock(false);
        Prefs::instance().setLockDelay(120);
        AppLock::instance().setBackend(c.backend);
        auto *settings = open(new SettingsScreen);
        settle();
        auto *lock = settings->findChild<QCheckBox *>(QStringLiteral("lock"));
        ASSERT_TRUE(lock);
        lock->click();
        // `authenticating` drops once the prompt's answer is in, whichever it was.
        ASSERT_TRUE(waitUntil([&] { return !settings->state().authenticating; }));
        settle();
        // The checkbox is looked up again so the checks read the one the screen shows after the
        // change.
        lock = settings->findChild<QCheckBox *>(QStringLiteral("lock"));
        EXPECT_EQ(Prefs::instance().lock(), c.expectOn);
        EXPECT_EQ(lock->isChecked(), c.expectOn);
        EXPECT_EQ(stripText() == t("lock_unavailable"), c.expectNotice);
        if (c.expectOn) {
            // The prompt was asked exactly once, with the lock's reason text.
            EXPECT_EQ(accepting->reasons, QStringList{t("lock_reason")});
            EXPECT_EQ(lock->text(), t("lock_finger"));
            // A stored delay the choice does not offer shows as one minute.
            QPushButton *minute = named<QPushButton>(
                settings, t("lock_min", {{QStringLiteral("n"), QStringLiteral("1")}}));
            ASSERT_TRUE(minute);
            EXPECT_TRUE(minute->isChecked());
            screenshot(*window, QStringLiteral("settings-lock-on"));
            // Off needs no prompt.
            lock->click();
            EXPECT_FALSE(Prefs::instance().lock());
            // Still one reason: turning the lock off did not prompt again.
            EXPECT_EQ(accepting->reasons.size(), 1);
        } else {
            // With the lock off, no "lock now" action is offered.
            EXPECT_FALSE(named<QPushButton>(settings, t("lock_now")));
        }
        window.reset();
    }
}

TEST_F(SettingsScreens, TheDownloadButtonOpensOnlyWebAddresses)
{
    AppUpdate &update = AppUpdate::instance();
    // Installed build 12; every case below offers a higher build (20 upwards), so an update is
    // available each time.
    update.setInstalled(QStringLiteral("1.12"), 12);
    struct Case
    {
        const char *url;
        bool opens;
    } cases[] = {
        {"https://get.example/tervan.deb", true},
        {"file:///usr/bin/xterm", false},
        {"javascript:alert(1)", false},
        {"smb://host/share/setup.exe", false},
        {"https://", false},
        {"", false},
    };
    int build = 20;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        // The update record is keyed by this platform's name, as the check reads it.
        QJsonObject record{{"version", QStringLiteral("1.%1").arg(build)},
                           {"build", build},
                           {"url", QLatin1String(c.url)}};
        QJsonObject doc;
        doc.insert(PlatformInfo::platformName(), record);
        stub.on("GET", QStringLiteral("/app/version.json"), Reply::json(200, doc));
        wait(update.check());
        ASSERT_TRUE(update.available());
        auto *settings = open(new SettingsScreen);
        QList<QUrl> opened;
        // Catches the address instead of opening it, so the test sees what would have opened.
        settings->openUrl = [&](const QUrl &url) { opened << url; };
        auto *text = settings->findChild<QLabel *>(QStringLiteral("versionText"));
        ASSERT_TRUE(text);
        EXPECT_EQ(text->text(),
                  t("update_available", {{QStringLiteral("v"), AppUpdate::recordLabel(record)}}));
        QPushButton *download = named<QPushButton>(settings, t("update_download"));
        ASSERT_TRUE(download);
        download->click();
        EXPECT_EQ(opened.size(), c.opens ? 1 : 0);
        if (c.opens && !opened.isEmpty()) {
            EXPECT_EQ(opened.first(), QUrl(QLatin1String(c.url)));
        }
        window.reset();
        ++build;
    }
}

TEST_F(SettingsScreens, KeepingMailAndClearingItReadTheCacheSizeAgain)
{
    addAccount(QStringLiteral("a@x.test"));
    // 30 days to start, so picking a year is a visible change to 365.
    MailStore::setKeepDays(30);
    auto *settings = open(new SettingsScreen);
    QPushButton *year = named<QPushButton>(settings, t("keep_year"));
    ASSERT_TRUE(year);
    year->click();
    EXPECT_EQ(MailStore::keepDays(), 365);
    settle();
    EXPECT_TRUE(named<QPushButton>(settings, t("keep_year"))->isChecked());
    // The shown cache size is read again after the keeping period changes and again after
    // clearing.
    EXPECT_EQ(settings->state().cacheBytes, MailStore::sizeBytes());
    QPushButton *clear = named<QPushButton>(settings, t("clear_cache"));
    ASSERT_TRUE(clear);
    clear->click();
    settle();
    EXPECT_EQ(settings->state().cacheBytes, MailStore::sizeBytes());
    // Bytes to megabytes (1048576 bytes each), with one decimal under 10 and none from 10 up, in
    // the interface language's number format. For example, 3.46 becomes "3.5" and 12.7 becomes
    // "13".
    const double mb = double(MailStore::sizeBytes()) / 1048576.0;
    const QString size = QLocale(L::system().language()).toString(mb, 'f', mb < 10 ? 1 : 0);
    EXPECT_EQ(named<QPushButton>(settings, t("clear_cache"))->accessibleDescription(),
              t("cache_size", {{QStringLiteral("n"), size}}));
}

// ----- Account settings

TEST_F(SettingsScreens, TheProfileDecidesWhichSectionsShow)
{
    auto api = addAccount(QStringLiteral("ann@x.test"));
    struct Case
    {
        const char *name;
        QJsonObject extra;
        bool rules;
        bool reading;
        bool security;
        bool photo;
    } cases[] = {
        {"plain", {}, false, false, false, true},
        {"everything",
         {{"threads_supported", true}, {"threads", true}, {"can_change_password", true}},
         true,
         true,
         true,
         true},
        // A mailbox this device serves keeps no photo.
        {"device", {{"device", true}}, true, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList opened;
        // The opener records "account:section" for each row clicked.
        if (c.rules)
            AccountSettingsScreen::rulesOpener = [&](QWidget *, QString account, QString section) {
                opened << account + QLatin1Char(':') + section;
            };
        else
            AccountSettingsScreen::rulesOpener = nullptr;
        stub.on("GET", QStringLiteral("/api/v1/profile"), Reply::ok(profileRecord(c.extra)));
        auto *screen = open(new AccountSettingsScreen(api));
        ASSERT_TRUE(waitUntil([&] { return screen->state().profile.has_value(); }));
        EXPECT_EQ(screen->state().signature, "Old");
        EXPECT_EQ(bool(named<QCheckBox>(screen, t("threads"))), c.reading);
        if (c.reading) {
            // The profile's "threads": true must show as checked.
            EXPECT_TRUE(named<QCheckBox>(screen, t("threads"))->isChecked());
        }
        EXPECT_EQ(bool(named<QPushButton>(screen, t("pw_change"))), c.security);
        EXPECT_EQ(bool(named<QPushButton>(screen, t("avatar_choose"))), c.photo);
        EXPECT_EQ(bool(named<QPushButton>(screen, t("tab_blocked"))), c.rules);
        if (c.rules) {
            // Each row opens its own section for this account, in click order.
            for (const char *row : {"tab_rules", "tab_autoreply", "tab_blocked"})
                named<QPushButton>(screen, t(row))->click();
            EXPECT_EQ(
                opened,
                QStringList({"ann@x.test:rules", "ann@x.test:autoreply", "ann@x.test:blocked"}));
        }
        if (QLatin1String(c.name) == QLatin1String("everything"))
            screenshot(*window, QStringLiteral("account-settings"));
        window.reset();
    }
}

TEST_F(SettingsScreens, ASignatureIsSavedOnFocusOutAndOnCloseAndAFailureIsShownAndRetried)
{
    auto api = addAccount(QStringLiteral("ann@x.test"));
    stub.on("GET", QStringLiteral("/api/v1/profile"),
            Reply::ok(profileRecord({{"threads_supported", true}})));
    // The first save and the one at closing are cut off mid-answer; the retry goes through.
    // (A connection closed before any answer is sent again by the network layer itself.)
    Reply dropped = Reply::ok(profileRecord());
    // The answer is cut off after 5 bytes. POST answers are used in order: dropped, then success,
    // then dropped.
    dropped.truncateTo = 5;
    stub.on("POST", QStringLiteral("/api/v1/profile"),
            {dropped, Reply::ok(profileRecord()), dropped});
    QPointer<AccountSettingsScreen> screen = open(new AccountSettingsScreen(api));
    ASSERT_TRUE(waitUntil([&] { return screen->state().profile.has_value(); }));
    auto *editor = named<QPlainTextEdit>(screen, t("signature"));
    ASSERT_TRUE(editor);
    auto *threads = named<QCheckBox>(screen, t("threads"));
    ASSERT_TRUE(threads);
    // The text before the "{error}" placeholder, so any error message matches by prefix.
    const QString failed = t("signature_not_saved").section(QStringLiteral("{error}"), 0, 0);
    auto posted = [&] {
        QStringList texts;
        for (const auto &r : stub.requestsTo(QStringLiteral("/api/v1/profile")))
            if (r.method == "POST")
                texts << r.json().value(QStringLiteral("signature_text")).toString();
        return texts;
    };

    editor->setFocus();
    // Ctrl+A selects the old signature "Old" so the typing replaces it.
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(editor, QStringLiteral("Best, Ann"));
    EXPECT_TRUE(screen->state().edited);
    EXPECT_TRUE(posted().isEmpty()); // nothing while typing
    // Moving the focus out saves; the first answer is cut off, so the failure shows and the edit
    // stays pending.
    threads->setFocus(); // focus-out: the first save, dropped
    ASSERT_TRUE(waitUntil([&] { return stripText().startsWith(failed); }));
    EXPECT_EQ(posted().value(0), "Best, Ann");
    EXPECT_TRUE(screen->state().edited);

    const qsizetype beforeRetry = posted().size();
    editor->setFocus();
    // The second focus-out retries with the same text and gets the success answer, clearing
    // `edited`.
    threads->setFocus(); // the next focus-out tries again
    ASSERT_TRUE(waitUntil([&] { return !screen->state().edited; }));
    EXPECT_EQ(posted().size(), beforeRetry + 1);
    EXPECT_EQ(posted().last(), "Best, Ann");
    // Nothing typed since: no save.
    editor->setFocus();
    threads->setFocus();
    settle();
    EXPECT_EQ(posted().size(), beforeRetry + 1);

    // Typed, then the screen closes at once: the save runs, and its failure shows in the strip,
    // which outlives the screen.
    window->findChild<MessageStrips *>()->dismiss();
    editor->setFocus();
    QTest::keyClicks(editor, QStringLiteral("!"));
    // The screen closes with "!" unsaved. The QPointer goes null once the screen is deleted, and
    // the save it started still runs and gets the third, cut-off answer.
    navigator->close(screen);
    ASSERT_TRUE(waitUntil([&] { return !screen; }));
    ASSERT_TRUE(waitUntil([&] { return stripText().startsWith(failed); }));
    EXPECT_EQ(posted().last(), "Best, Ann!");
}

TEST_F(SettingsScreens, AnSvgAvatarGoesUpAsAPngAndLeavesNoTemporaryFile)
{
    QTemporaryDir temp;
    // Screenshots stay where the others go.
    env.set("TERVAN_SCREENSHOTS",
            QFile::encodeName(qEnvironmentVariable(
                "TERVAN_SCREENSHOTS", QDir::tempPath() + QStringLiteral("/tervan-screens"))));
    // Temporary files now go under `temp`, where the leftovers check looks; the canonical path
    // comparison confirms Qt picked it up.
    env.set("TMPDIR", QFile::encodeName(temp.path()));
    ASSERT_EQ(QDir::tempPath(), QDir(temp.path()).canonicalPath());
    auto api = addAccount(QStringLiteral("ann@x.test"));
    stub.on("GET", QStringLiteral("/api/v1/profile"), Reply::ok(profileRecord()));
    // The first upload gets a 500 with a message; the second succeeds and names the avatar's
    // address.
    stub.on("POST", QStringLiteral("/api/v1/profile/avatar"),
            {Reply::json(500, {{"ok", false}, {"message", "Storage is full"}}),
             Reply::ok(profileRecord({{"avatar", "/avatars/ann.png"}}))});
    // An uppercase extension must still be treated as SVG.
    const QString svg = cacheDir.filePath(QStringLiteral("face.SVG"));
    {
        QFile f(svg);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<svg xmlns='http://www.w3.org/2000/svg' width='40' height='20'>"
                "<rect width='40' height='20' fill='#2f6bff'/></svg>");
    }
    const QString broken = cacheDir.filePath(QStringLiteral("broken.svg"));
    {
        QFile f(broken);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<svg this is not");
    }
    auto *screen = open(new AccountSettingsScreen(api));
    ASSERT_TRUE(waitUntil([&] { return screen->state().profile.has_value(); }));
    QString picked;
    // A copy: GCC 12 moves from a captured variable named in co_return.
    screen->pickFile = [&](QWidget *) -> QCoro::Task<QString> { co_return QString(picked); };
    auto uploads = [&] { return stub.requestsTo(QStringLiteral("/api/v1/profile/avatar")); };
    // Hidden files count too, so no temporary file of any kind may remain.
    auto leftovers = [&] { return QDir(temp.path()).entryList(QDir::Files | QDir::Hidden); };

    // A picture that cannot be read sends nothing.
    picked = broken;
    // An unreadable SVG is refused locally with "avatar_svg_bad" and nothing is uploaded.
    named<QPushButton>(screen, t("avatar_choose"))->click();
    ASSERT_TRUE(waitUntil([&] { return stripText() == t("avatar_svg_bad"); }));
    EXPECT_TRUE(uploads().isEmpty());

    // A failed upload still removes its file.
    picked = svg;
    named<QPushButton>(screen, t("avatar_choose"))->click();
    // The service's own message is shown, and the temporary PNG is gone even after the failure.
    ASSERT_TRUE(waitUntil([&] { return stripText() == QLatin1String("Storage is full"); }));
    ASSERT_TRUE(waitUntil([&] { return !screen->state().busy; }));
    EXPECT_EQ(uploads().size(), 1);
    EXPECT_EQ(leftovers(), QStringList());

    // Serves the first upload's bytes at the avatar's address, so the screen can load the picture
    // after the second upload succeeds.
    stub.on("GET", QStringLiteral("/avatars/ann.png"),
            Reply::raw(200, ServiceStub::multipart(uploads().first()).value(0).body, "image/png"));
    named<QPushButton>(screen, t("avatar_choose"))->click();
    ASSERT_TRUE(waitUntil([&] { return !screen->state().avatar.isEmpty(); }));
    ASSERT_EQ(uploads().size(), 2);
    const auto parts = ServiceStub::multipart(uploads().last());
    ASSERT_EQ(parts.size(), 1);
    EXPECT_EQ(parts[0].name, "avatar");
    // The one multipart part, "avatar", starts with the PNG signature, so the SVG was converted
    // before upload.
    EXPECT_TRUE(parts[0].body.startsWith("\x89PNG"));
    EXPECT_EQ(leftovers(), QStringList());
    // With an avatar set, "choose" gives way to "change" and "remove".
    EXPECT_TRUE(named<QPushButton>(screen, t("avatar_change")));
    EXPECT_TRUE(named<QPushButton>(screen, t("avatar_remove")));
    screenshot(*window, QStringLiteral("account-settings-avatar"));
}

TEST_F(SettingsScreens, APasswordShorterThanEightOrRepeatedWronglySendsNothing)
{
    auto api = addAccount(QStringLiteral("ann@x.test"));
    stub.on("GET", QStringLiteral("/api/v1/profile"),
            Reply::ok(profileRecord({{"can_change_password", true}})));
    // The first submission is refused with a message; the second succeeds and reports 2 sessions
    // signed out.
    stub.on("POST", QStringLiteral("/api/v1/profile/password"),
            {Reply::json(400, {{"ok", false}, {"message", "Wrong current password"}}),
             Reply::ok({{"signed_out", 2}})});
    auto *screen = open(new AccountSettingsScreen(api));
    ASSERT_TRUE(waitUntil([&] { return screen->state().profile.has_value(); }));
    named<QPushButton>(screen, t("pw_change"))->click();
    AccountPasswordDialog *dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        return (dialog = window->findChild<AccountPasswordDialog *>()) && dialog->isVisible();
    }));
    auto fill = [&](const char *field, const QString &text) {
        QLineEdit *edit = named<QLineEdit>(dialog, t(field));
        ASSERT_TRUE(edit) << field;
        edit->clear();
        QTest::keyClicks(edit, text);
    };
    auto sent = [&] { return stub.requestsTo(QStringLiteral("/api/v1/profile/password")); };
    struct Case
    {
        const char *fresh;
        const char *repeat;
        const char *error;
    } local[] = {
        {"1234567", "1234567", "pw_short"},
        {"12345678", "12345679", "pw_mismatch"},
    };
    fill("pw_current", QStringLiteral("old-secret"));
    for (const Case &c : local) {
        fill("pw_new", QLatin1String(c.fresh));
        fill("pw_repeat", QLatin1String(c.repeat));
        named<QPushButton>(dialog, t("pw_change_btn"))->click();
        EXPECT_EQ(dialog->state().error, t(c.error));
    }
    settle();
    EXPECT_TRUE(sent().isEmpty());
    screenshot(*dialog, QStringLiteral("account-password-dialog"));

    // The service refuses: its message in the dialog, which stays open; Enter in the repeat
    // field submits.
    fill("pw_repeat", QStringLiteral("12345678"));
    QTest::keyClick(named<QLineEdit>(dialog, t("pw_repeat")), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !dialog->state().running && sent().size() == 1; }));
    EXPECT_EQ(dialog->state().error, "Wrong current password");
    EXPECT_TRUE(dialog->isVisible());
    // The request carries only the current and the new password.
    EXPECT_EQ(sent()[0].json(), QJsonObject({{"current", "old-secret"}, {"new", "12345678"}}));
    named<QPushButton>(dialog, t("pw_change_btn"))->click();
    // The success notice shows the service's signed_out count, 2.
    ASSERT_TRUE(waitUntil([&] {
        return stripText() == t("pw_changed_out", {{QStringLiteral("n"), QStringLiteral("2")}});
    }));
}

// ----- Privacy

TEST_F(SettingsScreens, PrivacyShowsTheSyncedSettingsAndWritesTheWholeObject)
{
    addAccount(QStringLiteral("ann@x.test"));
    // Only "pixels" is stored, as false. The checks below expect "proxy" and "links" to show as on
    // and unknown senders' images as "ask".
    QJsonObject prefs{{"privacy", QJsonObject{{"pixels", false}}},
                      {"images_allow", QJsonArray{"news@shop.test", "friend@x.test"}}};
    stub.on("GET", QStringLiteral("/api/v1/prefs"), Reply::ok({{"prefs", prefs}}));
    stub.on("PUT", QStringLiteral("/api/v1/prefs"), Reply::ok());
    auto *screen = open(new PrivacySettingsScreen);
    ASSERT_TRUE(waitUntil([&] { return screen->state().allowed.size() == 2; }));
    settle();
    EXPECT_FALSE(named<QCheckBox>(screen, t("pv_pixels"))->isChecked());
    EXPECT_TRUE(named<QCheckBox>(screen, t("pv_proxy"))->isChecked());
    EXPECT_TRUE(named<QCheckBox>(screen, t("pv_links"))->isChecked());
    EXPECT_TRUE(named<QPushButton>(screen, t("pv_unknown_ask"))->isChecked());
    EXPECT_TRUE(named<QLabel>(screen, t("images_always")));
    EXPECT_EQ(allNamed<QToolButton>(screen, t("remove")).size(), 2);
    EXPECT_FALSE(named<QLabel>(screen, t("pv_direct_note")));
    screenshot(*window, QStringLiteral("privacy-settings"));

    auto lastPut = [&] {
        const auto puts = stub.requestsTo(QStringLiteral("/api/v1/prefs"));
        // Scans the prefs requests from the newest and returns the last PUT's "prefs" object, or
        // an empty object if none was sent.
        for (auto it = puts.crbegin(); it != puts.crend(); ++it)
            if (it->method == "PUT")
                return it->json().value(QStringLiteral("prefs")).toObject();
        return QJsonObject();
    };
    auto puts = [&] {
        int n = 0;
        for (const auto &r : stub.requestsTo(QStringLiteral("/api/v1/prefs")))
            n += r.method == "PUT";
        return n;
    };
    named<QCheckBox>(screen, t("pv_proxy"))->click();
    ASSERT_TRUE(waitUntil([&] { return puts() == 1; }));
    // The PUT holds the whole privacy object (the stored pixels value plus the new proxy value)
    // and no images_allow key.
    EXPECT_EQ(lastPut(),
              QJsonObject({{"privacy", QJsonObject{{"pixels", false}, {"proxy", false}}}}));
    named<QPushButton>(screen, t("pv_unknown_show"))->click();
    ASSERT_TRUE(waitUntil([&] { return puts() == 2; }));
    EXPECT_EQ(
        lastPut(),
        QJsonObject(
            {{"privacy", QJsonObject{{"pixels", false}, {"proxy", false}, {"unknown", "show"}}}}));
    // The shared preferences follow the change without a reload.
    EXPECT_EQ(ServerPrefs::instance().unknownImages(), "show");

    // Removing both senders: the heading goes with the last one.
    for (int left = 2; left > 0; --left) {
        QToolButton *remove = allNamed<QToolButton>(screen, t("remove")).value(0);
        ASSERT_TRUE(remove);
        remove->setFocus();
        remove->click();
        ASSERT_TRUE(waitUntil([&] { return screen->state().allowed.size() == left - 1; }));
        settle();
    }
    EXPECT_EQ(allNamed<QToolButton>(screen, t("remove")).size(), 0);
    EXPECT_FALSE(named<QLabel>(screen, t("images_always")));
    // Four PUTs in all: two privacy changes and one per removed sender. The last one sends an
    // empty allow list.
    ASSERT_TRUE(waitUntil([&] { return puts() == 4; }));
    EXPECT_EQ(lastPut(), QJsonObject({{"images_allow", QJsonArray()}}));
}

// ----- Looks: light and dark, in the interface's writing direction (run with LANGUAGE=ar for
// right to left).

TEST_F(SettingsScreens, ScreensInLightAndDark)
{
    const QString language = L::system().language();
    // Lays the screens out in the language's writing direction for the shots; the direction is put
    // back to left to right at the end.
    QGuiApplication::setLayoutDirection(QLocale(language).textDirection());
    for (const char *email : {"ann@x.test", "bob@gmail.test", "carol@x.test", "dan@x.test"})
        addAccount(QLatin1String(email));
    // The second account is marked as needing a new sign-in, so the settings shots show that
    // state.
    Accounts::instance().list()[1]->relogin = true;
    stub.on("GET", QStringLiteral("/api/v1/profile"),
            Reply::ok(profileRecord({{"threads_supported", true}, {"can_change_password", true}})));
    stub.on("GET", QStringLiteral("/api/v1/prefs"),
            Reply::ok({{"prefs", QJsonObject{{"images_allow", QJsonArray{"news@shop.test"}}}}}));
    // Any opener makes the rules rows appear; this one does nothing.
    AccountSettingsScreen::rulesOpener = [](QWidget *, QString, QString) {};
    for (const char *theme : {"light", "dark"}) {
        Prefs::instance().setTheme(QLatin1String(theme));
        Theme::instance().apply();
        QTest::qWait(300);
        const QString suffix
            = QLatin1Char('-') + QLatin1String(theme) + QLatin1Char('-') + language;
        auto *settings = open(new SettingsScreen, QSize(1100, 900));
        settle();
        // At 1100 pixels wide, the settings are expected in two columns.
        EXPECT_EQ(settings->state().columns, 2);
        screenshot(*window, QStringLiteral("settings") + suffix);
        window.reset();
        auto *account = open(new AccountSettingsScreen(Accounts::instance().list()[0]));
        ASSERT_TRUE(waitUntil([&] { return account->state().profile.has_value(); }));
        settle();
        screenshot(*window, QStringLiteral("account-settings") + suffix);
        window.reset();
        auto *privacy = open(new PrivacySettingsScreen);
        ASSERT_TRUE(waitUntil([&] { return privacy->state().allowed.size() == 1; }));
        settle();
        screenshot(*window, QStringLiteral("privacy-settings") + suffix);
        // The names stay what assistive technology reads, whatever the look.
        EXPECT_TRUE(named<QCheckBox>(privacy, t("pv_links")));
        window.reset();
    }
    // The theme and direction go back to light and left to right so later tests start from them.
    Prefs::instance().setTheme(QStringLiteral("light"));
    Theme::instance().apply();
    QGuiApplication::setLayoutDirection(Qt::LeftToRight);
}
