/*
 * Drives the top-level app through the screens its account state calls for. A test AccountState
 * subclass exposes two plain flags, for unavailable storage and for having no accounts; each step
 * sets them and emits changed(). After each change the test checks which screen the app shows, by
 * the object name of the navigator's bottom widget, and how deep the navigator stack is. The steps
 * run in a fixed order: the wait screen, a resume leading to sign-in, a first account leading to
 * the mailbox, and the last account removed leading back to sign-in.
 */
#include "core/account_state.h"
#include "core/l10n.h"
#include "screens/navigator.h"
#include "screens/placeholder_screen.h"
#include "screens/tervan_app.h"
#include "screenshots.h"

#include <QDir>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Account state whose answers are public flags, so a test can flip them and emit changed() itself
// to make the app look again.
class TestAccounts : public AccountState
{
public:
    bool unavailable = false;
    bool empty = true;
    bool storageUnavailable() const override { return unavailable; }
    bool isEmpty() const override { return empty; }
    // The flag is cleared before changed() is emitted, so anything reacting to the signal already
    // sees storage as available; the coroutine awaits nothing.
    QCoro::Task<> retryLoad() override
    {
        unavailable = false;
        Q_EMIT changed();
        co_return;
    }
};

// Index 0 is the bottom of the navigator's stack, the screen the app chose as its root, whatever
// has been pushed above it.
QString shownName(TervanApp &app)
{
    return app.navigator().widget(0)->objectName();
}

} // namespace

TEST(TervanApp, ShowsTheScreenTheRegistryCallsFor)
{
    TestAccounts accounts;
    accounts.unavailable = true;
    TervanApp app(&accounts);
    app.resize(800, 600);
    app.show();
    EXPECT_EQ(app.shownScreen(), AppRoot::Screen::KeychainWait);
    EXPECT_EQ(shownName(app), QStringLiteral("KeychainWait"));
    const auto labels = app.findChildren<QLabel *>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel *l) {
        return l->text() == L::system().t(QStringLiteral("keychain_wait"));
    }));
    screenshot(app, QStringLiteral("keychain-wait"));

    // The storage comes back on resume: the sign-in screen replaces the wait screen.
    app.root().resumed();
    // Pending events run before the check, so any work started by resumed() has reached the
    // navigator.
    QCoreApplication::processEvents();
    EXPECT_EQ(app.shownScreen(), AppRoot::Screen::Login);
    EXPECT_EQ(shownName(app), QStringLiteral("Login"));

    // The first sign-in leaves any screen pushed over the login screen.
    app.navigator().push(new PlaceholderScreen(QStringLiteral("Add account")));
    // The placeholder sits above the login screen, giving a stack of two.
    EXPECT_EQ(app.navigator().depth(), 2);
    accounts.empty = false;
    Q_EMIT accounts.changed();
    QCoreApplication::processEvents();
    // Back to one: the pushed screen was removed and the mailbox became the root.
    EXPECT_EQ(app.navigator().depth(), 1);
    EXPECT_EQ(shownName(app), QStringLiteral("Mailbox"));
    EXPECT_EQ(app.navigator().currentIndex(), 0);

    // Removing the last account while a message is open returns to the sign-in screen.
    app.navigator().push(new PlaceholderScreen(QStringLiteral("Message")));
    accounts.empty = true;
    Q_EMIT accounts.changed();
    QCoreApplication::processEvents();
    EXPECT_EQ(app.navigator().depth(), 1);
    EXPECT_EQ(shownName(app), QStringLiteral("Login"));
    screenshot(app, QStringLiteral("sign-in"));
}
