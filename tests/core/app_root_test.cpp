/*
 * Checks how AppRoot picks its first screen from an AccountState and how it reacts when that state
 * changes. TestAccounts lets each test set whether storage is unavailable or empty. Its retryLoad
 * counts calls and, when told to, clears the unavailable flag and emits changed. The tests drive
 * the root through start(), retry() and resumed(). They watch its popToFirst and rebuild signals
 * with QSignalSpy and count calls to the startWatching and flushOutbox hooks.
 */
#include "core/account_state.h"
#include "core/app_root.h"

#include <QCoroTimer>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include "wait.h"

namespace {

// A registry whose storage can be made readable from the test; it reports through the same
// signal the real one does.
class TestAccounts : public AccountState
{
public:
    bool unavailable = false;
    bool empty = true;
    // When true, a retryLoad made while storage is unavailable makes it readable and emits
    // changed, as a keychain that unlocks would.
    bool storageReturnsOnRetry = false;
    // Counts every retryLoad call, whether or not it recovers.
    int retries = 0;

    bool storageUnavailable() const override { return unavailable; }
    bool isEmpty() const override { return empty; }
    QCoro::Task<> retryLoad() override
    {
        ++retries;
        if (unavailable && storageReturnsOnRetry) {
            unavailable = false;
            // The root learns of recovery through this signal, the same one that reports account
            // changes.
            Q_EMIT changed();
        }
        co_return;
    }
};

} // namespace

TEST(AppRoot, FirstScreen)
{
    TestAccounts accounts;
    AppRoot root(&accounts);
    EXPECT_EQ(root.firstScreen(), AppRoot::Screen::Login);
    accounts.empty = false;
    EXPECT_EQ(root.firstScreen(), AppRoot::Screen::Mailbox);
    accounts.unavailable = true;
    // Unavailable storage outranks a non-empty list, so the wait screen comes first.
    EXPECT_EQ(root.firstScreen(), AppRoot::Screen::KeychainWait);
    // A null registry reads as no accounts, so the root opens on Login.
    EXPECT_EQ(AppRoot(nullptr).firstScreen(), AppRoot::Screen::Login);
}

TEST(AppRoot, GoesBackToTheFirstScreenOnlyWhenSignedInStateFlips)
{
    TestAccounts accounts;
    accounts.empty = false;
    AppRoot root(&accounts);
    root.start();
    // The spies are attached after start(), so anything start() itself emits is not counted.
    QSignalSpy pops(&root, &AppRoot::popToFirst);
    QSignalSpy rebuilds(&root, &AppRoot::rebuild);

    Q_EMIT accounts.changed(); // another account added: stay where the user is
    EXPECT_EQ(pops.count(), 0);
    // Each changed leads to one rebuild, even when no pop happens.
    EXPECT_EQ(rebuilds.count(), 1);

    accounts.empty = true; // the last account removed
    Q_EMIT accounts.changed();
    EXPECT_EQ(pops.count(), 1);
    accounts.empty = false; // the first sign-in
    Q_EMIT accounts.changed();
    // Going from empty to non-empty flips the state too, hence the second pop; three changes in
    // all give three rebuilds.
    EXPECT_EQ(pops.count(), 2);
    EXPECT_EQ(rebuilds.count(), 3);
}

TEST(AppRoot, RetriesEveryThreeSecondsUntilStorageComesBack)
{
    TestAccounts accounts;
    accounts.unavailable = true;
    AppRoot root(&accounts);
    int watching = 0;
    root.startWatching = [&] { ++watching; };
    root.start();
    EXPECT_TRUE(root.retrying());
    QSignalSpy rebuilds(&root, &AppRoot::rebuild);

    root.retry(); // still locked
    EXPECT_EQ(accounts.retries, 1);
    EXPECT_TRUE(root.retrying());
    // startWatching runs only once storage is readable.
    EXPECT_EQ(watching, 0);

    accounts.storageReturnsOnRetry = true;
    // Four periods leave room for one tick of the root's own timer; that tick calls retryLoad,
    // which now clears unavailable and emits changed, so retries goes from 1 to 2.
    waitUntil([&] { return !root.retrying(); }, AppRoot::kRetryMs * 4); // the timer's own tick
    EXPECT_EQ(accounts.retries, 2);
    EXPECT_FALSE(root.retrying());
    EXPECT_EQ(watching, 1);
    EXPECT_GE(rebuilds.count(), 1);
    // After recovery the registry is still empty, so the first screen is Login.
    EXPECT_EQ(root.firstScreen(), AppRoot::Screen::Login);

    root.retry(); // storage is back: nothing more to do
    // No further retryLoad is made once storage is back.
    EXPECT_EQ(accounts.retries, 2);
}

TEST(AppRoot, ResumeRetriesAndFlushesTheOutbox)
{
    TestAccounts accounts;
    accounts.unavailable = true;
    accounts.storageReturnsOnRetry = true;
    AppRoot root(&accounts);
    int flushes = 0;
    root.flushOutbox = [&] { ++flushes; };
    root.start();
    // resumed() retries at once without waiting for the timer, and it flushes the outbox; each
    // happens once here.
    root.resumed();
    EXPECT_EQ(accounts.retries, 1);
    EXPECT_EQ(flushes, 1);
    EXPECT_FALSE(root.retrying());
    EXPECT_EQ(root.firstScreen(), AppRoot::Screen::Login);
}
