// Acting on mail from the mailbox screen against the service stand-in: removals leave the list
// at once and go to the server only when their strip closes without undo; undo puts rows back
// where they were; nothing is lost when the screen goes, and nothing reaches another account.
#include "app_window.h"
#include "core/accounts.h"
#include "core/api.h"
#include "core/l10n.h"
#include "core/prefs.h"
#include "mailbox/message_list_model.h"
#include "offline_fixture.h"
#include "screens/mail_actions.h"
#include "screens/mailbox_screen.h"
#include "screens/message_list_view.h"
#include "screens/message_strips.h"
#include "screens/navigator.h"
#include "screens/sender_sheet.h"
#include "store/outbox.h"
#include "wait.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using Reply = ServiceStub::Reply;

namespace {

// Ten read inbox messages, ids 50 down to 41, newest first, each from its own sender.
QJsonObject inboxPage(int total = 10)
{
    QJsonArray items;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < 10; ++i)
        items.append(QJsonObject{
            {QStringLiteral("id"), QString::number(50 - i)},
            {QStringLiteral("folder"), QStringLiteral("inbox")},
            {QStringLiteral("subject"), QStringLiteral("Message %1").arg(50 - i)},
            {QStringLiteral("from"), QStringLiteral("Sender %1 <s%1@example.org>").arg(50 - i)},
            {QStringLiteral("seen"), true},
            {QStringLiteral("date"), now.addSecs(-3600 * i).toString(Qt::ISODate)}});
    return {{QStringLiteral("items"), items},
            {QStringLiteral("total"), total},
            {QStringLiteral("page_size"), 50}};
}

QJsonObject folder(const char *slug, const char *name, bool system)
{
    return {{QStringLiteral("slug"), QString::fromLatin1(slug)},
            {QStringLiteral("name"), QString::fromLatin1(name)},
            {QStringLiteral("system"), system}};
}

ServiceStub::Reply droppedConnection()
{
    ServiceStub::Reply dropped;
    dropped.drop = true;
    return dropped;
}

QStringList ids(const MailboxScreen &screen)
{
    QStringList out;
    for (const MailItem &row : const_cast<MailboxScreen &>(screen).model().rows())
        out << row.id();
    return out;
}

QPushButton *stripButton(QWidget &window, const QString &label)
{
    for (QPushButton *b : window.findChildren<QPushButton *>(QStringLiteral("messageStripAction")))
        if (b->isVisible() && b->text() == label)
            return b;
    return nullptr;
}

QString stripText(QWidget &window)
{
    auto *strips = window.findChild<MessageStrips *>();
    return strips && strips->showing() ? strips->text() : QString();
}

class MailActionsTest : public OfflineFixture
{
protected:
    void SetUp() override
    {
        OfflineFixture::SetUp();
        stub.on("GET", "/api/v1/messages", Reply::ok(inboxPage()));
        stub.on(
            "GET", "/api/v1/folders",
            Reply::ok({{QStringLiteral("folders"),
                        QJsonArray{folder("inbox", "Inbox", true), folder("trash", "Trash", true),
                                   folder("Work", "Work", false)}}}));
        stub.on("GET", "/api/v1/sync", Reply::ok({{QStringLiteral("version"), 1}}));
        stub.on("POST", "/api/v1/actions", Reply::ok());
        stub.on("POST", "/api/v1/snooze", Reply::ok());
        Prefs::instance().setInboxTabs(false);
    }

    void TearDown() override
    {
        window.reset();
        OfflineFixture::TearDown();
    }

    // The screen in a window with its message strips, as the application shows it.
    MailboxScreen *open()
    {
        auto *screen = new MailboxScreen;
        screen->actions().hiddenKeysMs = 400;
        window = appWindow(screen, {1200, 800});
        EXPECT_TRUE(waitUntil([&] { return screen->model().messageCount() >= 10; }));
        EXPECT_TRUE(waitUntil([&] { return !screen->state().foldersByAccount.isEmpty(); }));
        return screen;
    }

    QList<MailItem> rowsWithIds(MailboxScreen &screen, const QStringList &wanted)
    {
        QList<MailItem> out;
        for (const MailItem &row : screen.model().rows())
            if (wanted.contains(row.id()))
                out << row;
        return out;
    }

    // Moves a row to "Work" through the folder picker, chosen from the keyboard; checks that the
    // picker offers every folder but the row's own.
    bool moveToWork(MailboxScreen &screen, const QString &id)
    {
        (void)screen.actions().apply(QStringLiteral("move"), rowsWithIds(screen, {id}));
        QListWidget *targets = nullptr;
        if (!waitUntil([&] {
                for (QListWidget *list :
                     window->findChildren<QListWidget *>(QStringLiteral("moveTargets")))
                    if (list->isVisible())
                        targets = list;
                return targets != nullptr;
            }))
            return false;
        QStringList offered;
        for (int i = 0; i < targets->count(); ++i)
            offered << targets->item(i)->text();
        EXPECT_EQ(offered,
                  (QStringList{l.folderName(QStringLiteral("trash"), QStringLiteral("Trash")),
                               QStringLiteral("Work")}));
        targets->setCurrentRow(1);
        QTest::keyClick(targets, Qt::Key_Return);
        return waitUntil([&] { return !ids(screen).contains(id); });
    }

    QList<QJsonObject> posted(const char *path = "/api/v1/actions") const
    {
        QList<QJsonObject> out;
        for (const auto &r : stub.requestsTo(QString::fromLatin1(path)))
            out << r.json();
        return out;
    }

    std::unique_ptr<QWidget> window;
    const L l = L::system();
};

} // namespace

TEST_F(MailActionsTest, ARemovalIsSentWhenItsStripEndsAndItsRowStaysHiddenUntilTheServerHasIt)
{
    MailboxScreen *screen = open();
    (void)screen->actions().apply(QStringLiteral("delete"), rowsWithIds(*screen, {"42"}));

    // The row leaves at once; the strip offers undo; nothing is sent while it is up.
    EXPECT_FALSE(ids(*screen).contains(QStringLiteral("42")));
    EXPECT_EQ(stripText(*window), l.t(QStringLiteral("done_delete")));
    EXPECT_NE(stripButton(*window, l.t(QStringLiteral("undo"))), nullptr);
    QTest::qWait(1000);
    EXPECT_TRUE(posted().isEmpty());

    // Its life ends: exactly one request, for exactly that message.
    ASSERT_TRUE(waitUntil([&] { return !posted().isEmpty(); }, 8000));
    QTest::qWait(100);
    const QJsonObject expected{{QStringLiteral("folder"), QStringLiteral("inbox")},
                               {QStringLiteral("ids"), QJsonArray{QStringLiteral("42")}},
                               {QStringLiteral("action"), QStringLiteral("delete")}};
    ASSERT_EQ(posted().size(), 1);
    EXPECT_EQ(posted().first(), expected);

    // The service still lists it for a moment: a reload meanwhile keeps it out of sight; once
    // the hidden time is over, a reload that still has it shows it again.
    (void)screen->reload(true);
    ASSERT_TRUE(waitUntil([&] { return !screen->state().loading; }));
    QTest::qWait(100);
    EXPECT_FALSE(ids(*screen).contains(QStringLiteral("42")));
    QTest::qWait(500);
    (void)screen->reload(true);
    EXPECT_TRUE(waitUntil([&] { return ids(*screen).contains(QStringLiteral("42")); }));
}

TEST_F(MailActionsTest, UndoPutsTheRowsBackWhereTheyWereAndSendsNothing)
{
    MailboxScreen *screen = open();
    const QStringList before = ids(*screen);
    const int total = screen->state().totalByAccount.value(QStringLiteral("ann@x.test"));
    // Rows at positions 2 and 5.
    const QList<MailItem> rows = rowsWithIds(*screen, {before[2], before[5]});
    (void)screen->actions().apply(QStringLiteral("delete"), rows);
    EXPECT_EQ(ids(*screen).size(), 8);
    EXPECT_EQ(stripText(*window), l.t(QStringLiteral("done_delete")) + QStringLiteral(": 2"));
    EXPECT_EQ(screen->state().totalByAccount.value(QStringLiteral("ann@x.test")), total - 2);

    QPushButton *undo = stripButton(*window, l.t(QStringLiteral("undo")));
    ASSERT_NE(undo, nullptr);
    undo->click();
    ASSERT_TRUE(waitUntil([&] { return ids(*screen).size() == 10; }));
    EXPECT_EQ(ids(*screen), before);
    EXPECT_EQ(screen->state().totalByAccount.value(QStringLiteral("ann@x.test")), total);
    EXPECT_TRUE(screen->state().hiddenKeys.isEmpty());
    QTest::qWait(300);
    EXPECT_TRUE(posted().isEmpty());
}

TEST_F(MailActionsTest, ReadAndFlagChangeTheRowAtOnceAndSendTheMatchingAction)
{
    MailboxScreen *screen = open();
    const QList<MailItem> one = rowsWithIds(*screen, {"45"});
    (void)screen->actions().apply(QStringLiteral("read"), one);
    EXPECT_FALSE(rowsWithIds(*screen, {"45"}).first().seen());
    (void)screen->actions().apply(QStringLiteral("flag"), one);
    EXPECT_TRUE(rowsWithIds(*screen, {"45"}).first().flagged());
    ASSERT_TRUE(waitUntil([&] { return posted().size() == 2; }));
    QStringList sent;
    for (const QJsonObject &o : posted())
        sent << o.value(QStringLiteral("action")).toString();
    sent.sort();
    EXPECT_EQ(sent, (QStringList{QStringLiteral("mark_flagged"), QStringLiteral("mark_unread")}));
}

TEST_F(MailActionsTest, AMoveAsksForTheFolderAndOffersToHandleTheSenderForGood)
{
    MailboxScreen *screen = open();
    QList<SenderSheetRequest> sheets;
    QObject::connect(screen, &MailboxScreen::senderSheetRequested,
                     [&sheets](const SenderSheetRequest &r) { sheets << r; });
    ASSERT_TRUE(moveToWork(*screen, QStringLiteral("44")));

    // A user folder and one outside sender: the strip lasts longer and offers the sender.
    ASSERT_TRUE(waitUntil([&] { return !ids(*screen).contains(QStringLiteral("44")); }));
    EXPECT_EQ(stripText(*window),
              l.t(QStringLiteral("moved_to"), {{QStringLiteral("f"), QStringLiteral("Work")}}));
    QPushButton *always = stripButton(
        *window, l.t(QStringLiteral("sender_always"), {{QStringLiteral("name"), "Sender 44"}}));
    ASSERT_NE(always, nullptr);
    always->click();

    // The button sends the move at once and opens the sender sheet with the move's end.
    ASSERT_TRUE(waitUntil([&] { return posted().size() == 1; }));
    EXPECT_EQ(posted().first().value(QStringLiteral("dest")).toString(), QStringLiteral("Work"));
    ASSERT_EQ(sheets.size(), 1);
    EXPECT_EQ(sheets.first().sender, QStringLiteral("s44@example.org"));
    EXPECT_EQ(sheets.first().destName, QStringLiteral("Work"));
    ASSERT_TRUE(waitUntil([&] { return sheets.first().moveDone.done(); }));
    EXPECT_FALSE(sheets.first().moveDone.value()->has_value()) << "the move failed";
}

TEST_F(MailActionsTest, TheSenderSheetCountsAfterTheMoveAndAppliesWhatWasChosen)
{
    stub.on("POST", "/api/v1/sender/move",
            {Reply::ok({{QStringLiteral("count"), 3}, {QStringLiteral("rule_exists"), false}}),
             Reply::json(503,
                         {{QStringLiteral("error"), QStringLiteral("busy")},
                          {QStringLiteral("message"), QStringLiteral("Try again later")}}),
             Reply::ok({{QStringLiteral("moved"), 3}, {QStringLiteral("rule_created"), true}})});
    MailboxScreen *screen = open();
    ASSERT_TRUE(moveToWork(*screen, QStringLiteral("44")));
    QPushButton *always = stripButton(
        *window, l.t(QStringLiteral("sender_always"), {{QStringLiteral("name"), "Sender 44"}}));
    ASSERT_NE(always, nullptr);
    always->click();

    // The sheet counts once the move went through, so the count leaves the moved row out.
    SenderSheet *sheet = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        sheet = window->findChild<SenderSheet *>();
        return sheet && sheet->state().count.has_value();
    }));
    EXPECT_EQ(*sheet->state().count, 3);
    const QList<ServiceStub::Request> all = stub.requests();
    int moveAt = -1, countAt = -1;
    for (int i = 0; i < all.size(); ++i) {
        if (all[i].path == QLatin1String("/api/v1/actions"))
            moveAt = i;
        if (all[i].path == QLatin1String("/api/v1/sender/move") && countAt < 0)
            countAt = i;
    }
    ASSERT_GE(moveAt, 0);
    EXPECT_GT(countAt, moveAt);
    EXPECT_EQ(all[countAt].json(),
              (QJsonObject{{QStringLiteral("sender"), QStringLiteral("s44@example.org")},
                           {QStringLiteral("dest"), QStringLiteral("Work")},
                           {QStringLiteral("count_only"), true}}));
    auto *apply = sheet->findChild<QPushButton *>(QStringLiteral("senderApply"));
    ASSERT_TRUE(apply->isEnabled());

    // A failure keeps the sheet open with its message, ready to try again.
    apply->click();
    auto *error = sheet->findChild<QLabel *>(QStringLiteral("senderError"));
    ASSERT_TRUE(waitUntil([&] { return error->text() == QStringLiteral("Try again later"); }));
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(apply->isEnabled());

    // So does a connection that drops on the way: busy ends and the sheet says why.
    // (Qt's network layer sends a request again when a kept-alive connection closes before any
    // answer, so every try drops.)
    stub.on("POST", "/api/v1/sender/move", droppedConnection());
    error->clear();
    apply->click();
    ASSERT_TRUE(waitUntil([&] { return apply->isEnabled() && !error->text().isEmpty(); }));
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_GE(stub.requestsTo(QStringLiteral("/api/v1/sender/move")).size(), 3);
    stub.on("POST", "/api/v1/sender/move",
            Reply::ok({{QStringLiteral("moved"), 3}, {QStringLiteral("rule_created"), true}}));

    // The third try moves and makes the rule; the list says both.
    apply->click();
    ASSERT_TRUE(waitUntil([&] {
        return stripText(*window)
            == l.t(QStringLiteral("sender_done"), {{QStringLiteral("n"), QStringLiteral("3")}})
            + QStringLiteral(" · ") + l.t(QStringLiteral("sender_rule_done"));
    }));
    const QJsonObject applied
        = stub.requestsTo(QStringLiteral("/api/v1/sender/move")).last().json();
    EXPECT_TRUE(applied.value(QStringLiteral("move")).toBool());
    EXPECT_TRUE(applied.value(QStringLiteral("rule")).toBool());
}

TEST_F(MailActionsTest, ASnoozeSendsTheTimeInUtcAndAFailedOneBringsTheRowBack)
{
    MailboxScreen *screen = open();
    const auto chooseLater = [&] {
        QPushButton *later = nullptr;
        if (!waitUntil([&] {
                // A sheet closed before may wait for its deletion: take the one on screen.
                for (QPushButton *b :
                     window->findChildren<QPushButton *>(QStringLiteral("snooze_later")))
                    if (b->isVisible())
                        later = b;
                return later != nullptr;
            }))
            return false;
        later->click();
        return true;
    };

    const QDateTime asked = QDateTime::currentDateTimeUtc();
    (void)screen->actions().apply(QStringLiteral("snooze"), rowsWithIds(*screen, {"47"}));
    ASSERT_TRUE(chooseLater());
    ASSERT_TRUE(waitUntil([&] { return posted("/api/v1/snooze").size() == 1; }));
    const QJsonObject body = posted("/api/v1/snooze").first();
    EXPECT_EQ(body.value(QStringLiteral("id")).toString(), QStringLiteral("47"));
    EXPECT_EQ(body.value(QStringLiteral("folder")).toString(), QStringLiteral("inbox"));
    const QDateTime until
        = QDateTime::fromString(body.value(QStringLiteral("until")).toString(), Qt::ISODate);
    EXPECT_EQ(until.timeSpec(), Qt::UTC);
    EXPECT_NEAR(double(asked.secsTo(until)), 3 * 3600, 60);
    EXPECT_FALSE(ids(*screen).contains(QStringLiteral("47")));

    // The service refuses the next one: the refusal shows and the row comes back.
    stub.on("POST", "/api/v1/snooze",
            Reply::json(400,
                        {{QStringLiteral("error"), QStringLiteral("bad")},
                         {QStringLiteral("message"), QStringLiteral("Snooze refused")}}));
    (void)screen->actions().apply(QStringLiteral("snooze"), rowsWithIds(*screen, {"46"}));
    ASSERT_TRUE(chooseLater());
    ASSERT_TRUE(waitUntil([&] { return stripText(*window) == QStringLiteral("Snooze refused"); }));
    EXPECT_FALSE(screen->state().hiddenKeys.contains(QStringLiteral("ann@x.test|inbox|46")));
    EXPECT_TRUE(waitUntil([&] { return ids(*screen).contains(QStringLiteral("46")); }));

    // The connection drops while the snooze is on its way: no reminder is set, so the row comes
    // back and the strip says what went wrong instead of announcing a reminder.
    stub.on("POST", "/api/v1/snooze", droppedConnection());
    (void)screen->actions().apply(QStringLiteral("snooze"), rowsWithIds(*screen, {"45"}));
    ASSERT_TRUE(chooseLater());
    ASSERT_TRUE(waitUntil([&] { return ids(*screen).contains(QStringLiteral("45")); }));
    EXPECT_FALSE(screen->state().hiddenKeys.contains(QStringLiteral("ann@x.test|inbox|45")));
    EXPECT_FALSE(stripText(*window).isEmpty());
    EXPECT_FALSE(stripText(*window).startsWith(
        l.t(QStringLiteral("snoozed_until"), {{QStringLiteral("t"), QString()}}).left(6)));
}

TEST_F(MailActionsTest, ARemovalWaitingWhenTheScreenGoesIsHandedToTheOutbox)
{
    MailboxScreen *screen = open();
    (void)screen->actions().apply(QStringLiteral("delete"), rowsWithIds(*screen, {"43"}));
    ASSERT_FALSE(ids(*screen).contains(QStringLiteral("43")));
    // The window closes within the undo window (quitting from the tray).
    window.reset();
    ASSERT_TRUE(waitUntil([&] { return posted().size() == 1; }));
    EXPECT_EQ(posted().first().value(QStringLiteral("ids")).toArray(),
              QJsonArray{QStringLiteral("43")});
    EXPECT_EQ(posted().first().value(QStringLiteral("action")).toString(),
              QStringLiteral("delete"));
    ASSERT_TRUE(waitUntil([] { return Outbox::instance().queue().isEmpty(); }));

    // Offline the same lands in the outbox and waits there.
    stub.clearRequests();
    screen = open();
    (void)screen->actions().apply(QStringLiteral("delete"), rowsWithIds(*screen, {"41"}));
    goOffline();
    window.reset();
    ASSERT_TRUE(waitUntil([] { return Outbox::instance().queue().size() == 1; }));
    EXPECT_EQ(
        Outbox::instance().queue().first().toObject().value(QStringLiteral("email")).toString(),
        QStringLiteral("ann@x.test"));
    goOnline();
}

TEST_F(MailActionsTest, AnActionOfAnAccountThatWasRemovedReachesNoOtherAccount)
{
    auto bea = addAccount(QStringLiteral("bea@x.test"));
    MailboxScreen *screen = open();
    // The view is All inboxes; the service answers both accounts with the same ids.
    QList<MailItem> annRows;
    for (const MailItem &row : screen->model().rows())
        if (row.account() == QLatin1String("ann@x.test") && row.id() == QLatin1String("42"))
            annRows << row;
    ASSERT_EQ(annRows.size(), 1);
    (void)screen->actions().apply(QStringLiteral("delete"), annRows);
    wait(Accounts::instance().remove(ann));
    // The strip ends by being replaced: the removal is sent now, but its account is gone.
    window->findChild<MessageStrips *>()->dismiss();
    QTest::qWait(500);
    EXPECT_TRUE(posted().isEmpty());
    EXPECT_FALSE(screen->state().hiddenKeys.contains(QStringLiteral("ann@x.test|inbox|42")));
    (void)bea;
}

TEST_F(MailActionsTest, WithoutATrashFolderADeletionIsAskedForAndSaidToBeFinal)
{
    stub.on(
        "GET", "/api/v1/folders",
        Reply::ok({{QStringLiteral("folders"),
                    QJsonArray{folder("inbox", "Inbox", true), folder("Work", "Work", false)}}}));
    MailboxScreen *screen = open();
    const auto answer = [&](const char *button) {
        QPushButton *b = nullptr;
        if (!waitUntil([&] {
                for (QPushButton *p :
                     window->findChildren<QPushButton *>(QString::fromLatin1(button)))
                    if (p->isVisible())
                        b = p;
                return b != nullptr;
            }))
            return false;
        b->click();
        return true;
    };

    // Cancel: the row stays and nothing is sent.
    (void)screen->actions().apply(QStringLiteral("delete"), rowsWithIds(*screen, {"42"}));
    EXPECT_TRUE(ids(*screen).contains(QStringLiteral("42")));
    ASSERT_TRUE(answer("confirmCancel"));
    QTest::qWait(100);
    EXPECT_TRUE(ids(*screen).contains(QStringLiteral("42")));
    EXPECT_FALSE(stripText(*window) == l.t(QStringLiteral("done_delete_final")));

    // Going ahead: the strip says the deletion is final, and the deletion goes out.
    (void)screen->actions().apply(QStringLiteral("delete"), rowsWithIds(*screen, {"42"}));
    ASSERT_TRUE(answer("confirmGo"));
    ASSERT_TRUE(waitUntil([&] { return !ids(*screen).contains(QStringLiteral("42")); }));
    EXPECT_EQ(stripText(*window), l.t(QStringLiteral("done_delete_final")));
    window->findChild<MessageStrips *>()->dismiss();
    ASSERT_TRUE(waitUntil([&] { return posted().size() == 1; }));
    EXPECT_EQ(posted().first().value(QStringLiteral("action")).toString(),
              QStringLiteral("delete"));
}

TEST_F(MailActionsTest, ACategoryChangeCoversTheSenderAndAFailureChangesNothing)
{
    stub.on("POST", "/api/v1/categories", {Reply::ok(), droppedConnection()});
    MailboxScreen *screen = open();
    const auto categoryOf
        = [&](const QString &id) { return rowsWithIds(*screen, {id}).value(0).category(); };

    // A row that is not in "bulk" goes there: one request for its sender, the row follows.
    (void)screen->actions().apply(QStringLiteral("category"), rowsWithIds(*screen, {"48"}));
    ASSERT_TRUE(
        waitUntil([&] { return categoryOf(QStringLiteral("48")) == QLatin1String("bulk"); }));
    ASSERT_EQ(posted("/api/v1/categories").size(), 1);
    EXPECT_EQ(posted("/api/v1/categories").first(),
              (QJsonObject{{QStringLiteral("email"), QStringLiteral("s48@example.org")},
                           {QStringLiteral("category"), QStringLiteral("bulk")}}));
    EXPECT_EQ(stripText(*window),
              l.t(QStringLiteral("cat_moved_bulk"), {{QStringLiteral("s"), "s48@example.org"}}));

    // The connection drops on the next one: the strip says so and no row pretends it moved.
    (void)screen->actions().apply(QStringLiteral("category"), rowsWithIds(*screen, {"47"}));
    ASSERT_TRUE(waitUntil(
        [&] { return stub.requestsTo(QStringLiteral("/api/v1/categories")).size() >= 2; }));
    ASSERT_TRUE(waitUntil([&] {
        return !stripText(*window).isEmpty()
            && stripText(*window)
            != l.t(QStringLiteral("cat_moved_bulk"), {{QStringLiteral("s"), "s48@example.org"}});
    }));
    EXPECT_NE(categoryOf(QStringLiteral("47")), QLatin1String("bulk"));
}

TEST_F(MailActionsTest, SavingAttachmentsOfARowAsksForAFolderAndWritesThemThere)
{
    stub.on("GET", "/api/v1/messages/inbox/44/attachments",
            Reply::ok({{QStringLiteral("attachments"),
                        QJsonArray{QJsonObject{{QStringLiteral("part_id"), 2},
                                               {QStringLiteral("filename"), "report.pdf"}}}}}));
    stub.on("GET", "/api/v1/messages/inbox/44/attachments/2",
            Reply::raw(200, QByteArray("%PDF-1.4 report"), "application/pdf"));
    MailboxScreen *screen = open();
    QJsonObject summary = rowsWithIds(*screen, {"44"}).value(0).json();
    summary.insert(QStringLiteral("has_attachment"), true);
    const MailItem row = MailItem::forAccount(summary, QStringLiteral("ann@x.test"));

    (void)screen->actions().apply(QStringLiteral("save_att"), {row});
    QFileDialog *picker = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        picker = window->findChild<QFileDialog *>(QStringLiteral("folderPicker"));
        return picker && picker->isVisible();
    }));
    QTemporaryDir target;
    picker->setDirectory(target.path());
    picker->selectFile(target.path());
    static_cast<QDialog *>(picker)->accept(); // as the dialog's own button does
    const QString saved = QDir(target.path()).filePath(QStringLiteral("report.pdf"));
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(saved); }));
    QFile file(saved);
    ASSERT_TRUE(waitUntil([&] { return file.size() == 15; }));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("%PDF-1.4 report"));
}
