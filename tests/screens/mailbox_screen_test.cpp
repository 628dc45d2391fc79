// The mailbox screen against the service stand-in: the list fills from the network, pages on
// scrolling, reads out its rows, and answers the keyboard and the window's width.
#include "core/accounts.h"
#include "core/api.h"
#include "core/l10n.h"
#include "core/prefs.h"
#include "desktop/push.h"
#include "mailbox/message_list_model.h"
#include "offline_fixture.h"
#include "screens/mailbox_screen.h"
#include "screens/message_list_view.h"
#include "screens/navigator.h"
#include "screens/pane_divider.h"
#include "screens/theme.h"
#include "screenshots.h"
#include "wait.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

using Reply = ServiceStub::Reply;

namespace {

// A page of the inbox: rows first..first+count-1, newest first, every third unread, every
// fifth flagged, every seventh with an attachment.
QJsonObject page(int first, int count, int total)
{
    QJsonArray items;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QStringList names = {QStringLiteral("Ada Lovelace"), QStringLiteral("Борис Пастернак"),
                               QStringLiteral("山田太郎"), QStringLiteral("דוד כהן")};
    for (int i = first; i < first + count; ++i) {
        const QString name = names[i % names.size()];
        items.append(QJsonObject{
            {QStringLiteral("id"), QString::number(1000 - i)},
            {QStringLiteral("folder"), QStringLiteral("inbox")},
            {QStringLiteral("subject"), QStringLiteral("Quarterly planning notes %1").arg(i)},
            {QStringLiteral("from"), QStringLiteral("%1 <person%2@example.org>").arg(name).arg(i)},
            {QStringLiteral("preview"),
             QStringLiteral("Here is the summary we talked about on "
                            "Monday, with the figures for the next "
                            "quarter and the open questions.")},
            {QStringLiteral("seen"), i % 3 != 0},
            {QStringLiteral("flagged"), i % 5 == 0},
            {QStringLiteral("has_attachment"), i % 7 == 0},
            {QStringLiteral("date"), now.addSecs(-3600 * i).toString(Qt::ISODate)}});
    }
    return {{QStringLiteral("items"), items},
            {QStringLiteral("total"), total},
            {QStringLiteral("page_size"), 50}};
}

// Opens the menu of a row as a right-click does and chooses the entry labelled `label` (its
// shortcut aside) from the keyboard; false when the menu or the entry is not there.
bool chooseInRowMenu(MailboxScreen &screen, int row, const QString &label)
{
    QListView &list = screen.list();
    const QPoint at = list.visualRect(screen.model().index(row)).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, list.viewport()->mapToGlobal(at));
    QApplication::sendEvent(list.viewport(), &event);
    QMenu *menu = nullptr;
    // Menus closed earlier may still wait for their deletion: take the one on screen.
    const auto shown = [&] {
        for (QMenu *m : screen.findChildren<QMenu *>())
            if (m->isVisible())
                return menu = m;
        return menu = nullptr;
    };
    if (!waitUntil([&] { return shown() != nullptr; }))
        return false;
    QAction *entry = nullptr;
    for (QAction *a : menu->actions())
        if (a->text().section(QLatin1Char('\t'), 0, 0) == label)
            entry = a;
    if (!entry)
        return false;
    menu->setActiveAction(entry);
    QTest::keyClick(menu, Qt::Key_Return);
    if (!waitUntil([&] { return !menu->isVisible(); }))
        return false;
    // The choice reaches the screen from the event loop.
    QTest::qWait(10);
    return true;
}

class MailboxScreenTest : public OfflineFixture
{
protected:
    void SetUp() override
    {
        OfflineFixture::SetUp();
        stub.on("GET", "/api/v1/messages",
                {Reply::ok(page(0, 50, 120)), Reply::ok(page(50, 50, 120)),
                 Reply::ok(page(100, 20, 120))});
        stub.on(
            "GET", "/api/v1/folders",
            Reply::ok({{QStringLiteral("folders"),
                        QJsonArray{QJsonObject{{QStringLiteral("slug"), QStringLiteral("inbox")},
                                               {QStringLiteral("name"), QStringLiteral("Inbox")},
                                               {QStringLiteral("unread"), 40},
                                               {QStringLiteral("total"), 120}}}}}));
        stub.on("GET", "/api/v1/sync", Reply::ok({{QStringLiteral("version"), 1}}));
        stub.on("POST", "/api/v1/actions", Reply::ok());
        Prefs::instance().setInboxTabs(false);
    }

    MailboxScreen *open(int width)
    {
        nav = std::make_unique<Navigator>();
        auto *screen = new MailboxScreen;
        nav->setFirst(screen);
        nav->resize(width, 800);
        nav->show();
        QApplication::setActiveWindow(nav.get());
        return screen;
    }

    std::unique_ptr<Navigator> nav;
};

} // namespace

TEST_F(MailboxScreenTest, FillsFromTheNetworkPagesOnScrollAndReadsOutItsRows)
{
    MailboxScreen *screen = open(1200);
    ASSERT_TRUE(waitUntil([&] { return screen->model().messageCount() == 50; }))
        << screen->state().errorText.value_or(QStringLiteral("-")).toStdString() << " loaded "
        << screen->state().loadedList.size() << " requests " << stub.requests().size();
    EXPECT_EQ(screen->state().view, QStringLiteral("inbox"));
    EXPECT_EQ(screen->model().footer(), MessageListModel::Footer::Loading); // 50 of 120

    // A screen reader hears who, what, when and the state of each painted row.
    const QString spoken = screen->model().index(0).data(Qt::AccessibleTextRole).toString();
    EXPECT_TRUE(spoken.contains(QStringLiteral("Ada Lovelace"))) << spoken.toStdString();
    EXPECT_TRUE(spoken.contains(QStringLiteral("Quarterly planning notes 0")))
        << spoken.toStdString();
    EXPECT_TRUE(spoken.contains(L::system().t(QStringLiteral("tip_unread"))))
        << spoken.toStdString();
    screenshot(*nav, QStringLiteral("mailbox-wide-light"));

    // Scrolling to the end loads the next pages until the service has no more.
    for (int expected : {100, 120}) {
        QScrollBar *bar = screen->list().verticalScrollBar();
        bar->setValue(bar->maximum());
        ASSERT_TRUE(waitUntil([&] { return screen->model().messageCount() == expected; }))
            << screen->model().messageCount();
    }
    ASSERT_TRUE(
        waitUntil([&] { return screen->model().footer() == MessageListModel::Footer::None; }));
    QStringList pages;
    for (const auto &r : stub.requestsTo(QStringLiteral("/api/v1/messages")))
        pages << r.query.value(QStringLiteral("page"));
    EXPECT_EQ(pages, (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}));
}

TEST_F(MailboxScreenTest, TheKeyboardStepsSearchesAndLeavesWithoutTakingTheFieldsKeys)
{
    MailboxScreen *screen = open(1200);
    ASSERT_TRUE(waitUntil([&] { return screen->model().messageCount() == 50; }));
    screen->list().setFocus();
    ASSERT_TRUE(waitUntil([&] { return screen->list().hasFocus(); }));

    // Down opens the first row beside the list, then the next one.
    QTest::keyClick(&screen->list(), Qt::Key_Down);
    ASSERT_TRUE(screen->state().openMessage.has_value());
    EXPECT_EQ(screen->state().openMessage->id(), QStringLiteral("1000"));
    QTest::keyClick(&screen->list(), Qt::Key_Down);
    EXPECT_EQ(screen->state().openMessage->id(), QStringLiteral("999"));
    QTest::keyClick(&screen->list(), Qt::Key_Up);
    EXPECT_EQ(screen->state().openMessage->id(), QStringLiteral("1000"));

    // Ctrl+F goes to the search field; there Backspace edits the text and Ctrl+R does nothing.
    QTest::keyClick(&screen->list(), Qt::Key_F, Qt::ControlModifier);
    auto *search = screen->findChild<QLineEdit *>(QStringLiteral("searchField"));
    ASSERT_TRUE(waitUntil([&] { return search->hasFocus(); }));
    QTest::keyClicks(search, QStringLiteral("plan"));
    QTest::keyClick(search, Qt::Key_Backspace);
    EXPECT_EQ(search->text(), QStringLiteral("pla"));
    QTest::keyClick(search, Qt::Key_Delete);
    EXPECT_EQ(search->text(), QStringLiteral("pla"));
    QTest::keyClick(search, Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(search->text(), QStringLiteral("pla"));
    EXPECT_EQ(screen->state().openMessage->id(), QStringLiteral("1000"));

    // Escape leaves the field; a second Escape closes the open message.
    QTest::keyClick(search, Qt::Key_Escape);
    EXPECT_FALSE(search->hasFocus());
    EXPECT_TRUE(screen->state().openMessage.has_value());
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : screen,
                    Qt::Key_Escape);
    EXPECT_FALSE(screen->state().openMessage.has_value());

    // Delete and Backspace hand "delete" for the open message to the action entry.
    QStringList handed;
    screen->actionHandOff = [&handed](const QString &action, const QList<MailItem> &rows) {
        handed << action + QLatin1Char(':') + rows.value(0).id() + QLatin1Char('/')
                + QString::number(rows.size());
    };
    screen->list().setFocus();
    QTest::keyClick(&screen->list(), Qt::Key_Down);
    QTest::keyClick(&screen->list(), Qt::Key_Delete);
    // Keys repeat freely: only a menu's repeat of the same command is dropped.
    QTest::keyClick(&screen->list(), Qt::Key_Backspace);
    EXPECT_EQ(handed,
              (QStringList{QStringLiteral("delete:1000/1"), QStringLiteral("delete:1000/1")}));

    // Ctrl+A selects every visible row; Escape ends the selection.
    screen->list().setFocus();
    QTest::keyClick(&screen->list(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(screen->state().selection.size(), 50);
    screenshot(*nav, QStringLiteral("mailbox-selection"));
    QTest::keyClick(&screen->list(), Qt::Key_Escape);
    EXPECT_TRUE(screen->state().selection.isEmpty());
}

TEST_F(MailboxScreenTest, NineHundredIsWideAndNarrowerClosesTheOpenMessage)
{
    MailboxScreen *screen = open(900);
    ASSERT_TRUE(waitUntil([&] { return screen->model().messageCount() == 50; }));
    EXPECT_TRUE(screen->state().wide);
    screen->command(QStringLiteral("next"));
    ASSERT_TRUE(screen->state().openMessage.has_value());
    nav->resize(899, 800);
    ASSERT_TRUE(waitUntil([&] { return !screen->state().wide; }));
    EXPECT_FALSE(screen->state().openMessage.has_value());
    QTest::qWait(50); // the new layout's pass
    screenshot(*nav, QStringLiteral("mailbox-narrow"));

    // Dark, right-to-left, long names: for review.
    Prefs::instance().setTheme(QStringLiteral("dark"));
    Theme::instance().apply();
    nav->resize(1280, 800);
    QTest::qWait(300);
    screenshot(*nav, QStringLiteral("mailbox-wide-dark"));
    QGuiApplication::setLayoutDirection(Qt::RightToLeft);
    QTest::qWait(50);
    screenshot(*nav, QStringLiteral("mailbox-wide-rtl"));
    QGuiApplication::setLayoutDirection(Qt::LeftToRight);
    Prefs::instance().setTheme(QStringLiteral("light"));
    Theme::instance().apply();
}

TEST_F(MailboxScreenTest, TheRowMenuActsOnTheClickedRowOrOnTheSelectionItBelongsTo)
{
    MailboxScreen *screen = open(1200);
    ASSERT_TRUE(waitUntil([&] { return screen->model().messageCount() == 50; }));
    QList<std::pair<QString, QStringList>> handed;
    screen->actionHandOff = [&handed](const QString &action, const QList<MailItem> &rows) {
        QStringList ids;
        for (const MailItem &r : rows)
            ids << r.id();
        handed.append({action, ids});
    };
    // Chooses the entry labelled `label` in the menu of row `row`.
    const L l = L::system();

    // One row: the clicked row alone, with the delete entry's shortcut shown.
    ASSERT_TRUE(chooseInRowMenu(*screen, 2, l.t(QStringLiteral("delete"))));
    ASSERT_EQ(handed.size(), 1);
    EXPECT_EQ(handed[0],
              (std::pair<QString, QStringList>{QStringLiteral("delete"), {QStringLiteral("998")}}));

    // A clicked row among several selected: all of them.
    screen->list().setFocus();
    for (int row : {1, 3}) {
        const QPoint at = screen->list().visualRect(screen->model().index(row)).center();
        QTest::mouseClick(screen->list().viewport(), Qt::LeftButton, Qt::ControlModifier, at);
    }
    ASSERT_EQ(screen->state().selection.size(), 2);
    ASSERT_TRUE(chooseInRowMenu(*screen, 3, l.t(QStringLiteral("spam"))));
    ASSERT_EQ(handed.size(), 2);
    EXPECT_EQ(handed[1].first, QStringLiteral("spam"));
    EXPECT_EQ(handed[1].second, (QStringList{QStringLiteral("999"), QStringLiteral("997")}));

    // A row outside the selection: only that row; "select" adds it.
    ASSERT_TRUE(chooseInRowMenu(*screen, 5, l.t(QStringLiteral("select_more"))));
    EXPECT_EQ(handed.size(), 2);
    EXPECT_EQ(screen->state().selection.size(), 3);
}

TEST_F(MailboxScreenTest, CachedRowsShowAtOnceWhenTheServiceCannotBeReached)
{
    // A first visit fills the cache.
    MailboxScreen *screen = open(1200);
    ASSERT_TRUE(waitUntil([&] { return screen->model().messageCount() == 50; }));
    nav.reset();

    // The service refuses connections: the next screen paints the cached rows before any
    // answer, with no spinner and no error.
    goOffline();
    screen = open(1200);
    EXPECT_EQ(screen->model().messageCount(), 50);
    EXPECT_FALSE(screen->state().loading);
    QTest::qWait(200);
    EXPECT_EQ(screen->model().messageCount(), 50);
    EXPECT_FALSE(screen->state().errorText.has_value());
    goOnline();
}

TEST_F(MailboxScreenTest, AccountsComingAndGoingChooseTheView)
{
    MailboxScreen *screen = open(1200);
    ASSERT_TRUE(waitUntil([&] { return screen->model().messageCount() == 50; }));
    EXPECT_EQ(screen->state().view, QStringLiteral("inbox"));

    // A second account: All inboxes.
    auto bea = addAccount(QStringLiteral("bea@x.test"));
    ASSERT_TRUE(waitUntil([&] { return screen->state().view == QStringLiteral("__all"); }));

    // A notification naming the first account in other case opens its message as listed.
    screen->openFromNotification({{QStringLiteral("account"), QStringLiteral("ANN@X.TEST")},
                                  {QStringLiteral("id"), QStringLiteral("1000")}});
    ASSERT_TRUE(screen->state().openMessage.has_value());
    EXPECT_EQ(screen->state().openMessage->key(), QStringLiteral("ann@x.test|inbox|1000"));
    // An unknown account does nothing.
    screen->openFromNotification({{QStringLiteral("account"), QStringLiteral("zed@x.test")},
                                  {QStringLiteral("id"), QStringLiteral("1")}});
    EXPECT_EQ(screen->state().openMessage->key(), QStringLiteral("ann@x.test|inbox|1000"));

    // An account whose sign-in was refused gets its banner, whose button asks for a new sign-in.
    QStringList relogins;
    QObject::connect(screen, &MailboxScreen::reloginRequested,
                     [&relogins](const QString &e) { relogins << e; });
    bea->relogin = true;
    screen->command(QStringLiteral("refresh"));
    auto *banner = screen->findChild<QWidget *>(QStringLiteral("reloginBanner"));
    ASSERT_NE(banner, nullptr);
    EXPECT_TRUE(banner->findChild<QLabel *>()->text().contains(QStringLiteral("bea@x.test")));
    QTest::mouseClick(banner->findChild<QPushButton *>(), Qt::LeftButton);
    EXPECT_EQ(relogins, QStringList{QStringLiteral("bea@x.test")});

    // Back to one account: its inbox.
    wait(Accounts::instance().remove(bea));
    ASSERT_TRUE(waitUntil([&] { return screen->state().view == QStringLiteral("inbox"); }));
}

TEST_F(MailboxScreenTest, PaneWidthsFollowTheWindowAndADoubleClickRestoresTheDefaults)
{
    Prefs::instance().setValue(QStringLiteral("pane_left"), 420.0);
    Prefs::instance().setValue(QStringLiteral("pane_list"), 500.0);
    MailboxScreen *screen = open(1000);
    auto *list = screen->findChild<QWidget *>(QStringLiteral("listPane"));
    auto *folders = screen->findChild<QWidget *>(QStringLiteral("folderPane"));
    ASSERT_TRUE(waitUntil([&] { return folders->width() == 420; })) << folders->width();
    // 1000 − 420 − 360 leaves less than the list's minimum: the list keeps 300.
    EXPECT_EQ(list->width(), 300);

    // A double-click on a divider resets that pane and forgets both stored widths, so that the
    // next start uses both defaults.
    const auto dividers = screen->findChildren<PaneDivider *>();
    ASSERT_EQ(dividers.size(), 2);
    QTest::mouseDClick(dividers[0], Qt::LeftButton);
    EXPECT_FALSE(Prefs::instance().contains(QStringLiteral("pane_left")));
    EXPECT_FALSE(Prefs::instance().contains(QStringLiteral("pane_list")));
    nav.reset();
    screen = open(1400);
    EXPECT_EQ(screen->state().leftWidth, 280);
    EXPECT_EQ(screen->state().listWidth, 400);

    // From the keyboard: a divider takes the focus by Tab; the arrows move it where they point
    // (mirrored in a right-to-left layout, where the folders are on the right), the width is
    // stored, and Home resets as a double-click does.
    PaneDivider *left = screen->findChildren<PaneDivider *>()[0];
    EXPECT_EQ(left->focusPolicy(), Qt::TabFocus);
    struct Case
    {
        Qt::LayoutDirection direction;
        Qt::Key key;
        double width;
    };
    for (const Case &c :
         {Case{Qt::LeftToRight, Qt::Key_Right, 304}, Case{Qt::LeftToRight, Qt::Key_Left, 256},
          Case{Qt::RightToLeft, Qt::Key_Left, 304}, Case{Qt::RightToLeft, Qt::Key_Right, 256}}) {
        screen->setLayoutDirection(c.direction);
        QTest::keyClick(left, Qt::Key_Home);
        EXPECT_EQ(screen->state().leftWidth, 280);
        QTest::keyClick(left, c.key);
        EXPECT_EQ(screen->state().leftWidth, c.width) << int(c.direction) << " " << c.key;
        EXPECT_EQ(Prefs::instance().value(QStringLiteral("pane_left")).toDouble(), c.width);
    }
    screen->setLayoutDirection(Qt::LeftToRight);
    QTest::keyClick(left, Qt::Key_Home);
    EXPECT_FALSE(Prefs::instance().contains(QStringLiteral("pane_left")));
}

TEST_F(MailboxScreenTest, ANewSyncVersionReloadsTheListSilently)
{
    stub.on("GET", "/api/v1/sync",
            {Reply::ok({{QStringLiteral("version"), 1}}),
             Reply::ok({{QStringLiteral("version"), 1}}),
             Reply::ok({{QStringLiteral("version"), 2}})});
    MailboxScreen *screen = open(1200);
    ASSERT_TRUE(waitUntil([&] { return screen->model().messageCount() == 50; }));
    const auto pages = [&] { return stub.requestsTo(QStringLiteral("/api/v1/messages")).size(); };
    const auto before = pages();
    wait(screen->syncCheck(false)); // learns version 1
    wait(screen->syncCheck(false)); // still 1: nothing to do
    EXPECT_EQ(pages(), before);
    wait(screen->syncCheck(false)); // 2: a silent reload
    EXPECT_EQ(pages(), before + 1);
    EXPECT_FALSE(screen->state().loading);
}

TEST_F(MailboxScreenTest, SelectingACorrespondentsMailLoadsFurtherPagesWhileTheSelectionLasts)
{
    MailboxScreen *screen = open(1200);
    ASSERT_TRUE(waitUntil([&] { return screen->model().messageCount() == 50; }));
    const QString label = L::system().t(QStringLiteral("select_from"),
                                        {{QStringLiteral("name"), QStringLiteral("Ada Lovelace")}});
    ASSERT_TRUE(chooseInRowMenu(*screen, 0, label));

    // The sender's row at once; then the fill loads the remaining pages and selects again.
    ASSERT_TRUE(waitUntil([&] { return screen->state().selection.size() == 1; }));
    EXPECT_TRUE(screen->state().selectionMode);
    ASSERT_TRUE(waitUntil([&] { return !screen->state().selectingPeers; }));
    EXPECT_EQ(screen->model().messageCount(), 120);
    EXPECT_EQ(screen->state().selection, (QSet<QString>{QStringLiteral("ann@x.test|inbox|1000")}));
}

TEST_F(MailboxScreenTest, NotificationsOpenTheirMessageAndNewMailChecksForChanges)
{
    // A click that came before any mailbox existed opens once the mailbox has started.
    Push::instance().emitOpened({{QStringLiteral("account"), QStringLiteral("ann@x.test")},
                                 {QStringLiteral("id"), QStringLiteral("995")}});
    MailboxScreen *screen = open(1200);
    ASSERT_TRUE(waitUntil([&] { return screen->state().openMessage.has_value(); }));
    EXPECT_EQ(screen->state().openMessage->key(), QStringLiteral("ann@x.test|inbox|995"));
    EXPECT_FALSE(Push::instance().takePending().has_value());

    // While it exists, a click goes to it at once.
    Push::instance().emitOpened({{QStringLiteral("account"), QStringLiteral("ann@x.test")},
                                 {QStringLiteral("id"), QStringLiteral("990")},
                                 {QStringLiteral("folder"), QStringLiteral("inbox")}});
    EXPECT_EQ(screen->state().openMessage->key(), QStringLiteral("ann@x.test|inbox|990"));
    EXPECT_FALSE(Push::instance().takePending().has_value());

    // New mail: the sync versions are asked for.
    const auto syncs = [&] { return stub.requestsTo(QStringLiteral("/api/v1/sync")).size(); };
    const auto before = syncs();
    Push::instance().emitReceived();
    ASSERT_TRUE(waitUntil([&] { return syncs() > before; }));
}

TEST_F(MailboxScreenTest, ALateAnswerOfAnOlderLoadNeverShows)
{
    // Page 2 is slow, and a refresh comes while it is on its way: its rows are dropped.
    Reply slowPage2 = Reply::ok(page(50, 50, 120));
    slowPage2.delayMs = 400;
    stub.on("GET", "/api/v1/messages",
            {Reply::ok(page(0, 50, 120)), slowPage2, Reply::ok(page(0, 50, 120))});
    MailboxScreen *screen = open(1200);
    ASSERT_TRUE(waitUntil([&] { return screen->model().messageCount() == 50; }));
    QScrollBar *bar = screen->list().verticalScrollBar();
    bar->setValue(bar->maximum());
    ASSERT_TRUE(waitUntil([&] { return screen->state().loadingMore; }));
    screen->list().setFocus();
    QTest::keyClick(&screen->list(), Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(waitUntil([&] { return !screen->state().loadingMore; }));
    QTest::qWait(100);
    EXPECT_EQ(screen->model().messageCount(), 50);
    EXPECT_EQ(stub.requestsTo(QStringLiteral("/api/v1/messages")).size(), 3);

    // A slow inbox answer followed by a switch to "sent": the inbox rows never show.
    nav.reset();
    Reply slowInbox = Reply::ok(page(0, 50, 120));
    slowInbox.delayMs = 400;
    QJsonObject sent = page(0, 3, 3);
    QJsonArray sentItems;
    for (const QJsonValue &v : sent.value(QStringLiteral("items")).toArray()) {
        QJsonObject o = v.toObject();
        o.insert(QStringLiteral("folder"), QStringLiteral("sent"));
        sentItems.append(o);
    }
    sent.insert(QStringLiteral("items"), sentItems);
    stub.on("GET", "/api/v1/messages", {slowInbox, Reply::ok(sent)});
    screen = open(1200);
    screen->selectView(QStringLiteral("sent"));
    ASSERT_TRUE(waitUntil([&] { return screen->model().messageCount() == 3; }));
    QTest::qWait(600); // past the inbox answer's delay: it has come and been dropped
    EXPECT_EQ(screen->model().messageCount(), 3);
    for (const MailItem &row : screen->model().rows())
        EXPECT_EQ(row.folder(), QStringLiteral("sent"));
}

TEST_F(MailboxScreenTest, SearchAsksForTheViewsFolderAndEscapeBringsTheInboxBack)
{
    QJsonObject hits = page(0, 2, 2);
    stub.on("GET", "/api/v1/search", Reply::ok(hits));
    MailboxScreen *screen = open(1200);
    ASSERT_TRUE(waitUntil([&] { return screen->model().messageCount() == 50; }));

    // In one account's inbox the search names the folder; a "+" travels as itself.
    auto *search = screen->findChild<QLineEdit *>(QStringLiteral("searchField"));
    search->setFocus();
    QTest::keyClicks(search, QStringLiteral("  plan+notes "));
    QTest::keyClick(search, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return screen->model().messageCount() == 2; }));
    EXPECT_EQ(screen->state().searchQuery, QStringLiteral("plan+notes"));
    auto requests = stub.requestsTo(QStringLiteral("/api/v1/search"));
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].query.value(QStringLiteral("q")), QStringLiteral("plan+notes"));
    EXPECT_EQ(requests[0].query.value(QStringLiteral("folder")), QStringLiteral("inbox"));
    // Search results are one page.
    EXPECT_EQ(screen->model().footer(), MessageListModel::Footer::None);

    // Escape in the field clears the search and shows the inbox again.
    QTest::keyClick(search, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return screen->model().messageCount() == 50; }));
    EXPECT_TRUE(screen->state().searchQuery.isEmpty());
    EXPECT_TRUE(search->text().isEmpty());

    // In All inboxes no folder is named.
    addAccount(QStringLiteral("bea@x.test"));
    ASSERT_TRUE(waitUntil([&] { return screen->state().view == QStringLiteral("__all"); }));
    stub.clearRequests();
    search->setFocus();
    QTest::keyClicks(search, QStringLiteral("plan"));
    QTest::keyClick(search, Qt::Key_Return);
    ASSERT_TRUE(
        waitUntil([&] { return stub.requestsTo(QStringLiteral("/api/v1/search")).size() == 2; }));
    for (const auto &r : stub.requestsTo(QStringLiteral("/api/v1/search")))
        EXPECT_FALSE(r.query.contains(QStringLiteral("folder")));
}

TEST_F(MailboxScreenTest, OfflineASearchShowsTheCachedHitsAndNeverTheInboxRows)
{
    // A first visit fills the cache with the inbox's first page.
    MailboxScreen *screen = open(1200);
    ASSERT_TRUE(waitUntil([&] { return screen->model().messageCount() == 50; }));

    // Offline, a search cannot reach the service: the hits in the cache take the inbox rows'
    // place (every fourth row is from Борис: 13 of the first 50).
    goOffline();
    auto *search = screen->findChild<QLineEdit *>(QStringLiteral("searchField"));
    search->setFocus();
    search->setText(QStringLiteral("Борис"));
    QTest::keyClick(search, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return screen->model().messageCount() == 13; }));
    ASSERT_TRUE(waitUntil([&] { return !screen->state().loading; }));
    QTest::qWait(100);
    EXPECT_EQ(screen->model().messageCount(), 13);
    for (const MailItem &row : screen->model().rows())
        EXPECT_TRUE(row.from().contains(QStringLiteral("Борис"))) << row.key().toStdString();

    // A search with no cached hit shows no rows at all, not the inbox's.
    search->selectAll();
    QTest::keyClicks(search, QStringLiteral("zzzunknownword"));
    QTest::keyClick(search, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return screen->model().messageCount() == 0; }));
    ASSERT_TRUE(waitUntil([&] { return !screen->state().loading; }));
    QTest::qWait(100);
    EXPECT_EQ(screen->model().messageCount(), 0);
    goOnline();
}
