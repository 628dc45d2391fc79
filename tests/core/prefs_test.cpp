/*
 * Tests the local preferences singleton, which is backed by a file in a temporary profile, and its
 * swipe lists. It also tests ServerPrefs, which loads and saves synced settings through
 * /api/v1/prefs against a stub service. ServerPrefs reaches the service only through its owner
 * callback, and that callback yields the account's Api. The tests check which PUTs are sent, what
 * stays local when the service fails or is not yet loaded, and how swipe lists pulled from the
 * service are cleaned.
 */
#include "core/accounts.h"
#include "core/api.h"
#include "core/prefs.h"
#include "core/server_prefs.h"
#include "core/swipe.h"

#include "service_stub.h"
#include "temp_profile.h"
#include "wait.h"

#include <QJsonArray>
#include <QSignalSpy>

#include <gtest/gtest.h>

using Reply = ServiceStub::Reply;

TEST(Prefs, DefaultsStorageAndNotification)
{
    TempProfile profile;
    Prefs &prefs = Prefs::instance();
    EXPECT_EQ(prefs.theme(), QStringLiteral("system"));
    EXPECT_EQ(prefs.accent(), 0xFF5A1A2Eu);
    EXPECT_EQ(prefs.previewLines(), 2);
    EXPECT_TRUE(prefs.showAvatars());
    EXPECT_EQ(prefs.inboxCat(), QStringLiteral("people"));
    EXPECT_EQ(prefs.lockDelay(), 60);
    EXPECT_EQ(prefs.translateEngine(), QStringLiteral("device"));

    QSignalSpy changes(&prefs, &Prefs::changed);
    prefs.setTheme(QStringLiteral("purple"));
    // An unknown theme is still stored and still signals. Only themeMode falls back to System.
    EXPECT_EQ(prefs.themeMode(), Prefs::ThemeMode::System); // unknown values follow the system
    prefs.setTheme(QStringLiteral("dark"));
    EXPECT_EQ(prefs.themeMode(), Prefs::ThemeMode::Dark);
    prefs.setAccent(0xFF2F6BFF);
    // Zero is kept as a value and is not replaced by the default of 2.
    prefs.setPreviewLines(0);
    // Four signals: "purple", "dark", the accent and the preview lines.
    EXPECT_EQ(changes.count(), 4);

    // Written to the file: another process sees them.
    const QByteArray text = profile.prefsText();
    EXPECT_TRUE(text.contains("theme=dark"));
    EXPECT_EQ(prefs.accent(), 0xFF2F6BFFu);
    EXPECT_EQ(prefs.previewLines(), 0);

    // Without an open store, getters give defaults and setters only notify.
    prefs.close();
    EXPECT_EQ(prefs.theme(), QStringLiteral("system"));
    // The signal still fires (count 5), but nothing is stored, so theme() keeps giving the
    // default.
    prefs.setTheme(QStringLiteral("light"));
    EXPECT_EQ(changes.count(), 5);
    EXPECT_EQ(prefs.theme(), QStringLiteral("system"));
}

TEST(Prefs, SwipeLists)
{
    TempProfile profile;
    Prefs &prefs = Prefs::instance();
    EXPECT_EQ(prefs.swipeRightList(), QStringList{QStringLiteral("read")});
    EXPECT_EQ(prefs.swipeLeftList(), QStringList({"delete", "flag", "snooze"}));
    // The value "none" reads back as an empty list, not as the defaults.
    prefs.setValue(QStringLiteral("swipe_left"), QStringLiteral("none"));
    prefs.setValue(QStringLiteral("swipe_right"), QStringLiteral("flag"));
    EXPECT_TRUE(prefs.swipeLeftList().isEmpty());
    EXPECT_EQ(prefs.swipeRightList(), QStringList{QStringLiteral("flag")});

    int pushes = 0;
    // The callback runs only for the call whose last argument is true. The first argument picks
    // the side: false is left, true is right.
    prefs.swipeChanged = [&] { ++pushes; };
    prefs.setSwipe(false, {}, true);
    prefs.setSwipe(true, {QStringLiteral("spam"), QStringLiteral("move")}, false);
    EXPECT_EQ(pushes, 1);
    prefs.swipeChanged = nullptr;
    profile.prefsText(); // through the file and back
    // Empty is kept apart from unset, which would bring back delete, flag, snooze.
    EXPECT_TRUE(prefs.swipeLeftList().isEmpty()); // an empty list stays empty
    EXPECT_EQ(prefs.swipeRightList(), QStringList({"spam", "move"}));
    EXPECT_TRUE(Swipe::removes(QStringLiteral("move")));
    EXPECT_FALSE(Swipe::removes(QStringLiteral("read")));
}

namespace {

// Each test gets a temporary profile, a stub set as the endpoint and a ServerPrefs.
class SyncedPrefsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        stub.useAsEndpoint();
        // The owner is read through a lambda each time, so a test can replace owner, as the
        // offline test does with nullptr.
        server.owner = [this] { return owner; };
    }
    // Searches from the newest request back to the latest PUT and returns its "prefs" object.
    // Returns an empty object when no PUT was sent.
    QJsonObject lastPut() const
    {
        const auto puts = stub.requestsTo(QStringLiteral("/api/v1/prefs"));
        for (qsizetype i = puts.size() - 1; i >= 0; --i)
            if (puts[i].method == "PUT")
                return puts[i].json().value(QStringLiteral("prefs")).toObject();
        return {};
    }
    // Counts the PUT requests to the prefs path.
    int puts() const
    {
        int n = 0;
        for (const auto &r : stub.requestsTo(QStringLiteral("/api/v1/prefs")))
            n += r.method == "PUT";
        return n;
    }

    TempProfile profile;
    ServiceStub stub;
    ServerPrefs server;
    std::shared_ptr<Api> owner
        = std::make_shared<Api>(QStringLiteral("me@x.test"), QStringLiteral("tok"));
};

} // namespace

TEST_F(SyncedPrefsTest, LoadSetAndTheHelpers)
{
    stub.on("GET", "/api/v1/prefs",
            Reply::ok({{QStringLiteral("prefs"),
                        QJsonObject{{QStringLiteral("vip"),
                                     QJsonArray{QStringLiteral("@corp.test"),
                                                QStringLiteral("boss@x.test")}}}}}));
    stub.on("PUT", "/api/v1/prefs", Reply::ok());
    // Before any load, privacy settings default to on and unknown images to "ask".
    EXPECT_TRUE(server.privacy(QStringLiteral("pixels"))); // nothing stored: on
    EXPECT_EQ(server.unknownImages(), QStringLiteral("ask"));
    QSignalSpy changes(&server, &ServerPrefs::changed);
    wait(server.load());
    EXPECT_TRUE(server.loaded);
    // One load emits changed once.
    EXPECT_EQ(changes.count(), 1);
    // Matching ignores case. An entry beginning with "@" matches every address in that domain.
    EXPECT_TRUE(server.isVip(QStringLiteral("Anna@CORP.test")));
    EXPECT_TRUE(server.isVip(QStringLiteral("BOSS@x.test")));
    EXPECT_FALSE(server.isVip(QStringLiteral("other@x.test")));

    // Toggling an address that is already listed removes it, ignoring case. The PUT carries only
    // the changed key with the list that remains.
    wait(server.toggleVip(QStringLiteral("Boss@X.test")));
    EXPECT_EQ(lastPut(),
              QJsonObject({{QStringLiteral("vip"), QJsonArray{QStringLiteral("@corp.test")}}}));
    wait(server.allowImagesFrom(QStringLiteral("News@Y.test")));
    // The second call differs only in case, so it adds no duplicate, and the entry is kept in
    // lower case.
    wait(server.allowImagesFrom(QStringLiteral("news@y.test")));
    EXPECT_EQ(server.list(QStringLiteral("images_allow")),
              QStringList{QStringLiteral("news@y.test")});
    wait(server.setPrivacy(QStringLiteral("pixels"), false));
    EXPECT_FALSE(server.privacy(QStringLiteral("pixels")));
    EXPECT_TRUE(server.privacy(QStringLiteral("links")));
    // The PUT holds only the one changed privacy key. "links" is not in it and stays at its
    // default of true.
    EXPECT_EQ(
        lastPut(),
        QJsonObject({{QStringLiteral("privacy"), QJsonObject{{QStringLiteral("pixels"), false}}}}));

    // A failed write keeps the local value.
    stub.on("PUT", "/api/v1/prefs", Reply::json(500, {}));
    // A 500 reply does not throw, and the value set locally is kept.
    wait(server.set(QStringLiteral("notify"), QJsonObject{{QStringLiteral("sound"), false}}));
    EXPECT_EQ(server.map(QStringLiteral("notify")).value(QStringLiteral("sound")),
              QJsonValue(false));
}

// Toggling before a load first takes the service's list, so the PUT holds a, b and c, not just c.
TEST_F(SyncedPrefsTest, AListChangedBeforeLoadingNeverWipesTheSyncedList)
{
    stub.on(
        "GET", "/api/v1/prefs",
        Reply::ok(
            {{QStringLiteral("prefs"),
              QJsonObject{{QStringLiteral("vip"),
                           QJsonArray{QStringLiteral("a@x.test"), QStringLiteral("b@x.test")}}}}}));
    stub.on("PUT", "/api/v1/prefs", Reply::ok());
    // Not loaded yet: the change is made on top of what the service holds.
    wait(server.toggleVip(QStringLiteral("c@x.test")));
    EXPECT_EQ(lastPut(),
              QJsonObject({{QStringLiteral("vip"),
                            QJsonArray{QStringLiteral("a@x.test"), QStringLiteral("b@x.test"),
                                       QStringLiteral("c@x.test")}}}));
}

// The first GET is dropped, so the new entry stays local and sends no PUT, since a one-entry list
// would replace the service's list. The later load merges service entries first, then local ones,
// and sends them in one PUT.
TEST_F(SyncedPrefsTest, AChangeMadeOfflineIsSentAfterALaterLoad)
{
    Reply dropped;
    dropped.drop = true;
    stub.on("GET", "/api/v1/prefs", dropped);
    stub.on("PUT", "/api/v1/prefs", Reply::ok());
    wait(server.allowImagesFrom(QStringLiteral("new@y.test")));
    EXPECT_FALSE(server.loaded);
    EXPECT_EQ(server.list(QStringLiteral("images_allow")),
              QStringList{QStringLiteral("new@y.test")});
    EXPECT_EQ(puts(), 0); // nothing sent that would replace the synced list

    stub.on("GET", "/api/v1/prefs",
            Reply::ok({{QStringLiteral("prefs"),
                        QJsonObject{{QStringLiteral("images_allow"),
                                     QJsonArray{QStringLiteral("old@y.test")}}}}}));
    wait(server.load());
    EXPECT_EQ(server.list(QStringLiteral("images_allow")),
              QStringList({"old@y.test", "new@y.test"}));
    EXPECT_EQ(puts(), 1);
    EXPECT_EQ(
        lastPut(),
        QJsonObject({{QStringLiteral("images_allow"),
                      QJsonArray{QStringLiteral("old@y.test"), QStringLiteral("new@y.test")}}}));
}

TEST_F(SyncedPrefsTest, WithoutAnOwnerChangesStayInMemory)
{
    // Without an Api, load does not mark the settings loaded, and set makes no request.
    owner = nullptr;
    wait(server.load());
    EXPECT_FALSE(server.loaded);
    wait(server.set(QStringLiteral("notify"), QJsonObject{{QStringLiteral("sound"), true}}));
    EXPECT_EQ(server.map(QStringLiteral("notify")).value(QStringLiteral("sound")),
              QJsonValue(true));
    EXPECT_TRUE(stub.requests().isEmpty());
}

// Pulling removes the duplicate "delete" and drops "dance" and "spam" from the left list. A
// swipe_right that is not a list falls back to ["read"]. Pulling neither calls swipeChanged nor
// sends a PUT.
TEST_F(SyncedPrefsTest, SwipePullCleansAndDoesNotSendBack)
{
    TempProfile profile;
    int pushes = 0;
    Prefs::instance().swipeChanged = [&] { ++pushes; };
    stub.on(
        "GET", "/api/v1/prefs",
        Reply::ok({{QStringLiteral("prefs"),
                    QJsonObject{{QStringLiteral("swipe_left"),
                                 QJsonArray{QStringLiteral("delete"), QStringLiteral("delete"),
                                            QStringLiteral("dance"), QStringLiteral("read"),
                                            QStringLiteral("flag"), QStringLiteral("spam")}},
                                {QStringLiteral("swipe_right"), QStringLiteral("not a list")}}}}));
    wait(Swipe::pull(owner));
    EXPECT_EQ(Prefs::instance().swipeLeftList(), QStringList({"delete", "read", "flag"}));
    EXPECT_EQ(Prefs::instance().swipeRightList(), QStringList{QStringLiteral("read")});
    EXPECT_EQ(pushes, 0);
    EXPECT_EQ(puts(), 0);
    Prefs::instance().swipeChanged = nullptr;

    stub.on("PUT", "/api/v1/prefs", Reply::ok());
    // Push sends both current lists in a single PUT.
    wait(Swipe::push(owner));
    EXPECT_EQ(puts(), 1);
    EXPECT_EQ(lastPut(),
              QJsonObject({{QStringLiteral("swipe_right"), QJsonArray{QStringLiteral("read")}},
                           {QStringLiteral("swipe_left"),
                            QJsonArray{QStringLiteral("delete"), QStringLiteral("read"),
                                       QStringLiteral("flag")}}}));
}
