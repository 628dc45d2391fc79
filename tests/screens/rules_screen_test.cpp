// The rules screen, its rule editor and the auto-reply form: service accounts through the
// stand-in, a direct mailbox on Dovecot, offline with the cached lists, replies that arrive
// after another account was chosen, the rule limit and the editor's checks.
#include "../ext/ext_test_support.h"
#include "core/accounts.h"
#include "core/api.h"
#include "core/api_error.h"
#include "core/l10n.h"
#include "core/prefs.h"
#include "ext/ext_rules.h"
#include "screens/mailbox_screen.h"
#include "screens/message_strips.h"
#include "screens/navigator.h"
#include "screens/rules/auto_reply_form.h"
#include "screens/rules/rule_editor.h"
#include "screens/rules/rules_screen.h"
#include "screens/theme.h"

#include "app_window.h"
#include "offline_fixture.h"
#include "screenshots.h"
#include "service_stub.h"
#include "wait.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

using Reply = ServiceStub::Reply;

namespace {

// Same lookup as the editor tests, with placeholders filled from `params`.
QString t(const char *key, const L::Params &params = {})
{
    return L::system().t(QString::fromLatin1(key), params);
}

// Builds a rule as the service lists it: "folder" and "folder_slug" both hold the slug, and the
// rule is marked editable.
QJsonObject sortRule(int id, const QString &contains, const QString &slug)
{
    QJsonObject r;
    r.insert(QStringLiteral("id"), id);
    r.insert(QStringLiteral("type"), QStringLiteral("sort"));
    r.insert(QStringLiteral("field"), QStringLiteral("from"));
    r.insert(QStringLiteral("contains"), contains);
    r.insert(QStringLiteral("folder_slug"), slug);
    r.insert(QStringLiteral("folder"), slug);
    r.insert(QStringLiteral("editable"), true);
    return r;
}

QJsonObject forwardRule(int id, const QString &contains, const QString &target)
{
    // Starts from a sort rule with an empty slug, so a forward rule still carries empty folder
    // keys. The type, the field and the target are then replaced or added.
    QJsonObject r = sortRule(id, contains, QString());
    r.insert(QStringLiteral("type"), QStringLiteral("forward"));
    r.insert(QStringLiteral("field"), QStringLiteral("subject"));
    r.insert(QStringLiteral("target"), target);
    return r;
}

QJsonObject rulesReply(const QJsonArray &rules)
{
    QJsonObject o;
    o.insert(QStringLiteral("rules"), rules);
    return o;
}

QJsonObject sendersReply(const QStringList &senders)
{
    QJsonObject o;
    o.insert(QStringLiteral("senders"), QJsonArray::fromStringList(senders));
    return o;
}

// The subject, days (3) and keep_copy (true) are fixed. `updatedAt` is what the auto-reply test
// changes to get the form rebuilt.
QJsonObject autoReply(bool enabled, const QString &text, const QString &updatedAt)
{
    QJsonObject o;
    o.insert(QStringLiteral("enabled"), enabled);
    o.insert(QStringLiteral("subject"), QString());
    o.insert(QStringLiteral("text"), text);
    o.insert(QStringLiteral("days"), 3);
    o.insert(QStringLiteral("keep_copy"), true);
    o.insert(QStringLiteral("updated_at"), updatedAt);
    return o;
}

// A folder list reply: the inbox, the outbox, drafts and junk, and the custom folders given.
QJsonObject foldersReply(const QStringList &custom)
{
    QJsonArray system;
    for (const char *slug : {"inbox", "outgoing", "drafts", "junk"}) {
        QJsonObject f;
        f.insert(QStringLiteral("slug"), QLatin1String(slug));
        f.insert(QStringLiteral("name"), QLatin1String(slug));
        system.append(f);
    }
    QJsonArray folders;
    for (const QString &slug : custom) {
        QJsonObject f;
        f.insert(QStringLiteral("slug"), slug);
        // Display names are the slug in upper case. A row showing "NEWS" therefore comes from the
        // folder list, while "news" comes from the rule's stored slug.
        f.insert(QStringLiteral("name"), slug.toUpper());
        folders.append(f);
    }
    QJsonObject o;
    o.insert(QStringLiteral("system"), system);
    o.insert(QStringLiteral("folders"), folders);
    return o;
}

QJsonObject cacheOf(const QString &email)
{
    // A missing key gives an empty object, and its "rules" and "senders" then read as empty
    // arrays. The "account took the rule" check relies on this.
    return QJsonDocument::fromJson(
               Prefs::instance().value(RulesScreen::cacheKey(email)).toByteArray())
        .object();
}

// The controls shown in `root` that a keyboard cannot reach or that assistive technology
// cannot name.
QStringList unreachable(QWidget *root)
{
    QStringList out;
    for (QWidget *w : root->findChildren<QWidget *>()) {
        // Only buttons, line edits, combo boxes and plain-text edits are checked. Labels and
        // containers are skipped.
        const auto *b = qobject_cast<QAbstractButton *>(w);
        if (!w->isVisibleTo(root)
            || !(b || qobject_cast<QLineEdit *>(w) || qobject_cast<QComboBox *>(w)
                 || qobject_cast<QPlainTextEdit *>(w)))
            continue;
        // A button with no accessible name falls back to its text; the other controls need an
        // accessible name.
        const QString name = w->accessibleName().isEmpty() && b ? b->text() : w->accessibleName();
        if (name.trimmed().isEmpty() || !(w->focusPolicy() & Qt::TabFocus))
            out << w->objectName() + QStringLiteral(" ") + w->metaObject()->className();
    }
    return out;
}

QStringList contains(const QJsonArray &rules)
{
    QStringList out;
    for (const QJsonValue &v : rules)
        out << v.toObject().value(QStringLiteral("contains")).toString();
    return out;
}

class RulesScreenTest : public OfflineFixture
{
protected:
    // `first` becomes the bottom screen of the navigator that appWindow builds. The notices the
    // tests read are shown on it.
    void SetUp() override
    {
        OfflineFixture::SetUp();
        first = new QWidget;
        window = appWindow(first, QSize(560, 760));
        navigator = window->findChild<Navigator *>();
    }
    void TearDown() override
    {
        // serverWatching is static and one test sets it, so it is cleared before anything else.
        // The mailbox was built over *server, so it is reset before the server.
        RulesScreen::serverWatching = nullptr;
        window.reset();
        box.reset();
        server.reset();
        OfflineFixture::TearDown();
    }

    // The stand-in answers ann's four routes.
    void serveAnn()
    {
        stub.on("GET", "/api/v1/rules",
                Reply::ok(rulesReply(
                    {sortRule(1, QStringLiteral("shop"), QStringLiteral("news")),
                     forwardRule(2, QStringLiteral("invoice"), QStringLiteral("books@x.test"))})));
        stub.on("GET", "/api/v1/blocked", Reply::ok(sendersReply({QStringLiteral("@spam.test")})));
        stub.on("GET", "/api/v1/autoreply",
                Reply::ok(autoReply(false, QStringLiteral("Away"), QStringLiteral("1"))));
        stub.on("GET", "/api/v1/folders", Reply::ok(foldersReply({QStringLiteral("news")})));
    }
    // Pushes a new screen on every call and keeps only the latest in `screen`. Tests that open it
    // again close the previous one first.
    RulesScreen *open(std::shared_ptr<Api> api, int tab = RulesScreen::RulesTab)
    {
        screen = new RulesScreen(std::move(api), tab);
        (void)navigator->push(screen);
        return screen;
    }
    bool loaded() const { return !screen->state().loading; }
    void addDirect()
    {
        server = std::make_unique<DovecotServer>();
        box = std::make_unique<DirectMailbox>(*server);
        // Waits for the account to be added, so the mailbox's account exists before any screen
        // opens.
        wait(Accounts::instance().add(box->api));
    }
    // What the rows of a list show, in order.
    QStringList shown(const char *name) const
    {
        QStringList out;
        // Rows are found by object name among the screen's children. Only visible rows count, each
        // read as its name (or its text) plus " | " and its description.
        for (QAbstractButton *b :
             screen->findChildren<QAbstractButton *>(QString::fromLatin1(name)))
            if (b->isVisibleTo(screen))
                out << (b->accessibleName().isEmpty() ? b->text() : b->accessibleName())
                        + QStringLiteral(" | ") + b->accessibleDescription();
        return out;
    }
    QString notice() const
    {
        MessageStrips *strips = MessageStrips::of(first);
        // Empty when no strip is showing, so waiting for a particular message also covers the
        // strip appearing.
        return strips && strips->showing() ? strips->text() : QString();
    }
    // nullptr while the navigator's top screen is not a rule editor. waitUntil on it therefore
    // waits for the editor to be pushed.
    RuleEditor *editor() const { return qobject_cast<RuleEditor *>(navigator->top()); }
    void showTab(int tab)
    {
        screen->findChild<QTabWidget *>(QStringLiteral("rulesTabs"))->setCurrentIndex(tab);
    }
    template<typename T> T *child(QWidget *in, const char *name) const
    {
        return in->findChild<T *>(QString::fromLatin1(name));
    }

    QWidget *first = nullptr;
    std::unique_ptr<QWidget> window;
    Navigator *navigator = nullptr;
    RulesScreen *screen = nullptr;
    std::unique_ptr<DovecotServer> server;
    std::unique_ptr<DirectMailbox> box;
};

} // namespace

TEST_F(RulesScreenTest, AServiceAccountShowsItsRulesBlockedAndAutoReplyWithNamedControls)
{
    serveAnn();
    open(ann);
    ASSERT_TRUE(waitUntil([&] { return loaded(); }));
    EXPECT_TRUE(screen->state().error.isEmpty());
    EXPECT_EQ(screen->state().rules.size(), 2);
    // "→ NEWS" in upper case shows that the folder's name came from the folder list.
    EXPECT_EQ(shown("ruleOpen"),
              (QStringList{t("rule_if", {{"f", t("field_from")}, {"v", "shop"}}) + " | → NEWS",
                           t("rule_if", {{"f", t("field_subject")}, {"v", "invoice"}}) + " | "
                               + t("rule_forward_to", {{"a", "books@x.test"}})}));
    EXPECT_EQ(child<QLabel>(screen, "rulesHint")->text(), t("rules_hint"));
    EXPECT_FALSE(child<QLabel>(screen, "rulesEmpty")->isVisibleTo(screen));
    // One account: no account menu.
    EXPECT_FALSE(child<QWidget>(screen, "rulesAccounts")->isVisibleTo(screen));
    // The cache holds what was loaded.
    const QJsonObject cache = cacheOf(ann->email);
    EXPECT_EQ(contains(cache.value("rules").toArray()), (QStringList{"shop", "invoice"}));
    EXPECT_EQ(cache.value("senders").toArray(), QJsonArray{"@spam.test"});
    EXPECT_EQ(cache.value("auto").toObject().value("text"), QStringLiteral("Away"));

    showTab(RulesScreen::BlockedTab);
    EXPECT_EQ(shown("blockedRemove"), QStringList{t("unblock") + " | @spam.test"});
    showTab(RulesScreen::AutoReplyTab);
    auto *form = child<AutoReplyForm>(screen, "autoReplyForm");
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(child<QPlainTextEdit>(form, "autoReplyText")->toPlainText(), QStringLiteral("Away"));
    EXPECT_EQ(child<QComboBox>(form, "autoReplyDays")->currentText(), t("n_days", {{"n", "3"}}));
    EXPECT_FALSE(child<QLabel>(form, "autoReplyNoKeep")->isVisibleTo(form));

    // Every control of every tab, and of the editor, is named and reachable with Tab.
    for (int tab : {0, 1, 2}) {
        showTab(tab);
        EXPECT_EQ(unreachable(screen), QStringList()) << tab;
    }
    showTab(RulesScreen::RulesTab);
    QTest::mouseClick(child<QPushButton>(screen, "ruleAdd"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return editor() != nullptr; }));
    for (const char *type : {"sort", "forward", "vacation"}) {
        // Each type is chosen before the check, since each one shows a different set of fields.
        child<QPushButton>(editor(), (std::string("ruleType_") + type).c_str())->click();
        EXPECT_EQ(unreachable(editor()), QStringList()) << type;
    }
    // The editor is closed so that the screenshot shows the rules tab.
    navigator->close(editor());
    showTab(RulesScreen::RulesTab);
    screenshot(*window, QStringLiteral("rules-service-") + L::system().language());
}

// The four routes are asked at once: one that does not answer holds none of the others back.
TEST_F(RulesScreenTest, LoadingAsksTheFourRoutesAtOnce)
{
    serveAnn();
    Reply slow = Reply::ok(rulesReply({}));
    // 600000 ms, ten minutes, so the rules reply never arrives within the test's waits.
    slow.delayMs = 600000;
    stub.on("GET", "/api/v1/rules", slow);
    open(ann);
    ASSERT_TRUE(waitUntil([&] {
        return stub.requestsTo("/api/v1/blocked").size() == 1
            && stub.requestsTo("/api/v1/autoreply").size() == 1
            && stub.requestsTo("/api/v1/folders").size() == 1;
    }));
    EXPECT_EQ(stub.requestsTo("/api/v1/rules").size(), 1);
    // Loading stays on while any one of the four routes is still unanswered.
    EXPECT_TRUE(screen->state().loading);
    EXPECT_TRUE(child<QWidget>(screen, "rulesLoading")->isVisibleTo(screen));
}

// Scenario: a direct mailbox that the app alone sorts offers moving only and says where
// auto-reply is set up; with the service watching it, every kind of rule is offered.
TEST_F(RulesScreenTest, ADirectMailboxOffersOnlyMovingUnlessTheServerWatchesIt)
{
    addDirect();
    // Gives the mailbox a custom folder, so the rule editor has a folder to offer besides the
    // system ones.
    box->post(QStringLiteral("/folders/create"), QJsonObject{{"name", "News"}});
    struct Case
    {
        bool watching;
        const char *hint;
        bool forwardOffered;
    };
    for (const Case c :
         {Case{false, "rules_hint_ext", false}, Case{true, "rules_hint_watch", true}}) {
        SCOPED_TRACE(c.watching);
        // Watches only alice's mailbox, and only in the watching case.
        RulesScreen::serverWatching = [c](const QString &email) {
            return c.watching && email == DovecotServer::alice.name;
        };
        open(box->api, RulesScreen::AutoReplyTab);
        ASSERT_TRUE(waitUntil([&] { return loaded(); }));
        EXPECT_TRUE(screen->state().error.isEmpty()) << screen->state().error.toStdString();
        EXPECT_EQ(child<QLabel>(screen, "rulesHint")->text(), t(c.hint));
        auto *locked = child<QLabel>(screen, "autoReplyLocked");
        ASSERT_NE(locked, nullptr);
        EXPECT_EQ(locked->text(), t("autoreply_device"));
        // Only the unwatched case is pictured.
        if (!c.watching)
            screenshot(*window, QStringLiteral("rules-direct-autoreply-") + L::system().language());

        showTab(RulesScreen::RulesTab);
        QTest::mouseClick(child<QPushButton>(screen, "ruleAdd"), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return editor() != nullptr; }));
        EXPECT_NE(child<QPushButton>(editor(), "ruleType_sort"), nullptr);
        EXPECT_EQ(child<QPushButton>(editor(), "ruleType_forward") != nullptr, c.forwardOffered);
        EXPECT_EQ(child<QPushButton>(editor(), "ruleType_vacation") != nullptr, c.forwardOffered);
        // Both are closed so that the next case opens a fresh screen under its own hook.
        navigator->close(editor());
        navigator->close(screen);
    }

    // Without watching, a moving rule made in the editor lands in the mailbox's own store.
    RulesScreen::serverWatching = nullptr;
    open(box->api);
    ASSERT_TRUE(waitUntil([&] { return loaded(); }));
    QTest::mouseClick(child<QPushButton>(screen, "ruleAdd"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return editor() != nullptr; }));
    // "Shop" is typed, but the mailbox's store keeps "shop", as checked below.
    QTest::keyClicks(child<QLineEdit>(editor(), "ruleContains"), QStringLiteral("Shop"));
    auto *folder = child<QComboBox>(editor(), "ruleFolder");
    const int news = folder->findText(QStringLiteral("News"));
    ASSERT_GE(news, 0);
    // Drafts is not offered as a place to move mail to.
    EXPECT_EQ(folder->findData(QStringLiteral("drafts")), -1);
    folder->setCurrentIndex(news);
    QTest::mouseClick(child<QPushButton>(editor(), "ruleSave"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return screen->state().rules.size() == 1; }));
    const QJsonArray stored = ExtRules::list(box->api->email);
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].toObject().value("contains"), QStringLiteral("shop"));
    EXPECT_EQ(shown("ruleOpen"),
              QStringList{t("rule_if", {{"f", t("field_from")}, {"v", "shop"}}) + " | → News"});
    screenshot(*window, QStringLiteral("rules-direct-") + L::system().language());
}

// The mailbox's rule limit as the screen shows it: the 101st rule is refused with the store's
// message and the list stays; editing one of 100 rules goes through.
TEST_F(RulesScreenTest, TheHundredAndFirstRuleIsRefusedOnScreen)
{
    addDirect();
    for (int i = 1; i <= ExtRules::kMaxRules; ++i)
        ExtRules::save(box->api->email,
                       sortRule(0, QStringLiteral("s%1").arg(i), QStringLiteral("junk")));
    QString limitMessage;
    // One more save must throw. Its message is kept so it can be compared word for word with the
    // notice on screen.
    try {
        ExtRules::save(box->api->email,
                       sortRule(0, QStringLiteral("over"), QStringLiteral("junk")));
    } catch (const ApiError &e) {
        EXPECT_EQ(e.error, QStringLiteral("limit"));
        limitMessage = e.message;
    }
    // Proves that the throw happened; otherwise an empty message could match an empty notice.
    ASSERT_FALSE(limitMessage.isEmpty());
    open(box->api);
    ASSERT_TRUE(waitUntil([&] { return loaded(); }));
    EXPECT_EQ(shown("ruleOpen").size(), ExtRules::kMaxRules);

    QTest::mouseClick(child<QPushButton>(screen, "ruleAdd"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return editor() != nullptr; }));
    QTest::keyClicks(child<QLineEdit>(editor(), "ruleContains"), QStringLiteral("over"));
    auto *folder = child<QComboBox>(editor(), "ruleFolder");
    folder->setCurrentIndex(folder->findData(QStringLiteral("junk")));
    QTest::mouseClick(child<QPushButton>(editor(), "ruleSave"), Qt::LeftButton);
    // The screen shows the store's own message, and the rule list keeps its 100 entries.
    ASSERT_TRUE(waitUntil([&] { return notice() == limitMessage; }));
    EXPECT_EQ(screen->state().rules.size(), ExtRules::kMaxRules);
    EXPECT_EQ(ExtRules::list(box->api->email).size(), ExtRules::kMaxRules);

    // Editing the first of the 100 rules is allowed.
    screen->findChildren<QPushButton *>(QStringLiteral("ruleOpen")).value(0)->click();
    ASSERT_TRUE(waitUntil([&] { return editor() != nullptr; }));
    auto *text = child<QLineEdit>(editor(), "ruleContains");
    EXPECT_EQ(text->text(), QStringLiteral("s1"));
    text->setText(QStringLiteral("first"));
    // Return in the condition field saves. The count staying at kMaxRules shows the edit replaced
    // the rule instead of adding one.
    QTest::keyClick(text, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] {
        return screen->state().rules.first().toObject().value("contains")
            == QStringLiteral("first");
    }));
    EXPECT_EQ(ExtRules::list(box->api->email).size(), ExtRules::kMaxRules);
    EXPECT_EQ(contains(cacheOf(box->api->email).value("rules").toArray()).value(0),
              QStringLiteral("first"));
}

// Scenario: offline, the cached lists show under a banner with "retry"; retrying online
// replaces them.
TEST_F(RulesScreenTest, OfflineShowsTheCachedListsAndABanner)
{
    QJsonObject cache;
    // The same keys that the screen writes: "rules", "senders" and "auto".
    cache.insert("rules",
                 QJsonArray{sortRule(7, QStringLiteral("cached"), QStringLiteral("news"))});
    cache.insert("senders", QJsonArray{"old@spam.test"});
    cache.insert("auto", autoReply(true, QStringLiteral("Cached reply"), QStringLiteral("5")));
    Prefs::instance().setValue(RulesScreen::cacheKey(ann->email),
                               QJsonDocument(cache).toJson(QJsonDocument::Compact));
    // Offline before the screen opens, so the first load fails and falls back to the cache.
    goOffline();
    open(ann);
    ASSERT_TRUE(waitUntil([&] { return loaded(); }));
    EXPECT_FALSE(screen->state().error.isEmpty());
    EXPECT_TRUE(child<QWidget>(screen, "rulesBanner")->isVisibleTo(screen));
    EXPECT_EQ(child<QLabel>(screen, "rulesError")->text(), screen->state().error);
    EXPECT_EQ(contains(screen->state().rules), QStringList{"cached"});
    // No folder rows offline: the rule names its stored folder.
    EXPECT_EQ(shown("ruleOpen"),
              QStringList{t("rule_if", {{"f", t("field_from")}, {"v", "cached"}}) + " | → news"});
    showTab(RulesScreen::BlockedTab);
    EXPECT_EQ(shown("blockedRemove"), QStringList{t("unblock") + " | old@spam.test"});
    showTab(RulesScreen::AutoReplyTab);
    auto *form = child<AutoReplyForm>(screen, "autoReplyForm");
    ASSERT_NE(form, nullptr);
    // The cached reply is enabled, so the switch starts on.
    EXPECT_TRUE(child<QCheckBox>(form, "autoReplyOn")->isChecked());
    screenshot(*window, QStringLiteral("rules-offline-") + L::system().language());

    goOnline();
    // Served after going online, so the retry gets ann's live lists, which replace the cached
    // ones.
    serveAnn();
    QTest::mouseClick(child<QPushButton>(screen, "rulesRetry"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return loaded() && screen->state().error.isEmpty(); }));
    EXPECT_FALSE(child<QWidget>(screen, "rulesBanner")->isVisibleTo(screen));
    EXPECT_EQ(contains(screen->state().rules), (QStringList{"shop", "invoice"}));
    EXPECT_EQ(screen->state().blocked, QStringList{"@spam.test"});
}

// F13: a reply for the account shown before another was chosen changes only that account's
// cache, never the lists on screen nor the shown account's cache.
TEST_F(RulesScreenTest, ALateReplyNeverTouchesTheAccountShownNow)
{
    const std::shared_ptr<Api> bob = addAccount(QStringLiteral("bob@x.test"), "tok-bob");
    const QJsonArray annRules{sortRule(1, QStringLiteral("ann-rule"), QStringLiteral("news"))};
    const QJsonArray annSaved{sortRule(1, QStringLiteral("ann-rule"), QStringLiteral("news")),
                              sortRule(2, QStringLiteral("ann-new"), QStringLiteral("news"))};
    const QJsonArray bobRules{sortRule(1, QStringLiteral("bob-rule"), QStringLiteral("news"))};
    stub.on("GET", "/api/v1/autoreply",
            Reply::ok(autoReply(false, QString(), QStringLiteral("1"))));
    stub.on("GET", "/api/v1/folders", Reply::ok(foldersReply({QStringLiteral("news")})));

    // Two rounds: in "save" ann's rule save is still on its way when bob is chosen; in "load"
    // ann's first load is.
    for (const char *late : {"save", "load"}) {
        SCOPED_TRACE(late);
        Prefs::instance().remove(RulesScreen::cacheKey(ann->email));
        Prefs::instance().remove(RulesScreen::cacheKey(bob->email));
        const bool lateLoad = QLatin1String(late) == QLatin1String("load");
        Reply annGet = Reply::ok(rulesReply(annRules));
        Reply annBlocked = Reply::ok(sendersReply({QStringLiteral("ann@spam.test")}));
        // Ann's rules and blocked GETs answer after 1500 ms, only in the "load" round.
        if (lateLoad)
            annGet.delayMs = annBlocked.delayMs = 1500;
        // The route answers its requests with these replies in turn: the first goes to ann's
        // request and the second to bob's.
        stub.on("GET", "/api/v1/rules", {annGet, Reply::ok(rulesReply(bobRules))});
        stub.on("GET", "/api/v1/blocked",
                {annBlocked, Reply::ok(sendersReply({QStringLiteral("bob@spam.test")}))});
        Reply annPost = Reply::ok(rulesReply(annSaved));
        annPost.delayMs = 1500;
        // Delayed in both rounds. Only the "save" round posts, and that post is still pending when
        // bob is chosen.
        stub.on("POST", "/api/v1/rules", annPost);

        open(ann);
        // Ann's requests are in before bob's, so that the stand-in's replies go in turn.
        ASSERT_TRUE(waitUntil([&] {
            return stub.requestsTo("/api/v1/rules").size() == 1
                && stub.requestsTo("/api/v1/blocked").size() == 1;
        }));
        std::optional<QCoro::Task<QJsonObject>> saving;
        if (!lateLoad) {
            ASSERT_TRUE(waitUntil([&] { return loaded(); }));
            // The save is started but not awaited, so its reply can only arrive after the account
            // switch.
            saving.emplace(screen->save(QStringLiteral("/rules"), sortRule(0, "ann-new", "news")));
        }
        // Another account is chosen from the menu while ann's reply is on its way.
        QAction *bobItem = nullptr;
        // The account menu lists accounts by e-mail; bob's entry is found by its text.
        for (QAction *a : child<QWidget>(screen, "rulesAccounts")->findChildren<QAction *>())
            if (a->text() == bob->email)
                bobItem = a;
        ASSERT_NE(bobItem, nullptr);
        bobItem->trigger();
        EXPECT_EQ(child<QLabel>(screen, "rulesAccount")->text(), bob->email);
        if (saving) {
            // The caller of save still gets ann's saved list, even though the screen has moved on.
            EXPECT_EQ(wait(std::move(*saving)).value("rules").toArray(), annSaved);
        }
        // Late load: ann's cache holds annRules, 1 rule. Late save: annSaved, 2 rules. Either way
        // the screen and bob's cache must show only bob's.
        ASSERT_TRUE(waitUntil([&] {
            return loaded()
                && cacheOf(ann->email).value("rules").toArray().size()
                == (lateLoad ? annRules : annSaved).size();
        }));
        EXPECT_EQ(screen->state().account, bob);
        EXPECT_EQ(contains(screen->state().rules), QStringList{"bob-rule"});
        EXPECT_EQ(screen->state().blocked, QStringList{"bob@spam.test"});
        EXPECT_EQ(contains(cacheOf(bob->email).value("rules").toArray()), QStringList{"bob-rule"});
        EXPECT_EQ(cacheOf(bob->email).value("senders").toArray(), QJsonArray{"bob@spam.test"});
        navigator->close(screen);
        // Clears the request log so the next round's counts start from zero.
        stub.clearRequests();
    }
}

// A rule for every mailbox goes to each other account that has its folder; the summary counts
// the ones skipped and names the ones that failed.
TEST_F(RulesScreenTest, ARuleForEveryMailboxSkipsAccountsWithoutItsFolder)
{
    const std::shared_ptr<Api> bob = addAccount(QStringLiteral("bob@x.test"), "tok-bob");
    addAccount(QStringLiteral("cid@x.test"), "tok-cid");
    addAccount(QStringLiteral("dan@x.test"), "tok-dan");
    // bob gets a cache entry here. Its removal at the end shows that taking the rule cleared it.
    Prefs::instance().setValue(RulesScreen::cacheKey(bob->email), QByteArray("{}"));
    serveAnn();
    open(ann);
    ASSERT_TRUE(waitUntil([&] { return loaded(); }));
    // bob and dan have the folder, cid has not; dan refuses the rule.
    stub.on("GET", "/api/v1/folders",
            {Reply::ok(foldersReply({QStringLiteral("news")})), Reply::ok(foldersReply({})),
             Reply::ok(foldersReply({QStringLiteral("news")}))});
    // Posts answer in turn for ann, bob and dan. cid is never posted to, since it lacks the
    // folder.
    stub.on("POST", "/api/v1/rules",
            {Reply::ok(rulesReply({})), Reply::ok(rulesReply({})),
             Reply::json(400, QJsonObject{{"ok", false}, {"error", "bad"}, {"message", "No"}})});
    // Drops the load's requests, so only the posts made by the save are counted below.
    stub.clearRequests();

    QTest::mouseClick(child<QPushButton>(screen, "ruleAdd"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return editor() != nullptr; }));
    QTest::keyClicks(child<QLineEdit>(editor(), "ruleContains"), QStringLiteral("Shop"));
    auto *folder = child<QComboBox>(editor(), "ruleFolder");
    folder->setCurrentIndex(folder->findData(QStringLiteral("news")));
    auto *all = child<QCheckBox>(editor(), "ruleAll");
    ASSERT_TRUE(all->isVisibleTo(editor()));
    EXPECT_EQ(all->accessibleDescription(), t("in_all_boxes_sort"));
    all->setChecked(true);
    QTest::mouseClick(child<QPushButton>(editor(), "ruleSave"), Qt::LeftButton);

    // Counts of the other accounts: 1 done (bob), 1 skipped (cid), and dan named as failed.
    const QString expected = t("all_boxes_done", {{"n", "1"}}) + ". "
        + t("all_boxes_skipped", {{"n", "1"}}) + ". "
        + t("all_boxes_failed", {{"list", "dan@x.test"}});
    ASSERT_TRUE(waitUntil([&] { return notice() == expected; })) << notice().toStdString();
    const QList<ServiceStub::Request> posts = stub.requestsTo("/api/v1/rules");
    ASSERT_EQ(posts.size(), 3); // ann, bob, dan
    for (const ServiceStub::Request &p : posts) {
        EXPECT_EQ(p.json().value("action"), QStringLiteral("add"));
        // The editor's "_all" flag is used by the screen only and never sent to the service.
        EXPECT_FALSE(p.json().contains("_all"));
        EXPECT_EQ(p.json().value("folder_slug"), QStringLiteral("news"));
    }
    // The second post is bob's, so it carries bob's token, not ann's.
    EXPECT_EQ(posts[1].headers.value("authorization"), QByteArray("Bearer tok-bob"));
    // The account that took the rule loads afresh next time.
    EXPECT_FALSE(Prefs::instance().contains(RulesScreen::cacheKey(bob->email)));
}

// The editor's checks run in order and the last failing one's message stands; a rule that
// passes comes back trimmed, with only the fields of its kind.
TEST_F(RulesScreenTest, TheEditorsChecks)
{
    struct Case
    {
        const char *type;
        const char *contains;
        const char *folder; // "" none
        const char *target;
        const char *text;
        const char *problem; // "" when it saves
        const char *saved; // the rule as JSON when it saves
    };
    // The checks run in order and the last one that fails sets the message. A sort rule with
    // neither condition nor folder therefore reports the folder, and a forward rule with neither
    // reports the target.
    const Case cases[] = {
        {"sort", "", "", "", "", "rule_need_folder", ""},
        {"sort", "  ", "news", "", "", "rule_need_cond", ""},
        {"sort", "shop", "", "", "", "rule_need_folder", ""},
        {"forward", "bill", "", "boss.example", "", "rule_need_target", ""},
        {"forward", "", "", "boss@x.test", "", "rule_need_cond", ""},
        {"forward", "", "", "", "", "rule_need_target", ""},
        {"vacation", "x", "", "", "  ", "autoreply_need_text", ""},
        {"vacation", "", "", "", "", "autoreply_need_text", ""},
        {"sort", " Shop ", "news", "", "", "",
         R"({"type":"sort","field":"from","contains":"Shop","folder_slug":"news","_all":true})"},
        {"forward", "bill", "", " boss@x.test ", "", "",
         R"({"type":"forward","field":"from","contains":"bill","target":"boss@x.test","_all":true})"},
        {"vacation", "trip", "", "", " Back soon ", "",
         R"({"type":"vacation","field":"from","contains":"trip","text":"Back soon","days":7,"_all":true})"},
    };
    const QList<Folder> folders = Folder::fromApi(foldersReply({QStringLiteral("news")}));
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.type) + " '" + c.contains + "'");
        RuleEditorInputs in;
        in.folders = folders;
        // Offering "all mailboxes" makes the ruleAll box appear for a new rule, so every saved
        // case carries "_all".
        in.offerAll = true;
        auto *e = new RuleEditor(in);
        QVariant result;
        // A finish with no rule is stored as 0. A still-invalid result therefore means finished
        // was never emitted. The connection is tied to `e`, so it ends when the editor is deleted.
        QObject::connect(e, &RuleEditor::finished, e, [&result](const QVariant &rule) {
            result = rule.isValid() ? rule : QVariant(0);
        });
        (void)navigator->push(e);
        QTest::mouseClick(child<QPushButton>(e, (std::string("ruleType_") + c.type).c_str()),
                          Qt::LeftButton);
        QTest::keyClicks(child<QLineEdit>(e, "ruleContains"), QString::fromUtf8(c.contains));
        auto *folder = child<QComboBox>(e, "ruleFolder");
        // Neither the outbox nor drafts can be a rule's target folder.
        EXPECT_EQ(folder->findData(QStringLiteral("outgoing")), -1);
        EXPECT_EQ(folder->findData(QStringLiteral("drafts")), -1);
        if (*c.folder)
            folder->setCurrentIndex(folder->findData(QString::fromUtf8(c.folder)));
        // Every field is filled whatever the type, so a saved rule must drop the ones its kind
        // does not use.
        QTest::keyClicks(child<QLineEdit>(e, "ruleTarget"), QString::fromUtf8(c.target));
        QTest::keyClicks(child<QPlainTextEdit>(e, "ruleText"), QString::fromUtf8(c.text));
        child<QCheckBox>(e, "ruleAll")->setChecked(true);
        QTest::mouseClick(child<QPushButton>(e, "ruleSave"), Qt::LeftButton);
        EXPECT_EQ(e->state().problem, QLatin1String(c.problem));
        if (*c.problem) {
            EXPECT_FALSE(result.isValid());
            // A refused rule also shows its problem as a notice on the screen below.
            EXPECT_EQ(notice(), t(c.problem));
            navigator->close(e);
        } else {
            ASSERT_TRUE(result.isValid());
            EXPECT_EQ(result.toJsonObject(), QJsonDocument::fromJson(c.saved).object());
            navigator->close(e);
        }
    }
}

// A rule whose folder is gone starts with no folder; a forward rule of a mailbox that may only
// move starts as a move.
TEST_F(RulesScreenTest, TheEditorStartsFromWhatItCanOffer)
{
    RuleEditorInputs in;
    in.folders = Folder::fromApi(foldersReply({QStringLiteral("news")}));
    in.rule = sortRule(3, QStringLiteral("shop"), QStringLiteral("gone"));
    in.offerAll = true;
    RuleEditor gone(in);
    // "gone" is not in the folder list, so no folder is chosen, while the condition is kept.
    EXPECT_EQ(gone.state().folderSlug, QString());
    EXPECT_EQ(gone.state().contains, QStringLiteral("shop"));
    // An existing rule (id 3) is being edited, so the all-mailboxes box is hidden and the title
    // reads as editing.
    EXPECT_FALSE(gone.findChild<QCheckBox *>(QStringLiteral("ruleAll"))->isVisibleTo(&gone));
    EXPECT_EQ(gone.findChild<QLabel *>(QStringLiteral("ruleTitle"))->text(), t("rule_edit"));

    in.rule = forwardRule(4, QStringLiteral("x"), QStringLiteral("a@b.test"));
    // With move-only, the forward rule opens as a sort rule and the forward type is not offered.
    in.sortOnly = true;
    RuleEditor moveOnly(in);
    EXPECT_EQ(moveOnly.state().type, QStringLiteral("sort"));
    EXPECT_EQ(moveOnly.findChild<QPushButton *>(QStringLiteral("ruleType_forward")), nullptr);
}

// Blocking and unblocking, and the auto-reply form: an empty text is refused, a saved reply
// takes the switch.
TEST_F(RulesScreenTest, BlockingAndTheAutoReplyForm)
{
    serveAnn();
    open(ann, RulesScreen::BlockedTab);
    ASSERT_TRUE(waitUntil([&] { return loaded(); }));
    // The first reply answers the add and the second the remove. Each gives the full list the
    // screen then shows.
    stub.on(
        "POST", "/api/v1/blocked",
        {Reply::ok(sendersReply({QStringLiteral("@spam.test"), QStringLiteral("joe@ads.test")})),
         Reply::ok(sendersReply({QStringLiteral("joe@ads.test")}))});
    QTest::mouseClick(child<QPushButton>(screen, "blockedAdd"), Qt::LeftButton);
    QLineEdit *entry = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        return (entry = window->findChild<QLineEdit *>(QStringLiteral("blockedEntry"))) != nullptr;
    }));
    EXPECT_EQ(entry->placeholderText(), t("blocked_add_hint"));
    // With ann as the only account, blocking in every mailbox is not offered.
    EXPECT_FALSE(
        window->findChild<QCheckBox *>(QStringLiteral("blockedAll"))->isVisibleTo(entry->window()));
    // The spaces around the address are trimmed before it is sent.
    QTest::keyClicks(entry, QStringLiteral("  joe@ads.test "));
    QTest::keyClick(entry, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return screen->state().blocked.size() == 2; }));
    EXPECT_EQ(stub.requestsTo("/api/v1/blocked").last().json(),
              (QJsonObject{{"action", "add"}, {"email", "joe@ads.test"}}));
    screenshot(*window, QStringLiteral("rules-blocked-") + L::system().language());
    // The first row is "@spam.test", so removing it leaves only joe.
    screen->findChildren<QPushButton *>(QStringLiteral("blockedRemove")).value(0)->click();
    ASSERT_TRUE(waitUntil([&] { return screen->state().blocked == QStringList{"joe@ads.test"}; }));
    EXPECT_EQ(stub.requestsTo("/api/v1/blocked").last().json(),
              (QJsonObject{{"action", "remove"}, {"email", "@spam.test"}}));
    EXPECT_EQ(cacheOf(ann->email).value("senders").toArray(), QJsonArray{"joe@ads.test"});

    showTab(RulesScreen::AutoReplyTab);
    auto *form = child<AutoReplyForm>(screen, "autoReplyForm");
    ASSERT_NE(form, nullptr);
    auto *text = child<QPlainTextEdit>(form, "autoReplyText");
    text->clear();
    auto *on = child<QCheckBox>(form, "autoReplyOn");
    // With an empty text, turning the reply on is refused: the switch stays off and no POST is
    // made.
    on->click();
    EXPECT_EQ(notice(), t("autoreply_need_text"));
    EXPECT_FALSE(on->isChecked());
    EXPECT_TRUE(stub.requestsTo("/api/v1/autoreply").size() == 1); // the load's GET only

    // The saved reply's "updated_at" is "2", not the loaded "1", and keep_copy is false.
    QJsonObject saved = autoReply(true, QStringLiteral("On leave"), QStringLiteral("2"));
    saved.insert("keep_copy", false);
    stub.on("POST", "/api/v1/autoreply", Reply::ok(saved));
    QTest::keyClicks(text, QStringLiteral("  On leave "));
    child<QCheckBox>(form, "autoReplyKeep")->click();
    // Turning off keep-a-copy shows a warning label in the form.
    EXPECT_TRUE(child<QLabel>(form, "autoReplyNoKeep")->isVisibleTo(form));
    on->click();
    ASSERT_TRUE(waitUntil([&] { return notice() == t("saved"); }));
    const QJsonObject sent = stub.requestsTo("/api/v1/autoreply").last().json();
    EXPECT_EQ(sent.value("enabled"), true);
    EXPECT_EQ(sent.value("text"), QStringLiteral("On leave"));
    // The days value is the loaded 3, sent back unchanged.
    EXPECT_EQ(sent.value("days"), 3);
    EXPECT_EQ(sent.value("keep_copy"), false);
    // The saved reply has a new "updated_at": the form is made again from it.
    form = child<AutoReplyForm>(screen, "autoReplyForm");
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(child<QCheckBox>(form, "autoReplyOn")->isChecked());
    EXPECT_EQ(cacheOf(ann->email).value("auto").toObject().value("text"),
              QStringLiteral("On leave"));
}

// The account settings open the screen on a chosen section; the mailbox's "rules" command on the
// rules.
TEST_F(RulesScreenTest, OpensOnTheChosenSection)
{
    serveAnn();
    const std::pair<const char *, int> sections[] = {{"rules", RulesScreen::RulesTab},
                                                     {"autoreply", RulesScreen::AutoReplyTab},
                                                     {"blocked", RulesScreen::BlockedTab}};
    for (const auto &[section, tab] : sections) {
        SCOPED_TRACE(section);
        // The section name picks the starting tab. Escape must then close the screen, so each pass
        // starts from the same navigator.
        RulesScreen::openOver(first, ann->email, QString::fromLatin1(section));
        auto *opened = qobject_cast<RulesScreen *>(navigator->top());
        ASSERT_NE(opened, nullptr);
        EXPECT_EQ(opened->state().account, ann);
        EXPECT_EQ(opened->findChild<QTabWidget *>()->currentIndex(), tab);
        ASSERT_TRUE(waitUntil([&] { return !opened->state().loading; }));
        QTest::keyClick(opened, Qt::Key_Escape);
        EXPECT_NE(navigator->top(), opened);
    }
    // An address with no account opens nothing, leaving only the first screen.
    RulesScreen::openOver(first, QStringLiteral("nobody@x.test"), QStringLiteral("rules"));
    EXPECT_EQ(navigator->depth(), 1);
}

// For review: the rules tab in the light and the dark theme, in the language of the run (an
// Arabic run gives the right-to-left pictures).
TEST_F(RulesScreenTest, Screenshots)
{
    addAccount(QStringLiteral("bob@x.test"), "tok-bob");
    serveAnn();
    const QString lang = L::system().language();
    // Follows the language's direction, so a right-to-left language lays the screen out mirrored.
    // It is set back to left-to-right at the end.
    QGuiApplication::setLayoutDirection(QLocale(lang).textDirection());
    for (const char *theme : {"light", "dark"}) {
        SCOPED_TRACE(theme);
        Prefs::instance().setTheme(QString::fromLatin1(theme));
        Theme::instance().apply();
        const QColor target = Theme::paletteFor(Theme::instance().scheme()).color(QPalette::Window);
        ASSERT_TRUE(
            waitUntil([&] { return QApplication::palette().color(QPalette::Window) == target; }));
        open(ann);
        ASSERT_TRUE(waitUntil([&] { return loaded(); }));
        // With bob added, the account menu shows in both pictures.
        EXPECT_TRUE(child<QWidget>(screen, "rulesAccounts")->isVisibleTo(screen));
        screenshot(*window, QStringLiteral("rules-%1-%2").arg(QLatin1String(theme), lang));
        showTab(RulesScreen::AutoReplyTab);
        screenshot(*window,
                   QStringLiteral("rules-autoreply-%1-%2").arg(QLatin1String(theme), lang));
        showTab(RulesScreen::RulesTab);
        screen->findChildren<QPushButton *>(QStringLiteral("ruleOpen")).value(0)->click();
        ASSERT_TRUE(waitUntil([&] { return editor() != nullptr; }));
        screenshot(*window, QStringLiteral("rules-editor-%1-%2").arg(QLatin1String(theme), lang));
        navigator->close(editor());
        navigator->close(screen);
    }
    Prefs::instance().setTheme(QStringLiteral("light"));
    Theme::instance().apply();
    QGuiApplication::setLayoutDirection(Qt::LeftToRight);
}

// The menu's "rules" command of the mailbox screen opens the screen for the current account.
TEST_F(RulesScreenTest, TheMenusRulesCommandOpensItForTheCurrentAccount)
{
    serveAnn();
    // Empty messages and sync replies let the mailbox screen load without error.
    stub.on("GET", "/api/v1/messages",
            Reply::ok(QJsonObject{{"items", QJsonArray()}, {"total", 0}}));
    stub.on("GET", "/api/v1/sync", Reply::ok(QJsonObject{{"version", 1}}));
    auto *mailbox = new MailboxScreen;
    navigator->setFirst(mailbox);
    // notice() reads the strips of `first`, so it is pointed at the mailbox screen.
    first = mailbox;
    // Runs the "rules" command, which must push a rules screen on the rules tab for the current
    // account.
    mailbox->command(QStringLiteral("rules"), true);
    auto *opened = qobject_cast<RulesScreen *>(navigator->top());
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->state().account, Accounts::instance().current());
    EXPECT_EQ(opened->findChild<QTabWidget *>()->currentIndex(), RulesScreen::RulesTab);
    ASSERT_TRUE(waitUntil([&] { return !opened->state().loading; }));
}
