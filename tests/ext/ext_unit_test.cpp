// The direct mailbox engine's pieces that need no server: configuration records, folder maps
// and slugs, search queries and page states.
#include "content/mail_headers.h"
#include "core/prefs.h"
#include "ext/ext_config.h"
#include "ext/ext_folders.h"
#include "ext/ext_mail_run.h"
#include "ext/ext_rows.h"
#include "ext/ext_search.h"
#include "net/imap_fetch.h"
#include "net/imap_response.h"

#include "temp_profile.h"
#include "wait.h"

#include <QJsonArray>

#include <gtest/gtest.h>

// fromJson fills every absent key with its default, so a record holding only an address and hosts
// still loads; toJson must give the same JSON back after a round trip.
TEST(ExtConfig, MissingKeysTakeTheirDefaults)
{
    // The imap_port of 143.9 is expected back as 143, so a fractional port is cut to its integer
    // part, and an "oauth" value that is not an object leaves oauth empty instead of failing the
    // parse.
    const ExtConfig c = ExtConfig::fromJson({{"email", "ann@x.test"},
                                             {"imap_host", "imap.x.test"},
                                             {"smtp_host", "smtp.x.test"},
                                             {"imap_port", 143.9},
                                             {"oauth", "not an object"}});
    EXPECT_EQ(c.provider, "imap");
    EXPECT_EQ(c.imapPort, 143);
    EXPECT_EQ(c.smtpPort, 465);
    EXPECT_EQ(c.imapTls, "ssl");
    EXPECT_EQ(c.smtpTls, "ssl");
    // With no username given, the username falls back to the email address.
    EXPECT_EQ(c.username, "ann@x.test");
    EXPECT_EQ(c.auth, "password");
    EXPECT_FALSE(c.isOAuth());
    EXPECT_TRUE(c.password.isEmpty());
    EXPECT_FALSE(c.oauth.has_value());
    // An absent oauth value is left out of the JSON entirely rather than written as null, which
    // keeps the round trip below exact.
    EXPECT_FALSE(c.toJson().contains("oauth"));
    // The round trip must be stable, so that defaults do not drift each time a record is saved and
    // loaded again.
    EXPECT_EQ(ExtConfig::fromJson(c.toJson()).toJson(), c.toJson());
}

// A record is kept out of the plain preferences, is found whatever the case of its address, and
// takes its own preference keys with it when removed, but no key that merely resembles them.
TEST(ExtConfig, RecordsLiveInSecureStorageAndGoWithTheirKeys)
{
    TempProfile profile;
    ExtConfig::clearCache();
    ExtConfig c;
    c.email = QStringLiteral("Ann@X.test");
    c.imapHost = QStringLiteral("imap.x.test");
    c.password = QStringLiteral("secret");
    wait(c.save());
    // Saving the same record twice must still leave a single entry in localEmails.
    wait(c.save());
    // The address is listed in the case it was saved in, even though lookups below ignore case.
    EXPECT_EQ(ExtConfig::localEmails(), QStringList{"Ann@X.test"});
    EXPECT_FALSE(profile.prefsText().contains("secret"));
    // Clearing the cache makes the load read from storage rather than from the record still held
    // in memory.
    ExtConfig::clearCache();
    const auto loaded = wait(ExtConfig::load(QStringLiteral("ann@x.test")));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->password, "secret");

    Prefs &prefs = Prefs::instance();
    // Two real keys of the account, built by extPrefKey, and below them two lookalikes: one whose
    // address only ends with this address, and one with no separator before the address. Removal
    // must match whole keys.
    prefs.setValue(extPrefKey("folders", "ann@x.test"), "{}");
    prefs.setValue(extPrefKey("lastuid", "ann@x.test"), 7);
    prefs.setValue(QStringLiteral("ext_folders|joann@x.test"), "{}");
    prefs.setValue(QStringLiteral("ext_foldersann@x.test"), "{}");
    // Removing under an upper-case form of the address still finds the record and its keys.
    wait(ExtConfig::remove(QStringLiteral("ANN@x.test")));
    EXPECT_TRUE(ExtConfig::localEmails().isEmpty());
    EXPECT_FALSE(prefs.contains(extPrefKey("folders", "ann@x.test")));
    EXPECT_FALSE(prefs.contains(extPrefKey("lastuid", "ann@x.test")));
    EXPECT_TRUE(prefs.contains(QStringLiteral("ext_folders|joann@x.test")));
    EXPECT_TRUE(prefs.contains(QStringLiteral("ext_foldersann@x.test")));
    EXPECT_FALSE(wait(ExtConfig::load(QStringLiteral("ann@x.test"))));
    // In this profile no OAuth client is available for any of these provider names.
    for (const char *p : {"google", "microsoft", "other"})
        EXPECT_FALSE(OAuthClients::available(QString::fromLatin1(p))) << p;
}

// Special-use attributes pick the system folders before names do; what is left is listed as
// custom, in the order it was discovered.
TEST(ExtFolders, SpecialUseThenNamesThenCustom)
{
    // Builds a mailbox from a space-separated attribute list; empty pieces are skipped, so the
    // default "" gives no attributes.
    auto box = [](const char *name, const char *attrs = "", char delim = '/') {
        Imap::Mailbox m;
        m.rawName = name;
        m.name = QString::fromUtf8(name);
        m.delimiter = QChar::fromLatin1(delim);
        for (const QByteArray &a : QByteArray(attrs).split(' '))
            if (!a.isEmpty())
                m.attributes << a;
        return m;
    };
    // Traced: "Outbox" carries \Sent and becomes sent, so "Sent Items" falls to custom; "Deleted
    // Items" and "Spam" match by name; "inbox.spam" does not. "[Gmail]" (\Noselect) and
    // "[Gmail]/All Mail" (\All) appear nowhere below, and no folder gives drafts.
    const ExtFolders f = ExtFolders::discover(
        {box("INBOX"), box("Sent Items"), box("Outbox", "\\Sent"), box("Deleted Items"),
         box("[Gmail]", "\\Noselect"), box("[Gmail]/All Mail", "\\All"), box("Work"),
         box("Work/2024"), box("Spam"), box("inbox.spam"), box("Archive", "\\HasNoChildren")});
    EXPECT_EQ(f.system.value("sent"), "Outbox"); // special-use wins over the name
    EXPECT_EQ(f.system.value("trash"), "Deleted Items");
    EXPECT_EQ(f.system.value("junk"), "Spam");
    EXPECT_FALSE(f.system.contains("drafts"));
    QStringList custom;
    for (const auto &c : f.custom)
        custom << c.path;
    // Custom folders keep their discovery order, and a child such as "Work/2024" is listed as its
    // own entry.
    EXPECT_EQ(custom, (QStringList{"Sent Items", "Work", "Work/2024", "inbox.spam", "Archive"}));
    EXPECT_EQ(ExtFolders::fromJson(f.toJson()).toJson(), f.toJson());
    EXPECT_EQ(f.pathOf("junk"), "Spam");
    // The empty slug stands for the inbox, whose path is "INBOX".
    EXPECT_EQ(f.pathOf(""), "INBOX");
    EXPECT_EQ(f.slugOf("Work"), customSlug("Work"));
    // A system role that was not discovered gives no path at all rather than a fallback.
    EXPECT_EQ(f.pathOf("drafts"), std::nullopt);
}

// customSlug must round-trip any path through slugPath, including encoded names and paths of one,
// two and three characters, and it carries no '=' padding.
TEST(ExtFolders, CustomSlugsCarryTheirPath)
{
    for (const char *path : {"Work", "Work/2024", "&BB4EQgRHBDUEQgRL-", "a", "ab", "abc"}) {
        const QString slug = customSlug(QString::fromLatin1(path));
        EXPECT_TRUE(slug.startsWith("x.")) << path;
        EXPECT_FALSE(slug.contains('=')) << path;
        EXPECT_EQ(slugPath(slug), QString::fromLatin1(path)) << path;
    }
    // decodePath turns the encoded mailbox name into readable text.
    EXPECT_EQ(decodePath("&BB4EQgRHBDUEQgRL-"), QString::fromUtf8("Отчеты"));
    // Each malformed slug (wrong or missing prefix, empty or undecodable body) gives nullopt
    // rather than a guessed path.
    for (const char *bad : {"inbox", "x.", "x.!!", "x.A", "y.V29yaw"})
        EXPECT_EQ(slugPath(QString::fromLatin1(bad)), std::nullopt) << bad;
}

// Only the lower-case operators are recognised, and criteria come out in a fixed order, FROM, then
// UNSEEN, then TEXT, not in the order they were typed.
TEST(ExtRows, SearchQueriesBecomeCriteriaInOrder)
{
    using C = QList<std::pair<QByteArray, QString>>;
    // Each case pairs a query with the exact criteria list it must produce.
    const struct
    {
        const char *q;
        C want;
    } cases[] = {
        {"is:unread from:boss report", C{{"FROM", "boss"}, {"UNSEEN", {}}, {"TEXT", "report"}}},
        {"report FROM:x", C{{"TEXT", "report FROM:x"}}},
        {"from:a from:a from:b q", C{{"FROM", "a"}, {"TEXT", "from:b q"}}},
        {"has:attachment", C{{"ALL", {}}}},
        {"say \"hi\" \\ there", C{{"TEXT", "say hi  there"}}},
        {"", C{{"ALL", {}}}},
    };
    // Traced: in "from:a from:a from:b q" the repeated "from:a" is kept once, while a second,
    // different sender and everything after it are searched as text; "has:attachment" adds
    // nothing, so the query falls back to ALL, as the empty query does.
    for (const auto &c : cases)
        EXPECT_EQ(ExtSearch::parseQuery(QString::fromUtf8(c.q)).criteria(), c.want) << c.q;
}

// The fingerprint of a page must not change when the server lists the same messages or flags in
// another order, and must change when a flag or either leading argument changes.
TEST(ExtRows, PageStateDependsOnFlagsNotOnTheirOrder)
{
    auto fetch = [](const char *text) { return Imap::parseResponse(text); };
    const QList<Imap::Response> a{fetch("* 1 FETCH (UID 10 FLAGS (\\Seen \\Flagged))"),
                                  fetch("* 2 FETCH (UID 11 FLAGS ())")};
    const QList<Imap::Response> b{fetch("* 2 FETCH (FLAGS () UID 11)"),
                                  fetch("* 1 FETCH (UID 10 FLAGS (\\Flagged \\Seen))")};
    const QList<Imap::Response> c{fetch("* 1 FETCH (UID 10 FLAGS (\\Seen))"),
                                  fetch("* 2 FETCH (UID 11 FLAGS ())")};
    // The fingerprint is 16 characters long whatever the input.
    const QString s = ExtRows::fingerprint(7, 2, a);
    EXPECT_EQ(s.size(), 16);
    EXPECT_EQ(ExtRows::fingerprint(7, 2, b), s);
    EXPECT_NE(ExtRows::fingerprint(7, 2, c), s);
    EXPECT_NE(ExtRows::fingerprint(8, 2, a), s);
    // An absent first argument must differ from a present one, so that nothing is mistaken for 7.
    EXPECT_NE(ExtRows::fingerprint(std::nullopt, 2, a), s);
    EXPECT_NE(ExtRows::fingerprint(7, 3, a), s);
}

// isoDate turns a header date into UTC; when the first date cannot be parsed it uses the second,
// quoted one.
TEST(ExtRows, DatesComeOutAsUtc)
{
    // Traced: 10:00 at +0200 is 08:00 UTC, and 08:30 at -0100 in the fallback is 09:30 UTC; two
    // empty inputs give an empty string.
    EXPECT_EQ(MailHeaders::isoDate("Mon, 14 Dec 2026 10:00:00 +0200 (EET)"),
              "2026-12-14T08:00:00Z");
    EXPECT_EQ(MailHeaders::isoDate("garbage", "\"14-Dec-2026 08:30:00 -0100\""),
              "2026-12-14T09:30:00Z");
    EXPECT_EQ(MailHeaders::isoDate("", ""), "");
}

TEST(ExtRows, AttachmentSizesNeverComeOutNegative)
{
    // The size is the server's word: one that a JSON number cannot carry exactly (above 2^53)
    // is unknown, 0, as when the structure gives none; 2^64 - 1 once came out as -1.
    const struct
    {
        const char *claimed;
        qint64 listed;
    } cases[] = {
        {"0", 0},
        {"48213", 48213},
        {"9007199254740992", 9007199254740992}, // 2^53
        {"9007199254740993", 0},
        {"9223372036854775807", 0}, // 2^63 - 1
        {"9223372036854775808", 0}, // negative as a signed 64-bit number
        {"18446744073709551615", 0}, // 2^64 - 1
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.claimed);
        // A multipart structure with a text part and a PDF attachment, whose size field holds the
        // claimed value.
        const Imap::Response fetch = Imap::parseResponse(
            QByteArray("* 1 FETCH (UID 3 BODYSTRUCTURE ((\"text\" \"plain\" (\"charset\" "
                       "\"utf-8\") NIL NIL \"7bit\" 5 1 NIL NIL NIL NIL)(\"application\" \"pdf\" "
                       "(\"name\" \"r.pdf\") NIL NIL \"base64\" ")
            + c.claimed
            + " NIL (\"attachment\" (\"filename\" \"r.pdf\")) NIL NIL) \"mixed\" (\"boundary\" "
              "\"b\") NIL NIL NIL))\r\n");
        const auto structure = Imap::structureOf(fetch);
        ASSERT_TRUE(structure);
        // Only the PDF is listed; the inline text part is not an attachment.
        const QJsonArray list = ExtRows::attachmentList(*structure);
        ASSERT_EQ(list.size(), 1);
        EXPECT_EQ(list[0][QStringLiteral("filename")].toString(), QStringLiteral("r.pdf"));
        // A default of -7 makes a missing or non-integer size fail the check instead of passing as
        // 0.
        EXPECT_EQ(list[0][QStringLiteral("size")].toInteger(-7), c.listed);
    }
}

// The message size from RFC822.SIZE follows the same rule as attachment sizes, and a negative size
// is also given as 0.
TEST(ExtRows, MessageSizesNeverComeOutNegative)
{
    const struct
    {
        const char *claimed;
        qint64 listed;
    } cases[] = {
        {"48213", 48213},
        {"9007199254740992", 9007199254740992}, // 2^53
        {"9007199254740993", 0},
        {"18446744073709551615", 0}, // 2^64 - 1
        {"-1", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.claimed);
        const Imap::Response fetch = Imap::parseResponse(
            QByteArray("* 1 FETCH (UID 3 FLAGS () RFC822.SIZE ") + c.claimed + ")\r\n");
        // The row is built for the "inbox" slug with an empty third argument.
        EXPECT_EQ(ExtRows::row(fetch, QStringLiteral("inbox"), QString())[QStringLiteral("size")]
                      .toInteger(-7),
                  c.listed);
    }
}

// UID sets are sorted and stripped of duplicates, and each run of consecutive numbers becomes a
// range.
TEST(ExtRun, UidSetsUseRanges)
{
    const struct
    {
        QList<quint64> uids;
        // Traced: {9, 3, 4, 5, 1, 4} sorts to 1, 3, 4, 5, 9, giving "1,3:5,9"; a run of only two,
        // such as 10 and 11, still becomes "10:11"; an empty list gives empty text.
        QByteArray set;
    } cases[] = {
        {{}, ""},
        {{7}, "7"},
        {{1, 2, 3, 4}, "1:4"},
        {{9, 3, 4, 5, 1, 4}, "1,3:5,9"},
        {{10, 11, 13, 15, 16}, "10:11,13,15:16"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Imap::UidSet::fromNumbers(c.uids).text(), c.set) << c.set.constData();
}

TEST(ExtRun, TheLongerLimitsOfAWholeMessageEndWithItEvenWhenItFails)
{
    // A fetch of a whole message raises the connection's limits for its own time; when the
    // fetch throws, the next command must not inherit them.
    Imap::Connection c;
    c.setResponseTimeout(std::chrono::milliseconds(15000));
    c.setCommandTimeout(std::chrono::milliseconds(60000));
    try {
        // While this object lives, the response timeout takes the given value and the command
        // timeout is raised above its earlier value.
        const ExtRun::WholeMessageLimits longer(c, std::chrono::milliseconds(300000));
        EXPECT_EQ(c.responseTimeout(), std::chrono::milliseconds(300000));
        EXPECT_GT(c.commandTimeout(), std::chrono::milliseconds(60000));
        throw Imap::ProtocolError("the fetch failed");
    } catch (const Imap::ProtocolError &) {}
    // The destructor runs during unwinding, so both timeouts are restored even though the fetch
    // threw.
    EXPECT_EQ(c.responseTimeout(), std::chrono::milliseconds(15000));
    EXPECT_EQ(c.commandTimeout(), std::chrono::milliseconds(60000));
}
