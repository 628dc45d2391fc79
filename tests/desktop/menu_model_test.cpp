/*
 * Tests the menu model behind the desktop's Mailbox and Message menus. mailboxMenus builds both
 * groups from a MailboxMenuInput, deciding each item's enabled state, title, check mark and
 * shortcut from the targets, view, layout, tabs and whether another screen is above.
 * collapseSeparators tidies separator runs. MenuCommandHandler routes a menu command to whichever
 * owner set it last.
 */
#include "desktop/menu_command.h"
#include "desktop/menu_model.h"
#include "mailbox/visible_rows.h"

#include <gtest/gtest.h>

namespace {

// Every mailboxMenus call below gets this value, and the expected titles are English words.
const L en(QStringLiteral("en"));

// Builds one message of account "a@x" with id "1"; by default it is seen, unflagged and has no
// category.
MailItem target(const char *folder, bool seen = true, bool flagged = false,
                const char *category = "")
{
    return MailItem::forAccount(QJsonObject{{"id", "1"},
                                            {"folder", folder},
                                            {"seen", seen},
                                            {"flagged", flagged},
                                            {"category", category}},
                                QStringLiteral("a@x"));
}

// Looks an item up by id across all groups. On a miss it records a failure and returns a static
// item with id "missing", so the caller can still read fields through a valid reference and the
// test goes on.
const MacItem &find(const QList<MacMenuGroup> &groups, const QString &id)
{
    for (const MacMenuGroup &g : groups) {
        for (const MacItem &item : g.items) {
            if (item.id == id)
                return item;
        }
    }
    static const MacItem none = [] {
        MacItem item;
        item.id = QStringLiteral("missing");
        return item;
    }();
    ADD_FAILURE() << "no item " << id.toStdString();
    return none;
}

// Two accounts, the all-inboxes view, tabs shown on the people category, a wide layout and no
// targets; the "no target" case uses it unchanged.
MailboxMenuInput base()
{
    MailboxMenuInput in;
    in.accounts = {"a@x", "b@x"};
    in.currentAccount = "a@x";
    in.view = "__all";
    in.tabsShown = true;
    in.inboxCat = "people";
    in.wide = true;
    return in;
}

} // namespace

TEST(MenuModel, SeparatorsCollapseAndNeverLeadOrTrail)
{
    MacItem a, b;
    a.id = QStringLiteral("a");
    b.id = QStringLiteral("b");
    const MacItem sep = MacItem::separator();
    struct Case
    {
        QList<MacItem> items;
        QStringList ids; // "-" for a separator
    };
    // Runs of separators shrink to one, separators at either end are dropped, and a list of only
    // separators, or an empty one, gives nothing.
    const QList<Case> cases{
        {{a, sep, sep, b}, {"a", "-", "b"}},
        {{sep, a, b, sep}, {"a", "b"}},
        {{sep, sep}, {}},
        {{a, sep, b, sep, sep}, {"a", "-", "b"}},
        {{}, {}},
    };
    for (const Case &c : cases) {
        QStringList got;
        for (const MacItem &item : collapseSeparators(c.items))
            got << (item.isSeparator() ? QStringLiteral("-") : item.id);
        EXPECT_EQ(got, c.ids);
    }
}

TEST(MenuModel, RulesFollowTargetsViewLayoutAndScreens)
{
    struct Expect
    {
        const char *id;
        bool enabled;
        const char *title; // nullptr: not checked
    };
    struct Case
    {
        const char *name;
        void (*set)(MailboxMenuInput &);
        QList<Expect> expect;
    };
    // Each case changes a fresh base() input through set, then checks the listed items.
    const QList<Case> cases{
        {"no target",
         [](MailboxMenuInput &) {},
         {{"reply", false, "Reply"},
          {"read", false, "Mark unread"},
          {"flag", false, "Flag"},
          {"delete", false, "Delete"},
          {"spam", false, "Spam"},
          {"compose", true, nullptr},
          {"next", true, nullptr}}},
        {"one unread target in the inbox",
         [](MailboxMenuInput &in) { in.targets = {target("inbox", false)}; },
         {{"reply", true, nullptr},
          {"read", true, "Mark read"},
          {"snooze", true, nullptr},
          {"category", true, "This is a newsletter"},
          {"delete", true, "Delete"}}},
        {"all in trash",
         [](MailboxMenuInput &in) {
             // Restore replaces Delete only when every target is in trash; one inbox target among
             // them brings Delete back.
             in.targets = {target("trash"), target("trash")};
         },
         {{"delete", true, "Restore"}, {"reply", false, nullptr}, {"category", false, nullptr}}},
        {"some in trash",
         [](MailboxMenuInput &in) {
             in.targets = {target("trash"), target("inbox")};
         },
         {{"delete", true, "Delete"}}},
        {"all in junk",
         [](MailboxMenuInput &in) { in.targets = {target("junk", true, true)}; },
         {{"spam", true, "Not spam"}, {"flag", true, "Unflag"}}},
        {"a newsletter",
         [](MailboxMenuInput &in) { in.targets = {target("inbox", true, false, "bulk")}; },
         {{"category", true, "Important, not a newsletter"}}},
        {"an outgoing target: nothing to act on",
         [](MailboxMenuInput &in) { in.targets = {target("outgoing")}; },
         {{"read", false, nullptr},
          {"delete", false, nullptr},
          {"snooze", false, nullptr},
          {"reply", true, nullptr}}},
        {"narrow: no next or prev",
         [](MailboxMenuInput &in) { in.wide = false; },
         {{"next", false, "Next message"}, {"prev", false, "Previous message"}}},
        {"tabs in sent",
         [](MailboxMenuInput &in) {
             in.view = "sent";
             // The flag comes from tabsShown for the sent view with default prefs, and the
             // category entries are then expected to be disabled.
             in.tabsShown = tabsShown(TabPrefs{}, {}, in.view);
         },
         {{"cat_people", false, nullptr}, {"cat_bulk", false, nullptr}}},
        {"a screen above: only settings and quit",
         [](MailboxMenuInput &in) {
             // Even with an unread inbox target, only settings and quit stay enabled while another
             // screen is above.
             in.screenAbove = true;
             in.targets = {target("inbox", false)};
         },
         {{"settings", true, "Settings"},
          {"quit", true, "Quit"},
          {"refresh", false, nullptr},
          {"compose", false, nullptr},
          {"box_0", false, nullptr},
          {"reply", false, nullptr},
          {"next", false, nullptr}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MailboxMenuInput in = base();
        c.set(in);
        const QList<MacMenuGroup> groups = mailboxMenus(in, en);
        // ASSERT stops the case when the group count is wrong, before the groups are indexed.
        ASSERT_EQ(groups.size(), 2);
        EXPECT_EQ(groups[0].title, QStringLiteral("Mailbox"));
        EXPECT_EQ(groups[1].title, QStringLiteral("Message"));
        for (const Expect &e : c.expect) {
            const MacItem &item = find(groups, QLatin1String(e.id));
            EXPECT_EQ(item.enabled, e.enabled) << e.id;
            if (e.title) {
                EXPECT_EQ(item.title, QString::fromUtf8(e.title)) << e.id;
            }
        }
    }
}

TEST(MenuModel, BoxEntriesChecksAndShortcuts)
{
    MailboxMenuInput in = base();
    // Adds n2 to n10 on top of the two base accounts, making 11 accounts, more than the nine digit
    // shortcuts.
    for (int i = 2; i < 11; ++i)
        in.accounts << QStringLiteral("n%1@x").arg(i);
    ASSERT_EQ(in.accounts.size(), 11);
    in.view = "inbox";
    in.currentAccount = "b@x";
    in.quickFilter = "attach";
    in.inboxCat = "";
    const QList<MacMenuGroup> groups = mailboxMenus(in, en);
    QList<MacItem> boxes;
    for (const MacItem &item : groups[0].items) {
        // box_settings shares the prefix but is not a box, so it is left out.
        if (item.id.startsWith(QLatin1String("box_")) && item.id != u"box_settings")
            boxes << item;
    }
    // There are 12 boxes: All inboxes plus the 11 accounts.
    ASSERT_EQ(boxes.size(), 12);
    EXPECT_EQ(boxes[0].title, QStringLiteral("All inboxes"));
    EXPECT_EQ(boxes[1].title, QStringLiteral("a@x"));
    int withShortcut = 0;
    for (const MacItem &box : boxes)
        withShortcut += box.shortcut ? 1 : 0;
    // Only the first nine boxes get shortcuts, so box i gets Ctrl+(i+1): boxes[8] reads Ctrl+9 and
    // boxes[9] has none.
    EXPECT_EQ(withShortcut, 9);
    EXPECT_EQ(shortcutLabel(*boxes[8].shortcut), QStringLiteral("Ctrl+9"));
    EXPECT_FALSE(boxes[9].shortcut);
    EXPECT_FALSE(boxes[0].checked);
    // Index 0 is All inboxes and index 1 is a@x, so the inbox of the current account b@x sits at
    // index 2.
    EXPECT_TRUE(boxes[2].checked); // b@x, its inbox
    EXPECT_TRUE(find(groups, "filter_attach").checked);
    EXPECT_FALSE(find(groups, "filter_unread").checked);
    // An empty inboxCat checks the all-categories entry rather than any single tab.
    EXPECT_TRUE(find(groups, "cat_all").checked);
    EXPECT_FALSE(find(groups, "cat_people").checked);
    EXPECT_EQ(shortcutLabel(*find(groups, "settings").shortcut), QStringLiteral("Ctrl+,"));
    EXPECT_EQ(shortcutLabel(*find(groups, "delete").shortcut), QStringLiteral("Ctrl+Backspace"));
    EXPECT_EQ(find(groups, "folder_new").title, QStringLiteral("New folder…"));
    // One account: no All inboxes entry.
    MailboxMenuInput single = base();
    // With one account there is no All inboxes entry, so box_0 is the account itself and is
    // checked.
    single.accounts = {"a@x"};
    single.view = "inbox";
    const QList<MacMenuGroup> one = mailboxMenus(single, en);
    EXPECT_EQ(find(one, "box_0").title, QStringLiteral("a@x"));
    EXPECT_TRUE(find(one, "box_0").checked);
    // Every group reads without stray separators.
    for (const MacMenuGroup &g : groups)
        EXPECT_EQ(collapseSeparators(g.items).size(), g.items.size());
}

TEST(MenuCommandHandler, SetClearIfOwnDispatch)
{
    // A single shared instance; each owner is identified by the pointer it passes to set and
    // clear.
    MenuCommandHandler &handler = MenuCommandHandler::instance();
    int first = 0, second = 0;
    QStringList seen;
    handler.set(&first, [&](const QString &c) { seen << "first:" + c; });
    EXPECT_TRUE(handler.dispatch(QStringLiteral("refresh")));
    // A second screen takes over; the first one's clearing then leaves it alone.
    handler.set(&second, [&](const QString &c) { seen << "second:" + c; });
    // clear only acts for the current owner and reports whether it did, so the first screen cannot
    // drop the second's handler.
    EXPECT_FALSE(handler.clear(&first));
    EXPECT_TRUE(handler.dispatch(QStringLiteral("quit")));
    EXPECT_TRUE(handler.clear(&second));
    EXPECT_FALSE(handler.isSet());
    // dispatch returns false once no handler is set, and the command is not delivered anywhere.
    EXPECT_FALSE(handler.dispatch(QStringLiteral("compose")));
    EXPECT_EQ(seen, (QStringList{"first:refresh", "second:quit"}));
    // A handler that clears itself while it runs.
    handler.set(&first, [&](const QString &) { handler.clear(&first); });
    EXPECT_TRUE(handler.dispatch(QStringLiteral("x")));
    EXPECT_FALSE(handler.isSet());
}
