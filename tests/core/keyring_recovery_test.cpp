// Secure storage that cannot be read at first: a private bus on which no keyring runs until
// the test starts one.
#include "core/accounts.h"
#include "core/api.h"
#include "core/api_error.h"
#include "core/app_root.h"
#include "core/prefs.h"
#include "core/secure_store.h"

#include "fixture_process.h"
#include "wait.h"

#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Checks done every 100 ms, running the event loop between checks through a coroutine timer, until
// it holds or about ms milliseconds pass. It returns either way, so callers check the outcome
// themselves.
void spinUntil(const std::function<bool()> &done, int ms)
{
    for (int waited = 0; waited < ms && !done(); waited += 100) {
        QTimer t;
        t.setSingleShot(true);
        t.start(100);
        // waitFor runs the event loop, so timers and other queued events of this thread still fire
        // while polling.
        QCoro::waitFor(qCoro(t).waitForTimeout());
    }
}

} // namespace

// A program of its own: it points this process's session bus at a private bus before anything
// uses D-Bus.
TEST(KeyringRecovery, WaitsForAKeyringAndRecoversWhenOneAppears)
{
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath(QStringLiteral("data")));
    QDir().mkpath(dir.filePath(QStringLiteral("run")));
    // Gives the runtime folder owner-only rights; the keyring later receives this folder as
    // XDG_RUNTIME_DIR.
    QFile::setPermissions(dir.filePath(QStringLiteral("run")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile config(dir.filePath(QStringLiteral("bus.conf")));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    // No service folders: nothing is started on demand, so no keyring until the test starts one.
    config.write(
        QStringLiteral(
            R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:dir=%1</listen>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>)")
            .arg(dir.path())
            .toUtf8());
    config.close();

    QProcess bus;
    FixtureProcess::endWithTheTest(bus);
    // --print-address=1 writes the bus address to standard output, which the next lines read.
    bus.start(QStringLiteral("dbus-daemon"),
              {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
               QStringLiteral("--print-address=1")});
    // Waits up to 10 s for the daemon to print its address.
    ASSERT_TRUE(bus.waitForReadyRead(10000));
    const QByteArray address = bus.readLine().trimmed();
    ASSERT_FALSE(address.isEmpty());
    // Set before anything in this process uses D-Bus, so the store below connects to the private
    // bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);

    QTemporaryDir prefsDir;
    // Prefs are loaded from a temporary folder, so this test writes nothing outside it.
    Prefs::instance().load(prefsDir.filePath(QStringLiteral("tervan.ini")));
    SecureStore::setInstance(std::make_unique<KeychainStore>());
    Accounts accounts;
    wait(accounts.load());
    // Nothing serves secrets on the bus yet, so loading must leave the registry marked
    // unavailable.
    ASSERT_TRUE(accounts.storageUnavailable());
    AppRoot root(&accounts);
    root.start();
    EXPECT_EQ(root.firstScreen(), AppRoot::Screen::KeychainWait);
    EXPECT_TRUE(root.retrying());
    // Adding an account without storage must throw ApiError carrying the storage message; reaching
    // ADD_FAILURE means the add went through.
    try {
        wait(
            accounts.add(std::make_shared<Api>(QStringLiteral("ann@x.test"), QStringLiteral("t"))));
        ADD_FAILURE() << "added without secure storage";
    } catch (const ApiError &e) {
        EXPECT_EQ(e.message, Accounts::kStorageMessage);
    }
    EXPECT_TRUE(accounts.isEmpty());
    // A failed add must leave neither an account nor a hint of one in the preferences.
    EXPECT_FALSE(Prefs::instance().contains(QStringLiteral("accounts_hint")));

    // A keyring appears; the root's retry finds it within its 3-second period.
    QProcess keyring;
    FixtureProcess::endWithTheTest(keyring);
    // The keyring gets the private bus and its own data and runtime folders under the temporary
    // directory.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(address));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("run")));
    keyring.setProcessEnvironment(env);
    keyring.start(QStringLiteral("gnome-keyring-daemon"),
                  {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                   QStringLiteral("--components=secrets")});
    ASSERT_TRUE(keyring.waitForStarted(10000));
    // With --unlock the daemon reads a password from standard input; closing the channel ends that
    // input.
    keyring.write("recovery-password");
    keyring.closeWriteChannel();
    // Allows up to 10 s for the root's retry to notice the keyring and leave the wait screen.
    spinUntil([&] { return root.firstScreen() != AppRoot::Screen::KeychainWait; }, 10000);
    EXPECT_EQ(root.firstScreen(), AppRoot::Screen::Login);
    EXPECT_FALSE(root.retrying());

    wait(accounts.add(std::make_shared<Api>(QStringLiteral("ann@x.test"), QStringLiteral("t"))));
    // A fresh registry loading from storage shows the token reached the keyring, not just memory.
    Accounts next;
    wait(next.load());
    ASSERT_EQ(next.list().size(), 1);
    EXPECT_EQ(next.list().at(0)->token, std::optional<QString>(QStringLiteral("t")));

    // Resets the shared singletons so later tests do not start with this test's prefs or store.
    Prefs::instance().close();
    SecureStore::setInstance(nullptr);
    FixtureProcess::stop(keyring);
    FixtureProcess::stop(bus);
}
