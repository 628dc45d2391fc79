/*
 * Checks parsing and building of IMAP message UIDs and UID sets, and that connection commands
 * refuse an empty set. A single UID must be plain ASCII decimal text for a value from 1 to
 * 4294967295. Sets parsed from text come back sorted, without duplicates and with touching ranges
 * merged. The open end "*" comes from UidSet::all and UidSet::from and is refused in text. The
 * table-driven tests trace each case by its input, so a failure names the string that broke it.
 */
#include "net/imap_connection.h"
#include "net/imap_uid.h"

#include "wait.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Imap;

TEST(ImapUid, OneParserTakesOnlyNonZero32BitDecimals)
{
    // Leading zeros are accepted ("007" gives 7), but the value still decides, so "000" is zero
    // and refused. The longest input is 2^64 + 1, which a parse that wrapped modulo 2^64 would
    // read as 1, a valid UID, so it must be refused instead. The last two cases are digits outside
    // ASCII.
    const struct
    {
        QString text;
        // Empty when the text must be refused.
        std::optional<quint32> uid;
    } cases[] = {
        {QStringLiteral("1"), 1u},
        {QStringLiteral("42"), 42u},
        {QStringLiteral("007"), 7u},
        {QStringLiteral("4294967295"), 4294967295u},
        {QStringLiteral("0"), std::nullopt},
        {QStringLiteral("000"), std::nullopt},
        {QStringLiteral("-1"), std::nullopt},
        {QStringLiteral("+1"), std::nullopt},
        {QStringLiteral("4294967296"), std::nullopt}, // one past 32 bits
        {QStringLiteral("18446744073709551617"), std::nullopt}, // past 64 bits
        {QStringLiteral(" 5"), std::nullopt},
        {QStringLiteral("5 "), std::nullopt},
        {QStringLiteral("5 6"), std::nullopt},
        {QString(), std::nullopt},
        {QStringLiteral("1x"), std::nullopt},
        {QStringLiteral("1,2,3"), std::nullopt},
        {QStringLiteral("3:5"), std::nullopt},
        {QStringLiteral("*"), std::nullopt},
        {QStringLiteral("1e3"), std::nullopt},
        {QStringLiteral("0x10"), std::nullopt},
        {QString::fromUtf8("\xd9\xa3"), std::nullopt}, // an Arabic-Indic three
        {QString::fromUtf8("\xef\xbc\x95"), std::nullopt}, // a full-width five
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const std::optional<Uid> uid = Uid::parse(c.text);
        ASSERT_EQ(uid.has_value(), c.uid.has_value());
        if (uid) {
            EXPECT_EQ(uid->value(), *c.uid);
            // text() gives the canonical decimal form, so "007" comes back as "7".
            EXPECT_EQ(uid->text(), QByteArray::number(*c.uid));
        }
    }
    // Uid::of applies the same range to integers: 0 and 2^32 give no UID, and the largest 32-bit
    // value does.
    EXPECT_FALSE(Uid::of(0));
    EXPECT_FALSE(Uid::of(quint64(1) << 32));
    EXPECT_EQ(Uid::of(4294967295u)->value(), 4294967295u);
}

TEST(ImapUid, SetsParseSortCompactAndNeverNameTheHighestFromText)
{
    const struct
    {
        const char *text;
        const char *set; // nullptr: refused
    } cases[] = {
        {"7", "7"},
        {"1,2,3", "1:3"},
        {"3,1,2,3", "1:3"}, // duplicates and order do not matter
        {"9,1,3:5,4", "1,3:5,9"},
        {"5:3", "3:5"}, // a range may be written either way round
        {"2:4,6:8,5", "2:8"}, // touching ranges join
        {"1:10,3:4", "1:10"},
        {"10,11,13,15,16", "10:11,13,15:16"},
        {"4294967295", "4294967295"},
        {"4294967294:4294967295", "4294967294:4294967295"},
        {"", nullptr},
        {"*", nullptr},
        {"1:*", nullptr},
        {"0", nullptr},
        {"0:3", nullptr},
        {"1:4294967296", nullptr},
        {"1,,2", nullptr},
        {"1,", nullptr},
        {" 1", nullptr},
        {"1, 2", nullptr},
        {"-1:3", nullptr},
        {"1:2:3", nullptr},
    };
    // Parsing sorts, drops duplicates and merges ranges that overlap or touch. In "2:4,6:8,5" the
    // 5 touches both ranges, so all three become 2:8. Empty text, "*", zero, values past 32 bits,
    // empty items, stray spaces, signs and three-part ranges are refused.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<UidSet> set = UidSet::parse(QString::fromLatin1(c.text));
        ASSERT_EQ(set.has_value(), c.set != nullptr);
        if (set)
            EXPECT_EQ(set->text(), QByteArray(c.set));
    }
}

TEST(ImapUid, SetsBuiltFromUidsAndFromServerNumbers)
{
    // Dereferences without a check, so it is only called with numbers from 1 to 4294967295.
    const auto uid = [](quint64 n) { return *Uid::of(n); };
    EXPECT_TRUE(UidSet().isEmpty());
    // An empty set has empty text.
    EXPECT_EQ(UidSet().text(), QByteArray());
    EXPECT_EQ(UidSet(QList<Uid>{uid(9), uid(3), uid(4), uid(5), uid(1), uid(4)}).text(),
              QByteArray("1,3:5,9"));
    // Numbers that cannot be UIDs (a server's mistake) are left out.
    EXPECT_EQ(UidSet::fromNumbers({0, 2, 1, quint64(1) << 32, 3}).text(), QByteArray("1:3"));

    const UidSet set = *UidSet::parse(u"2:4,8");
    for (quint64 n : {2, 3, 4, 8})
        EXPECT_TRUE(set.contains(uid(n))) << n;
    for (quint64 n : {1, 5, 7, 9})
        EXPECT_FALSE(set.contains(uid(n))) << n;
    // uids() expands the ranges into single UIDs in ascending order.
    EXPECT_EQ(set.uids(), (QList<Uid>{uid(2), uid(3), uid(4), uid(8)}));

    // The open end reaches "*" only by name, and what touches it joins it.
    EXPECT_EQ(UidSet::all().text(), QByteArray("1:*"));
    // from(5) is the open set 5:*, holding every UID from 5 up, such as 4000000000.
    UidSet open = UidSet::from(uid(5));
    EXPECT_TRUE(open.contains(uid(4000000000u)));
    EXPECT_FALSE(open.contains(uid(4)));
    // 7 already lies inside 5:*, so the text does not change. 2 stays apart, 4 touches 5 and
    // lowers the open range to 4:*, and 3 then bridges 2 and 4:* into 2:*.
    open.add(uid(7));
    EXPECT_EQ(open.text(), QByteArray("5:*"));
    open.add(uid(2));
    EXPECT_EQ(open.text(), QByteArray("2,5:*"));
    open.add(uid(4));
    EXPECT_EQ(open.text(), QByteArray("2,4:*"));
    open.add(uid(3));
    EXPECT_EQ(open.text(), QByteArray("2:*"));
}

TEST(ImapUid, NoCommandTakesAnEmptySet)
{
    Connection c; // never opened: the set is refused before anything is written
    // All five UID commands that take a set throw std::invalid_argument from their task when that
    // set is empty.
    EXPECT_THROW(wait(c.uidFetch(UidSet(), "(UID)")), std::invalid_argument);
    EXPECT_THROW(wait(c.uidStore(UidSet(), "+FLAGS", "(\\Seen)")), std::invalid_argument);
    EXPECT_THROW(wait(c.uidMove(UidSet(), QStringLiteral("Trash"))), std::invalid_argument);
    EXPECT_THROW(wait(c.uidCopy(UidSet(), QStringLiteral("Trash"))), std::invalid_argument);
    EXPECT_THROW(wait(c.uidExpunge(UidSet())), std::invalid_argument);
}
