/*
 * Drives MainWindow, WindowChannelHost (tray icon, tooltip, menu, balloons) and a WinShell that
 * talks to them over the window channel. The fixture replaces tray availability with the trayThere
 * flag and records the shell's callbacks (menu commands and first-hide hints) in fields the tests
 * can poll. The tests cover what happens on close with and without a tray, tray clicks and menu
 * entries, the shell's show and quit calls, balloon payloads, malformed or unknown calls, and a
 * later SingleInstance bringing back a window hidden in the tray. Shell calls go through wait().
 * What the window reports back to the shell arrives later, so checks on shell.visible() or on the
 * recorded callbacks use waitUntil.
 */
#include "main_window.h"
#include "single_instance.h"
#include "window_channel.h"

#include "core/l10n.h"
#include "desktop/win_shell.h"
#include "wait.h"

#include <QAction>
#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// The offscreen platform has no tray. These tests stand in for the desktop's tray: its
// availability is replaced by a condition, and its events are delivered as it would deliver
// them; everything past that (channel, window, menu) is the real thing.
class WindowChannelTest : public ::testing::Test
{
protected:
    // The hooks are installed before any test calls shell.init(), so no tray query or callback is
    // lost.
    void SetUp() override
    {
        // trayThere is read each time the lambda is called, so a test can set it to false before
        // init() and the host sees no tray.
        host.trayAvailable = [this] { return trayThere; };
        shell.menuCommand = [this](const QString &c) { commands << c; };
        shell.firstHideHint = [this] { ++hides; };
    }

    // Returns the first menu action whose visible text equals label, or nullptr when none does.
    // Labels are translated text, so callers build the label through L.
    QAction *menuEntry(const QString &label)
    {
        for (QAction *a : host.menu()->actions())
            if (a->text() == label)
                return a;
        return nullptr;
    }

    bool trayThere = true;
    MainWindow window;
    // The host is constructed with &window. Members are initialized in declaration order, so
    // window must be declared before host.
    WindowChannelHost host{&window};
    WinShell shell;
    QStringList commands;
    int hides = 0;
};

TEST_F(WindowChannelTest, TheWindowHasItsTitleAndStartsHidden)
{
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Терван"));
    EXPECT_EQ(window.pos(), QPoint(10, 10));
    EXPECT_FALSE(window.isVisible());
    // The tray icon is only added once init() has run with a tray available, so before that
    // nothing is in the tray.
    EXPECT_FALSE(host.trayAdded()); // until the application's first "tray"
}

TEST_F(WindowChannelTest, ClosingWithTheTrayHidesAndQuitFromTheMenuEnds)
{
    QSignalSpy closed(&window, &MainWindow::closed);
    window.show();
    wait(shell.init());
    ASSERT_TRUE(host.trayAdded());
    EXPECT_EQ(host.tooltip(), QStringLiteral("Терван"));

    // With a tray, closing only hides the window and does not emit closed.
    window.close();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(closed.count(), 0);
    // hides counts first-hide hints, and exactly one is expected after the first hide to the tray.
    ASSERT_TRUE(waitUntil([&] { return !shell.visible() && hides == 1; }));

    // A click on the icon brings it back and says so.
    host.trayActivated(QSystemTrayIcon::Trigger);
    // The window becomes visible right away; the shell learns about it later, hence the waitUntil
    // that follows.
    EXPECT_TRUE(window.isVisible());
    ASSERT_TRUE(waitUntil([&] { return shell.visible(); }));

    // Compose shows the window and tells the application.
    window.hide();
    // The expected label is resolved from the system language, the same language the menu uses, so
    // the lookup works in every language.
    QAction *compose
        = menuEntry(L(L::resolve({WinShell::systemLanguage()})).t(QStringLiteral("compose")));
    ASSERT_NE(compose, nullptr);
    compose->trigger();
    EXPECT_TRUE(window.isVisible());
    ASSERT_TRUE(waitUntil([&] { return commands == QStringList{QStringLiteral("compose")}; }));

    // Quit is taken as the last menu entry; the menu's order is open, optional compose, a
    // separator, then quit.
    QAction *quit = host.menu()->actions().last();
    quit->trigger();
    // Quitting from the menu emits closed asynchronously, so the test waits for it instead of
    // checking at once.
    ASSERT_TRUE(waitUntil([&] { return closed.count() == 1; }));
    EXPECT_FALSE(window.isVisible());
}

TEST_F(WindowChannelTest, WithoutATrayClosingEndsTheProgram)
{
    // Set before init(), so the host never adds a tray icon.
    trayThere = false;
    QSignalSpy closed(&window, &MainWindow::closed);
    window.show();
    wait(shell.init());
    EXPECT_FALSE(host.trayAdded());
    // With no tray there is nothing to show a balloon on, so the balloon call answers false.
    EXPECT_FALSE(wait(shell.balloon(QStringLiteral("t"), QString(), QString(), true)));
    window.close();
    // Without a tray, closing emits closed at once; no wait is needed.
    EXPECT_EQ(closed.count(), 1);
}

TEST_F(WindowChannelTest, TheApplicationsQuitAndShowDriveTheWindow)
{
    QSignalSpy closed(&window, &MainWindow::closed);
    wait(shell.init());
    wait(shell.show());
    EXPECT_TRUE(window.isVisible());
    // Minimising counts as not visible for the shell.
    window.showMinimized();
    ASSERT_TRUE(waitUntil([&] { return !shell.visible(); }));
    wait(shell.show());
    // show() also restores a minimised window, not only a hidden one.
    EXPECT_FALSE(window.isMinimized());
    ASSERT_TRUE(waitUntil([&] { return shell.visible(); }));
    wait(shell.quit()); // the reply comes before the window closes
    // Right after the quit reply, closed has not been emitted yet; it follows later, as the next
    // check waits for.
    EXPECT_EQ(closed.count(), 0);
    ASSERT_TRUE(waitUntil([&] { return closed.count() == 1; }));
}

TEST_F(WindowChannelTest, ABalloonClickShowsTheWindowAndDeliversTheLastPayloadOnce)
{
    QStringList payloads;
    // Set before init(), so the shell has its balloon callback in place from the start.
    shell.balloonClicked = [&](const QString &p) { payloads << p; };
    wait(shell.init());
    // Whether the desktop shows balloons is its own affair; the payload rule is ours.
    (void)wait(
        shell.balloon(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("first"), true));
    (void)wait(
        shell.balloon(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("second"), true));
    // The skip comes after both balloon calls, so sending balloons is exercised on every desktop,
    // including those without messages.
    if (!QSystemTrayIcon::supportsMessages())
        GTEST_SKIP() << "this desktop shows no balloons";
    // Only the last payload is kept. A click delivers it once and clears it, so the earlier
    // "first" payload never arrives.
    host.balloonClicked();
    EXPECT_TRUE(window.isVisible());
    ASSERT_TRUE(waitUntil([&] { return payloads.size() == 1; }));
    EXPECT_EQ(payloads, QStringList{QStringLiteral("second")});
    EXPECT_TRUE(host.pendingBalloon().isEmpty());
}

TEST_F(WindowChannelTest, UnknownMethodsAreNotImplemented)
{
    // An Application-end channel on the same name reaches the host directly, which lets the test
    // send calls the shell has no method for.
    const MethodChannel app(QStringLiteral("tervan/window"), MethodChannel::End::Application);
    // An unknown method makes the host throw ChannelMissing.
    EXPECT_THROW(wait(app.invoke(QStringLiteral("maximise"))), ChannelMissing);
    // Entries of the wrong type count as empty.
    QVariantMap tray;
    // tooltip is an integer and not text, so it counts as empty. The quit label is text and is
    // used.
    tray.insert(QStringLiteral("tooltip"), 12);
    tray.insert(QStringLiteral("quit"), QStringLiteral("Quit"));
    EXPECT_TRUE(wait(app.invoke(QStringLiteral("tray"), tray)).isNull());
    EXPECT_TRUE(host.tooltip().isEmpty());
    EXPECT_EQ(host.menu()->actions().last()->text(), QStringLiteral("Quit"));
    // With no compose label, the menu holds just 3 actions.
    EXPECT_EQ(host.menu()->actions().size(), 3); // open, separator, quit: no compose label
}

TEST_F(WindowChannelTest, ALaterStartShowsAWindowHiddenInTheTray)
{
    QTemporaryDir dir;
    SingleInstance first(dir.filePath(QStringLiteral("guard")));
    // This connection is what lets a second start bring the window back.
    QObject::connect(&first, &SingleInstance::showRequested, &window, &MainWindow::showWindow);
    ASSERT_TRUE(wait(first.claim()));
    window.show();
    wait(shell.init());
    // With the tray set up, closing hides the window, which is the state a later start has to
    // undo.
    window.close();
    ASSERT_FALSE(window.isVisible());
    SingleInstance second(dir.filePath(QStringLiteral("guard")));
    EXPECT_FALSE(wait(second.claim()));
    // The second claim fails, the first guard emits showRequested, and showWindow makes the window
    // visible and tells the shell so.
    ASSERT_TRUE(waitUntil([&] { return window.isVisible(); }));
    ASSERT_TRUE(waitUntil([&] { return shell.visible(); }));
}
