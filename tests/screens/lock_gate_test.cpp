// The app lock around the main window's content, with a fake system prompt and a clock the
// test moves: when it locks, that the content is hidden (not only painted over), and the
// prompt.
#include "core/account_state.h"
#include "core/app_lock.h"
#include "core/completion.h"
#include "core/l10n.h"
#include "core/prefs.h"
#include "desktop/key_commands.h"
#include "desktop/mail_view_cover.h"
#include "desktop/polkit_auth.h"
#include "desktop/win_shell.h"
#include "screens/lock_gate.h"
#include "screens/navigator.h"
#include "screens/tervan_app.h"
#include "screens/theme.h"
#include "screenshots.h"
#include "temp_profile.h"
#include "wait.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <QCoroTimer>

#include <gtest/gtest.h>

namespace {

// Two flags that the tests flip to stand for secure storage not being open yet and for there being
// no accounts; retryLoad does nothing.
class TestAccounts : public AccountState
{
public:
    bool unavailable = false;
    bool empty = false;
    bool storageUnavailable() const override { return unavailable; }
    bool isEmpty() const override { return empty; }
    QCoro::Task<> retryLoad() override { co_return; }
};

// The system prompt: each request waits until the test answers it.
class FakeAuth : public PlatformAuth
{
public:
    // `supported` answers with canAuthenticate; each authenticate call adds its reason and one
    // pending Completion, so `prompts.size()` counts the prompts shown.
    bool canAuthenticate = true;
    QString biometric;
    QStringList reasons;
    QList<Completion<bool>> prompts;
    int cancels = 0;

    QCoro::Task<bool> supported() override { co_return canAuthenticate; }
    // Suspends until the test completes this request's Completion through `answer`.
    QCoro::Task<bool> authenticate(QString reason) override
    {
        reasons << reason;
        Completion<bool> answer;
        prompts << answer;
        co_return co_await answer.wait();
    }
    QCoro::Task<QString> biometricKind() override { co_return biometric; }
    void cancel() override { ++cancels; }

    void answer(bool ok)
    {
        // Completes only the newest prompt, then runs the event loop twice, so checks right after
        // the call see what the gate did with the answer.
        prompts.last().complete(ok);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
};

// Content with a text field and a key command on Ctrl+N, as a screen has.
struct Content
{
    // The widget is created without a parent and handed to the gate as its content.
    QWidget *widget = new QWidget;
    QLineEdit *field = new QLineEdit(widget);
    int commands = 0;

    Content()
    {
        auto *layout = new QVBoxLayout(widget);
        layout->addWidget(field);
        // Ctrl+N increments `commands`, so a test can count whether the shortcut reached the
        // content.
        new KeyCommands(widget,
                        {KeyCommand{KeyCombo::of(Qt::Key_N, Qt::ControlModifier),
                                    [this] { ++commands; }, true}});
    }
};

class LockGateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The lock is on with a delay of 60 seconds, and the fake prompt is the backend.
        Prefs::instance().load(profile.prefsFile());
        Prefs::instance().setLock(true);
        Prefs::instance().setLockDelay(60);
        AppLock::instance().setBackend(auth);
    }
    void TearDown() override
    {
        // The global lock is left without the fake backend, so a later test does not see this
        // one's prompts.
        AppLock::instance().setBackend(nullptr);
        Prefs::instance().close();
    }

    std::unique_ptr<LockGate> makeGate()
    {
        // The gate's clock reads `now`, so a test moves time by changing the field.
        auto gate = std::make_unique<LockGate>(content.widget, &accounts, [this] { return now; });
        gate->resize(640, 480);
        gate->show();
        QApplication::setActiveWindow(gate.get());
        // The first prompt comes after the first frame, so the events are run before a test counts
        // prompts.
        settle();
        return gate;
    }
    static void settle()
    {
        for (int i = 0; i < 4; ++i)
            QCoreApplication::processEvents();
    }
    // Starts unlocked: the first prompt is answered with success.
    std::unique_ptr<LockGate> unlockedGate()
    {
        auto gate = makeGate();
        // The gate starts locked and prompts once; a successful answer unlocks it.
        EXPECT_EQ(auth->prompts.size(), 1);
        auth->answer(true);
        EXPECT_FALSE(gate->state().locked());
        return gate;
    }
    bool contentShown(LockGate &gate) const
    {
        // Both conditions are needed: the content must be visible and the lock view gone, not only
        // painted over.
        return content.widget->isVisible() && !gate.lockView()->isVisible();
    }

    TempProfile profile;
    TestAccounts accounts;
    std::shared_ptr<FakeAuth> auth = std::make_shared<FakeAuth>();
    Content content;
    // In milliseconds; setting the clock back by an hour still leaves it positive: 5,000,000 −
    // 3,600,000 = 1,400,000.
    qint64 now = 5'000'000;
};

} // namespace

TEST_F(LockGateTest, PromptsAfterTheFirstFrameAndACancelLeavesTheUnlockButton)
{
    auto gate = makeGate();
    ASSERT_TRUE(gate->state().locked());
    // The content is hidden and not merely covered, and the mail view is marked covered as well.
    EXPECT_FALSE(content.widget->isVisible());
    EXPECT_TRUE(gate->lockView()->isVisible());
    EXPECT_TRUE(MailViewCover::instance().covered());
    ASSERT_EQ(auth->prompts.size(), 1);
    EXPECT_EQ(auth->reasons.value(0), L::system().t(QStringLiteral("lock_reason")));

    auth->answer(false);
    screenshot(*gate, QStringLiteral("lock-view"));
    EXPECT_TRUE(gate->state().locked());
    EXPECT_TRUE(gate->unlockButton()->isVisible());
    EXPECT_EQ(gate->unlockButton()->text(), L::system().t(QStringLiteral("unlock")));
    EXPECT_EQ(gate->unlockButton()->accessibleDescription(),
              L::system().t(QStringLiteral("lock_code")));
    EXPECT_TRUE(gate->unlockButton()->hasFocus());
    EXPECT_FALSE(gate->findChild<QLabel *>(QStringLiteral("lockUnavailable"))->isVisible());

    // From the keyboard: the button has the focus, Space presses it and prompts again.
    QTest::keyClick(gate->unlockButton(), Qt::Key_Space);
    settle();
    ASSERT_EQ(auth->prompts.size(), 2);
    // The button is disabled while its prompt is open, so a second press cannot start another one.
    EXPECT_FALSE(gate->unlockButton()->isEnabled());
    auth->answer(true);
    EXPECT_FALSE(gate->state().locked());
    EXPECT_TRUE(contentShown(*gate));
    EXPECT_FALSE(MailViewCover::instance().covered());
}

TEST_F(LockGateTest, LocksAfterTheDelayAway)
{
    struct Case
    {
        int delay;
        qint64 awayMs;
        bool locks;
    };
    // The delay is in seconds and time away in milliseconds: with 60 s, 59,999 ms stays unlocked
    // and 60,000 ms locks; with 0, any time away locks but no time away does not.
    const Case cases[] = {
        {60, 30'000, false}, {60, 59'999, false}, {60, 60'000, true},    {60, 61'000, true},
        {0, 1, true},        {0, 0, false},       {300, 299'000, false}, {900, 900'000, true},
    };
    auto gate = unlockedGate();
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "delay " << c.delay << ", away " << c.awayMs);
        Prefs::instance().setLockDelay(c.delay);
        const qsizetype before = auth->prompts.size();
        // Time away runs from Inactive to Resumed; the clock keeps growing from case to case.
        gate->state().lifecycle(LockState::Life::Inactive);
        now += c.awayMs;
        gate->state().lifecycle(LockState::Life::Resumed);
        settle();
        EXPECT_EQ(gate->state().locked(), c.locks);
        EXPECT_EQ(contentShown(*gate), !c.locks);
        EXPECT_EQ(auth->prompts.size(), before + (c.locks ? 1 : 0));
        if (c.locks)
            auth->answer(true);
        EXPECT_TRUE(contentShown(*gate));
    }
}

TEST_F(LockGateTest, ThePromptsOwnFocusLossIsNoTimeAway)
{
    Prefs::instance().setLockDelay(0);
    auto gate = makeGate();
    ASSERT_TRUE(gate->state().authenticating());
    // The prompt is open, so this loss of focus is the prompt's own and records no time of
    // leaving.
    gate->state().lifecycle(LockState::Life::Inactive);
    EXPECT_FALSE(gate->state().leftAt().has_value());
    now += 10'000;
    auth->answer(true);
    gate->state().lifecycle(LockState::Life::Resumed);
    settle();
    EXPECT_FALSE(gate->state().locked());
    // Even with a delay of 0 and ten seconds passing, no second prompt follows.
    EXPECT_EQ(auth->prompts.size(), 1);
}

TEST_F(LockGateTest, AClockSetBackStillLocks)
{
    auto gate = unlockedGate();
    gate->state().lifecycle(LockState::Life::Inactive);
    // The clock goes back an hour during the time away; the gate still locks.
    now -= 3'600'000;
    gate->state().lifecycle(LockState::Life::Resumed);
    settle();
    EXPECT_TRUE(gate->state().locked());
    EXPECT_FALSE(content.widget->isVisible());
}

TEST_F(LockGateTest, HiddenToTheTrayCoversAndAShortReturnUncovers)
{
    auto gate = unlockedGate();
    // Hidden to the tray, the content is covered at once but not locked, so no unlock button
    // shows.
    Q_EMIT WinShell::instance().visibleChanged(false);
    settle();
    EXPECT_TRUE(gate->state().covered());
    EXPECT_FALSE(gate->state().locked());
    EXPECT_FALSE(content.widget->isVisible());
    // Covered only: no button.
    EXPECT_FALSE(gate->unlockButton()->isVisible());
    screenshot(*gate, QStringLiteral("lock-covered"));
    // Ten seconds is under the 60-second delay, so the return uncovers without a prompt.
    now += 10'000;
    gate->state().lifecycle(LockState::Life::Resumed);
    settle();
    EXPECT_TRUE(contentShown(*gate));
    EXPECT_EQ(auth->prompts.size(), 1);

    // Paused by the system for longer than the delay: locked on return.
    gate->state().lifecycle(LockState::Life::Paused);
    EXPECT_TRUE(gate->state().covered());
    // 120 seconds is past the delay, so the return locks and prompts a second time.
    now += 120'000;
    gate->state().lifecycle(LockState::Life::Resumed);
    settle();
    EXPECT_TRUE(gate->state().locked());
    EXPECT_EQ(auth->prompts.size(), 2);
}

TEST_F(LockGateTest, AShortcutPressedWhileLockedDoesNothing)
{
    auto gate = makeGate();
    auth->answer(false);
    ASSERT_TRUE(gate->state().locked());
    // While locked the focus is outside the content.
    QWidget *focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    EXPECT_FALSE(content.widget->isAncestorOf(focus));
    QTest::keyClick(focus, Qt::Key_N, Qt::ControlModifier);
    // Even sent straight at the hidden field, the command layer does not act.
    QTest::keyClick(content.field, Qt::Key_N, Qt::ControlModifier);
    // Neither key press ran the command.
    EXPECT_EQ(content.commands, 0);

    QTest::keyClick(gate->unlockButton(), Qt::Key_Space);
    settle();
    auth->answer(true);
    // Once unlocked, the same shortcut on the field runs the command once.
    content.field->setFocus();
    QTest::keyClick(content.field, Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(content.commands, 1);
}

TEST_F(LockGateTest, LocksOnceSecureStorageOpens)
{
    // The storage wait: nobody is known yet, so nothing locks at start.
    accounts.unavailable = true;
    // With storage not open and nobody known, the gate neither locks nor prompts.
    accounts.empty = true;
    auto gate = makeGate();
    EXPECT_FALSE(gate->state().locked());
    EXPECT_TRUE(auth->prompts.isEmpty());
    accounts.unavailable = false;
    accounts.empty = false;
    // The gate looks again when the accounts change: now accounts exist, so it locks and prompts
    // once.
    Q_EMIT accounts.changed();
    settle();
    EXPECT_TRUE(gate->state().locked());
    EXPECT_FALSE(content.widget->isVisible());
    EXPECT_EQ(auth->prompts.size(), 1);
}

TEST_F(LockGateTest, NothingLocksWithoutAccountsOrWithTheLockOff)
{
    accounts.empty = true;
    {
        auto gate = makeGate();
        EXPECT_FALSE(gate->state().locked());
        EXPECT_TRUE(contentShown(*gate));
        gate->content()->setParent(nullptr); // the next gate takes the same content
    }
    accounts.empty = false;
    // With the lock off, even an hour hidden neither locks nor covers.
    Prefs::instance().setLock(false);
    auto gate = makeGate();
    EXPECT_FALSE(gate->state().locked());
    gate->state().lifecycle(LockState::Life::Hidden);
    now += 3'600'000;
    gate->state().lifecycle(LockState::Life::Resumed);
    EXPECT_FALSE(gate->state().locked());
    EXPECT_FALSE(gate->state().covered());
    EXPECT_TRUE(auth->prompts.isEmpty());
}

TEST_F(LockGateTest, WithoutASystemPromptTheLockViewSaysSo)
{
    // The real polkit backend: no system bus here, so the lock is not supported.
    auto polkit = std::make_shared<PolkitAuth>();
    // Both calls answer false here and do not fail.
    EXPECT_FALSE(wait(polkit->supported()));
    EXPECT_FALSE(wait(polkit->authenticate(QStringLiteral("x"))));
    AppLock::instance().setBackend(polkit);
    auto gate = makeGate();
    settle();
    // The gate still locks and hides the content when no prompt can be shown; the view shows the
    // unavailable note.
    EXPECT_TRUE(gate->state().locked());
    EXPECT_FALSE(gate->state().supported());
    auto *note = gate->findChild<QLabel *>(QStringLiteral("lockUnavailable"));
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text(), L::system().t(QStringLiteral("lock_unavailable")));
    EXPECT_FALSE(content.widget->isVisible());
    screenshot(*gate, QStringLiteral("lock-unavailable"));
}

TEST(TervanAppLock, TheScreenStackIsTheGatesContent)
{
    TempProfile profile;
    Prefs::instance().load(profile.prefsFile());
    TestAccounts accounts;
    // With no accounts the app's gate stays unlocked, while the navigator still sits inside its
    // content.
    accounts.empty = true;
    TervanApp app(&accounts);
    EXPECT_TRUE(app.gate().content()->isAncestorOf(&app.navigator()));
    EXPECT_FALSE(app.gate().state().locked());
    Prefs::instance().close();
}

TEST_F(LockGateTest, TheLockViewInTheDarkTheme)
{
    Prefs::instance().setTheme(QStringLiteral("dark"));
    Theme::instance().apply();
    QTimer blend;
    blend.setSingleShot(true);
    // Waits twice the theme's change time, so the change to dark has ended before the gate is
    // built and captured.
    blend.start(Theme::kChangeMs * 2);
    QCoro::waitFor(qCoro(blend).waitForTimeout());
    ASSERT_TRUE(Theme::instance().dark());
    auto gate = makeGate();
    auth->answer(false);
    EXPECT_TRUE(gate->unlockButton()->isVisible());
    EXPECT_FALSE(content.widget->isVisible());
    screenshot(*gate, QStringLiteral("lock-view-dark"));
}
