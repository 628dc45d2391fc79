// A direct mailbox's rules and blocked senders, the notification policy and the watcher's
// back-off: the logic without a server.
#include "core/api_error.h"
#include "core/prefs.h"
#include "ext/ext_check.h"
#include "ext/ext_config.h"
#include "ext/ext_rules.h"
#include "ext/ext_watch.h"

#include "temp_profile.h"

#include <gtest/gtest.h>

#include <QJsonArray>

namespace {

const QString kBox = QStringLiteral("ann@box.test");

// The id is added only when one is given, so "add" requests carry none. Ids are accepted both as a
// string ("3") and as a number (2, 100).
QJsonObject request(const QString &action, const QString &contains, const QString &folder,
                    const QJsonValue &id = {})
{
    QJsonObject o;
    o.insert(QStringLiteral("action"), action);
    o.insert(QStringLiteral("contains"), contains);
    o.insert(QStringLiteral("folder_slug"), folder);
    if (!id.isUndefined())
        o.insert(QStringLiteral("id"), id);
    return o;
}

// Returns the ApiError that save throws. A save that succeeds is recorded as a test failure and
// gives an empty error.
ApiError refusal(const QJsonObject &r)
{
    try {
        ExtRules::save(kBox, r);
    } catch (const ApiError &e) {
        return e;
    }
    ADD_FAILURE() << "saved";
    return ApiError(QString());
}

// Reads each rule's id with toInteger, in list order, so the checks also cover the order of the
// rules.
QList<qint64> ids(const QJsonArray &rules)
{
    QList<qint64> out;
    for (const QJsonValue &v : rules)
        out << v[QStringLiteral("id")].toInteger();
    return out;
}

} // namespace

TEST(ExtRules, SavingAddsEditsAndDeletesWithinTheLimit)
{
    TempProfile profile;
    QJsonArray rules = ExtRules::save(
        kBox, request(QStringLiteral("add"), QStringLiteral("  Shop "), QStringLiteral("promo")));
    ASSERT_EQ(rules.size(), 1);
    const QJsonObject first = rules[0].toObject();
    EXPECT_EQ(first[QStringLiteral("id")].toInteger(), 1);
    EXPECT_EQ(first[QStringLiteral("type")].toString(), QStringLiteral("sort"));
    EXPECT_EQ(first[QStringLiteral("field")].toString(), QStringLiteral("from"));
    EXPECT_EQ(first[QStringLiteral("contains")].toString(), QStringLiteral("shop"));
    EXPECT_EQ(first[QStringLiteral("folder")].toString(), QStringLiteral("promo"));
    EXPECT_TRUE(first[QStringLiteral("editable")].toBool());

    ExtRules::save(kBox, request(QStringLiteral("add"), QStringLiteral("b"), QStringLiteral("x")));
    ExtRules::save(kBox, request(QStringLiteral("add"), QStringLiteral("c"), QStringLiteral("x")));
    // Deleting the highest id: the next rule takes the id after the highest that remains.
    rules = ExtRules::save(kBox, request(QStringLiteral("delete"), {}, {}, QStringLiteral("3")));
    EXPECT_EQ(ids(rules), (QList<qint64>{1, 2}));
    rules = ExtRules::save(
        kBox, request(QStringLiteral("add"), QStringLiteral("d"), QStringLiteral("x")));
    EXPECT_EQ(ids(rules), (QList<qint64>{1, 2, 3}));
    EXPECT_EQ(ExtRules::list(kBox), rules);

    // Edited in place.
    rules = ExtRules::save(
        kBox, request(QStringLiteral("edit"), QStringLiteral("E"), QStringLiteral("y"), 2));
    EXPECT_EQ(ids(rules), (QList<qint64>{1, 2, 3}));
    EXPECT_EQ(rules[1][QStringLiteral("contains")].toString(), QStringLiteral("e"));
    // Editing id 9, which does not exist, is refused with status 404.
    EXPECT_EQ(refusal(request(QStringLiteral("edit"), QStringLiteral("e"), QStringLiteral("y"), 9))
                  .status,
              404);

    // Refusals: a blank condition or folder, another type, the 101st rule.
    const ApiError blank
        = refusal(request(QStringLiteral("add"), QStringLiteral("  "), QStringLiteral("x")));
    EXPECT_EQ(blank.error, QStringLiteral("bad_request"));
    EXPECT_EQ(blank.status, 400);
    QJsonObject autoreply
        = request(QStringLiteral("add"), QStringLiteral("a"), QStringLiteral("x"));
    autoreply.insert(QStringLiteral("type"), QStringLiteral("autoreply"));
    const ApiError other = refusal(autoreply);
    EXPECT_EQ(other.error, QStringLiteral("ext_unsupported"));
    // The message is checked in either language, because its wording follows the system language.
    EXPECT_TRUE(other.message.contains(QStringLiteral("auto-reply"))
                || other.message.contains(QStringLiteral("Автоответ")));
    // Ids 1 to 3 already exist, so adding 97 more brings the list to exactly 100, with ids 1 to
    // 100.
    for (int i = 4; i <= 100; ++i)
        ExtRules::save(kBox,
                       request(QStringLiteral("add"), QStringLiteral("r"), QStringLiteral("x")));
    ASSERT_EQ(ExtRules::list(kBox).size(), 100);
    const ApiError limit
        = refusal(request(QStringLiteral("add"), QStringLiteral("r"), QStringLiteral("x")));
    EXPECT_EQ(limit.error, QStringLiteral("limit"));
    EXPECT_EQ(limit.status, 400);
    // Editing at the limit is allowed.
    rules = ExtRules::save(
        kBox, request(QStringLiteral("edit"), QStringLiteral("z"), QStringLiteral("x"), 100));
    EXPECT_EQ(rules.size(), 100);
    EXPECT_EQ(rules[99][QStringLiteral("contains")].toString(), QStringLiteral("z"));

    // An unreadable stored list reads as empty; another mailbox has its own.
    EXPECT_TRUE(ExtRules::list(QStringLiteral("bob@box.test")).isEmpty());
    // The list is read from the preference under extPrefKey("rules", kBox). Text that is not valid
    // JSON reads back as an empty list.
    Prefs::instance().setValue(extPrefKey(QStringLiteral("rules"), kBox), QStringLiteral("{oops"));
    EXPECT_TRUE(ExtRules::list(kBox).isEmpty());
}

TEST(ExtRules, BlockedSendersAndFolderRenames)
{
    TempProfile profile;
    ExtRules::setBlocked(kBox, QStringLiteral("a@x.test"), true);
    ExtRules::setBlocked(kBox, QStringLiteral("@spam.test"), true);
    ExtRules::setBlocked(kBox, QStringLiteral("a@x.test"), true); // once, moved to the end
    // An empty address is ignored rather than stored as a blocked entry.
    ExtRules::setBlocked(kBox, QString(), true);
    EXPECT_EQ(ExtRules::blocked(kBox),
              (QStringList{QStringLiteral("@spam.test"), QStringLiteral("a@x.test")}));
    ExtRules::setBlocked(kBox, QStringLiteral("@spam.test"), false);
    EXPECT_EQ(ExtRules::blocked(kBox), QStringList{QStringLiteral("a@x.test")});

    ExtRules::save(kBox,
                   request(QStringLiteral("add"), QStringLiteral("a"), QStringLiteral("job")));
    ExtRules::save(kBox,
                   request(QStringLiteral("add"), QStringLiteral("b"), QStringLiteral("job/y")));
    ExtRules::save(kBox,
                   request(QStringLiteral("add"), QStringLiteral("c"), QStringLiteral("home")));
    QMap<QString, QString> mapping;
    mapping.insert(QStringLiteral("job"), QStringLiteral("work"));
    mapping.insert(QStringLiteral("job/y"), QStringLiteral("work/y"));
    // Each mapped folder is renamed in both folder_slug and folder. The rule for home, which is
    // not in the mapping, keeps its folder, and the rules keep their order.
    ExtRules::remapFolders(kBox, mapping);
    QStringList folders;
    for (const QJsonValue &v : ExtRules::list(kBox))
        folders << v[QStringLiteral("folder_slug")].toString() + u'='
                + v[QStringLiteral("folder")].toString();
    EXPECT_EQ(folders,
              (QStringList{QStringLiteral("work=work"), QStringLiteral("work/y=work/y"),
                           QStringLiteral("home=home")}));
}

TEST(ExtRules, TargetTable)
{
    TempProfile profile;
    ExtRules::save(kBox,
                   request(QStringLiteral("add"), QStringLiteral("shop"), QStringLiteral("promo")));
    QJsonObject bySubject
        = request(QStringLiteral("add"), QStringLiteral("invoice"), QStringLiteral("bills"));
    bySubject.insert(QStringLiteral("field"), QStringLiteral("subject"));
    ExtRules::save(kBox, bySubject);
    QJsonObject byCc
        = request(QStringLiteral("add"), QStringLiteral("team@corp"), QStringLiteral("team"));
    byCc.insert(QStringLiteral("field"), QStringLiteral("cc"));
    ExtRules::save(kBox, byCc);
    const QJsonArray rules = ExtRules::list(kBox);
    const QStringList blocked{QStringLiteral("@spam.example"), QStringLiteral("bare.example"),
                              QStringLiteral("X@Evil.Example")};
    struct Case
    {
        const char *from;
        const char *subject;
        const char *cc;
        std::optional<QString> dest;
    };
    const QList<Case> cases{
        {"Shop News <news@mail.test>", "Sale", "", QStringLiteral("promo")},
        {"news@SHOP.test", "Sale", "", QStringLiteral("promo")},
        {"Ann <ann@mail.test>", "Your INVOICE", "", QStringLiteral("bills")},
        {"Ann <ann@mail.test>", "Hello", "Team <team@corp.test>", QStringLiteral("team")},
        {"Ann <ann@mail.test>", "Hello", "", std::nullopt},
        // Blocked senders go to junk before any rule.
        {"Shop <deals@spam.example>", "Sale", "", QStringLiteral("junk")},
        {"x@bare.example", "Hi", "", QStringLiteral("junk")},
        {"x@sub.bare.example", "Hi", "", std::nullopt},
        // The address decides, not a display name dressed as one.
        {"\"ceo@corp.example\" <x@evil.example>", "Wire", "", QStringLiteral("junk")},
        {"\"x@evil.example\" <ceo@corp.example>", "Wire", "", std::nullopt},
    };
    for (const Case &c : cases) {
        ExtRules::Headers h;
        h.insert(QStringLiteral("from"), QString::fromUtf8(c.from));
        h.insert(QStringLiteral("subject"), QString::fromUtf8(c.subject));
        h.insert(QStringLiteral("cc"), QString::fromUtf8(c.cc));
        EXPECT_EQ(ExtRules::target(rules, blocked, h), c.dest) << c.from << " / " << c.subject;
    }
}

TEST(NotifyPolicy, WantsTable)
{
    struct Case
    {
        // An empty mode means the key is left out of notify, as the check below shows.
        const char *mode; // "" = missing
        QStringList vip;
        const char *sender;
        bool wanted;
    };
    const QStringList corp{QStringLiteral("@corp.example"), QStringLiteral("boss@x.test")};
    const QList<Case> cases{
        {"", {}, "a@b.test", true},
        {"all", corp, "a@b.test", true},
        {"something", corp, "a@b.test", true},
        {"off", corp, "boss@x.test", false},
        {"vip", corp, "Boss@X.test", true},
        {"vip", corp, "anyone@corp.example", true},
        {"vip", corp, "a@sub.corp.example", false},
        {"vip", corp, "a@b.test", false},
        // A bare domain counts only among blocked senders.
        {"vip", {QStringLiteral("corp.example")}, "a@corp.example", false},
    };
    for (const Case &c : cases) {
        NotifyPolicy p;
        if (*c.mode)
            p.notify.insert(QStringLiteral("mode"), QString::fromUtf8(c.mode));
        p.vip = c.vip;
        EXPECT_EQ(p.wants(QString::fromUtf8(c.sender)), c.wanted) << c.mode << " " << c.sender;
    }
    NotifyPolicy p;
    // The preview setting is a map from mailbox to value under "preview". A mailbox missing from
    // it gets "full".
    EXPECT_EQ(p.preview(kBox), QStringLiteral("full"));
    QJsonObject preview;
    preview.insert(kBox, QStringLiteral("none"));
    p.notify.insert(QStringLiteral("preview"), preview);
    EXPECT_EQ(p.preview(kBox), QStringLiteral("none"));
    EXPECT_EQ(p.preview(QStringLiteral("other@box.test")), QStringLiteral("full"));
}

TEST(NotifyPolicy, TheStoredCopyOrEverything)
{
    TempProfile profile;
    // With nothing stored, the policy wants every sender.
    EXPECT_TRUE(Notifier::policy().wants(QStringLiteral("a@b.test")));
    Prefs::instance().setValue(QStringLiteral("ext_notify_policy"),
                               QStringLiteral(R"({"notify":{"mode":"vip"},"vip":[" A@B.test "]})"));
    EXPECT_TRUE(Notifier::policy().wants(QStringLiteral("a@b.test")));
    EXPECT_FALSE(Notifier::policy().wants(QStringLiteral("c@b.test")));
    // A stored value that is not JSON falls back to wanting every sender, just as when nothing is
    // stored.
    Prefs::instance().setValue(QStringLiteral("ext_notify_policy"), QStringLiteral("not json"));
    EXPECT_TRUE(Notifier::policy().wants(QStringLiteral("c@b.test")));
}

TEST(ExtWatch, BackoffTableAndDefaults)
{
    using std::chrono::seconds;
    const ExtWatch::Timings t;
    EXPECT_EQ(t.idle, seconds(540));
    EXPECT_EQ(t.poll, seconds(90));
    EXPECT_EQ(t.period, std::chrono::minutes(45));
    EXPECT_EQ(t.pause, seconds(15));
    // A mailbox that cannot be reached: 15, 30, 60, 120, 240, 480, then every 600 s.
    QList<qint64> pauses;
    // Each step feeds the previous pause back into nextBackoff along with the same timings.
    // Doubling 480 would give 960, yet the next pause is 600 and stays 600 from then on.
    std::chrono::milliseconds b = t.backoffMin;
    for (int i = 0; i < 9; ++i) {
        pauses << std::chrono::duration_cast<seconds>(b).count();
        b = ExtWatch::IdleLoop::nextBackoff(b, t);
    }
    EXPECT_EQ(pauses, (QList<qint64>{15, 30, 60, 120, 240, 480, 600, 600, 600}));
}
