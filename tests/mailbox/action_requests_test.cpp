/*
 * Tests how mail rows become server action requests. groupRows collects rows per account and
 * folder, actionRequest renders one group as a JSON body, and splitBySignedIn keeps only groups
 * whose account is still signed in. It also covers widening a conversation row by its fetched
 * thread before grouping, which rows count as conversations to fetch, the local seen and flag
 * change from applyLocally, and the message view's single-id copy of a row. The tests chain these
 * as expansion, grouping, then one request per group.
 */
#include "mailbox/action_requests.h"

#include "rows.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using rows::ids;

namespace {

// A and B are service accounts; D is the one placed in the direct set for isConversation.
const QString A = QStringLiteral("a@service.test");
const QString B = QStringLiteral("b@service.test");
const QString D = QStringLiteral("d@direct.test");

// Each row's subject names its id so tests can tell which row kept its fields; thread_count and
// thread_ids are written only when they differ from one and empty.
MailItem make(const QString &account, const QString &id, const QString &folder, int threadCount = 1,
              const QStringList &threadIds = {})
{
    QJsonObject o = rows::summary(id, 10, folder);
    o.insert(QStringLiteral("subject"), QStringLiteral("Subject ") + id);
    if (threadCount != 1)
        o.insert(QStringLiteral("thread_count"), threadCount);
    if (!threadIds.isEmpty())
        o.insert(QStringLiteral("thread_ids"), QJsonArray::fromStringList(threadIds));
    return MailItem::forAccount(o, account);
}

QString json(const QJsonObject &o)
{
    // QJsonObject keeps keys sorted, which is why the expected bodies list action, dest, folder
    // and ids in alphabetical order.
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// Builds a thread reply with an items array of folder and id pairs, the form each ThreadReply
// carries into expandConversations.
QJsonObject threadOf(const QList<std::pair<QString, QString>> &items)
{
    QJsonArray array;
    for (const auto &[folder, id] : items)
        array.append(QJsonObject{{QStringLiteral("folder"), folder}, {QStringLiteral("id"), id}});
    return {{QStringLiteral("items"), array}};
}

// Each resulting row as "folder:ids".
QStringList shape(const QList<MailItem> &rows)
{
    QStringList out;
    for (const MailItem &row : rows)
        out << row.account().left(1) + QLatin1Char(':') + row.folder() + QLatin1Char(':')
                + row.ids().join(QLatin1Char(','));
    return out;
}

} // namespace

// Groups are expected in first-seen order of account and folder: A's inbox with 1 and thread 3
// (ids 3 and 4), then B's inbox, then A's Work; row 4 adds nothing since the thread already names
// id 4. dest is written only for move, and groupKeys gives one account|folder|id key per id.
TEST(ActionRequests, OneRequestPerAccountAndFolderNamingThreadsElseIds)
{
    const QList<MailItem> rows{
        make(A, "1", "inbox"), make(B, "2", "inbox"), make(A, "3", "inbox", 2, {"3", "4"}),
        make(A, "5", "Work"),  make(A, "4", "inbox"), // named already by the thread above
    };
    const QList<ActionGroup> groups = groupRows(rows);
    ASSERT_EQ(groups.size(), 3);
    struct Case
    {
        QString action;
        std::optional<QString> dest;
        QStringList bodies;
    };
    const QList<Case> cases{
        {"delete",
         {},
         {R"({"action":"delete","folder":"inbox","ids":["1","3","4"]})",
          R"({"action":"delete","folder":"inbox","ids":["2"]})",
          R"({"action":"delete","folder":"Work","ids":["5"]})"}},
        {"move",
         "Archive",
         {R"({"action":"move","dest":"Archive","folder":"inbox","ids":["1","3","4"]})",
          R"({"action":"move","dest":"Archive","folder":"inbox","ids":["2"]})",
          R"({"action":"move","dest":"Archive","folder":"Work","ids":["5"]})"}},
        {"mark_read",
         "Archive", // a destination only goes with "move"
         {R"({"action":"mark_read","folder":"inbox","ids":["1","3","4"]})",
          R"({"action":"mark_read","folder":"inbox","ids":["2"]})",
          R"({"action":"mark_read","folder":"Work","ids":["5"]})"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.action.toStdString());
        QStringList bodies;
        for (const ActionGroup &g : groups)
            bodies << json(actionRequest(g, c.action, c.dest));
        EXPECT_EQ(bodies, c.bodies);
    }
    EXPECT_EQ(groups[0].account, A);
    EXPECT_EQ(groups[1].account, B);
    EXPECT_EQ(groupKeys(groups),
              (QSet<QString>{A + "|inbox|1", A + "|inbox|3", A + "|inbox|4", B + "|inbox|2",
                             A + "|Work|5"}));
}

// splitBySignedIn sends only groups whose account matches a signed-in address, ignoring case and
// surrounding spaces, and reports the ids of each other group as releasedKeys instead of sending
// them under another account.
TEST(ActionRequests, AGroupOfAnAccountThatIsGoneIsNeverSentElsewhere)
{
    // A's inbox UID 7 must never be deleted in B's inbox.
    const QList<ActionGroup> groups
        = groupRows({make(A, "7", "inbox"), make(B, "8", "inbox"), make(B, "9", "Work")});
    struct Case
    {
        const char *name;
        QStringList signedIn;
        QStringList sentTo; // account:folder
        QSet<QString> released;
    };
    const QList<Case> cases{
        {"both signed in", {A, B}, {A + ":inbox", B + ":inbox", B + ":Work"}, {}},
        {"A removed", {B}, {B + ":inbox", B + ":Work"}, {A + "|inbox|7"}},
        {"compared by address only",
         {" A@Service.TEST", B},
         {A + ":inbox", B + ":inbox", B + ":Work"},
         {}},
        {"nobody signed in", {}, {}, {A + "|inbox|7", B + "|inbox|8", B + "|Work|9"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const AccountSplit split = splitBySignedIn(groups, c.signedIn);
        QStringList sentTo;
        for (const ActionGroup &g : split.send)
            sentTo << g.account + ":" + g.folder;
        EXPECT_EQ(sentTo, c.sentTo);
        EXPECT_EQ(split.releasedKeys, c.released);
    }
    // A row without an account goes nowhere.
    EXPECT_TRUE(splitBySignedIn(groupRows({make(QString(), "1", "inbox")}), {A}).send.isEmpty());
}

// Read and unread marks widen a conversation to its thread items in inbox and sent, while delete,
// flag and move widen only within the given row's folder; the outgoing item 13 and the entries
// lacking a folder or an id add nothing, and covered lists the added ids other than the given
// row's own.
TEST(Expansion, AConversationWidensByActionAndFolder)
{
    // Inbox 10 and 11 and sent 12 are one conversation; 13 waits in the outbox.
    const MailItem conv = make(A, "10", "inbox", 3);
    const MailItem copy11 = make(A, "11", "inbox");
    const MailItem sent12 = make(A, "12", "sent");
    const MailItem other = make(A, "20", "inbox");
    const QList<MailItem> loaded{conv, copy11, sent12, other};
    // The last two thread entries have an empty folder or an empty id.
    const QList<ThreadReply> threads{{conv,
                                      threadOf({{"inbox", "10"},
                                                {"inbox", "11"},
                                                {"sent", "12"},
                                                {"outgoing", "13"},
                                                {"", "14"},
                                                {"inbox", ""}})}};
    struct Case
    {
        QString action;
        QStringList rows;
        QStringList covered;
    };
    const QList<Case> cases{
        {"mark_read", {"a:inbox:10,11", "a:sent:12"}, {"11", "12"}},
        {"mark_unread", {"a:inbox:10,11", "a:sent:12"}, {"11", "12"}},
        {"delete", {"a:inbox:10,11"}, {"11"}},
        {"mark_flagged", {"a:inbox:10,11"}, {"11"}},
        {"move", {"a:inbox:10,11"}, {"11"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.action.toStdString());
        // For the read marks the result holds the given row with ids 10 and 11 and a new sent row
        // 12 of account A.
        const Expansion e = expandConversations({conv}, c.action, threads, loaded);
        EXPECT_EQ(shape(e.rows), c.rows);
        EXPECT_EQ(ids(e.covered), c.covered);
        // The row of the given row's group keeps its fields.
        EXPECT_EQ(e.rows.first().subject(), QStringLiteral("Subject 10"));
        EXPECT_EQ(e.rows.first().key(), conv.key());
        if (e.rows.size() > 1) {
            EXPECT_EQ(e.rows[1].id(), QStringLiteral("12"));
            EXPECT_EQ(e.rows[1].account(), A);
        }
    }
    // Each group is one request.
    const Expansion read = expandConversations({conv}, "mark_read", threads, loaded);
    // The widened rows form one group per folder, each becoming one request.
    const QList<ActionGroup> groups = groupRows(read.rows);
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(json(actionRequest(groups[0], "mark_read", {})),
              R"({"action":"mark_read","folder":"inbox","ids":["10","11"]})");
    EXPECT_EQ(json(actionRequest(groups[1], "mark_read", {})),
              R"({"action":"mark_read","folder":"sent","ids":["12"]})");

    // No thread fetched (none asked, or all failed): the rows as given.
    const Expansion none = expandConversations({conv, other}, "delete", {}, loaded);
    EXPECT_EQ(ids(none.rows), (QStringList{"10", "20"}));
    EXPECT_TRUE(none.covered.isEmpty());
}

// A row counts as a conversation only when its thread_count is above one and its account is not in
// the direct set; conversationRows keeps those rows in order.
TEST(Expansion, OnlyServiceConversationsAreFetched)
{
    struct Case
    {
        MailItem row;
        bool conversation;
    };
    // thread_count stored as the text "4" is still expected to count.
    QJsonObject asText = rows::summary("5", 1);
    asText.insert(QStringLiteral("thread_count"), QStringLiteral("4"));
    const QList<Case> cases{
        {make(A, "1", "inbox", 3), true},        {make(A, "2", "inbox", 1), false},
        {make(A, "3", "inbox"), false}, // no thread_count: 1
        {make(D, "4", "inbox", 3), false}, // a direct mailbox never fetches threads
        {MailItem::forAccount(asText, A), true},
    };
    const QSet<QString> direct{D};
    QList<MailItem> all;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.row.id().toStdString());
        EXPECT_EQ(isConversation(c.row, direct), c.conversation);
        all << c.row;
    }
    EXPECT_EQ(ids(conversationRows(all, direct)), (QStringList{"1", "5"}));
}

// applyLocally returns whether the row changed: read and unread marks set seen, flag marks set
// flagged, and other actions such as delete or spam change nothing even when the flags are already
// in either state.
TEST(LocalChange, SeenAndFlagFollowTheAction)
{
    struct Case
    {
        QString action;
        bool seen, flagged; // before
        bool changed;
        bool seenAfter, flaggedAfter;
    };
    const QList<Case> cases{
        {"mark_read", false, false, true, true, false},
        {"mark_read", true, false, false, true, false},
        {"mark_unread", true, true, true, false, true},
        {"mark_flagged", true, false, true, true, true},
        {"unmark_flagged", false, true, true, false, false},
        {"delete", false, false, false, false, false},
        {"spam", true, true, false, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.action.toStdString());
        MailItem row = make(A, "1", "inbox");
        row.setSeen(c.seen);
        row.setFlagged(c.flagged);
        const MailItem holder = row; // another holder sees the change
        EXPECT_EQ(applyLocally(row, c.action), c.changed);
        EXPECT_EQ(holder.seen(), c.seenAfter);
        EXPECT_EQ(holder.flagged(), c.flaggedAfter);
    }
}

// messageViewCopy is expected to keep the key but only the row's own id, and to hold its own
// state, so setting seen on it leaves the listed row unseen, unlike the holder in the previous
// test; its request names only id 3.
TEST(LocalChange, TheMessageViewActsOnACopyOfItsOwnMessage)
{
    MailItem listed = make(A, "3", "inbox", 2, {"3", "4"});
    MailItem copy = messageViewCopy(listed);
    EXPECT_EQ(copy.ids(), QStringList{"3"});
    EXPECT_EQ(copy.key(), listed.key());
    EXPECT_EQ(listed.ids(), (QStringList{"3", "4"}));
    copy.setSeen(true);
    EXPECT_FALSE(listed.seen());
    EXPECT_EQ(json(actionRequest(groupRows({copy}).first(), "mark_unread", {})),
              R"({"action":"mark_unread","folder":"inbox","ids":["3"]})");
}
