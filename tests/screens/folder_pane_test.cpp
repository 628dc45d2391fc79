// The folder pane of the mailbox screen over the service stand-in and a direct mailbox on
// Dovecot: its open nodes kept across screens, the folder dialogs and their requests, a rename
// and a delete that carry the open nodes and the view along, and messages dropped on folders.
#include "../ext/ext_test_support.h"

#include "app_window.h"
#include "core/accounts.h"
#include "core/api.h"
#include "core/l10n.h"
#include "core/prefs.h"
#include "ext/ext_folders.h"
#include "mailbox/drawer_model.h"
#include "mailbox/message_list_model.h"
#include "offline_fixture.h"
#include "screens/drawer_delegate.h"
#include "screens/folder_pane.h"
#include "screens/mail_actions.h"
#include "screens/mailbox_screen.h"
#include "screens/message_drag.h"
#include "screens/message_strips.h"
#include "screens/navigator.h"
#include "screenshots.h"

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolTip>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using Reply = ServiceStub::Reply;

namespace {

// The two service accounts' addresses; after kBea is removed in the first test, the pane's folder
// rows belong to kAnn, so kAnn is the account left.
const QString kAnn = QStringLiteral("ann@x.test");
const QString kBea = QStringLiteral("bea@x.test");

// Builds the page the stub returns for GET /api/v1/messages: five seen inbox messages with ids 50
// down to 46, each one hour older than the one before, and a total of 5 that matches the item
// count.
QJsonObject inboxPage()
{
    QJsonArray items;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < 5; ++i)
        items.append(
            QJsonObject{{QStringLiteral("id"), QString::number(50 - i)},
                        {QStringLiteral("folder"), QStringLiteral("inbox")},
                        {QStringLiteral("subject"), QStringLiteral("Message %1").arg(50 - i)},
                        {QStringLiteral("from"), QStringLiteral("S <s@example.org>")},
                        {QStringLiteral("seen"), true},
                        {QStringLiteral("date"), now.addSecs(-3600 * i).toString(Qt::ISODate)}});
    return {{QStringLiteral("items"), items}, {QStringLiteral("total"), 5}};
}

// Builds one folder node as the folders reply nests them; a leaf still carries an empty "children"
// array, because the default argument is an empty QJsonArray.
QJsonObject node(const char *slug, const char *name, QJsonArray children = {})
{
    return {{QStringLiteral("slug"), QString::fromLatin1(slug)},
            {QStringLiteral("name"), QString::fromLatin1(name)},
            {QStringLiteral("children"), children}};
}

// The service's folders: the system ones, and (unless `systemOnly`) an inbox sub-folder and
// Work with Work/Old.
QJsonObject serviceFolders(bool systemOnly)
{
    // The four system folders are sent in both cases; only the "folders" list depends on
    // `systemOnly`.
    const QJsonArray system{node("inbox", "Inbox"), node("outgoing", "Outbox"),
                            node("sent", "Sent"), node("trash", "Trash")};
    QJsonArray folders;
    // With `systemOnly` the list stays an empty array, so the inbox is the only folder a new
    // folder can go under; the second test relies on this.
    if (!systemOnly)
        folders
            = {node("inbox/Receipts", "Receipts"), node("Work", "Work", {node("Work/Old", "Old")})};
    return {{QStringLiteral("system"), system}, {QStringLiteral("folders"), folders}};
}

QString stripText(QWidget &window)
{
    // Gives an empty string both when the window has no strips and when they are hidden, so a wait
    // can compare against a text and an empty result means that no strip is up.
    auto *strips = window.findChild<MessageStrips *>();
    return strips && strips->showing() ? strips->text() : QString();
}

QPushButton *stripButton(QWidget &window, const QString &label)
{
    // Skips hidden buttons, so a button left on a strip that has gone does not count; the first
    // visible match is returned.
    for (QPushButton *b : window.findChildren<QPushButton *>(QStringLiteral("messageStripAction")))
        if (b->isVisible() && b->text() == label)
            return b;
    return nullptr;
}

template<typename W> W *shown(QWidget &window, const QString &name = {})
{
    // Returns the first visible child of type W; an empty name matches every object name in Qt's
    // findChildren, so `shown<QMenu>(*window)` finds any open menu.
    for (W *w : window.findChildren<W *>(name))
        if (w->isVisible())
            return w;
    return nullptr;
}

// What a drop on a pane row came to: while hovering (accepted, the row tinted, the tooltip) and
// on the drop itself.
struct DropOutcome
{
    // Read from the drag-move event, which decides whether the row takes the hover; `tinted` is
    // the delegate's own record of the row it marks as a drop target.
    bool hoverAccepted = false;
    bool tinted = false;
    QString tooltip;
    bool dropped = false;
};

} // namespace

class FolderPaneTest : public OfflineFixture
{
protected:
    void SetUp() override
    {
        OfflineFixture::SetUp();
        stub.on("GET", "/api/v1/messages", Reply::ok(inboxPage()));
        stub.on("GET", "/api/v1/folders", Reply::ok(serviceFolders(false)));
        stub.on("GET", "/api/v1/sync", Reply::ok({{QStringLiteral("version"), 1}}));
        // Folder creation on the service answers with a slug, so the create request succeeds
        // without the test checking the reply.
        stub.on("POST", "/api/v1/actions", Reply::ok());
        stub.on("POST", "/api/v1/folders/create", Reply::ok({{QStringLiteral("slug"), "x"}}));
        Prefs::instance().setInboxTabs(false);
    }

    void TearDown() override
    {
        // The window goes first, while the mailbox its screen may still use exists; the mailbox
        // goes next, since it was built on the server, and the server goes last.
        window.reset();
        box.reset();
        server.reset();
        OfflineFixture::TearDown();
    }

    // A direct mailbox on Dovecot beside the service account.
    void addDirect(const std::function<void(DovecotServer &)> &seed)
    {
        server = std::make_unique<DovecotServer>();
        // The server is seeded before the mailbox is built on it, and the account is added and
        // waited on, so `open` already counts it among the accounts.
        seed(*server);
        box = std::make_unique<DirectMailbox>(*server);
        wait(Accounts::instance().add(box->api));
    }

    // The screen in a window with its message strips, once every account's folders are in.
    MailboxScreen *open()
    {
        auto *screen = new MailboxScreen;
        screen->actions().hiddenKeysMs = 400;
        window = appWindow(screen, {1200, 900});
        pane = screen->findChild<FolderPane *>();
        // The wait ends when each listed account has an entry in foldersByAccount; it is an
        // EXPECT, so a timeout is reported and the screen is still returned.
        EXPECT_TRUE(waitUntil([&] {
            return screen->state().foldersByAccount.size() == Accounts::instance().list().size();
        }));
        return screen;
    }

    // Returns the first row of that kind, where an empty account or slug matches any; -1 when
    // nothing matches, which the tests use to assert that a row is absent.
    int rowOf(DrawerRow::Kind kind, const QString &account = {}, const QString &slug = {}) const
    {
        const QList<DrawerRow> &rows = pane->model().rows();
        for (int i = 0; i < rows.size(); ++i)
            if (rows[i].kind == kind && (account.isEmpty() || rows[i].account == account)
                && (slug.isEmpty() || rows[i].folder.slug == slug))
                return i;
        return -1;
    }
    // Valid only for an index that rowOf found; an index of -1 makes `at` fail.
    const DrawerRow &row(int i) const { return pane->model().rows().at(i); }

    void key(int row, Qt::Key k)
    {
        QListView *list = pane->list();
        // Focus and the current index are set before the key, so the key acts on that row and not
        // on whichever row was current before.
        list->setFocus();
        list->setCurrentIndex(list->model()->index(row, 0));
        QTest::keyClick(list, k);
    }

    // The folder menu of a row, opened from the keyboard; the entries' values.
    QStringList openMenu(int row)
    {
        QListView *list = pane->list();
        list->setCurrentIndex(list->model()->index(row, 0));
        // A keyboard context-menu event carries no useful position, so the pane must open the menu
        // for the current row; the found menu is kept in `menu` for `choose`.
        QContextMenuEvent e(QContextMenuEvent::Keyboard, QPoint(), QPoint());
        QApplication::sendEvent(list->viewport(), &e);
        QStringList values;
        // Only actions with a data value are listed, so separators and entries without a value are
        // left out; the list is empty if no menu shows within the wait.
        if (waitUntil([&] { return (menu = shown<QMenu>(*window)) != nullptr; }))
            for (QAction *a : menu->actions())
                if (!a->data().toString().isEmpty())
                    values << a->data().toString();
        return values;
    }
    void choose(const QString &value)
    {
        // openMenu must run first; choosing needs the menu it stored.
        ASSERT_NE(menu, nullptr);
        // Return triggers the active action; if several actions share the value, the last one set
        // wins.
        for (QAction *a : menu->actions())
            if (a->data().toString() == value)
                menu->setActiveAction(a);
        QTest::keyClick(menu, Qt::Key_Return);
    }

    DropOutcome drop(int row, const QList<MailItem> &rows)
    {
        QListView *list = pane->list();
        const QModelIndex index = list->model()->index(row, 0);
        // Laying out and scrolling first gives the row a real on-screen rectangle, so the centre
        // point hits that row and not another.
        list->doItemsLayout();
        list->scrollTo(index);
        const QPoint at = list->visualRect(index).center();
        MessageDragData data(rows);
        DropOutcome out;
        // A tooltip left from an earlier drop would otherwise be read as this drop's tooltip.
        QToolTip::hideText();
        // Enter, move and drop are sent in the order a real drag delivers them; the hover state is
        // read after the move, before the drop clears it.
        QDragEnterEvent enter(at, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list->viewport(), &enter);
        QDragMoveEvent move(at, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list->viewport(), &move);
        out.hoverAccepted = move.isAccepted();
        const auto *delegate = pane->findChild<DrawerDelegate *>();
        out.tinted = delegate->dropRow() == row && delegate->dropAccepted();
        out.tooltip = QToolTip::isVisible() ? QToolTip::text() : QString();
        QDropEvent dropped(QPointF(at), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list->viewport(), &dropped);
        out.dropped = dropped.isAccepted();
        return out;
    }

    // Set only by addDirect, so tests on the service alone leave both null.
    std::unique_ptr<DovecotServer> server;
    std::unique_ptr<DirectMailbox> box;
    std::unique_ptr<QWidget> window;
    // Set by `open`; every helper that uses the pane needs `open` first.
    FolderPane *pane = nullptr;
    // Set by openMenu and read by choose.
    QMenu *menu = nullptr;
    const L l = L::system();
    // The Dovecot user's name, which the direct mailbox's rows carry as their account.
    const QString kAlice = DovecotServer::alice.name;
};

TEST_F(FolderPaneTest, OpenNodesAreStoredAndANewScreenShowsThemAndOneAccountHasNoAccountRows)
{
    // A second account makes the pane show the All inboxes row and one row per account.
    auto bea = addAccount(kBea);
    MailboxScreen *screen = open();
    ASSERT_EQ(rowOf(DrawerRow::Kind::AllInboxes), 0);
    ASSERT_GE(rowOf(DrawerRow::Kind::Account, kBea), 0);
    EXPECT_EQ(rowOf(DrawerRow::Kind::Folder, kBea), -1) << "closed accounts show no folders";

    // From the keyboard: open B, close its inbox, open Work.
    key(rowOf(DrawerRow::Kind::Account, kBea), Qt::Key_Right);
    ASSERT_TRUE(waitUntil([&] { return rowOf(DrawerRow::Kind::Folder, kBea, "inbox") >= 0; }));
    EXPECT_GE(rowOf(DrawerRow::Kind::Folder, kBea, "inbox/Receipts"), 0);
    // The inbox's sub-folder showed as soon as the account opened, so the inbox starts open;
    // closing it is stored as a "#closed" entry and not by leaving it out.
    key(rowOf(DrawerRow::Kind::Folder, kBea, "inbox"), Qt::Key_Left);
    key(rowOf(DrawerRow::Kind::Folder, kBea, "Work"), Qt::Key_Right);
    // Keys that would not change a node leave it: Right on an open node.
    key(rowOf(DrawerRow::Kind::Folder, kBea, "Work"), Qt::Key_Right);
    // The stored list holds the open account, the opened Work and the closed inbox; the repeated
    // Right on Work adds nothing to it.
    const QStringList stored{kBea, kBea + "|Work", kBea + "|inbox#closed"};
    EXPECT_EQ(Prefs::instance().value(QStringLiteral("drawer_open")).toStringList(), stored);
    EXPECT_EQ(rowOf(DrawerRow::Kind::Folder, kBea, "inbox/Receipts"), -1);
    EXPECT_GE(rowOf(DrawerRow::Kind::Folder, kBea, "Work/Old"), 0);

    // Enter chooses a folder: B's Work becomes the view and the pane's selection.
    key(rowOf(DrawerRow::Kind::Folder, kBea, "Work"), Qt::Key_Return);
    // The view is the folder slug, and choosing a folder of another account also makes that
    // account the current one.
    EXPECT_EQ(screen->state().view, QStringLiteral("Work"));
    EXPECT_EQ(Accounts::instance().current()->email, kBea);
    const int work = rowOf(DrawerRow::Kind::Folder, kBea, "Work");
    EXPECT_TRUE(row(work).selected);
    EXPECT_EQ(pane->list()->selectionModel()->selectedRows(),
              QModelIndexList{pane->list()->model()->index(work, 0)});

    // A new screen opens with the same nodes open.
    auto describe = [&] {
        QStringList out;
        for (const DrawerRow &r : pane->model().rows())
            if (r.kind == DrawerRow::Kind::Account || r.kind == DrawerRow::Kind::Folder)
                out << r.account + "|" + r.folder.slug + (r.open ? " open" : "");
        return out;
    };
    const QStringList before = describe();
    // Only the window goes; the stored nodes are in Prefs, so the new screen rebuilds the same
    // open state from them.
    window.reset();
    open();
    EXPECT_EQ(describe(), before);

    // With one account the folders stand directly in the pane, indented from 16.
    wait(Accounts::instance().remove(bea));
    // Removing Bea leaves a single account, so neither the All inboxes row nor any account row is
    // shown.
    ASSERT_TRUE(waitUntil([&] { return rowOf(DrawerRow::Kind::AllInboxes) < 0; }));
    EXPECT_EQ(rowOf(DrawerRow::Kind::Account), -1);
    const int inbox = rowOf(DrawerRow::Kind::Folder, kAnn, "inbox");
    ASSERT_EQ(inbox, 0);
    // Top-level folders sit at 16 and each level adds 20: the inbox at 16, Receipts below it at
    // 36.
    EXPECT_EQ(row(inbox).indent, 16);
    EXPECT_EQ(row(rowOf(DrawerRow::Kind::Folder, kAnn, "inbox/Receipts")).indent, 36);
}

TEST_F(FolderPaneTest, ANewFolderOfAServiceAccountWithOnlySystemFoldersGoesUnderTheInbox)
{
    // Replaces the SetUp route, so this account has only the four system folders.
    stub.on("GET", "/api/v1/folders", Reply::ok(serviceFolders(true)));
    open();
    // Folder loads are counted before the dialog, so a later count above this proves a reload.
    const int loads = int(stub.requestsTo(QStringLiteral("/api/v1/folders")).size());
    key(rowOf(DrawerRow::Kind::NewFolder, kAnn), Qt::Key_Return);
    QLineEdit *name = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (name = shown<QLineEdit>(*window, "folderName")); }));
    // With only the inbox as parent there is nothing to choose, so the dialog builds no parent
    // drop-down.
    EXPECT_EQ(name->window()->findChild<QComboBox *>(QStringLiteral("folderWhere")), nullptr)
        << "one choice: no drop-down";
    // The spaces around the name are trimmed: the request carries "Projects".
    QTest::keyClicks(name, QStringLiteral("  Projects "));
    QTest::keyClick(name, Qt::Key_Return);

    ASSERT_TRUE(waitUntil(
        [&] { return !stub.requestsTo(QStringLiteral("/api/v1/folders/create")).isEmpty(); }));
    const QJsonObject expected{{QStringLiteral("name"), QStringLiteral("Projects")},
                               {QStringLiteral("parent"), QStringLiteral("inbox")}};
    EXPECT_EQ(stub.requestsTo(QStringLiteral("/api/v1/folders/create")).first().json(), expected);
    // The parent and the account open, are stored, and the folders load again.
    ASSERT_TRUE(waitUntil(
        [&] { return int(stub.requestsTo(QStringLiteral("/api/v1/folders")).size()) > loads; }));
    // Both the account and the inbox, the new folder's parent, are stored open.
    EXPECT_EQ(Prefs::instance().value(QStringLiteral("drawer_open")).toStringList(),
              (QStringList{kAnn, kAnn + "|inbox"}));
}

TEST_F(FolderPaneTest, ADuplicateFolderNameOnTheServerShowsItsMessageForFourSeconds)
{
    // The Dovecot account already has a Work folder at the top level, so creating Work there again
    // is refused.
    addDirect([](DovecotServer &s) {
        s.seed(DovecotServer::alice, QStringLiteral("Work"), 1, [](int) { return SeedMessage{}; });
    });
    // Opens Alice's account up front; with two accounts, closed accounts show no folder rows, the
    // New folder row among them.
    Prefs::instance().setValue(QStringLiteral("drawer_open"), QStringList{kAlice});
    open();
    // The refusal text comes from the direct mailbox itself, so the strip is compared with the
    // server's own message and not with a fixed string.
    const QString refusal
        = box->postError(QStringLiteral("/folders/create"), {{QStringLiteral("name"), "Work"}})
              .message;
    ASSERT_FALSE(refusal.isEmpty());

    key(rowOf(DrawerRow::Kind::NewFolder, kAlice), Qt::Key_Return);
    QLineEdit *name = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (name = shown<QLineEdit>(*window, "folderName")); }));
    // A direct mailbox: the top level first and preselected, then Work.
    auto *where = name->window()->findChild<QComboBox *>(QStringLiteral("folderWhere"));
    ASSERT_NE(where, nullptr);
    // Two places: the top level and Work, the one folder that exists.
    EXPECT_EQ(where->count(), 2);
    EXPECT_EQ(where->currentText(), l.t(QStringLiteral("folder_top")));
    QTest::keyClicks(name, QStringLiteral("Work"));
    shown<QPushButton>(*window, QStringLiteral("dialogConfirm"))->click();

    ASSERT_TRUE(waitUntil([&] { return stripText(*window) == refusal; }));
    // A refusal strip gets the short life and not the long one given to a move with undo.
    EXPECT_EQ(window->findChild<MessageStrips *>()->lifeMs(), Strip::kShortLife);
}

TEST_F(FolderPaneTest, ARenameCarriesOpenSubFoldersAndTheViewAndADeleteMovesTheViewUp)
{
    addDirect([](DovecotServer &s) {
        s.seed(DovecotServer::alice, QStringLiteral("Work"), 1, [](int) { return SeedMessage{}; });
        s.seed(DovecotServer::alice, QStringLiteral("Work/Old"), 3,
               [](int) { return SeedMessage{}; });
    });
    // Direct-mailbox rows are keyed by the slug customSlug derives from the folder name, not by
    // the name itself.
    const QString work = customSlug(QStringLiteral("Work"));
    const QString old = customSlug(QStringLiteral("Work/Old"));
    // The account, Work and Work/Old are stored open, so both folders' rows are shown and the view
    // can go to Old.
    Prefs::instance().setValue(QStringLiteral("drawer_open"),
                               QStringList{kAlice, kAlice + "|" + work, kAlice + "|" + old});
    MailboxScreen *screen = open();
    screen->selectView(old, kAlice);

    // The folder's menu: open, new sub-folder, rename, delete.
    EXPECT_EQ(openMenu(rowOf(DrawerRow::Kind::Folder, kAlice, work)),
              (QStringList{"open", "new", "rename", "delete"}));
    choose(QStringLiteral("rename"));
    QLineEdit *name = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (name = shown<QLineEdit>(*window, "folderName")); }));
    // The current name comes preselected, so typing replaces it.
    EXPECT_EQ(name->selectedText(), QStringLiteral("Work"));
    name->setText(QStringLiteral("Job"));
    QTest::keyClick(name, Qt::Key_Return);

    // Dovecot's slugs are no paths: the reply's mapping carries the sub-folder along.
    const QString job = customSlug(QStringLiteral("Job"));
    const QString jobOld = customSlug(QStringLiteral("Job/Old"));
    ASSERT_TRUE(waitUntil([&] { return screen->state().view == jobOld; }));
    // The open keys of Work and Work/Old move to Job and Job/Old; drawerOpenList gives the order
    // the prefs are stored in, so the test does not write that order by hand.
    const QStringList keys{kAlice, kAlice + "|" + job, kAlice + "|" + jobOld};
    EXPECT_EQ(Prefs::instance().value(QStringLiteral("drawer_open")).toStringList(),
              drawerOpenList(QSet<QString>(keys.begin(), keys.end())));
    ASSERT_TRUE(waitUntil([&] { return rowOf(DrawerRow::Kind::Folder, kAlice, jobOld) >= 0; }));
    EXPECT_TRUE(row(rowOf(DrawerRow::Kind::Folder, kAlice, job)).open);
    EXPECT_TRUE(row(rowOf(DrawerRow::Kind::Folder, kAlice, jobOld)).selected);
    screenshot(*window, QStringLiteral("folder-pane-renamed"));

    // Deleting the viewed sub-folder: its three messages move up and the view goes to Job.
    EXPECT_EQ(openMenu(rowOf(DrawerRow::Kind::Folder, kAlice, jobOld)),
              (QStringList{"open", "new", "rename", "delete"}));
    choose(QStringLiteral("delete"));
    QLabel *hint = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (hint = shown<QLabel>(*window, "folderDeleteHint")); }));
    // The delete dialog shows a hint before the confirm button.
    EXPECT_EQ(hint->text(), l.t(QStringLiteral("folder_delete_hint")));
    shown<QPushButton>(*window, QStringLiteral("dialogConfirm"))->click();
    ASSERT_TRUE(waitUntil([&] {
        // Work/Old was seeded with three messages; they move up to Job, and the strip counts them.
        return stripText(*window)
            == l.t(QStringLiteral("folder_deleted_moved"), {{QStringLiteral("n"), "3"}});
    })) << stripText(*window).toStdString();
    EXPECT_EQ(screen->state().view, job);
    EXPECT_EQ(rowOf(DrawerRow::Kind::Folder, kAlice, jobOld), -1);

    // Deleting the viewed top-level folder goes to the inbox.
    openMenu(rowOf(DrawerRow::Kind::Folder, kAlice, job));
    choose(QStringLiteral("delete"));
    ASSERT_TRUE(waitUntil([&] { return (hint = shown<QLabel>(*window, "folderDeleteHint")); }));
    shown<QPushButton>(*window, QStringLiteral("dialogConfirm"))->click();
    ASSERT_TRUE(waitUntil([&] {
        return stripText(*window)
            == l.t(QStringLiteral("folder_deleted_moved"), {{QStringLiteral("n"), "4"}});
    }));
    EXPECT_EQ(screen->state().view, QStringLiteral("inbox"));
    // The direct inbox was not seeded, so after the delete it holds exactly those four messages.
    EXPECT_EQ(box->get(QStringLiteral("/messages"), {{QStringLiteral("folder"), "inbox"}})
                  .value(QStringLiteral("items"))
                  .toArray()
                  .size(),
              4);
}

TEST_F(FolderPaneTest, MessagesDroppedOnAFolderOfTheirAccountMoveThereWithUndoAndOthersAreRefused)
{
    addDirect([](DovecotServer &s) {
        // Two inbox messages from a sender whose display name is Alice, and one message in Work.
        s.seed(DovecotServer::alice, QStringLiteral("INBOX"), 2, [](int n) {
            SeedMessage m;
            m.from = QStringLiteral("Alice <alice.sender@example.org>");
            m.subject = QStringLiteral("Plan %1").arg(n);
            return m;
        });
        s.seed(DovecotServer::alice, QStringLiteral("Work"), 1, [](int) { return SeedMessage{}; });
    });
    const QString work = customSlug(QStringLiteral("Work"));
    // Both accounts are open, so rows of Alice's and of Ann's folders exist as drop targets.
    Prefs::instance().setValue(QStringLiteral("drawer_open"), QStringList{kAlice, kAnn});
    MailboxScreen *screen = open();
    screen->selectView(QStringLiteral("inbox"), kAlice);
    ASSERT_TRUE(waitUntil([&] { return screen->model().messageCount() == 2; }));
    // The row dragged in each drop below; it belongs to the direct account.
    const MailItem plan = screen->model().rows().first();
    ASSERT_EQ(plan.account(), kAlice);

    // Only a drag of this process is read.
    QMimeData foreign;
    // Mime data of the same type carrying the same key is still not taken for a drag: `of` returns
    // null for data that is not a MessageDragData.
    foreign.setData(MessageDragData::kMimeType, plan.key().toUtf8());
    EXPECT_EQ(MessageDragData::of(&foreign), nullptr);
    const MessageDragData ours({plan});
    // A drag of ours also carries the row's key as UTF-8 under the same type.
    EXPECT_EQ(ours.data(MessageDragData::kMimeType), plan.key().toUtf8());

    // Refused: another account's folder (with the reason), the row's own folder, the outbox.
    const MailItem annRow = MailItem::forAccount(
        {{QStringLiteral("id"), "50"}, {QStringLiteral("folder"), "inbox"}}, kAnn);
    struct Refusal
    {
        const char *what;
        int row;
        QList<MailItem> rows;
        // Empty when the case gives no reason; then the tooltip is not checked.
        QString tooltip;
    };
    const QString otherBox = l.t(QStringLiteral("move_other_box"));
    const QList<Refusal> refusals{
        {"another account", rowOf(DrawerRow::Kind::Account, kAnn), {plan}, otherBox},
        {"another account's folder",
         rowOf(DrawerRow::Kind::Folder, kAnn, "Work"),
         {plan},
         otherBox},
        {"its own folder", rowOf(DrawerRow::Kind::Folder, kAlice, "inbox"), {plan}, {}},
        {"the outbox", rowOf(DrawerRow::Kind::Folder, kAnn, "outgoing"), {annRow}, {}},
    };
    for (const Refusal &r : refusals) {
        ASSERT_GE(r.row, 0) << r.what;
        const DropOutcome out = drop(r.row, r.rows);
        EXPECT_FALSE(out.hoverAccepted) << r.what;
        EXPECT_FALSE(out.tinted) << r.what;
        EXPECT_FALSE(out.dropped) << r.what;
        if (!r.tooltip.isEmpty())
            EXPECT_EQ(out.tooltip, r.tooltip) << r.what;
    }
    // No refused drop moved anything: both inbox rows remain and no strip is shown.
    EXPECT_EQ(screen->model().messageCount(), 2);
    EXPECT_TRUE(stripText(*window).isEmpty());

    // Onto Work: the row leaves, a 6-second strip offers undo and the sender for good.
    const DropOutcome onWork = drop(rowOf(DrawerRow::Kind::Folder, kAlice, work), {plan});
    EXPECT_TRUE(onWork.hoverAccepted);
    EXPECT_TRUE(onWork.tinted);
    EXPECT_TRUE(onWork.dropped);
    ASSERT_TRUE(waitUntil([&] { return screen->model().messageCount() == 1; }));
    EXPECT_EQ(stripText(*window),
              l.t(QStringLiteral("moved_to"), {{QStringLiteral("f"), QStringLiteral("Work")}}));
    // A move gets the long-life strip, unlike the refusal shown earlier.
    EXPECT_EQ(window->findChild<MessageStrips *>()->lifeMs(), Strip::kLongLife);
    EXPECT_NE(stripButton(*window, l.t(QStringLiteral("undo"))), nullptr);
    // The sender button names the sender by the display name in the From header, "Alice".
    EXPECT_NE(stripButton(*window,
                          l.t(QStringLiteral("sender_always"),
                              {{QStringLiteral("name"), QStringLiteral("Alice")}})),
              nullptr);

    // The strip goes: the message moves on the server.
    window->findChild<MessageStrips *>()->dismiss();
    ASSERT_TRUE(waitUntil([&] {
        return subjects(box->get(QStringLiteral("/messages"), {{QStringLiteral("folder"), work}}))
            .contains(plan.subject());
    }));
    // The message is no longer in the inbox on the server, so it was moved and not copied.
    EXPECT_FALSE(subjects(box->get(QStringLiteral("/messages"),
                                   {{QStringLiteral("folder"), QStringLiteral("inbox")}}))
                     .contains(plan.subject()));
}

TEST(DragCard, ACardIsAtMost260Wide)
{
    const L l = L::system();
    // A 400-character subject would make a card far wider than its limit without a cap.
    const MailItem longOne = MailItem::forAccount(
        {{QStringLiteral("id"), "1"}, {QStringLiteral("subject"), QString(400, QLatin1Char('w'))}},
        kAnn);
    const QFont font = QApplication::font();
    EXPECT_LE(dragCard({longOne}, l, font, 1.0).width(), kDragCardMaxWidth);
    // At scale 2 the pixmap has twice the pixels, so its device-independent size is what is held
    // to the limit.
    EXPECT_LE(dragCard({longOne}, l, font, 2.0).deviceIndependentSize().width(), kDragCardMaxWidth);
}
