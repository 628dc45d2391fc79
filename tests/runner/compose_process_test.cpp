// The separate compose window as its own process ("--compose"), beside a main instance that
// holds the single-instance guard, talking to its host over the local socket.
#include "desktop/compose_channel.h"
#include "single_instance.h"

#include "cli_runner.h"
#include "service_stub.h"
#include "temp_profile.h"
#include "test_cert.h"
#include "wait.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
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

// Scenario of the compose window: a main instance holds the guard, an account is signed in (a
// service account on the stand-in, written by tervan-cli into a plain secrets file), and the
// window runs as its own process. Unlocked and with the app lock on (no system prompt here, so
// it stays locked), it asks "args" once, composes for the named account (its signature is asked
// for), and a "requestClose" on the untouched screen reports {"sent": false} once and ends it.
TEST(ComposeProcess, RunsBesideTheMainInstanceWithAnAccountLockedOrNot)
{
    TempProfile own(TempProfile::Folders::Xdg);
    // The main instance of this user is up and holds the guard.
    SingleInstance main;
    ASSERT_TRUE(wait(main.claim()));
    QSignalSpy woken(&main, &SingleInstance::showRequested);

    ServiceStub stub;
    stub.on("POST", "/api/v1/auth/login",
            ServiceStub::Reply::ok({{QStringLiteral("email"), QStringLiteral("ann@x.test")},
                                    {QStringLiteral("token"), QStringLiteral("tok")}}));
    stub.on("GET", "/api/v1/me", ServiceStub::Reply::ok());
    QJsonObject profileReply;
    profileReply.insert(QStringLiteral("signature_enabled"), true);
    profileReply.insert(QStringLiteral("signature_text"), QStringLiteral("Ann"));
    stub.on("GET", "/api/v1/profile", ServiceStub::Reply::ok(profileReply));

    QTemporaryDir home;
    QTemporaryDir secrets; // mode 0700, as the plain secrets file wants its folder
    QProcessEnvironment env = profileEnvironment(home.path());
    env.insert(QStringLiteral("TERVAN_SECRETS_FILE"),
               secrets.filePath(QStringLiteral("secrets.json")));
    env.insert(QStringLiteral("TERVAN_ENDPOINT"), stub.endpoint());
    env.insert(QStringLiteral("TERVAN_CA_FILE"), TestCert::files().certificate);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // No system bus: the lock has no prompt to ask.
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
    const CliResult login
        = runCli({QStringLiteral("login"), QStringLiteral("ann@x.test")}, env, "hunter2\n");
    ASSERT_EQ(login.exitCode, 0) << login.err.toStdString();

    QVariantMap quote;
    quote.insert(QStringLiteral("from"), QStringLiteral("Sender <sender@example.test>"));
    quote.insert(QStringLiteral("text"), QStringLiteral("Shall we?"));
    QVariantMap args;
    args.insert(QStringLiteral("to"), QStringLiteral("sender@example.test"));
    args.insert(QStringLiteral("from"), QStringLiteral("ann@x.test"));
    args.insert(QStringLiteral("quote"), quote);

    for (const bool locked : {false, true}) {
        SCOPED_TRACE(locked ? "locked" : "unlocked");
        {
            QSettings prefs(home.filePath(QStringLiteral("config/Tervan/tervan.ini")),
                            QSettings::IniFormat);
            prefs.setValue(QStringLiteral("lock"), locked);
        }
        const qsizetype asksBefore = stub.requestsTo(QStringLiteral("/api/v1/profile")).size();
        ComposeChannelHost host(args);
        const QString name
            = QStringLiteral("tervan-compose-") + QUuid::createUuid().toString(QUuid::Id128);
        ASSERT_TRUE(host.listen(name));
        QSignalSpy asked(&host, &ComposeChannelHost::argsAsked);
        QSignalSpy closed(&host, &ComposeChannelHost::closed);
        // Only this user may connect.
        const QFileInfo socket(host.serverName());
        EXPECT_EQ(
            socket.permissions()
                & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup | QFile::WriteGroup),
            QFileDevice::Permissions());

        QProcess tervan;
        tervan.setProcessEnvironment(env);
        tervan.start(QStringLiteral(TERVAN_RUNNER_PATH),
                     {QStringLiteral("--compose"), QStringLiteral("--compose-channel=") + name});
        // The screen is up for the account: its signature was asked for, and nothing has
        // been reported.
        ASSERT_TRUE(waitUntil(
            [&] {
                return stub.requestsTo(QStringLiteral("/api/v1/profile")).size() > asksBefore
                    || closed.count() > 0 || tervan.state() == QProcess::NotRunning;
            },
            60000))
            << tervan.readAllStandardError().toStdString();
        EXPECT_EQ(asked.count(), 1);
        ASSERT_EQ(closed.count(), 0) << tervan.readAllStandardError().toStdString();
        host.requestClose();
        ASSERT_TRUE(waitUntil([&] { return closed.count() > 0; }, 30000))
            << tervan.readAllStandardError().toStdString();
        EXPECT_FALSE(closed[0][0].toBool());
        ASSERT_TRUE(waitUntil([&] { return tervan.state() == QProcess::NotRunning; }, 30000));
        EXPECT_EQ(tervan.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(tervan.exitCode(), 0) << tervan.readAllStandardError().toStdString();
        EXPECT_EQ(closed.count(), 1);
    }
    // The compose window neither woke the main instance nor took its place.
    EXPECT_EQ(woken.count(), 0);
}
