// Secure storage on the test session's real Secret Service (an unlocked gnome-keyring).
#include "core/secure_store.h"

#include "wait.h"

#include <gtest/gtest.h>

TEST(Keyring, ValuesRoundTrip)
{
    // Skips unless the variable is set, which marks a session whose keyring is ready.
    if (qEnvironmentVariableIsEmpty("TERVAN_TEST_KEYRING_PASSWORD"))
        GTEST_SKIP() << "needs the test session's keyring (run scripts/test)";
    KeychainStore store(QStringLiteral("TervanTest"));
    // Clears any value left by an earlier run, so the first read finds none.
    wait(store.remove(QStringLiteral("k")));
    EXPECT_EQ(wait(store.read(QStringLiteral("k"))), std::nullopt);
    // The value mixes non-ASCII letters, quotes and a newline to show text comes back unchanged.
    wait(store.write(QStringLiteral("k"), QStringLiteral("värde \"1\"\nzwei")));
    EXPECT_EQ(wait(store.read(QStringLiteral("k"))),
              std::optional<QString>(QStringLiteral("värde \"1\"\nzwei")));
    // Writing the same key again replaces the value.
    wait(store.write(QStringLiteral("k"), QStringLiteral("2")));
    EXPECT_EQ(wait(store.read(QStringLiteral("k"))), std::optional<QString>(QStringLiteral("2")));
    wait(store.remove(QStringLiteral("k")));
    wait(store.remove(QStringLiteral("k"))); // removing what is gone succeeds
    EXPECT_EQ(wait(store.read(QStringLiteral("k"))), std::nullopt);
}
