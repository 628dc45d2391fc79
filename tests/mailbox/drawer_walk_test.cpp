/*
 * Tests how the folder pane is built from MailboxState. It covers the keys that record which
 * accounts and folders are open, and the flat row list drawerRows walks out of a folder tree. It
 * also covers the parent choices and create request for a new folder, and how open keys and the
 * view follow a rename or a delete. The helpers build a tree shaped like a folder load and turn
 * each row into a short string, so a whole pane is checked with one list comparison.
 */
#include "mailbox/drawer_walk.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

const QString A = QStringLiteral("a@service.test");
const QString B = QStringLiteral("b@service.test");

// The name is the last slash-separated part of the slug. A slug that isSystemFolder accepts is
// marked system even when system is passed as false.
Folder folder(const QString &slug, int depth, bool children = false, int unread = 0, int total = 0,
              std::optional<QString> parent = {}, bool system = false)
{
    Folder f;
    f.slug = slug;
    f.name = slug.section(QLatin1Char('/'), -1);
    f.depth = depth;
    f.hasChildren = children;
    f.unread = unread;
    f.total = total;
    f.parent = parent;
    f.system = system || isSystemFolder(slug);
    return f;
}

// A tree as the folder load gives it: system folders first, the inbox's sub-folders after it.
QList<Folder> tree()
{
    // Depth, hasChildren and parent are set by hand and must agree with each other; for example
    // inbox/a/x is depth 2 under inbox/a. The unread and total numbers here (inbox 4 of 40, trash
    // 2 of 5, Work/Old/2019 1 of 1) are the counts the drawer tests expect.
    return {
        folder("inbox", 0, true, 4, 40),
        folder("inbox/a", 1, true, 0, 0, "inbox"),
        folder("inbox/a/x", 2, false, 0, 0, "inbox/a"),
        folder("outgoing", 0, false, 0, 1),
        folder("drafts", 0, false, 0, 2),
        folder("sent", 0, false, 0, 9),
        folder("junk", 0, false, 0, 0),
        folder("trash", 0, false, 2, 5),
        folder("Work", 0, true, 0, 7),
        folder("Work/Old", 1, true, 0, 0, "Work"),
        folder("Work/Old/2019", 2, false, 1, 1, "Work/Old"),
        folder("Work/New", 1, false, 0, 3, "Work"),
        folder("Zeta", 0, false, 0, 0),
    };
}

QString kindName(DrawerRow::Kind k)
{
    switch (k) {
    case DrawerRow::Kind::AllInboxes:
        return "ALL";
    case DrawerRow::Kind::Account:
        return "ACCOUNT";
    case DrawerRow::Kind::Folder:
        return "F";
    case DrawerRow::Kind::Loading:
        return "LOADING";
    case DrawerRow::Kind::NewFolder:
        return "NEW";
    case DrawerRow::Kind::BoxSettings:
        return "SETTINGS";
    case DrawerRow::Kind::AddAccount:
        return "ADD";
    }
    // Reached only for a value outside the listed kinds. The result is then an empty name.
    return {};
}

// Each row as "KIND account/slug@indent", with "+" open, "-" closed (only with a chevron),
// "*" selected, "#n" an unread count and "=n" a total.
QStringList walk(const QList<DrawerRow> &rows)
{
    QStringList out;
    for (const DrawerRow &r : rows) {
        QString s = kindName(r.kind);
        // An account shows only as its first letter, so the two accounts read as a and b.
        if (!r.account.isEmpty())
            s += " " + r.account.left(1);
        if (r.kind == DrawerRow::Kind::Folder)
            s += "/" + r.folder.slug;
        // Only these three kinds carry an indent. Account and action rows show none.
        if (r.kind == DrawerRow::Kind::Folder || r.kind == DrawerRow::Kind::Loading
            || r.kind == DrawerRow::Kind::NewFolder)
            s += "@" + QString::number(r.indent);
        if (r.chevron)
            s += r.open ? "+" : "-";
        if (r.selected)
            s += "*";
        // countIsUnread picks # for an unread count and = for a total. A row without a count adds
        // nothing.
        if (r.count)
            s += (r.countIsUnread ? "#" : "=") + QString::number(*r.count);
        out << s;
    }
    return out;
}

} // namespace

TEST(Drawer, NodeKeysAndWhatIsOpen)
{
    struct Case
    {
        QSet<QString> keys;
        QString slug;
        bool open;
    };
    // The inbox is open unless account|inbox#closed is stored. Any other folder is closed unless
    // account|slug is stored. Keys belonging to another account have no effect.
    const QList<Case> cases{
        {{}, "inbox", true},
        {{B + "|inbox#closed"}, "inbox", false},
        {{A + "|inbox#closed"}, "inbox", true}, // another account's
        {{}, "Work", false},
        {{B + "|Work"}, "Work", true},
        {{B + "|Work#closed"}, "Work", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.slug.toStdString());
        EXPECT_EQ(drawerFolderOpen(c.keys, B, c.slug), c.open);
    }
    // A toggle key names the state that differs from the default: the plain key for an ordinary
    // folder and the #closed key for the inbox.
    EXPECT_EQ(drawerNodeKey(B, "Work"), B + "|Work");
    EXPECT_EQ(drawerToggleKey(B, "Work"), B + "|Work");
    EXPECT_EQ(drawerToggleKey(B, "inbox"), B + "|inbox#closed");
    QSet<QString> keys;
    // Toggling the same key twice adds it and then removes it, so the set ends empty and the inbox
    // is open again.
    toggleDrawerKey(keys, drawerToggleKey(B, "inbox"));
    EXPECT_FALSE(drawerFolderOpen(keys, B, "inbox"));
    toggleDrawerKey(keys, drawerToggleKey(B, "inbox"));
    EXPECT_TRUE(drawerFolderOpen(keys, B, "inbox"));
    EXPECT_TRUE(keys.isEmpty());
    // The bare account key comes first, and the result here matches plain string order.
    EXPECT_EQ(drawerOpenList({B + "|Work", B, B + "|inbox#closed"}),
              (QStringList{B, B + "|Work", B + "|inbox#closed"}));
}

TEST(Drawer, TwoAccountsWithStoredOpenNodes)
{
    MailboxState s = MailboxState::initial({A, B});
    // B is expanded, with its inbox closed and Work opened. A has no folder list. The All row sums
    // the per-account unread counts: 2 + 4 = 6. With two accounts a top-level folder is indented
    // 30 and each level adds 20, so Work/Old sits at 50.
    s.expandedKeys = {B, B + "|inbox#closed", B + "|Work"};
    s.foldersByAccount.insert(B, tree());
    s.unreadByAccount = {{A, 2}, {B, 4}};
    s.view = "Work/New";
    EXPECT_EQ(walk(drawerRows(s, {A, B}, B)),
              (QStringList{
                  "ALL#6",
                  "ACCOUNT a-#2",
                  "ACCOUNT b+#4",
                  "F b/inbox@30-#4", // closed: its sub-folders are skipped
                  "F b/outgoing@30=1",
                  "F b/drafts@30=2",
                  "F b/sent@30", // the total shows only for outgoing, drafts, junk and trash
                  "F b/junk@30",
                  "F b/trash@30#2", // unread before the total
                  "F b/Work@30+",
                  "F b/Work/Old@50-", // closed: 2019 is skipped
                  "F b/Work/New@50*", // a user folder shows no total
                  "F b/Zeta@30",
                  "NEW b@30",
                  "SETTINGS b",
                  "ADD",
              }));

    // A's folders have not arrived; as the current account it falls back to the current ones.
    s.expandedKeys = {A};
    // __all selects the All row. A is the only expanded account and has no folder list yet. Its
    // folder rows are replaced by one loading row, and collapsed B shows only its account row.
    s.view = "__all";
    EXPECT_EQ(walk(drawerRows(s, {A, B}, B)),
              (QStringList{"ALL*#6", "ACCOUNT a+#2", "LOADING a@30", "NEW a@30", "SETTINGS a",
                           "ACCOUNT b-#4", "ADD"}));
    // With A passed as the current account, the inbox from currentFolders takes the place of the
    // loading row. With the view on the inbox, both A's account row and its inbox row carry the
    // selection mark.
    s.currentFolders = {folder("inbox", 0)};
    s.view = "inbox";
    EXPECT_EQ(walk(drawerRows(s, {A, B}, A)),
              (QStringList{"ALL#6", "ACCOUNT a+*#2", "F a/inbox@30*", "NEW a@30", "SETTINGS a",
                           "ACCOUNT b-#4", "ADD"}));
}

TEST(Drawer, OneAccountHasNoAccountRows)
{
    MailboxState s = MailboxState::initial({B});
    s.foldersByAccount.insert(B, tree());
    // The inbox is open by default and inbox/a is opened by key, so x shows. Work/Old's key has no
    // effect because Work itself is closed.
    s.expandedKeys = {B + "|inbox/a", B + "|Work/Old"};
    s.view = "Work";
    // With one account the All and account rows are left out. The indent starts at 16 and still
    // adds 20 per level: 16, 36, 56.
    const QList<DrawerRow> rows = drawerRows(s, {B}, B);
    EXPECT_EQ(walk(rows),
              (QStringList{
                  "F b/inbox@16+#4",
                  "F b/inbox/a@36+",
                  "F b/inbox/a/x@56",
                  "F b/outgoing@16=1",
                  "F b/drafts@16=2",
                  "F b/sent@16",
                  "F b/junk@16",
                  "F b/trash@16#2",
                  "F b/Work@16-*", // closed: its open sub-folder stays hidden with it
                  "F b/Zeta@16",
                  "NEW b@16",
                  "SETTINGS b",
                  "ADD",
              }));
    // Every folder row accepts a drop except outgoing.
    for (const DrawerRow &r : rows) {
        if (r.kind == DrawerRow::Kind::Folder) {
            EXPECT_EQ(r.acceptsDrop, r.folder.slug != QLatin1String("outgoing"))
                << r.folder.slug.toStdString();
        }
    }
}

TEST(NewFolder, ParentChoices)
{
    const L l = L::system();
    const QList<Folder> systemOnly{folder("inbox", 0), folder("outgoing", 0), folder("drafts", 0),
                                   folder("sent", 0),  folder("junk", 0),     folder("trash", 0)};
    struct Case
    {
        const char *name;
        QList<Folder> folders;
        bool direct;
        std::optional<QString> given;
        QStringList choices; // slug:level
        QString preselected;
        QString request;
    };
    // Each choice is written as slug:level. When direct is false, the inbox is level 0 and
    // top-level user folders sit at level 1 beside inbox/a. A direct mailbox offers the top level
    // as an empty slug in place of the inbox. Deeper folders and system folders other than the
    // inbox are never offered.
    const QList<Case> cases{
        {"service, system folders only: inbox alone",
         systemOnly,
         false,
         {},
         {"inbox:0"},
         "inbox",
         R"({"name":"New","parent":"inbox"})"},
        {"direct, system folders only: the top level alone",
         systemOnly,
         true,
         {},
         {":0"},
         "",
         R"({"name":"New"})"},
        {"service tree: levels up to 1",
         tree(),
         false,
         {},
         {"inbox:0", "inbox/a:1", "Work:1", "Zeta:1"},
         "inbox",
         R"({"name":"New","parent":"inbox"})"},
        {"direct tree: top first, no inbox",
         tree(),
         true,
         {},
         {":0", "inbox/a:1", "Work:1", "Zeta:1"},
         "",
         R"({"name":"New"})"},
        {"a given parent",
         tree(),
         false,
         "Work",
         {"inbox:0", "inbox/a:1", "Work:1", "Zeta:1"},
         "Work",
         R"({"name":"New","parent":"Work"})"},
        {"a given parent that is no choice: the first",
         tree(),
         true,
         "Work/Old",
         {":0", "inbox/a:1", "Work:1", "Zeta:1"},
         "",
         R"({"name":"New"})"},
        {"no folders at all", {}, false, {}, {}, "", R"({"name":"New"})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QList<FolderChoice> choices = newFolderChoices(c.folders, c.direct, l);
        QStringList got;
        for (const FolderChoice &f : choices)
            got << f.slug + ":" + QString::number(f.level);
        EXPECT_EQ(got, c.choices);
        // The parent picker shows only when there are two or more choices.
        EXPECT_EQ(showsParentChoice(choices), c.choices.size() >= 2);
        // A given parent is used only if it is among the choices; otherwise the first choice is
        // taken. An empty parent leaves the parent key out of the JSON request.
        const QString parent = preselectedParent(choices, c.given, c.direct);
        EXPECT_EQ(parent, c.preselected);
        EXPECT_EQ(
            QString::fromUtf8(
                QJsonDocument(folderCreateRequest("New", parent)).toJson(QJsonDocument::Compact)),
            c.request);
    }
    const QList<FolderChoice> direct = newFolderChoices(tree(), true, l);
    EXPECT_EQ(direct.first().label, l.t("folder_top"));
    EXPECT_EQ(newFolderChoices(systemOnly, false, l).first().label, l.t("inbox"));

    QSet<QString> keys{B + "|Work#closed", B + "|inbox#closed"};
    // Creating under the inbox replaces its #closed key with the plain inbox key and adds the bare
    // account key. The unrelated Work key is left as it was.
    openAfterCreate(keys, B, "inbox");
    EXPECT_EQ(keys, (QSet<QString>{B + "|Work#closed", B + "|inbox", B}));
}

TEST(FolderRename, KeysAndViewFollowTheNewSlug)
{
    const QSet<QString> keys{
        B,           B + "|Work",        B + "|Work/Old", B + "|Workshop", B + "|Work.Old",
        A + "|Work", B + "|inbox#closed"};
    struct Case
    {
        const char *name;
        QString reply;
        QSet<QString> keys;
        QStringList views; // view → new view, "" when it stays
    };
    // Without a mapping, Work and everything under Work/ take the new slug. Workshop and Work.Old
    // only share the prefix, so they stay, and so do account A's key and the inbox key. A mapping
    // in the reply is applied first, which moves Work.Old to Job.Old; the path rule still moves
    // Work/Old.
    const QList<Case> cases{
        {"the path rule without a mapping",
         R"({"slug":"Job"})",
         {B, B + "|Job", B + "|Job/Old", B + "|Workshop", B + "|Work.Old", A + "|Work",
          B + "|inbox#closed"},
         {"Work>Job", "Work/Old>Job/Old", "Workshop>", "Work.Old>", "inbox>"}},
        {"the reply's mapping first",
         R"({"slug":"Job","mapping":{"Work":"Job","Work.Old":"Job.Old"}})",
         {B, B + "|Job", B + "|Job/Old", B + "|Workshop", B + "|Job.Old", A + "|Work",
          B + "|inbox#closed"},
         {"Work>Job", "Work.Old>Job.Old", "Work/Old>Job/Old", "Workshop>"}},
        {"the same slug: nothing moves", R"({"slug":"Work"})", keys, {"Work>", "Work/Old>"}},
        {"no slug: nothing moves", R"({"ok":true})", keys, {"Work>"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const FolderRename r
            = FolderRename::fromReply("Work", QJsonDocument::fromJson(c.reply.toUtf8()).object());
        QSet<QString> k = keys;
        const bool changed = renameDrawerKeys(k, B, r);
        // The returned flag must be true exactly when the key set differs from its starting value.
        EXPECT_EQ(changed, k != keys);
        EXPECT_EQ(k, c.keys);
        for (const QString &v : c.views) {
            // Each entry has the form old>new. An empty new part means renamed returns no value.
            const QString from = v.section('>', 0, 0), to = v.section('>', 1);
            EXPECT_EQ(r.renamed(from).value_or(QString()), to) << from.toStdString();
        }
    }
}

TEST(FolderDelete, TheViewMovesToTheParentByTheTree)
{
    // A direct mailbox with "." between levels, where no slug starts with "Work/".
    const QList<Folder> folders{
        folder("inbox", 0, true),
        folder("inbox/a", 1, false, 0, 0, "inbox"),
        folder("Work", 0, true),
        folder("Work.Old", 1, true, 0, 0, "Work"),
        folder("Work.Old.2019", 2, false, 0, 0, "Work.Old"),
        folder("Workshop", 0),
        folder("Loop1", 0, false, 0, 0, "Loop2"),
        folder("Loop2", 0, false, 0, 0, "Loop1"),
    };
    struct Case
    {
        QString view;
        QString deleted;
        std::optional<QString> next;
    };
    // The view moves only when it is the deleted folder or lies under it. The walk follows parent
    // fields, so deleting Work from Work.Old.2019 climbs to Work. Work is top level, so the result
    // is the inbox. Workshop is not under Work and gives no value. For Loop1 the parent walk meets
    // Loop1 again and stops without a result.
    const QList<Case> cases{
        {"Work", "Work", "inbox"}, // top level: inbox
        {"Work.Old", "Work.Old", "Work"},
        {"Work.Old.2019", "Work", "inbox"},
        {"Work.Old.2019", "Work.Old", "Work"},
        {"inbox/a", "inbox/a", "inbox"},
        {"Workshop", "Work", {}},
        {"Work", "Work.Old", {}},
        {"inbox", "Work", {}},
        {"Work/gone", "Work", "inbox"}, // not in the tree: its path decides
        {"Loop1", "Work", {}}, // a loop in the parents ends the walk
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.view + " after deleting " + c.deleted).toStdString());
        EXPECT_EQ(viewAfterDelete(folders, c.view, c.deleted), c.next);
    }
}
