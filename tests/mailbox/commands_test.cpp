/*
 * Tests three groups of command helpers with table cases. The first is the gate that drops a menu
 * command repeated too soon. The second is the box list with its box_N command parsing. The third
 * is the lookup that ties a notification's fields to a registered account. Each gate case starts
 * from a fresh MailboxState, so the command remembered in one case cannot leak into the next.
 */
#include "mailbox/commands.h"

#include "rows.h"

#include <gtest/gtest.h>

TEST(CommandGate, AMenuRepeatWithin250MsIsDropped)
{
    // One call to acceptCommand. at is the millisecond time passed as its last argument, and runs
    // is the result the call must return. A key press has fromMenu false.
    struct Step
    {
        qint64 at;
        const char *command;
        bool fromMenu;
        bool screenAbove;
        bool runs;
    };
    struct Case
    {
        const char *name;
        QList<Step> steps;
    };
    // The window is strictly under 250 ms: 1000 then 1250 is a 250 ms gap and runs, while 1000
    // then 1200 is dropped. A dropped step leaves the remembered time at 1000, so 1260 runs
    // although it is only 60 ms after the drop. An accepted key press is remembered too, so the
    // menu step after it is dropped. Key repeats themselves run in these cases. A time earlier
    // than the remembered one never counts as a repeat.
    const QList<Case> cases{
        {"menu twice within 100 ms: once",
         {{1000, "refresh", true, false, true}, {1100, "refresh", true, false, false}}},
        {"menu twice 300 ms apart: twice",
         {{1000, "refresh", true, false, true}, {1300, "refresh", true, false, true}}},
        {"exactly 250 ms apart runs again",
         {{1000, "refresh", true, false, true}, {1250, "refresh", true, false, true}}},
        {"a key, then the menu within 250 ms: once",
         {{1000, "compose", false, false, true}, {1200, "compose", true, false, false}}},
        {"keys repeat freely",
         {{1000, "next", false, false, true}, {1030, "next", false, false, true}}},
        {"another command is not a repeat",
         {{1000, "next", true, false, true}, {1010, "prev", true, false, true}}},
        {"an ignored repeat does not refresh the time",
         {{1000, "refresh", true, false, true},
          {1200, "refresh", true, false, false},
          {1260, "refresh", true, false, true}}},
        {"a screen above: ignored, and not remembered",
         {{1000, "refresh", true, true, false}, {1100, "refresh", true, false, true}}},
        {"the clock going back is no repeat",
         {{1000, "refresh", true, false, true}, {900, "refresh", true, false, true}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // acceptCommand takes s and updates it, so a new state is needed for each case.
        MailboxState s;
        for (const Step &step : c.steps) {
            EXPECT_EQ(acceptCommand(s, QLatin1String(step.command), step.fromMenu, step.screenAbove,
                                    step.at),
                      step.runs)
                << "at " << step.at;
        }
    }
}

TEST(Boxes, AllInboxesFirstOnlyWithSeveralAccountsAndDefensiveParsing)
{
    const QStringList one{"a@x"};
    const QStringList three{"a@x", "b@x", "c@x"};
    // With one account the list is just that account. With several, the pseudo box __all goes
    // first. No accounts give an empty list.
    EXPECT_EQ(boxList(one), one);
    EXPECT_EQ(boxList(three), (QStringList{"__all", "a@x", "b@x", "c@x"}));
    EXPECT_EQ(boxList({}), QStringList{});
    struct Case
    {
        const char *command;
        std::optional<int> n;
    };
    // Only box_ followed by plain ASCII digits parses. A sign, a space, trailing letters, a
    // capital B, a digit outside ASCII, a missing underscore or a number too large for int all
    // give no value.
    const QList<Case> cases{
        {"box_0", 0},    {"box_8", 8},   {"box_12", 12},          {"box_", {}},
        {"box_-1", {}},  {"box_+1", {}}, {"box_1x", {}},          {"box_ 1", {}},
        {"box", {}},     {"Box_1", {}},  {"box_99999999999", {}}, {"box_١", {}},
        {"refresh", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(parseBoxCommand(QString::fromUtf8(c.command)), c.n);
    }
    // Box numbers index the boxList result. With three accounts box_0 is __all and box_3 is the
    // third account, so box_4 is past the end. With one account there is no __all, so box_0 is the
    // account itself and box_1 is out of range.
    EXPECT_EQ(boxFor(QStringLiteral("box_0"), three), QStringLiteral("__all"));
    EXPECT_EQ(boxFor(QStringLiteral("box_3"), three), QStringLiteral("c@x"));
    EXPECT_EQ(boxFor(QStringLiteral("box_4"), three), std::nullopt);
    EXPECT_EQ(boxFor(QStringLiteral("box_0"), one), QStringLiteral("a@x"));
    EXPECT_EQ(boxFor(QStringLiteral("box_1"), one), std::nullopt);
}

TEST(Notification, TheRecordCarriesTheRegisteredAddressSoItsKeyMatchesTheRow)
{
    const QStringList accounts{"anna@example.test", "bob@example.test"};
    const MailItem listed = rows::row(QStringLiteral("anna@example.test"), "7", 3);
    // The notification's address differs from the registered one only in letter case. The record
    // takes the registered spelling, so its key equals the key of the listed row with the same id.
    const auto record = notificationMessage(
        {{"account", "Anna@EXAMPLE.test"}, {"id", "7"}, {"reply", "1"}}, accounts);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->account(), QStringLiteral("anna@example.test"));
    EXPECT_EQ(record->key(), listed.key());
    EXPECT_FALSE(record->seen());
    // A folder field puts that folder into the key, giving account|folder|id.
    const auto inSent = notificationMessage(
        {{"account", "bob@example.test"}, {"id", "9"}, {"folder", "sent"}}, accounts);
    ASSERT_TRUE(inSent);
    EXPECT_EQ(inSent->key(), QStringLiteral("bob@example.test|sent|9"));
    // An unregistered account or a missing id gives no record at all.
    EXPECT_FALSE(notificationMessage({{"account", "carl@example.test"}, {"id", "1"}}, accounts));
    EXPECT_FALSE(notificationMessage({{"account", "bob@example.test"}}, accounts));
    // Matching ignores a leading space as well as letter case.
    EXPECT_EQ(registeredAccount(QStringLiteral(" BOB@example.test"), accounts),
              QStringLiteral("bob@example.test"));
}
