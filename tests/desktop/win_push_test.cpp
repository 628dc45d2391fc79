// Desktop notifications over a private D-Bus session with a notification server of the test's
// own: a real peer on the bus, answering the freedesktop Notifications interface.
#include "core/l10n.h"
#include "desktop/push.h"
#include "desktop/win_push.h"

#include "fake_notifications.h"
#include "private_bus.h"
#include "temp_profile.h"
#include "wait.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

QJsonObject data(const char *id)
{
    QJsonObject d;
    d.insert(QStringLiteral("account"), QStringLiteral("ann@box.test"));
    d.insert(QStringLiteral("folder"), QStringLiteral("inbox"));
    d.insert(QStringLiteral("id"), QString::fromUtf8(id));
    return d;
}

} // namespace

TEST(WinPush, NotifiesWithTheHintsAndEscapesMarkup)
{
    // Each test gets its own profile, so settings and logs do not leak between tests.
    TempProfile profile;
    Served served;
    // The address stays empty if dbus-daemon did not print one in time, and then nothing below
    // could connect.
    ASSERT_FALSE(served.bus.address.isEmpty());
    WinPush push;
    // The bus is set before init, so init queries the fake server on the private bus.
    push.setBus(served.bus.connect());
    wait(push.init());
    EXPECT_TRUE(push.available());
    // Markup is on because the fake's default capabilities include "body-markup"; the test later
    // removes it to show the other case.
    EXPECT_TRUE(push.markup());

    wait(push.showLocal(QStringLiteral("Tom & <Jerry>"), QStringLiteral("Cats & <b>dogs</b>"),
                        data("7")));
    ASSERT_TRUE(waitUntil([&] { return served.fake.calls.size() == 1; }));
    const FakeNotifications::Call &c = served.fake.calls[0];
    EXPECT_EQ(c.app, QStringLiteral("Терван"));
    // replaces 0 asks the server for a new notification rather than updating an old one.
    EXPECT_EQ(c.replaces, 0u);
    // The summary is never markup; the body is, on this server.
    EXPECT_EQ(c.summary, QStringLiteral("Tom & <Jerry>"));
    // The body is escaped for markup: &, < and > become entities, so the <b> arrives as text.
    EXPECT_EQ(c.body, QStringLiteral("Cats &amp; &lt;b&gt;dogs&lt;/b&gt;"));
    // Actions go as key and label pairs: the "default" key, then the localized "open" label.
    EXPECT_EQ(c.actions,
              (QStringList{QStringLiteral("default"), L::system().t(QStringLiteral("open"))}));
    EXPECT_EQ(c.hints.value(QStringLiteral("category")).toString(),
              QStringLiteral("email.arrived"));
    EXPECT_EQ(c.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("tervan"));
    EXPECT_FALSE(c.hints.contains(QStringLiteral("suppress-sound")));
    EXPECT_TRUE(c.hints.contains(QStringLiteral("sound-name")));
    // A timeout of -1 leaves the display time to the server.
    EXPECT_EQ(c.timeout, -1);

    // A service item: lines after the first joined, silent.
    QJsonObject item;
    item.insert(QStringLiteral("body"), QStringLiteral("l1\nl2\nl3"));
    item.insert(QStringLiteral("sound"), false);
    wait(push.show(item));
    ASSERT_TRUE(waitUntil([&] { return served.fake.calls.size() == 2; }));
    // The item has no title, so the application name is used as the summary.
    EXPECT_EQ(served.fake.calls[1].summary, QStringLiteral("Терван"));
    // The first line break is kept and every later one becomes a space: "l1\nl2\nl3" gives "l1\nl2
    // l3".
    EXPECT_EQ(served.fake.calls[1].body, QStringLiteral("l1\nl2 l3"));
    // "sound": false gives suppress-sound and no sound-name, the reverse of the hints on the local
    // notification above.
    EXPECT_TRUE(served.fake.calls[1].hints.value(QStringLiteral("suppress-sound")).toBool());
    EXPECT_FALSE(served.fake.calls[1].hints.contains(QStringLiteral("sound-name")));

    // Without "body-markup" the text goes as it is.
    served.fake.capabilities = {QStringLiteral("actions"), QStringLiteral("body")};
    WinPush plain;
    plain.setBus(served.bus.connect());
    wait(plain.init());
    EXPECT_FALSE(plain.markup());
    wait(plain.showLocal(QStringLiteral("A"), QStringLiteral("x < y & z"), data("1")));
    ASSERT_TRUE(waitUntil([&] { return served.fake.calls.size() == 3; }));
    EXPECT_EQ(served.fake.calls[2].body, QStringLiteral("x < y & z"));
}

TEST(WinPush, ClickingOpensThePayloadAndClosedOnesAreForgotten)
{
    TempProfile profile;
    Served served;
    WinPush push;
    push.setBus(served.bus.connect());
    wait(push.init());
    QList<Push::Payload> opened;
    // The click arrives on Push::instance(), not on this WinPush object, so the test listens
    // there.
    const QMetaObject::Connection listening = QObject::connect(
        &Push::instance(), &Push::opened, [&](const Push::Payload &p) { opened << p; });

    wait(push.showLocal(QStringLiteral("Alice"), QStringLiteral("Hi"), data("7")));
    wait(push.showLocal(QStringLiteral("Bob"), QStringLiteral("Yo"), data("8")));
    // The fake server numbers notifications from 1, so Alice's is id 1 and Bob's is id 2.
    EXPECT_EQ(push.remembered(), 2);
    // Another action, or an id that is not ours, opens nothing.
    sendSignal(served.server, "ActionInvoked", {uint(1), QStringLiteral("other")});
    sendSignal(served.server, "ActionInvoked", {uint(99), QStringLiteral("default")});
    sendSignal(served.server, "ActionInvoked", {uint(2), QStringLiteral("default")});
    ASSERT_TRUE(waitUntil([&] { return !opened.isEmpty(); }));
    // Exactly one payload: the "other" action and the unknown id 99 opened nothing, and id 2
    // opened Bob's message 8.
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].value(QStringLiteral("id")), QStringLiteral("8"));
    EXPECT_EQ(opened[0].value(QStringLiteral("account")), QStringLiteral("ann@box.test"));
    EXPECT_EQ(opened[0].value(QStringLiteral("folder")), QStringLiteral("inbox"));

    // Closing id 1 drops it from the remembered map, so its later click finds nothing.
    sendSignal(served.server, "NotificationClosed", {uint(1), uint(2)});
    ASSERT_TRUE(waitUntil([&] { return push.remembered() == 1; }));
    sendSignal(served.server, "ActionInvoked", {uint(1), QStringLiteral("default")});
    // The id-2 click again proves the signal path still runs after the closed one was dropped.
    sendSignal(served.server, "ActionInvoked", {uint(2), QStringLiteral("default")});
    // The second payload is again message 8, so the click on closed id 1 opened nothing.
    ASSERT_TRUE(waitUntil([&] { return opened.size() == 2; }));
    EXPECT_EQ(opened[1].value(QStringLiteral("id")), QStringLiteral("8"));

    // The map of clicks stays bounded.
    for (int i = 0; i < 100; ++i)
        wait(push.showLocal(QStringLiteral("n"), QStringLiteral("b"), data("1")));
    // After 100 more notifications the map holds kRemembered entries, not 101.
    EXPECT_EQ(push.remembered(), WinPush::kRemembered);
    QObject::disconnect(listening);

    // A payload that is not JSON is ignored.
    push.clicked(QStringLiteral("{oops"));
    EXPECT_EQ(opened.size(), 2);
}

TEST(WinPush, WithoutANotificationServerTheTrayShowsIt)
{
    // The bus has no notification service on it, so init reports none available and shows fall
    // back to the tray.
    TempProfile profile;
    PrivateBus bus;
    WinPush push;
    push.setBus(bus.connect());
    wait(push.init());
    EXPECT_FALSE(push.available());
    QSignalSpy shown(&push, &WinPush::shown);
    wait(push.showLocal(QStringLiteral("Alice"), QStringLiteral("Hi"), data("7")));
    ASSERT_EQ(shown.size(), 1);
    // The first argument of shown is the summary.
    EXPECT_EQ(shown[0][0].toString(), QStringLiteral("Alice"));
    EXPECT_FALSE(shown[0][2].toBool()); // the tray's balloon
}

TEST(WinPush, TheLogIsReplacedOnceItIsTooLarge)
{
    // Xdg folders give logPath a place inside the temporary profile.
    TempProfile profile(TempProfile::Folders::Xdg);
    const QString path = WinPush::logPath();
    ASSERT_FALSE(path.isEmpty());
    {
        QFile big(path);
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        // 300,000 bytes, enough for the next write to replace the file rather than append to it.
        big.write(QByteArray(300000, 'x'));
    }
    WinPush::log(QStringLiteral("one line"));
    QFile log(path);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    EXPECT_TRUE(text.endsWith(" one line\n"));
    // A single newline: the file now holds only the line just logged.
    EXPECT_EQ(text.count('\n'), 1);
}
