/*
 * Checks WinShell against a fake runner end of its window channel. RunnerEnd records every call
 * the shell sends, then answers it or throws, as each test sets it up. The tests also invoke
 * methods from the runner's side and watch them reach the shell's hooks, its visible flag and the
 * MenuCommandHandler fallback. Calls arrive at RunnerEnd only while it exists, so where it is
 * built relative to the shell decides what the shell can reach.
 */
#include "desktop/win_shell.h"

#include "desktop/menu_command.h"

#include "wait.h"

#include <QSignalSpy>
#include <QVariantMap>

#include <gtest/gtest.h>

namespace {

// The runner's end of the window channel, recording what the application sends.
struct RunnerEnd
{
    // Opened as the Runner end, so the calls WinShell sends from the application end arrive at
    // this handler.
    MethodChannel channel{QStringLiteral("tervan/window"), MethodChannel::End::Runner};
    // Every call in arrival order, as method name and arguments; tests read last() for the newest
    // payload.
    QList<std::pair<QString, QVariant>> calls;
    // What a "balloon" call answers; a test swaps in a string to check that a reply that is not a
    // boolean is rejected.
    QVariant balloonReply = true;
    // When set, each call is still recorded first and then throws ChannelError, so failed calls
    // still show up in count().
    bool fail = false;

    RunnerEnd()
    {
        // Any method other than "balloon" is answered with a null QVariant.
        channel.setHandler([this](QString method, QVariant args) -> QCoro::Task<QVariant> {
            calls.append({method, args});
            if (fail)
                throw ChannelError(QStringLiteral("shell"), QStringLiteral("refused"));
            if (method == QLatin1String("balloon"))
                co_return balloonReply;
            co_return QVariant();
        });
    }
    // Removes the handler, which captures this, before the RunnerEnd goes away.
    ~RunnerEnd() { channel.setHandler({}); }
    // Counts recorded calls by method name; after two init() calls, count("tray") is 1.
    int count(const QString &method) const
    {
        return std::count_if(calls.begin(), calls.end(),
                             [&](auto &c) { return c.first == method; });
    }
};

} // namespace

TEST(WinShell, TheTrayIsSentOnceForEachDistinctUnreadTotal)
{
    RunnerEnd runner;
    WinShell shell;
    wait(shell.init());
    // The second init must not send another tray message.
    wait(shell.init()); // once per process
    ASSERT_EQ(runner.count(QStringLiteral("tray")), 1);
    // The first tray payload carries the bare tooltip and a non-empty label for each of the open,
    // compose and quit entries.
    const QVariantMap first = runner.calls.last().second.toMap();
    EXPECT_EQ(first.value(QStringLiteral("tooltip")).toString(), QStringLiteral("Терван"));
    for (const char *key : {"open", "compose", "quit"})
        EXPECT_FALSE(first.value(QLatin1String(key)).toString().isEmpty()) << key;
    // 3 differs from the total at init, so one more tray is sent; repeating 3 sends nothing,
    // giving 2 in all.
    wait(shell.setUnread(3));
    wait(shell.setUnread(3));
    EXPECT_EQ(runner.count(QStringLiteral("tray")), 2);
    EXPECT_TRUE(runner.calls.last()
                    .second.toMap()
                    .value(QStringLiteral("tooltip"))
                    .toString()
                    .startsWith(QStringLiteral("Терван — ")));
}

TEST(WinShell, TooltipNamesTheUnreadCountInTheLanguage)
{
    // Zero and negative counts both give the bare name in any language; a positive count is
    // appended in the language's own word order.
    EXPECT_EQ(WinShell::tooltip(0, QStringLiteral("en")), QStringLiteral("Терван"));
    EXPECT_EQ(WinShell::tooltip(-2, QStringLiteral("ru")), QStringLiteral("Терван"));
    EXPECT_EQ(WinShell::tooltip(5, QStringLiteral("en")), QStringLiteral("Терван — 5 unread"));
    EXPECT_EQ(WinShell::tooltip(5, QStringLiteral("ru")),
              QStringLiteral("Терван — непрочитанных: 5"));
}

TEST(WinShell, BalloonIsTrueOnlyWhenTheRunnerShowedIt)
{
    WinShell shell;
    // No RunnerEnd exists yet, so the call cannot be answered and the result is false.
    EXPECT_FALSE(
        wait(shell.balloon(QStringLiteral("t"), QStringLiteral("b"), QStringLiteral("p"), true)));
    RunnerEnd runner;
    EXPECT_TRUE(
        wait(shell.balloon(QStringLiteral("t"), QStringLiteral("b"), QStringLiteral("p"), false)));
    const QVariantMap sent = runner.calls.last().second.toMap();
    EXPECT_EQ(sent.value(QStringLiteral("payload")).toString(), QStringLiteral("p"));
    EXPECT_TRUE(sent.value(QStringLiteral("silent")).toBool());
    runner.balloonReply = QStringLiteral("true"); // not a boolean
    EXPECT_FALSE(
        wait(shell.balloon(QStringLiteral("t"), QStringLiteral("b"), QStringLiteral("p"), true)));
    // A ChannelError thrown by the runner comes back as false, not as an exception.
    runner.fail = true;
    EXPECT_FALSE(
        wait(shell.balloon(QStringLiteral("t"), QStringLiteral("b"), QStringLiteral("p"), true)));
    wait(shell.show()); // failures of show and quit are swallowed
    wait(shell.quit());
    // fail is still set, yet each of show and quit was recorded once.
    EXPECT_EQ(runner.count(QStringLiteral("show")), 1);
    EXPECT_EQ(runner.count(QStringLiteral("quit")), 1);
}

TEST(WinShell, RunnerCallsReachTheHooksAndTheVisibleFlag)
{
    RunnerEnd runner;
    WinShell shell;
    wait(shell.init());
    QStringList commands, balloons;
    int hints = 0;
    shell.menuCommand = [&](const QString &c) { commands << c; };
    shell.balloonClicked = [&](const QString &p) { balloons << p; };
    shell.firstHideHint = [&] { ++hints; };
    QSignalSpy visible(&shell, &WinShell::visibleChanged);
    // The shell counts as visible after init, before the runner says anything.
    EXPECT_TRUE(shell.visible());
    wait(runner.channel.invoke(QStringLiteral("visible"), QStringLiteral("0")));
    EXPECT_FALSE(shell.visible());
    // A second "0" changes nothing, so visibleChanged fires only on real changes: once to false
    // and once to true, 2 in all.
    wait(runner.channel.invoke(QStringLiteral("visible"), QStringLiteral("0")));
    wait(runner.channel.invoke(QStringLiteral("visible"), 1)); // not the text "1"
    EXPECT_FALSE(shell.visible());
    wait(runner.channel.invoke(QStringLiteral("visible"), QStringLiteral("1")));
    EXPECT_TRUE(shell.visible());
    EXPECT_EQ(visible.count(), 2);
    wait(runner.channel.invoke(QStringLiteral("command"), QStringLiteral("compose")));
    wait(runner.channel.invoke(QStringLiteral("balloon"), QStringLiteral("acct|inbox|7")));
    // "hidden" runs firstHideHint, once per call here.
    wait(runner.channel.invoke(QStringLiteral("hidden"), QString()));
    // An unknown method is answered with a null value rather than an error.
    EXPECT_TRUE(wait(runner.channel.invoke(QStringLiteral("unknown"), QString())).isNull());
    EXPECT_EQ(commands, QStringList{QStringLiteral("compose")});
    EXPECT_EQ(balloons, QStringList{QStringLiteral("acct|inbox|7")});
    EXPECT_EQ(hints, 1);
}

TEST(WinShell, ATrayCommandGoesToTheMenuCommandHandlerWhenNoHookIsSet)
{
    RunnerEnd runner;
    WinShell shell;
    wait(shell.init());
    QStringList commands;
    const int owner = 0;
    // The owner's address is the registration key; clear returns true only while that owner is
    // registered, and afterwards "refresh" reaches nobody.
    MenuCommandHandler::instance().set(&owner, [&](const QString &c) { commands << c; });
    wait(runner.channel.invoke(QStringLiteral("command"), QStringLiteral("compose")));
    EXPECT_TRUE(MenuCommandHandler::instance().clear(&owner));
    wait(runner.channel.invoke(QStringLiteral("command"), QStringLiteral("refresh")));
    EXPECT_EQ(commands, QStringList{QStringLiteral("compose")});
}
