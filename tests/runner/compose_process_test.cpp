// The separate compose window as its own process ("--compose"), beside a main instance that
// holds the single-instance guard, talking to its host over the local socket.
#include "desktop/compose_channel.h"
#include "single_instance.h"

#include "temp_profile.h"
#include "wait.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QUuid>

#include <gtest/gtest.h>

TEST(ComposeFrames, WholeFramesAreTakenAndAHugeLengthIsRefused)
{
    QVariantMap a;
    a.insert(QStringLiteral("method"), QStringLiteral("args"));
    a.insert(QStringLiteral("id"), 1);
    QVariantMap b;
    b.insert(QStringLiteral("reply"), QVariantMap{{QStringLiteral("to"), QStringLiteral("x@y")}});
    const QByteArray both = ComposeFrames::encode(a) + ComposeFrames::encode(b);
    // Byte by byte, frames come out only when whole.
    QByteArray buffer;
    QList<QVariantMap> got;
    bool ok = true;
    for (char c : both) {
        buffer += c;
        got += ComposeFrames::take(buffer, &ok);
        ASSERT_TRUE(ok);
    }
    ASSERT_EQ(got.size(), 2);
    EXPECT_EQ(got[0], a);
    EXPECT_EQ(got[1], b);
    EXPECT_TRUE(buffer.isEmpty());

    QByteArray hostile("\xff\xff\xff\xff", 4);
    hostile += "junk";
    EXPECT_TRUE(ComposeFrames::take(hostile, &ok).isEmpty());
    EXPECT_FALSE(ok);
}

TEST(ComposeProcess, RunsBesideTheMainInstanceAsksForItsArgumentsAndReportsItsEnd)
{
    TempProfile profile(TempProfile::Folders::Xdg);
    // The main instance of this user is up and holds the guard.
    SingleInstance main;
    ASSERT_TRUE(wait(main.claim()));
    QSignalSpy woken(&main, &SingleInstance::showRequested);

    // No account is signed in (an empty secrets file): nothing is composed and the window
    // reports "sent" false, then ends.
    const QString secrets = QDir(profile.path()).filePath(QStringLiteral("secrets/store.json"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(secrets).path()));
    QFile::setPermissions(QFileInfo(secrets).path(),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QVariantMap args;
    args.insert(QStringLiteral("to"), QStringLiteral("bob@example.test"));
    ComposeChannelHost host(args);
    const QString name
        = QStringLiteral("tervan-compose-") + QUuid::createUuid().toString(QUuid::Id128);
    ASSERT_TRUE(host.listen(name));
    QSignalSpy asked(&host, &ComposeChannelHost::argsAsked);
    QSignalSpy closed(&host, &ComposeChannelHost::closed);
    // Only this user may connect.
    const QFileInfo socket(host.serverName());
    EXPECT_EQ(socket.permissions()
                  & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup | QFile::WriteGroup),
              QFileDevice::Permissions());

    QProcess tervan;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("TERVAN_SECRETS_FILE"), secrets);
    tervan.setProcessEnvironment(env);
    tervan.start(QStringLiteral(TERVAN_RUNNER_PATH),
                 {QStringLiteral("--compose"), QStringLiteral("--compose-channel=") + name});
    ASSERT_TRUE(waitUntil([&] { return closed.count() > 0; }, 60000))
        << tervan.readAllStandardError().toStdString();
    EXPECT_EQ(asked.count(), 1);
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(closed[0][0].toBool());
    ASSERT_TRUE(waitUntil([&] { return tervan.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(tervan.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tervan.exitCode(), 0) << tervan.readAllStandardError().toStdString();
    // The compose window neither woke the main instance nor took its place.
    EXPECT_EQ(woken.count(), 0);
}
