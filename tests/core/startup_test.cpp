/*
 * Checks how Startup orders and runs the steps given to add() when run() is awaited, and which
 * Mode run() yields. Awaited steps run one at a time in a fixed order of Step values, whatever
 * order add() saw them in. Background steps start only after the awaited ones, and run() returns
 * without waiting for them; their failures are absorbed. A compose argument skips every step, and
 * an exception from an awaited step leaves run() and stops the later steps. recording() builds
 * each step so that start, end and any overlap show in one shared log.
 */
#include "core/startup.h"

#include <QCoroTimer>
#include <QTimer>

#include "wait.h"

#include <gtest/gtest.h>

using Step = Startup::Step;

namespace {

// A step that records its start and its end, and waits a little between them.
Startup::Run recording(QStringList &log, QString name, int waitMs = 5)
{
    // The lambda holds log by reference, so each test keeps its list alive until every step,
    // background ones included, has logged its end. The timer lives in the coroutine frame and
    // keeps running across the co_await suspension until it fires.
    return [&log, name, waitMs]() -> QCoro::Task<> {
        log << name + QStringLiteral("+");
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(waitMs);
        co_await timer;
        log << name + QStringLiteral("-");
    };
}

} // namespace

TEST(Startup, AwaitedStepsRunInTheFixedOrderWhateverTheOrderOfJoining)
{
    QStringList log;
    Startup startup;
    startup.add(Step::Accounts, recording(log, QStringLiteral("accounts")));
    startup.add(Step::Prefs, recording(log, QStringLiteral("prefs")));
    startup.add(Step::Push, recording(log, QStringLiteral("push")));
    startup.add(Step::MailStore, recording(log, QStringLiteral("store")));
    // wait() is given the task returned by run() and hands back its Mode, so the log is complete
    // for the awaited steps by the next line.
    const auto mode = wait(startup.run({}));
    EXPECT_EQ(mode, Startup::Mode::Main);
    // The add() order was Accounts, Prefs, Push, MailStore, but the expected order is Prefs,
    // MailStore, Accounts, Push. Each "+" is directly followed by its own "-", so no two awaited
    // steps overlap.
    EXPECT_EQ(log,
              QStringList({"prefs+", "prefs-", "store+", "store-", "accounts+", "accounts-",
                           "push+", "push-"}));
}

TEST(Startup, BackgroundStepsStartAfterTheAwaitedOnesAndAreNotWaitedFor)
{
    QStringList log;
    Startup startup;
    startup.add(Step::ServerPrefs, recording(log, QStringLiteral("serverprefs"), 200));
    startup.add(Step::ExtWatch, [&log]() -> QCoro::Task<> {
        log << QStringLiteral("watch");
        // The co_return below makes the lambda a coroutine, so the exception is raised inside the
        // running task rather than by the call that creates it.
        throw std::runtime_error("no network");
        co_return;
    });
    startup.add(Step::WinShell, recording(log, QStringLiteral("shell")));
    wait(startup.run({}));
    // The run ended before the slow background step did; the failing one was absorbed.
    EXPECT_EQ(log, QStringList({"shell+", "shell-", "watch", "serverprefs+"}));
    // serverprefs waits 200 ms against shell's 5 ms, so it is still pending when run() returns.
    // waitUntil keeps the test, and the captured log, alive until the step logs its end.
    EXPECT_TRUE(waitUntil([&] { return log.last() == QStringLiteral("serverprefs-"); }));
}

TEST(Startup, ComposeAnywhereSkipsEveryStep)
{
    QStringList log;
    Startup startup;
    startup.add(Step::Prefs, recording(log, QStringLiteral("prefs")));
    startup.add(Step::ExtWatch, recording(log, QStringLiteral("watch")));
    // "--compose" is the second argument, after "-x", so it is found beyond the first position.
    EXPECT_EQ(wait(startup.run({QStringLiteral("-x"), QStringLiteral("--compose")})),
              Startup::Mode::Compose);
    EXPECT_TRUE(log.isEmpty());
}

TEST(Startup, AFailingAwaitedStepStopsStartUp)
{
    QStringList log;
    Startup startup;
    startup.add(Step::Prefs, []() -> QCoro::Task<> {
        throw std::runtime_error("disk full");
        co_return;
    });
    startup.add(Step::Accounts, recording(log, QStringLiteral("accounts")));
    // Prefs comes first in the fixed order, so its throw keeps Accounts from ever starting, and
    // the log stays empty.
    EXPECT_THROW(wait(startup.run({})), std::runtime_error);
    EXPECT_TRUE(log.isEmpty());
}
