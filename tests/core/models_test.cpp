/*
 * Checks the mail models built from server JSON. For MailItem it covers defaults, keys, flags,
 * thread ids, dates and a summary shared between copies, so setters on one copy show in all.
 * Folder::fromApi is checked for flattening system and user folders into one ordered list with
 * depth, parent, level and nesting rules. Addr is checked for parsing address lists, and jsonText
 * for the text form of values. The api test replaces the ApiLinks lookup and clears it at the end,
 * so later tests do not see its accounts.
 */
#include "core/api.h"
#include "core/api_links.h"
#include "core/models.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

// fromJson returns a null document on bad text, and object() of that is empty, so a broken literal
// yields an item built from {}.
QJsonObject obj(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace

TEST(MailItem, DefaultsAndKey)
{
    // forAccount ties the row to an account. The key joins account, folder and id with '|', and
    // the folder falls back to inbox when absent.
    const MailItem item = MailItem::forAccount(obj(R"({"id": 42})"), QStringLiteral("a@x.test"));
    EXPECT_EQ(item.folder(), QStringLiteral("inbox"));
    // A numeric id reads as its text form.
    EXPECT_EQ(item.id(), QStringLiteral("42"));
    EXPECT_EQ(item.key(), QStringLiteral("a@x.test|inbox|42"));
    EXPECT_EQ(item.subject(), QString());
    EXPECT_FALSE(item.seen());
    EXPECT_FALSE(item.flagged());
    EXPECT_FALSE(item.date().has_value());
}

TEST(MailItem, ThreadIds)
{
    // An empty thread list falls back to the item's own id; a list may mix strings and numbers; a
    // non-array value is ignored in favour of the id.
    EXPECT_EQ(MailItem(obj(R"({"id": "7", "thread_ids": []})")).ids(),
              QStringList{QStringLiteral("7")});
    EXPECT_EQ(MailItem(obj(R"({"id": "7", "thread_ids": ["5", 6]})")).ids(),
              (QStringList{QStringLiteral("5"), QStringLiteral("6")}));
    EXPECT_EQ(MailItem(obj(R"({"id": "7", "thread_ids": "junk"})")).ids(),
              QStringList{QStringLiteral("7")});
}

TEST(MailItem, FlagsAreTrueOnlyForExactTrue)
{
    // Only a JSON true counts: 1, "true" and null all read false.
    const MailItem item(
        obj(R"({"seen": 1, "flagged": "true", "has_attachment": true, "spoof": null})"));
    EXPECT_FALSE(item.seen());
    EXPECT_FALSE(item.flagged());
    EXPECT_TRUE(item.hasAttachment());
    EXPECT_FALSE(item.spoof());
}

TEST(MailItem, DateIsTheLocalTimeOfTheInstant)
{
    const MailItem item(obj(R"({"date": "2024-03-05T10:15:00+03:00"})"));
    ASSERT_TRUE(item.date().has_value());
    // The +03:00 offset is applied, so 10:15 there is 07:15 UTC, and the value is then held in
    // local time.
    EXPECT_EQ(item.date()->toUTC(), QDateTime(QDate(2024, 3, 5), QTime(7, 15), Qt::UTC));
    EXPECT_EQ(item.date()->timeSpec(), Qt::LocalTime);
    // Only ISO 8601 text parses; the mail-header style and free words give no date.
    EXPECT_FALSE(MailItem(obj(R"({"date": "Tue, 5 Mar 2024 10:15:00 +0300"})")).date().has_value());
    EXPECT_FALSE(MailItem(obj(R"({"date": "yesterday"})")).date().has_value());
}

TEST(MailItem, CopiesShareTheSummary)
{
    MailItem a(obj(R"({"id": "1", "seen": false})"));
    MailItem b = a;
    // b is a copy, yet setting its flags changes a as well, including a's stored JSON.
    b.setSeen(true);
    b.setFlagged(true);
    EXPECT_TRUE(a.seen());
    EXPECT_TRUE(a.flagged());
    EXPECT_TRUE(a.json().value(QStringLiteral("seen")).toBool());
    EXPECT_TRUE(a.sharesWith(b));
}

// What lists read of every row is read once; the setters keep it in step for every holder.
TEST(MailItem, ReadOnceFactsFollowTheSetters)
{
    // Covers a fraction with an offset, no offset, an impossible 29 February, free words and empty
    // text; in each case the millisecond value must exist exactly when date() does and agree with
    // it.
    const char *dates[] = {"2024-05-12T10:00:00Z",
                           "2024-05-12T10:00:00.250+02:00",
                           "2024-05-12T10:00:00",
                           "2023-02-29T10:00:00Z",
                           "yesterday",
                           ""};
    for (const char *text : dates) {
        SCOPED_TRACE(text);
        const MailItem item(QJsonObject{{QStringLiteral("date"), QLatin1String(text)}});
        const auto date = item.date();
        ASSERT_EQ(item.dateMsecs().has_value(), date.has_value());
        if (date) {
            EXPECT_EQ(*item.dateMsecs(), date->toMSecsSinceEpoch());
        }
        EXPECT_EQ(item.dateMsecs(), item.dateMsecs());
    }
    MailItem a = MailItem::forAccount(
        QJsonObject{{QStringLiteral("id"), 7}, {QStringLiteral("seen"), true}},
        QStringLiteral("x@y"));
    const MailItem b = a;
    EXPECT_EQ(b.key(), QStringLiteral("x@y|inbox|7"));
    EXPECT_TRUE(b.seen());
    EXPECT_FALSE(b.flagged());
    // Changes made through a reach b, which shares the summary, while key and account keep the
    // values set at creation.
    a.setSeen(false);
    a.setFlagged(true);
    EXPECT_FALSE(b.seen());
    EXPECT_TRUE(b.flagged());
    EXPECT_EQ(b.json().value(QStringLiteral("seen")), QJsonValue(false));
    EXPECT_EQ(b.key(), QStringLiteral("x@y|inbox|7"));
    EXPECT_EQ(b.account(), QStringLiteral("x@y"));
}

TEST(MailItem, ApiIsTheMatchingAccountOrNone)
{
    auto ann = std::make_shared<Api>(QStringLiteral("ann@x.test"), QStringLiteral("t1"));
    auto bob = std::make_shared<Api>(QStringLiteral("bob@x.test"), QStringLiteral("t2"));
    // The lookup that api() uses here compares emails ignoring case.
    ApiLinks::instance().accountByEmail = [&](const QString &email) -> std::shared_ptr<Api> {
        for (const auto &a : {ann, bob})
            if (a->email.compare(email, Qt::CaseInsensitive) == 0)
                return a;
        return nullptr;
    };
    // BOB@ in upper case still finds bob.
    EXPECT_EQ(MailItem::forAccount({}, QStringLiteral("BOB@x.test")).api(), bob);
    // A row of a removed account reaches no other mailbox.
    EXPECT_EQ(MailItem::forAccount({}, QStringLiteral("gone@x.test")).api(), nullptr);
    // With no lookup set, api() is null even for a known account.
    ApiLinks::instance().accountByEmail = nullptr;
    EXPECT_EQ(MailItem::forAccount({}, QStringLiteral("ann@x.test")).api(), nullptr);
}

TEST(Folder, FromApiOrdersTheTree)
{
    // The expected order is each system folder followed by user folders whose slug starts with its
    // slug and '/', then the remaining user tree, depth first.
    const auto rows = Folder::fromApi(obj(R"({
      "system": [{"slug": "inbox", "name": "Inbox", "total": 5, "unread": 2},
                 {"slug": "sent", "name": "Sent"}],
      "folders": [
        {"slug": "work", "name": "Work", "children": [
            {"slug": "work/a", "name": "A", "children": [{"slug": "work/a/x", "name": "X"}]}]},
        {"slug": "inbox/news", "name": "News"}
      ]})"));
    struct Row
    {
        const char *slug;
        int depth;
        const char *parent;
        bool children;
        int level;
    };
    // Level differs from depth for user trees: work goes from depth 0 to level 1, work/a from 1 to
    // 2 and work/a/x from 2 to 3. inbox/news under a system folder stays at level 1.
    const Row expected[] = {
        {"inbox", 0, nullptr, true, 0}, {"inbox/news", 1, "inbox", false, 1},
        {"sent", 0, nullptr, false, 0}, {"work", 0, nullptr, true, 1},
        {"work/a", 1, "work", true, 2}, {"work/a/x", 2, "work/a", false, 3},
    };
    ASSERT_EQ(rows.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].slug);
        EXPECT_EQ(rows[i].slug, QLatin1String(expected[i].slug));
        EXPECT_EQ(rows[i].depth, expected[i].depth);
        EXPECT_EQ(rows[i].parent.has_value(), expected[i].parent != nullptr);
        if (expected[i].parent) {
            EXPECT_EQ(*rows[i].parent, QLatin1String(expected[i].parent));
        }
        EXPECT_EQ(rows[i].hasChildren, expected[i].children);
        EXPECT_EQ(rows[i].level(), expected[i].level);
    }
    EXPECT_EQ(rows[0].total, 5);
    EXPECT_EQ(rows[0].unread, 2);
    // Counts missing from the JSON read 0.
    EXPECT_EQ(rows[2].total, 0);
}

TEST(Folder, CanNest)
{
    const auto rows = Folder::fromApi(obj(R"({
      "system": [{"slug": "inbox"}, {"slug": "trash"}],
      "folders": [{"slug": "a", "children": [{"slug": "a/b", "children": [{"slug": "a/b/c"}]}]}]})"));
    // The argument is true for a foreign mailbox, as the case comments state.
    EXPECT_FALSE(rows[0].canNest(true)); // inbox of a foreign mailbox
    EXPECT_TRUE(rows[0].canNest(false)); // inbox of a service account
    EXPECT_FALSE(rows[1].canNest(false)); // trash
    // Level 1 may take children here; level 2 may not.
    EXPECT_TRUE(rows[2].canNest(true)); // a, level 1
    EXPECT_FALSE(rows[3].canNest(true)); // a/b, level 2
}

TEST(Addr, ParseList)
{
    struct Case
    {
        QString text;
        QList<Addr> expected;
    };
    // A comma inside quotes does not split, an empty quoted name becomes empty, and a piece that
    // is neither a bare address nor name-plus-bracket keeps its whole text as the email.
    const Case cases[] = {
        {QStringLiteral("\"Doe, John\" <j@x.com>, ann@y.org"),
         {{QStringLiteral("Doe, John"), QStringLiteral("j@x.com")},
          {QString(), QStringLiteral("ann@y.org")}}},
        {QStringLiteral("Ann <ann@y.org>"), {{QStringLiteral("Ann"), QStringLiteral("ann@y.org")}}},
        {QStringLiteral("<ann@y.org>"), {{QString(), QStringLiteral("ann@y.org")}}},
        {QStringLiteral(" , ,"), {}},
        {QStringLiteral("\"\" <e@x.test>"), {{QString(), QStringLiteral("e@x.test")}}},
        {QStringLiteral("A <a@x>, <b@x> trailing"),
         {{QStringLiteral("A"), QStringLiteral("a@x")},
          {QString(), QStringLiteral("<b@x> trailing")}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const auto got = Addr::parseList(c.text);
        ASSERT_EQ(got.size(), c.expected.size());
        for (qsizetype i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].name, c.expected[i].name);
            EXPECT_EQ(got[i].email, c.expected[i].email);
        }
    }
}

TEST(Addr, ListsSplitOutsideQuotesBracketsAndComments)
{
    using A = Addr;
    // Both ',' and ';' split. Backslash escapes inside quotes are removed, and quotes, angle
    // brackets and parentheses shield separators. Text without @ stays as the email, and CR LF
    // inside quotes is kept.
    const struct
    {
        const char *text;
        QList<Addr> expected;
    } cases[] = {
        {"", {}},
        {" , ; ", {}},
        {"a@x.com", {A{{}, "a@x.com"}}},
        {"a@x.com, b@y.com; c@z.com", {A{{}, "a@x.com"}, A{{}, "b@y.com"}, A{{}, "c@z.com"}}},
        {"\"Doe, John\" <j@x.com>, Ann <ann@x.com>",
         {A{"Doe, John", "j@x.com"}, A{"Ann", "ann@x.com"}}},
        {"\"Say \\\"hi\\\"; ok\" <s@x.com>", {A{"Say \"hi\"; ok", "s@x.com"}}},
        {"<weird,part@x.com>", {A{{}, "weird,part@x.com"}}},
        {"Bob (work, main) <bob@x.com>", {A{"Bob (work, main)", "bob@x.com"}}},
        {"no-at-sign", {A{{}, "no-at-sign"}}},
        {"\"Two\r\nlines\" <t@x.com>", {A{"Two\r\nlines", "t@x.com"}}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Addr::parseList(QString::fromUtf8(c.text)), c.expected) << c.text;
}

TEST(Addr, ParseAndDisplay)
{
    // Empty input gives an empty name and email. display() shows the name when present, else the
    // email, and parse keeps only the first address of a list.
    const Addr none = Addr::parse(QString());
    EXPECT_TRUE(none.name.isEmpty());
    EXPECT_TRUE(none.email.isEmpty());
    EXPECT_EQ(none.display(), QString());
    EXPECT_EQ(Addr::parse(QStringLiteral("Ann <a@x>, b@x")).display(), QStringLiteral("Ann"));
    EXPECT_EQ(Addr::parse(QStringLiteral("b@x")).display(), QStringLiteral("b@x"));
}

TEST(JsonText, NumbersByTheirTextForm)
{
    // Numbers and booleans give their JSON text; a null value gives an empty string.
    EXPECT_EQ(jsonText(QJsonValue(42)), QStringLiteral("42"));
    EXPECT_EQ(jsonText(QJsonValue(1.5)), QStringLiteral("1.5"));
    EXPECT_EQ(jsonText(QJsonValue(true)), QStringLiteral("true"));
    EXPECT_EQ(jsonText(QJsonValue()), QString());
}
