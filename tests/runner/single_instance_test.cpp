/*
 * Checks SingleInstance, the guard through which one instance claims a name and later starts give
 * way to it. In-process tests build two guards on the same path inside a temporary directory. The
 * first claim() resolves true, the second resolves false, and the first guard then emits
 * showRequested. Another test checks that a first claim is already settled when it returns,
 * whether or not a file is already in the way. The last test starts the runner twice with a
 * private XDG_RUNTIME_DIR and expects the second start to exit 0 while the first keeps running.
 */
#include "single_instance.h"

#include "fixture_process.h"
#include "wait.h"

#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Runs the event loop in 50 ms slices, each one a single-shot timer awaited through
// QCoro::waitFor, and checks done before every slice. It stops once done holds or about ms has
// passed; for example, 3000 allows at most 60 slices. Nothing is returned, so callers check the
// condition again afterwards.
void spinUntil(const std::function<bool()> &done, int ms)
{
    for (int waited = 0; waited < ms && !done(); waited += 50) {
        QTimer t;
        t.setSingleShot(true);
        t.start(50);
        QCoro::waitFor(qCoro(t).waitForTimeout());
    }
}

} // namespace

TEST(SingleInstance, ALaterStartAsksTheFirstToShowItself)
{
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("guard"));
    SingleInstance first(name);
    QSignalSpy shown(&first, &SingleInstance::showRequested);
    EXPECT_TRUE(wait(first.claim()));
    SingleInstance second(name);
    EXPECT_FALSE(wait(second.claim()));
    // showRequested reaches the first guard only after the second claim has already returned, so
    // the event loop must run for the request to arrive.
    spinUntil([&] { return shown.count() > 0; }, 3000);
    // Exactly one signal is expected, so one later start must not produce repeated show requests.
    EXPECT_EQ(shown.count(), 1);
}

TEST(SingleInstance, AFirstStartDecidesWithoutWaiting)
{
    // Nothing listens, or a file left by a crashed instance is in the way: the failed connect
    // settles it, before the event loop runs at all (no time-out to sit out).
    for (const bool leftover : {false, true}) {
        SCOPED_TRACE(leftover ? "a leftover socket file" : "no socket file");
        QTemporaryDir dir;
        const QString name = dir.filePath(QStringLiteral("guard"));
        if (leftover) {
            QFile stale(name);
            ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
            stale.close();
        }
        SingleInstance first(name);
        auto claim = first.claim();
        // isReady() is checked before wait() runs any event loop, which shows the result was
        // already known when claim() returned.
        EXPECT_TRUE(claim.isReady());
        EXPECT_TRUE(wait(std::move(claim)));
    }
}

TEST(SingleInstance, ASecondTervanEndsWithZero)
{
    QTemporaryDir profile;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), profile.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), profile.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), profile.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QDir().mkpath(profile.filePath(QStringLiteral("run")));
    // The runtime folder is made owner-only (rwx for the owner). QStandardPaths warns about a
    // runtime directory with other permissions.
    QFile::setPermissions(profile.filePath(QStringLiteral("run")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), profile.filePath(QStringLiteral("run")));
    QProcess first;
    first.setProcessEnvironment(env);
    FixtureProcess::endWithTheTest(first);
    first.start(QStringLiteral(TERVAN_RUNNER_PATH), {});
    ASSERT_TRUE(first.waitForStarted(10000));
    // The first one has claimed the guard once its socket is there.
    ASSERT_TRUE(waitUntil([&] {
        return QFile::exists(profile.filePath(QStringLiteral("run/TervanQZT.SingleInstance")));
    }));
    QProcess second;
    second.setProcessEnvironment(env);
    second.start(QStringLiteral(TERVAN_RUNNER_PATH), {});
    ASSERT_TRUE(second.waitForFinished(15000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    // The second start must not have stopped the first process; stop() then ends the first one
    // explicitly.
    EXPECT_EQ(first.state(), QProcess::Running); // the first one goes on
    FixtureProcess::stop(first);
}
