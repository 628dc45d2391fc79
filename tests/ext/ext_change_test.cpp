// Changing a direct mailbox against a real Dovecot: the actions, with and without MOVE and
// UIDPLUS, the user's folders, and the sender move.
#include "ext_test_support.h"

#include "net/imap_connection.h"
#include "net/imap_fetch.h"

#include "core/accounts.h"
#include "core/action_table.h"

#include "scripted_server.h"
#include "service_stub.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// Lists a folder by its slug through the mailbox's /messages route; callers read its items and
// total.
QJsonObject page(DirectMailbox &box, const QString &folder)
{
    return box.get(QStringLiteral("/messages"), {{QStringLiteral("folder"), folder}});
}

// The id of the message with this subject in a folder ("" when it is not there).
QString idOf(DirectMailbox &box, const QString &folder, const QString &subject)
{
    // Subjects are compared exactly and the first match wins, so seeds use unique subjects.
    for (const QJsonValue &v : page(box, folder).value(QStringLiteral("items")).toArray()) {
        if (v[QStringLiteral("subject")].toString() == subject)
            return v[QStringLiteral("id")].toString();
    }
    return {};
}

// Builds an /actions body; an empty dest leaves the key out rather than sending an empty string.
QJsonObject act(const QString &folder, const QStringList &ids, const QString &action,
                const QString &dest = {})
{
    QJsonObject o;
    o.insert(QStringLiteral("folder"), folder);
    o.insert(QStringLiteral("ids"), QJsonArray::fromStringList(ids));
    o.insert(QStringLiteral("action"), action);
    if (!dest.isEmpty())
        o.insert(QStringLiteral("dest"), dest);
    return o;
}

// Later pairs with a repeated key replace earlier ones, as QJsonObject::insert does.
QJsonObject body(std::initializer_list<std::pair<QString, QJsonValue>> pairs)
{
    QJsonObject o;
    for (const auto &[k, v] : pairs)
        o.insert(k, v);
    return o;
}

// Subjects run from prefix1 to prefixN, so ("m", 3) gives m1, m2 and m3, all with the same flag
// letters.
QList<SeedMessage> numbered(const QString &prefix, int count, const QString &flags = {})
{
    QList<SeedMessage> out;
    for (int i = 1; i <= count; ++i) {
        SeedMessage m;
        m.subject = prefix + QString::number(i);
        m.body = QStringLiteral("text");
        m.flags = flags;
        out << m;
    }
    return out;
}

// The flags of every message of a folder, seen from a second client.
QMap<quint64, QList<QByteArray>> flagsOnServer(DovecotServer &server, const QString &folder)
{
    // A separate connection, so the flags read come from the server itself, not from what
    // DirectMailbox reports.
    Imap::Connection c;
    Imap::Connection::Options o;
    o.host = server.host();
    o.port = server.tlsPort();
    wait(c.open(o));
    wait(c.login(DovecotServer::alice.name, DovecotServer::alice.password));
    wait(c.select(folder));
    QMap<quint64, QList<QByteArray>> out;
    // A response without a UID is filed under 0.
    for (const Imap::Response &r : wait(c.uidFetch(Imap::UidSet::all(), "(UID FLAGS)"))) {
        const quint64 uid = Imap::uidOf(r).value_or(0);
        const QList<QByteArray> flags = Imap::flagsOf(r);
        out.insert(uid, flags);
    }
    wait(c.logout());
    return out;
}

} // namespace

// The ids from /messages are UIDs as decimal text, which is why toULongLong turns them into keys
// of flagsOnServer.
TEST(ExtChange, ActionsAndTheirTexts)
{
    DovecotServer server;
    server.seed(DovecotServer::alice, QStringLiteral("INBOX"), numbered(QStringLiteral("m"), 6));
    DirectMailbox box(server);
    const QString m1 = idOf(box, QStringLiteral("inbox"), QStringLiteral("m1"));
    const QString m2 = idOf(box, QStringLiteral("inbox"), QStringLiteral("m2"));
    const QString m3 = idOf(box, QStringLiteral("inbox"), QStringLiteral("m3"));
    const QString m4 = idOf(box, QStringLiteral("inbox"), QStringLiteral("m4"));
    // All four lookups use the same listing; a non-empty m4 shows that the seeding was listed.
    ASSERT_FALSE(m4.isEmpty());

    // Each accepted action must reply with the success level; the message text is returned for the
    // checks.
    const auto message = [&](const QJsonObject &action) {
        const QJsonObject reply = box.post(QStringLiteral("/actions"), action);
        EXPECT_EQ(reply[QStringLiteral("level")].toString(), QStringLiteral("success"));
        return reply[QStringLiteral("message")].toString();
    };
    EXPECT_EQ(message(act(QStringLiteral("inbox"), {m1, m2}, QStringLiteral("mark_read"))),
              QStringLiteral("Done"));
    EXPECT_EQ(message(act(QStringLiteral("inbox"), {m2}, QStringLiteral("mark_flagged"))),
              QStringLiteral("Done"));
    EXPECT_EQ(message(act(QStringLiteral("inbox"), {m1}, QStringLiteral("mark_unread"))),
              QStringLiteral("Done"));
    // m1 was read and then unread, so \Seen is gone; m2 was read and then flagged, so it has both.
    const auto flags = flagsOnServer(server, QStringLiteral("INBOX"));
    EXPECT_FALSE(flags.value(m1.toULongLong()).contains("\\Seen"));
    EXPECT_TRUE(flags.value(m2.toULongLong()).contains("\\Seen"));
    EXPECT_TRUE(flags.value(m2.toULongLong()).contains("\\Flagged"));
    // Ids that are not numbers are skipped; none left means nothing to do.
    EXPECT_EQ(message(act(QStringLiteral("inbox"), {QString(), QStringLiteral("x1")},
                          QStringLiteral("delete"))),
              QStringLiteral("Done"));

    // From the inbox, delete goes to trash; the same action on a message already in trash removes
    // it for good, with "Deleted".
    EXPECT_EQ(message(act(QStringLiteral("inbox"), {m1}, QStringLiteral("delete"))),
              QStringLiteral("Moved to trash"));
    EXPECT_EQ(message(act(QStringLiteral("inbox"), {m2}, QStringLiteral("spam"))),
              QStringLiteral("Moved to spam"));
    EXPECT_EQ(
        message(act(QStringLiteral("inbox"), {m3}, QStringLiteral("move"), QStringLiteral("sent"))),
        QStringLiteral("Moved"));
    // Spam lands in the folder whose slug is "junk".
    EXPECT_EQ(subjects(page(box, QStringLiteral("trash"))), QStringList{QStringLiteral("m1")});
    EXPECT_EQ(subjects(page(box, QStringLiteral("junk"))), QStringList{QStringLiteral("m2")});
    EXPECT_EQ(subjects(page(box, QStringLiteral("sent"))), QStringList{QStringLiteral("m3")});

    const QString junked = idOf(box, QStringLiteral("junk"), QStringLiteral("m2"));
    EXPECT_EQ(message(act(QStringLiteral("junk"), {junked}, QStringLiteral("not_spam"))),
              QStringLiteral("Moved to Inbox"));
    const QString trashed = idOf(box, QStringLiteral("trash"), QStringLiteral("m1"));
    EXPECT_EQ(message(act(QStringLiteral("trash"), {trashed}, QStringLiteral("delete"))),
              QStringLiteral("Deleted"));
    EXPECT_TRUE(subjects(page(box, QStringLiteral("trash"))).isEmpty());
    EXPECT_TRUE(subjects(page(box, QStringLiteral("inbox"))).contains(QStringLiteral("m2")));

    // An unknown action is a 400, while a dest or source slug that names no folder is a 404.
    const struct
    {
        QJsonObject action;
        const char *code;
        int status;
    } refused[] = {
        {act(QStringLiteral("inbox"), {m4}, QStringLiteral("explode")), "bad_request", 400},
        {act(QStringLiteral("inbox"), {m4}, QStringLiteral("move"), QStringLiteral("x.bm9uZQ")),
         "not_found", 404},
        {act(QStringLiteral("x.bm9uZQ"), {m4}, QStringLiteral("mark_read")), "not_found", 404},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(QJsonDocument(c.action).toJson().toStdString());
        const ApiError e = box.postError(QStringLiteral("/actions"), c.action);
        EXPECT_EQ(e.error, QLatin1String(c.code)) << e.message.toStdString();
        EXPECT_EQ(e.status, c.status);
    }
    // m4 is still in the inbox, so none of the refused actions changed anything.
    EXPECT_TRUE(subjects(page(box, QStringLiteral("inbox"))).contains(QStringLiteral("m4")));
}

TEST(ExtChange, EveryNameOfTheActionsTableIsCarriedOut)
{
    // The outbox queues every name of the table and replays it to a direct mailbox: none may
    // come back as an unknown action, and each does what its change says.
    using ActionTable::Change;
    // Each table entry becomes a seeded message whose subject is the action's name, so idOf finds
    // it by that name.
    const QList<ActionTable::Action> &actions = ActionTable::table();
    DovecotServer server;
    QList<SeedMessage> seeds;
    for (const ActionTable::Action &a : actions) {
        SeedMessage m;
        m.subject = a.name;
        m.body = QStringLiteral("text");
        // Taking a mark off shows only on a message that has it.
        if (a.change == Change::Unseen || a.change == Change::Unflag)
            m.flags = QStringLiteral("FS");
        seeds << m;
    }
    server.seed(DovecotServer::alice, QStringLiteral("INBOX"), seeds);
    // Kept is the target for Move; its slug is passed as dest to every action below.
    server.seed(DovecotServer::alice, QStringLiteral("Kept"), numbered(QStringLiteral("k"), 1));
    DirectMailbox box(server);
    const QString kept = customSlug(QStringLiteral("Kept"));
    // Like idOf, but returns the whole item so seen and flagged can be read; an empty object means
    // not found.
    const auto row = [&](const QString &folder, const QString &subject) {
        for (const QJsonValue &v : page(box, folder).value(QStringLiteral("items")).toArray()) {
            if (v[QStringLiteral("subject")].toString() == subject)
                return v.toObject();
        }
        return QJsonObject();
    };

    for (const ActionTable::Action &a : actions) {
        SCOPED_TRACE(a.name.toStdString());
        QString folder = QStringLiteral("inbox");
        if (a.change == Change::ToInbox) {
            // What goes back to the inbox is first put in the spam folder.
            box.post(QStringLiteral("/actions"),
                     act(folder, {idOf(box, folder, a.name)}, QStringLiteral("spam")));
            folder = QStringLiteral("junk");
        }
        const QString id = idOf(box, folder, a.name);
        ASSERT_FALSE(id.isEmpty());
        // Every action gets kept as dest; the checks below show that only Move puts the message
        // there.
        const QJsonObject reply
            = box.post(QStringLiteral("/actions"), act(folder, {id}, a.name, kept));
        EXPECT_EQ(reply[QStringLiteral("level")].toString(), QStringLiteral("success"));

        switch (a.change) {
        case Change::Seen:
        case Change::Unseen:
            // seen must be true after Seen and false after Unseen, whose message was seeded
            // already seen.
            EXPECT_EQ(row(folder, a.name)[QStringLiteral("seen")].toBool(),
                      a.change == Change::Seen);
            break;
        case Change::Flag:
        case Change::Unflag:
            EXPECT_EQ(row(folder, a.name)[QStringLiteral("flagged")].toBool(),
                      a.change == Change::Flag);
            break;
        case Change::Delete:
            // Delete from the inbox must leave the message in trash, not remove it outright.
            EXPECT_TRUE(row(QStringLiteral("inbox"), a.name).isEmpty());
            EXPECT_FALSE(row(QStringLiteral("trash"), a.name).isEmpty());
            break;
        case Change::ToInbox:
            EXPECT_TRUE(row(QStringLiteral("junk"), a.name).isEmpty());
            EXPECT_FALSE(row(QStringLiteral("inbox"), a.name).isEmpty());
            break;
        case Change::ToJunk:
            EXPECT_TRUE(row(QStringLiteral("inbox"), a.name).isEmpty());
            EXPECT_FALSE(row(QStringLiteral("junk"), a.name).isEmpty());
            break;
        case Change::Move:
            EXPECT_TRUE(row(QStringLiteral("inbox"), a.name).isEmpty());
            EXPECT_FALSE(row(kept, a.name).isEmpty());
            break;
        }
        // The outbox keeps exactly these names.
        EXPECT_TRUE(ActionTable::isQueueable(a.name));
    }
    // A name outside the table is neither carried out nor queued.
    const QString m = idOf(box, QStringLiteral("inbox"), QStringLiteral("read"));
    const ApiError e = box.postError(QStringLiteral("/actions"),
                                     act(QStringLiteral("inbox"), {m}, QStringLiteral("archive")));
    // An unknown name is refused before anything happens, with the exact text "Unknown action".
    EXPECT_EQ(e.error, QStringLiteral("bad_request"));
    EXPECT_EQ(e.message, QStringLiteral("Unknown action"));
    EXPECT_FALSE(ActionTable::isQueueable(QStringLiteral("archive")));
}

TEST(ExtChange, WithoutTrashOrJunkDeleteIsFinalAndSpamIsRefused)
{
    // The Bare variant has no trash or spam folder.
    DovecotServer server(DovecotServer::Variant::Bare);
    server.seed(DovecotServer::alice, QStringLiteral("INBOX"), numbered(QStringLiteral("m"), 2));
    DirectMailbox box(server);
    const QString m1 = idOf(box, QStringLiteral("inbox"), QStringLiteral("m1"));
    const ApiError e = box.postError(QStringLiteral("/actions"),
                                     act(QStringLiteral("inbox"), {m1}, QStringLiteral("spam")));
    EXPECT_EQ(e.error, QStringLiteral("bad_request"));
    // Spam is refused with a message; delete falls back to final removal and leaves only m2.
    EXPECT_EQ(e.message, QStringLiteral("This mailbox has no Spam folder"));
    EXPECT_EQ(box.post(QStringLiteral("/actions"),
                       act(QStringLiteral("inbox"), {m1}, QStringLiteral("delete")))
                  .value(QStringLiteral("message")),
              QStringLiteral("Deleted"));
    EXPECT_EQ(subjects(page(box, QStringLiteral("inbox"))), QStringList{QStringLiteral("m2")});
}

TEST(ExtChange, OldServersMoveByCopyAndExpungeOnlyTheChosenMessages)
{
    // Neither MOVE nor UIDPLUS: a move is COPY, STORE \Deleted and EXPUNGE, and the message that
    // another client only marked deleted must survive that EXPUNGE, still marked.
    DovecotServer server(DovecotServer::Variant::SpecialUse, DovecotServer::Storage::Maildir, false,
                         false);
    QList<SeedMessage> seed = numbered(QStringLiteral("m"), 3);
    // The third message is seeded already marked \Deleted, as the flag checks below confirm.
    seed[2].flags = QStringLiteral("T");
    server.seed(DovecotServer::alice, QStringLiteral("INBOX"), seed);
    DirectMailbox box(server);
    const QString m1 = idOf(box, QStringLiteral("inbox"), QStringLiteral("m1"));
    const QString m2 = idOf(box, QStringLiteral("inbox"), QStringLiteral("m2"));
    const QString m3 = idOf(box, QStringLiteral("inbox"), QStringLiteral("m3"));

    EXPECT_EQ(
        box.post(QStringLiteral("/actions"),
                 act(QStringLiteral("inbox"), {m1}, QStringLiteral("move"), QStringLiteral("sent")))
            .value(QStringLiteral("message")),
        QStringLiteral("Moved"));
    EXPECT_EQ(subjects(page(box, QStringLiteral("sent"))), QStringList{QStringLiteral("m1")});
    auto flags = flagsOnServer(server, QStringLiteral("INBOX"));
    // Only m2 and m3 remain: the EXPUNGE removed m1 alone, and m3 kept its \Deleted mark.
    EXPECT_EQ(flags.keys(), (QList<quint64>{m2.toULongLong(), m3.toULongLong()}));
    EXPECT_TRUE(flags.value(m3.toULongLong()).contains("\\Deleted"));
    EXPECT_FALSE(flags.value(m2.toULongLong()).contains("\\Deleted"));

    const QString sent = idOf(box, QStringLiteral("sent"), QStringLiteral("m1"));
    box.post(QStringLiteral("/actions"),
             act(QStringLiteral("sent"), {sent}, QStringLiteral("delete")));
    // Deleting from sent still goes to trash on this server.
    EXPECT_EQ(subjects(page(box, QStringLiteral("trash"))), QStringList{QStringLiteral("m1")});
    const QString trashed = idOf(box, QStringLiteral("trash"), QStringLiteral("m1"));
    box.post(QStringLiteral("/actions"),
             act(QStringLiteral("trash"), {trashed}, QStringLiteral("delete")));
    // Deleting from trash empties it, while m3 in INBOX is still only marked.
    EXPECT_TRUE(flagsOnServer(server, QStringLiteral("Trash")).isEmpty());
    flags = flagsOnServer(server, QStringLiteral("INBOX"));
    EXPECT_TRUE(flags.value(m3.toULongLong()).contains("\\Deleted"));
}

TEST(ExtChange, FoldersCreateRenameDelete)
{
    DovecotServer server;
    DirectMailbox box(server);
    const auto create = [&](const QString &name, const QString &parent = {}) {
        return box
            .post(QStringLiteral("/folders/create"),
                  body({{QStringLiteral("name"), name}, {QStringLiteral("parent"), parent}}))
            .value(QStringLiteral("slug"))
            .toString();
    };
    // The name is trimmed, so "  Work  " gets the same slug as "Work".
    const QString work = create(QStringLiteral("  Work  "));
    EXPECT_EQ(work, customSlug(QStringLiteral("Work")));
    // A parent slug makes the server path Work/2024.
    const QString year = create(QStringLiteral("2024"), work);
    EXPECT_EQ(year, customSlug(QStringLiteral("Work/2024")));
    const QString cyrillic = create(QStringLiteral("Счета"));
    // A non-ASCII name gets its slug from the encoded path.
    EXPECT_EQ(cyrillic, customSlug(encodePath(QStringLiteral("Счета"))));

    // Refusals for a blank name, a slash, a duplicate, a third level, a parent slug that names no
    // folder, and a system folder used as parent.
    const struct
    {
        QString name;
        QString parent;
        const char *code;
        const char *message;
    } refused[] = {
        {QStringLiteral("   "), {}, "bad_request", "Enter a folder name"},
        {QStringLiteral("a/b"), {}, "bad_request", "Invalid character in folder name"},
        {QStringLiteral("Work"), {}, "bad_request", "A folder with this name already exists"},
        {QStringLiteral("deep"), year, "bad_request", "Only two folder levels are allowed"},
        {QStringLiteral("x"), QStringLiteral("x.bm9uZQ"), "not_found", "Parent folder not found"},
        {QStringLiteral("x"), QStringLiteral("sent"), "not_found", "Parent folder not found"},
    };
    for (const auto &c : refused) {
        const ApiError e = box.postError(
            QStringLiteral("/folders/create"),
            body({{QStringLiteral("name"), c.name}, {QStringLiteral("parent"), c.parent}}));
        EXPECT_EQ(e.error, QLatin1String(c.code)) << c.name.toStdString();
        EXPECT_EQ(e.message, QLatin1String(c.message));
    }

    // Messages in the folder and its sub-folder, to be rescued when they are deleted.
    server.seed(DovecotServer::alice, QStringLiteral("Work"), numbered(QStringLiteral("w"), 2));
    server.seed(DovecotServer::alice, QStringLiteral("Work/2024"),
                numbered(QStringLiteral("y"), 3));

    // A rename also renames the sub-folder, so mapping lists each old slug with its new one.
    const QJsonObject renamed = box.post(
        QStringLiteral("/folders/rename"),
        body({{QStringLiteral("slug"), work}, {QStringLiteral("name"), QStringLiteral("Job")}}));
    const QString job = customSlug(QStringLiteral("Job"));
    EXPECT_EQ(renamed[QStringLiteral("slug")].toString(), job);
    QJsonObject mapping;
    mapping.insert(work, job);
    mapping.insert(year, customSlug(QStringLiteral("Job/2024")));
    EXPECT_EQ(renamed[QStringLiteral("mapping")].toObject(), mapping);
    // Renaming to the same name keeps the slug and maps nothing.
    const QJsonObject same = box.post(
        QStringLiteral("/folders/rename"),
        body({{QStringLiteral("slug"), job}, {QStringLiteral("name"), QStringLiteral("Job")}}));
    EXPECT_EQ(same[QStringLiteral("slug")].toString(), job);
    EXPECT_TRUE(same[QStringLiteral("mapping")].toObject().isEmpty());
    EXPECT_EQ(box.postError(QStringLiteral("/folders/rename"),
                            body({{QStringLiteral("slug"), QStringLiteral("inbox")},
                                  {QStringLiteral("name"), QStringLiteral("X")}}))
                  .message,
              QStringLiteral("Only your own folders can be renamed"));
    EXPECT_EQ(box.postError(QStringLiteral("/folders/rename"),
                            body({{QStringLiteral("slug"), job},
                                  {QStringLiteral("name"), QStringLiteral("  ")}}))
                  .message,
              QStringLiteral("Enter a folder name"));
    // The non-ASCII folder already exists, so renaming to its name is refused.
    EXPECT_EQ(box.postError(QStringLiteral("/folders/rename"),
                            body({{QStringLiteral("slug"), job},
                                  {QStringLiteral("name"), QStringLiteral("Счета")}}))
                  .message,
              QStringLiteral("A folder with this name already exists"));

    // The sub-folder's messages go to its parent; then the parent's and all to INBOX.
    const QString jobYear = customSlug(QStringLiteral("Job/2024"));
    // Job/2024's 3 messages move up to Job, which then holds 2 + 3 = 5.
    EXPECT_EQ(box.post(QStringLiteral("/folders/delete"), body({{QStringLiteral("slug"), jobYear}}))
                  .value(QStringLiteral("moved")),
              3);
    EXPECT_EQ(page(box, job).value(QStringLiteral("total")).toInt(), 5);
    create(QStringLiteral("2025"), job);
    server.seed(DovecotServer::alice, QStringLiteral("Job/2025"), numbered(QStringLiteral("z"), 1));
    // Job's 5 plus Job/2025's 1 give 6 moved, all to the inbox, which was empty.
    EXPECT_EQ(box.post(QStringLiteral("/folders/delete"), body({{QStringLiteral("slug"), job}}))
                  .value(QStringLiteral("moved")),
              6);
    EXPECT_EQ(page(box, QStringLiteral("inbox")).value(QStringLiteral("total")).toInt(), 6);
    EXPECT_EQ(box.postError(QStringLiteral("/folders/delete"),
                            body({{QStringLiteral("slug"), QStringLiteral("trash")}}))
                  .message,
              QStringLiteral("Only your own folders can be deleted"));

    // Only the non-ASCII folder is left.
    QStringList left;
    for (const QJsonValue &v :
         box.get(QStringLiteral("/folders"))[QStringLiteral("folders")].toArray())
        left << v[QStringLiteral("name")].toString();
    EXPECT_EQ(left, QStringList{QStringLiteral("Счета")});
}

TEST(ExtChange, SenderMoveMatchesTheExactAddress)
{
    DovecotServer server;
    QList<SeedMessage> seed;
    // The five From values: the exact address, a longer address containing it, the address in
    // upper case, another sender, and an encoded display name with the exact address.
    for (const char *from : {"Ann <ann@shop.test>", "Jo Ann <joann@shop.test>", "ANN@SHOP.TEST",
                             "Other <other@shop.test>", "=?utf-8?q?Doe=2C_Ann?= <ann@shop.test>"}) {
        SeedMessage m;
        m.from = QString::fromUtf8(from);
        m.subject = QString::fromUtf8(from);
        m.body = QStringLiteral("offer");
        seed << m;
    }
    server.seed(DovecotServer::alice, QStringLiteral("INBOX"), seed);
    DirectMailbox box(server);
    const auto move = [&](bool countOnly, bool doMove) {
        // The sender is trimmed and matched without regard to case, so 3 of the 5 match; the
        // longer address does not.
        return box.post(QStringLiteral("/sender/move"),
                        body({{QStringLiteral("sender"), QStringLiteral(" Ann@Shop.test ")},
                              {QStringLiteral("dest"), QStringLiteral("junk")},
                              {QStringLiteral("count_only"), countOnly},
                              {QStringLiteral("move"), doMove}}));
    };
    // count_only counts the 3 without moving anything, and no rule exists yet.
    const QJsonObject counted = move(true, false);
    EXPECT_EQ(counted[QStringLiteral("count")].toInt(), 3);
    EXPECT_FALSE(counted[QStringLiteral("rule_exists")].toBool());
    const QJsonObject moved = move(false, true);
    EXPECT_EQ(moved[QStringLiteral("moved")].toInt(), 3);
    // The sheet reads "rule_created", which must say that no rule was made.
    ASSERT_TRUE(moved.contains(QStringLiteral("rule_created")));
    EXPECT_FALSE(moved[QStringLiteral("rule_created")].toBool());
    QStringList junk = subjects(page(box, QStringLiteral("junk")));
    junk.sort();
    EXPECT_EQ(junk,
              (QStringList{QStringLiteral("ANN@SHOP.TEST"), QStringLiteral("Ann <ann@shop.test>"),
                           QStringLiteral("Doe, Ann <ann@shop.test>")}));
    // Left in the inbox: the longer address and the other sender.
    EXPECT_EQ(page(box, QStringLiteral("inbox")).value(QStringLiteral("total")).toInt(), 2);

    // Asked for, a rule is made for the sender; asked again, it exists and is not made twice.
    const QJsonObject withRule
        = body({{QStringLiteral("sender"), QStringLiteral("other@shop.test")},
                {QStringLiteral("dest"), QStringLiteral("junk")},
                {QStringLiteral("move"), true},
                {QStringLiteral("rule"), true}});
    // Only the other sender's message moves, and a rule is made with its address and the junk
    // slug.
    const QJsonObject ruled = box.post(QStringLiteral("/sender/move"), withRule);
    EXPECT_EQ(ruled[QStringLiteral("moved")].toInt(), 1);
    EXPECT_TRUE(ruled[QStringLiteral("rule_created")].toBool());
    const QJsonArray rules = box.get(QStringLiteral("/rules"))[QStringLiteral("rules")].toArray();
    ASSERT_EQ(rules.size(), 1);
    EXPECT_EQ(rules[0][QStringLiteral("contains")].toString(), QStringLiteral("other@shop.test"));
    EXPECT_EQ(rules[0][QStringLiteral("folder_slug")].toString(), QStringLiteral("junk"));
    // Asking again makes no second rule; the inbox keeps the single message with the longer
    // address.
    EXPECT_FALSE(box.post(QStringLiteral("/sender/move"), withRule)[QStringLiteral("rule_created")]
                     .toBool());
    EXPECT_EQ(box.get(QStringLiteral("/rules"))[QStringLiteral("rules")].toArray().size(), 1);
    EXPECT_EQ(page(box, QStringLiteral("inbox")).value(QStringLiteral("total")).toInt(), 1);
    // A sender that is not an address is a bad request.
    EXPECT_EQ(box.postError(QStringLiteral("/sender/move"),
                            body({{QStringLiteral("sender"), QStringLiteral("nobody")},
                                  {QStringLiteral("dest"), QStringLiteral("junk")}}))
                  .error,
              QStringLiteral("bad_request"));
}

TEST(ExtChange, SignatureAndRoutesThatNeedOtherParts)
{
    DovecotServer server;
    DirectMailbox box(server);
    // 2 spaces, then "Best,\r\nAnn\r\n", then 5000 x characters.
    const QString typed = QStringLiteral("  Best,\r\nAnn\r\n") + QString(5000, u'x');
    const QJsonObject profile
        = box.post(QStringLiteral("/profile"), body({{QStringLiteral("signature_text"), typed}}));
    const QString stored = profile[QStringLiteral("signature_text")].toString();
    // Trimmed and with CRLF turned into LF, "Best,\nAnn\n" is 10 characters, plus 3990 x cut at
    // the 4000 cap.
    EXPECT_EQ(stored.size(), 4000);
    EXPECT_TRUE(stored.startsWith(QStringLiteral("Best,\nAnn\nxxx")));
    // Saving a text turns the signature on.
    EXPECT_TRUE(profile[QStringLiteral("signature_enabled")].toBool());
    EXPECT_EQ(box.get(QStringLiteral("/profile"))[QStringLiteral("signature_text")].toString(),
              stored);

    // Auto-reply is refused with ext_unsupported, and its message tells the user to turn it on.
    EXPECT_EQ(box.postError(QStringLiteral("/autoreply"), {}).error,
              QStringLiteral("ext_unsupported"));
    EXPECT_TRUE(box.postError(QStringLiteral("/autoreply"), {})
                    .message.startsWith(QStringLiteral("Turn on auto-reply")));
    EXPECT_EQ(box.post(QStringLiteral("/push/register"), {})[QStringLiteral("ok")].toBool(), true);
}

TEST(ExtChange, AnAppendCutOffIsLookedForBeforeItIsSentAgain)
{
    // The connection breaks while the server takes an APPEND: the second connection finds the
    // message by its Message-ID and sends nothing more.
    using S = ScriptedServer;
    // The script closes the connection right after APPEND; the second connection selects Drafts
    // and a Message-ID search finds message 1.
    ScriptedServer imap(
        {S::send("* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready\r\n"), S::expect("LOGIN"),
         S::send("{tag} OK in\r\n"), S::expect("CAPABILITY"),
         S::send("* CAPABILITY IMAP4rev1\r\n{tag} OK\r\n"), S::expect("LIST"),
         S::send("* LIST (\\HasNoChildren) \"/\" INBOX\r\n"
                 "* LIST (\\HasNoChildren \\Drafts) \"/\" Drafts\r\n{tag} OK done\r\n"),
         S::expect("APPEND \"Drafts\""), S::close(),
         S::send("* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready\r\n"), S::expect("LOGIN"),
         S::send("{tag} OK in\r\n"), S::expect("CAPABILITY"),
         S::send("* CAPABILITY IMAP4rev1\r\n{tag} OK\r\n"), S::expect("SELECT \"Drafts\""),
         S::send("* 1 EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n{tag} OK [READ-WRITE] "
                 "selected\r\n"),
         S::expect("UID SEARCH HEADER \"Message-ID\""),
         S::send("* SEARCH 1\r\n{tag} OK found\r\n")},
        true);
    TempProfile profile;
    // The cache is cleared before the config is saved and again at the end.
    ExtConfig::clearCache();
    ExtConfig c;
    c.email = QStringLiteral("cut@example.test");
    c.imapHost = QStringLiteral("127.0.0.1");
    c.imapPort = imap.port();
    c.password = QStringLiteral("pw");
    wait(c.save());
    const auto mail = ExtMail::of(c.email);
    // The server sees exactly this Message-ID header, so the search on reconnect can find the
    // draft.
    wait(mail->append(QStringLiteral("drafts"),
                      "Message-ID: <one@example.test>\r\nSubject: d\r\n\r\nbody\r\n",
                      "(\\Seen \\Draft)"));
    // Any line the script did not expect is kept in mismatch, and finished() is true once every
    // step of the script ran.
    EXPECT_TRUE(imap.mismatch.isEmpty()) << imap.mismatch.constData();
    EXPECT_TRUE(imap.finished());
    int appends = 0;
    for (const QByteArray &line : imap.received)
        appends += line.contains("APPEND") ? 1 : 0;
    // Only the first connection's APPEND was sent; the found draft was not sent again.
    EXPECT_EQ(appends, 1);
    ExtMail::forget(c.email);
    ExtConfig::clearCache();
}

TEST(ExtChange, AssistantAndOwnerRoutesArePassedOn)
{
    ServiceStub service;
    service.useAsEndpoint();
    service.on("POST", QStringLiteral("/api/v1/translate"),
               ServiceStub::Reply::ok(body({{QStringLiteral("text"), QStringLiteral("Hola")}})));
    service.on("POST", QStringLiteral("/api/v1/book"), ServiceStub::Reply::ok());
    service.on("POST", QStringLiteral("/api/v1/auth/logout"), ServiceStub::Reply::ok());
    DovecotServer server;
    DirectMailbox box(server);
    // The owner's token "tok" is what the service receives as "Bearer tok".
    const auto owner = std::make_shared<Api>(QStringLiteral("ann@service.test"),
                                             QStringLiteral("tok"), QStringLiteral("dunmere"));
    Accounts &accounts = Accounts::instance();
    wait(accounts.add(owner));

    const QJsonObject translated = box.post(
        QStringLiteral("/translate"), body({{QStringLiteral("text"), QStringLiteral("Hello")}}));
    EXPECT_EQ(translated[QStringLiteral("text")].toString(), QStringLiteral("Hola"));
    const auto asked = service.requestsTo(QStringLiteral("/api/v1/translate"));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].json()[QStringLiteral("text")].toString(), QStringLiteral("Hello"));
    // Translation through the mailbox is forwarded with inline set to true.
    EXPECT_TRUE(asked[0].json()[QStringLiteral("inline")].toBool());
    EXPECT_EQ(asked[0].headers.value("authorization"), "Bearer tok");
    box.post(QStringLiteral("/book"),
             body({{QStringLiteral("email"), QStringLiteral("b@x.test")}}));
    EXPECT_EQ(service.requestsTo(QStringLiteral("/api/v1/book")).size(), 1);

    wait(accounts.remove(owner));
    // Once the owner account is removed, the routes that need the service answer ext_unsupported.
    EXPECT_EQ(box.postError(QStringLiteral("/book"), {}).error, QStringLiteral("ext_unsupported"));
}
