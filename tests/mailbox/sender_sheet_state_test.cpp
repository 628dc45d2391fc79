/*
 * Checks the pure helpers behind a per-sender sheet. senderSheetControls turns a SenderSheetState
 * into checkbox flags, titles and subtitles. senderApplyRequest and senderCountRequest build the
 * JSON request bodies, and takeSenderCount folds a count reply back into the state. The apply
 * start and fail helpers toggle busy and error around a request. Each test builds a state with st,
 * runs the helpers, and compares flags and compact JSON text against fixed tables.
 */
#include "mailbox/sender_sheet_state.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

QString json(const QJsonObject &o)
{
    // Compact output, together with QJsonObject's sorted keys, gives deterministic text, so
    // request bodies can be compared as plain strings.
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// Defaults describe a fresh sheet: no count yet, no existing rule, both choices ticked, idle and
// no error. Callers override only the leading fields they need, so st(0, true) means a zero count
// with a rule already present.
SenderSheetState st(std::optional<int> count = {}, bool ruleExists = false, bool moveOlder = true,
                    bool makeRule = true, bool busy = false, std::optional<QString> error = {})
{
    SenderSheetState s;
    s.count = count;
    s.ruleExists = ruleExists;
    s.moveOlder = moveOlder;
    s.makeRule = makeRule;
    s.busy = busy;
    s.error = error;
    return s;
}

QJsonObject parse(const char *text)
{
    // Text that does not parse gives a null document, and its object() is empty, so a bad reply
    // reads like an empty one.
    return QJsonDocument::fromJson(text).object();
}

} // namespace

TEST(SenderSheet, ControlsFollowTheState)
{
    struct Case
    {
        const char *name;
        SenderSheetState state;
        // move checked, move enabled, rule checked, rule enabled, apply enabled
        bool mc, me, rc, re, apply;
        // The body expected once sender and dest have been taken out, leaving only the move and
        // rule flags.
        QString applyBody;
    };
    // A zero count leaves move unchecked and sends move false. An existing rule disables the rule
    // box and sends rule false. So "found 0, rule exists" has nothing to do and apply is off. A
    // pending or failed count also disables move and sends move false, even though moveOlder stays
    // true.
    const QList<Case> cases{
        {"counting", st(), true, false, true, true, false, R"({"move":false,"rule":true})"},
        {"found 3", st(3), true, true, true, true, true, R"({"move":true,"rule":true})"},
        {"found 0, rule exists", st(0, true), false, true, true, false, false,
         R"({"move":false,"rule":false})"},
        {"found 0, rule wanted", st(0), false, true, true, true, true,
         R"({"move":false,"rule":true})"},
        {"found 0, no rule wanted", st(0, false, true, false), false, true, false, true, false,
         R"({"move":false,"rule":false})"},
        {"found 3, rule exists", st(3, true), true, true, true, false, true,
         R"({"move":true,"rule":false})"},
        {"found 3, moving off, rule off", st(3, false, false, false), false, true, false, true,
         false, R"({"move":false,"rule":false})"},
        {"busy", st(3, false, true, true, true), true, false, true, false, false,
         R"({"move":true,"rule":true})"},
        {"count failed", st({}, false, true, true, false, "boom"), true, false, true, true, false,
         R"({"move":false,"rule":true})"},
    };
    const L l = L::system();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const SenderSheetControls k = senderSheetControls(c.state, "Work", l);
        EXPECT_EQ(k.moveChecked, c.mc);
        EXPECT_EQ(k.moveEnabled, c.me);
        EXPECT_EQ(k.ruleChecked, c.rc);
        EXPECT_EQ(k.ruleEnabled, c.re);
        EXPECT_EQ(k.applyEnabled, c.apply);
        // A mutable copy, so take() can strip and check the two fixed fields before the remaining
        // flags are compared as text.
        QJsonObject body = senderApplyRequest(c.state, "alice@x.test", "Work");
        EXPECT_EQ(body.take("sender").toString(), QStringLiteral("alice@x.test"));
        EXPECT_EQ(body.take("dest").toString(), QStringLiteral("Work"));
        EXPECT_EQ(json(body), c.applyBody);
        EXPECT_EQ(k.moveTitle, l.t("sender_move_old", {{"f", "Work"}}));
        EXPECT_EQ(k.ruleTitle, l.t("sender_rule", {{"f", "Work"}}));
        EXPECT_EQ(k.ruleSubtitle,
                  l.t(c.state.ruleExists ? "sender_rule_exists" : "sender_rule_hint"));
    }
    // The move row's subtitle: counting, nothing after a failure, else the count.
    SenderSheetState s;
    EXPECT_TRUE(senderSheetControls(s, "Work", l).counting);
    EXPECT_EQ(senderSheetControls(s, "Work", l).moveSubtitle, l.t("sender_counting"));
    // An error with no count ends the counting state and blanks the move subtitle. A count set
    // afterwards takes the subtitle over even though the error stays set.
    s.error = "boom";
    EXPECT_FALSE(senderSheetControls(s, "Work", l).counting);
    EXPECT_EQ(senderSheetControls(s, "Work", l).moveSubtitle, QString());
    s.count = 3;
    EXPECT_EQ(senderSheetControls(s, "Work", l).moveSubtitle, l.t("sender_found", {{"n", "3"}}));
}

TEST(SenderSheet, CountReplyAndApply)
{
    // The keys in the expected text are alphabetical because QJsonObject keeps its keys sorted.
    EXPECT_EQ(json(senderCountRequest("alice@x.test", "Work")),
              R"({"count_only":true,"dest":"Work","sender":"alice@x.test"})");
    struct Case
    {
        const char *reply;
        int count;
        bool exists;
    };
    // Only a JSON true counts as rule_exists: the string "true" and the number 1 both leave it
    // false. A missing count reads as 0.
    const QList<Case> cases{
        {R"({"count":3,"rule_exists":true})", 3, true},
        {R"({})", 0, false},
        {R"({"count":2,"rule_exists":"true"})", 2, false},
        {R"({"count":2,"rule_exists":1})", 2, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reply);
        SenderSheetState s;
        takeSenderCount(s, parse(c.reply));
        EXPECT_EQ(s.count, c.count);
        EXPECT_EQ(s.ruleExists, c.exists);
    }

    // A failure of any kind clears busy and keeps the sheet's choices for a retry.
    SenderSheetState s = st(3);
    // Apply stays disabled while busy, so a second request cannot be started until the first one
    // settles.
    senderApplyStarted(s);
    EXPECT_TRUE(s.busy);
    EXPECT_FALSE(senderSheetControls(s, "Work", L::system()).applyEnabled);
    senderApplyFailed(s, "Timed out");
    EXPECT_FALSE(s.busy);
    EXPECT_EQ(s.error, QStringLiteral("Timed out"));
    EXPECT_TRUE(senderSheetControls(s, "Work", L::system()).applyEnabled);
    // Starting again clears the earlier error, so a retry does not show the old message.
    senderApplyStarted(s);
    EXPECT_FALSE(s.error);
}

TEST(SenderSheet, ResultWording)
{
    const L l = L::system();
    const QString moved3 = l.t("sender_done", {{"n", "3"}});
    const QString rule = l.t("sender_rule_done");
    struct Case
    {
        const char *reply;
        QString text;
        bool reloads;
    };
    // The text joins the moved count and the rule outcome with " · ". When no rule was created, a
    // warning takes the place of the rule text. reloads is true only when messages moved. A reply
    // with an existing rule and nothing moved, or one whose rule_created is not a boolean, gives
    // empty text.
    const QList<Case> cases{
        {R"({"moved":3,"rule_created":true})", moved3 + " · " + rule, true},
        {R"({"moved":3,"rule_created":false,"warning":"Rule limit"})", moved3 + " · Rule limit",
         true},
        {R"({"moved":0,"rule_created":true})", rule, false},
        {R"({"moved":0,"rule_exists":true})", "", false},
        {R"({"rule_created":"yes"})", "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reply);
        const SenderResult r = SenderResult::fromReply(parse(c.reply));
        EXPECT_EQ(senderResultText(r, l), c.text);
        EXPECT_EQ(r.reloads(), c.reloads);
    }
}
