// The message screen against the service stand-in: the cached copy and the error, the document
// it hands to the mail view, the quick reply, one-click attachments, the actions, and the
// mailbox's right pane.
#include "app_window.h"
#include "content/attachment_port.h"
#include "content/message_document.h"
#include "core/api.h"
#include "core/l10n.h"
#include "core/prefs.h"
#include "core/private_files.h"
#include "desktop/method_channel.h"
#include "desktop/win_mail_body.h"
#include "mailbox/message_list_model.h"
#include "offline_fixture.h"
#include "screens/mailbox_screen.h"
#include "screens/message_list_view.h"
#include "screens/message_screen.h"
#include "screens/message_strips.h"
#include "screens/navigator.h"
#include "screens/theme.h"
#include "screenshots.h"
#include "wait.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using Reply = ServiceStub::Reply;

namespace {

const QString kRoute = QStringLiteral("/api/v1/messages/inbox/7");

// Route of message 7 in the inbox. Each test registers its replies on this route and on its
// "/thread" and "/attachments/N" suffixes.
QString t(const char *key, const L::Params &params = {})
{
    // Looks text up through the system locale, so the expectations follow the translation in use
    // and do not hard-code English.
    return L::system().t(QString::fromLatin1(key), params);
}

// The runner's end of the mail view channel, recording what the views are sent.
struct RecordingViewHost
{
    // This host takes the Runner end of the channel, so calls the screen's mail views make on the
    // same channel name arrive in the handler set below.
    MethodChannel channel{QStringLiteral("tervan/mailview"), MethodChannel::End::Runner};
    // Calls are kept in arrival order as the method name and its arguments as a map. Arguments
    // that are not a map become an empty map through QVariant::toMap.
    QList<std::pair<QString, QVariantMap>> calls;

    RecordingViewHost()
    {
        // Each call is recorded and answered at once with an empty QVariant, so every view call
        // succeeds and carries no result.
        channel.setHandler([this](QString method, QVariant args) -> QCoro::Task<QVariant> {
            calls.append({method, args.toMap()});
            co_return QVariant();
        });
    }
    // The handler captures this, so it is cleared here; a call arriving after the host is gone
    // then cannot write into a destroyed list.
    ~RecordingViewHost() { channel.setHandler({}); }
    // Returns the arguments of every call to one method, oldest first, so last() in the tests
    // means the most recent call.
    QList<QVariantMap> of(const QString &method) const
    {
        QList<QVariantMap> list;
        for (const auto &c : calls)
            if (c.first == method)
                list.append(c.second);
        return list;
    }
};

// The desktop's side of attachments, recorded: nothing is ever launched.
struct RecordingPort : AttachmentPort
{
    // Receives the text of both showNotice and showResult, so a test can wait for either kind of
    // message.
    QStringList notices;
    // Pairs of path and MIME type, in the order the screen asked to open them.
    QList<std::pair<QString, QString>> openedFiles;
    QList<QUrl> openedUrls;

    // The answer is always "no folder", so any save that asks for a destination gets none.
    QCoro::Task<std::optional<QString>> pickFolder(QString, QString) override
    {
        co_return std::nullopt;
    }
    // Progress is ignored and the cancel callback is never invoked.
    void showProgress(const QString &, const QString &, std::function<void()>) override {}
    void hideProgress() override {}
    void showNotice(const QString &text) override { notices << text; }
    void showResult(const QString &text, const QString &, std::function<void()>) override
    {
        notices << text;
    }
    void openFile(const QString &path, const QString &mime) override
    {
        openedFiles.append({path, mime});
    }
    void openUrl(const QUrl &url) override { openedUrls << url; }
};

// A full message record. The "from" address is where a quick reply goes, and body_text is the line
// it quotes. Tests overwrite single keys with insert.
QJsonObject message(const QString &subject = QStringLiteral("Budget"))
{
    return QJsonObject{
        {QStringLiteral("subject"), subject},
        {QStringLiteral("from"), QStringLiteral("Sam Sender <sam@example.org>")},
        {QStringLiteral("to"), QStringLiteral("Ann <ann@x.test>, Bo <bo@example.org>")},
        {QStringLiteral("date"), QStringLiteral("2024-03-05T10:15:00Z")},
        {QStringLiteral("message_id"), QStringLiteral("<m7@example.org>")},
        {QStringLiteral("body_html"), QStringLiteral("<p>The figures are attached.</p>")},
        {QStringLiteral("body_text"), QStringLiteral("The figures are attached.")},
    };
}

// Each test builds its own screen or mailbox on top of the offline fixture's service stub, window
// and account.
class MessageScreenTest : public OfflineFixture
{
protected:
    void SetUp() override
    {
        OfflineFixture::SetUp();
        // Actions and the thread request always succeed, so tests that never mention them still
        // load cleanly.
        stub.on("POST", "/api/v1/actions", Reply::ok());
        stub.on("GET", kRoute + QStringLiteral("/thread"), Reply::ok());
    }

    void TearDown() override
    {
        // The window owns the screen, so resetting it destroys the test's widgets first. The theme
        // then goes back to light, because two tests leave it dark.
        window.reset();
        Prefs::instance().setTheme(QStringLiteral("light"));
        Theme::instance().apply();
        OfflineFixture::TearDown();
    }

    // The screen in a window with its message strips; embedded when `onClose` is given.
    MessageScreen *
    open(const QString &id, std::function<void(bool)> onClose = {},
         std::function<void(const QString &, const std::optional<QString> &)> onAction = {})
    {
        MessageScreenInputs inputs;
        // The item comes from the fixture's summary row for the id, under ann's account.
        inputs.item = MailItem::forAccount(summary(id), ann->email);
        // An empty onClose gives a full page; a set one embeds the screen, which the quick reply
        // test relies on.
        inputs.onClose = std::move(onClose);
        inputs.onAction = std::move(onAction);
        auto *screen = new MessageScreen(inputs);
        // Assigning to window destroys the previous window with its screen. A pointer returned by
        // an earlier open must not be used after the next call.
        window = appWindow(screen, {900, 700});
        nav = window->findChild<Navigator *>();
        // Activating the window lets QTest key clicks and focus checks reach its widgets.
        QApplication::setActiveWindow(window.get());
        return screen;
    }

    static int page(MessageScreen *screen)
    {
        // Reads the first stacked widget's page. The helpers below treat index 1 as the error page
        // and 2 as the message; index 0 is never checked.
        return screen->findChild<QStackedWidget *>()->currentIndex();
    }
    static bool showsMessage(MessageScreen *screen) { return page(screen) == 2; }
    static bool showsError(MessageScreen *screen) { return page(screen) == 1; }

    QString stripText() const
    {
        auto *strips = window->findChild<MessageStrips *>();
        // Empty when the strips are missing or hidden, so comparisons with a localized message
        // simply fail.
        return strips && strips->showing() ? strips->text() : QString();
    }

    std::unique_ptr<QWidget> window;
    // Points into window and dangles once window is reset or replaced.
    Navigator *nav = nullptr;
};

} // namespace

TEST_F(MessageScreenTest, OfflineAReopenShowsTheCachedCopyAndAnUncachedMessageTheError)
{
    stub.on("GET", kRoute, Reply::ok(message()));
    MessageScreen *screen = open(QStringLiteral("7"));
    ASSERT_TRUE(waitUntil([&] { return showsMessage(screen); }));
    EXPECT_EQ(screen->findChild<QLabel *>(QStringLiteral("messageSubject"))->text(),
              QStringLiteral("Budget"));
    // The first load marks the message read on the server: it does not say "mark_seen" = "0".
    ASSERT_EQ(stub.requestsTo(kRoute).size(), 1);
    // The only request for the route has no mark_seen parameter at all.
    EXPECT_FALSE(stub.requestsTo(kRoute)[0].query.contains(QStringLiteral("mark_seen")));

    // From here on requests fail. The second open of id 7 must fall back to the copy kept from the
    // first load.
    goOffline();
    screen = open(QStringLiteral("7"));
    ASSERT_TRUE(waitUntil([&] { return showsMessage(screen); }));
    // The request fails offline; the cached copy stays, with no error.
    waitUntil([&] { return !screen->state().error.isEmpty(); }, 500);
    EXPECT_TRUE(screen->state().error.isEmpty());
    EXPECT_TRUE(showsMessage(screen));
    EXPECT_EQ(screen->findChild<QLabel *>(QStringLiteral("messageSubject"))->text(),
              QStringLiteral("Budget"));

    // Id 8 was never loaded, so there is no cached copy and the error page shows, with the label
    // holding exactly the state's error text.
    screen = open(QStringLiteral("8"));
    ASSERT_TRUE(waitUntil([&] { return showsError(screen); }));
    EXPECT_FALSE(screen->state().error.isEmpty());
    EXPECT_EQ(screen->findChild<QLabel *>(QStringLiteral("messageError"))->text(),
              screen->state().error);
}

TEST_F(MessageScreenTest, ATextBodyIsEscapedAndTheDarkThemeReachesTheViewWithoutAReload)
{
    // Made before the screen, so the views' very first calls are recorded.
    RecordingViewHost host;
    // Dark is set before opening, so the first document is built for the dark scheme.
    Prefs::instance().setTheme(QStringLiteral("dark"));
    Theme::instance().apply();
    QJsonObject record = message();
    const QString text = QStringLiteral("<b>'x'</b>");
    // An empty HTML body leaves only the text body, which must be shown as escaped preformatted
    // text.
    record.insert(QStringLiteral("body_html"), QString());
    record.insert(QStringLiteral("body_text"), text);
    stub.on("GET", kRoute, Reply::ok(record));
    MessageScreen *screen = open(QStringLiteral("7"));
    // The view may first be made with nothing in it; the message's document follows.
    const auto html = [&] {
        // The html argument of the most recent "load" call, or empty while no load has arrived.
        const auto loads = host.of(QStringLiteral("load"));
        return loads.isEmpty() ? QString() : loads.last().value(QStringLiteral("html")).toString();
    };
    ASSERT_TRUE(waitUntil([&] { return !html().isEmpty(); }));

    const QString document = html();
    // The raw tag and the raw quoted 'x' are both absent, so angle brackets and single quotes are
    // escaped, not passed through as markup.
    EXPECT_TRUE(document.contains(preformattedText(text))) << document.toStdString();
    EXPECT_FALSE(document.contains(QStringLiteral("<b>"))) << document.toStdString();
    EXPECT_FALSE(document.contains(QStringLiteral("'x'"))) << document.toStdString();
    EXPECT_TRUE(document.contains(QStringLiteral("content=\"dark light\"")))
        << document.toStdString();
    EXPECT_TRUE(document.contains(QStringLiteral("#121212"))) << document.toStdString();
    // The document handed to the view is the same string the screen keeps in its state.
    EXPECT_EQ(document, screen->state().document);
    screenshot(*window, QStringLiteral("message-page-dark"));

    // A later theme change sends only "dark" to the view; the document is not loaded again.
    const qsizetype loads = host.of(QStringLiteral("load")).size();
    Prefs::instance().setTheme(QStringLiteral("light"));
    Theme::instance().apply();
    ASSERT_TRUE(waitUntil([&] {
        const auto dark = host.of(QStringLiteral("dark"));
        // Waits for a "dark" call whose flag is false, matching the switch back to light.
        return !dark.isEmpty() && !dark.last().value(QStringLiteral("dark")).toBool();
    }));
    EXPECT_EQ(host.of(QStringLiteral("load")).size(), loads);
}

TEST_F(MessageScreenTest, EmbeddedQuickReplySendsWithCtrlEnterAndAPageHasNoBar)
{
    stub.on("GET", kRoute, Reply::ok(message(QStringLiteral("Budget"))));
    stub.on("POST", "/api/v1/send", Reply::ok());
    // Opened without onClose, the page has no quick reply field.
    MessageScreen *page = open(QStringLiteral("7"));
    ASSERT_TRUE(waitUntil([&] { return showsMessage(page); }));
    EXPECT_EQ(page->findChild<QPlainTextEdit *>(QStringLiteral("quickReplyField")), nullptr);

    // A no-op onClose embeds the screen. This replaces the window, so page must not be touched
    // after this line.
    MessageScreen *screen = open(QStringLiteral("7"), [](bool) {});
    ASSERT_TRUE(waitUntil([&] { return showsMessage(screen); }));
    auto *field = screen->findChild<QPlainTextEdit *>(QStringLiteral("quickReplyField"));
    ASSERT_NE(field, nullptr);
    // Focus is needed so the key clicks land in the field.
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("Looks good"));
    // Enter alone types a new line.
    QTest::keyClick(field, Qt::Key_Return);
    QTest::keyClicks(field, QStringLiteral("Ann"));
    EXPECT_EQ(field->toPlainText(), QStringLiteral("Looks good\nAnn"));
    // Ctrl+Return sends. On success the strip shows the localized "sent_ok", the field is emptied
    // and busy is cleared.
    QTest::keyClick(field, Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(
        waitUntil([&] { return !stub.requestsTo(QStringLiteral("/api/v1/send")).isEmpty(); }));
    ASSERT_TRUE(waitUntil([&] { return stripText() == t("sent_ok"); }))
        << stripText().toStdString();
    EXPECT_TRUE(field->toPlainText().isEmpty());
    EXPECT_FALSE(screen->state().quickSendBusy);

    QMap<QString, QString> fields;
    // Collects the multipart fields of the first send. A repeated name keeps its last value,
    // because QMap::insert overwrites.
    for (const ServiceStub::Part &p :
         ServiceStub::multipart(stub.requestsTo(QStringLiteral("/api/v1/send")).constFirst()))
        fields.insert(p.name, QString::fromUtf8(p.body));
    EXPECT_EQ(fields.value(QStringLiteral("action")), QStringLiteral("send"));
    // The subject gains "Re: ". "to" is only the address from the "from" header. The reply id and
    // folder come from the route: 7 and inbox.
    EXPECT_EQ(fields.value(QStringLiteral("subject")), QStringLiteral("Re: Budget"));
    EXPECT_EQ(fields.value(QStringLiteral("to")), QStringLiteral("sam@example.org"));
    EXPECT_EQ(fields.value(QStringLiteral("reply_msg_id")), QStringLiteral("7"));
    EXPECT_EQ(fields.value(QStringLiteral("reply_folder")), QStringLiteral("inbox"));
    const QString body = fields.value(QStringLiteral("body_text"));
    EXPECT_TRUE(body.startsWith(QStringLiteral("Looks good\nAnn"))) << body.toStdString();
    // The typed lines lead the body and the original text follows, quoted with "> ".
    EXPECT_TRUE(body.contains(QStringLiteral("> The figures are attached."))) << body.toStdString();

    // A failed send keeps the text and shows why.
    stub.on("POST", "/api/v1/send",
            Reply::json(400, {{QStringLiteral("error"), QStringLiteral("Quota exceeded")}}));
    // The field was emptied by the successful send, so after this it holds exactly "Again".
    QTest::keyClicks(field, QStringLiteral("Again"));
    QTest::keyClick(field, Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(
        waitUntil([&] { return stub.requestsTo(QStringLiteral("/api/v1/send")).size() == 2; }));
    // Once busy clears, the failed send must have left the text in place and put a non-success
    // message in the strip.
    ASSERT_TRUE(waitUntil([&] { return !screen->state().quickSendBusy; }));
    EXPECT_EQ(field->toPlainText(), QStringLiteral("Again"));
    EXPECT_NE(stripText(), t("sent_ok"));
    EXPECT_FALSE(stripText().isEmpty());
}

TEST_F(MessageScreenTest, ADocumentChipOpensPrivatelyAndAProgramChipOpensNothing)
{
    QJsonObject record = message();
    // A PDF and an executable with a generic type. Only the first may be opened.
    record.insert(
        QStringLiteral("attachments"),
        QJsonArray{QJsonObject{{QStringLiteral("part_id"), 1},
                               {QStringLiteral("filename"), QStringLiteral("report.pdf")},
                               {QStringLiteral("content_type"), QStringLiteral("application/pdf")},
                               {QStringLiteral("size"), 9}},
                   QJsonObject{
                       {QStringLiteral("part_id"), 2},
                       {QStringLiteral("filename"), QStringLiteral("setup.exe")},
                       {QStringLiteral("content_type"), QStringLiteral("application/octet-stream")},
                       {QStringLiteral("size"), 4}}});
    stub.on("GET", kRoute, Reply::ok(record));
    const QByteArray pdf = "%PDF-1.4\n";
    stub.on("GET", kRoute + QStringLiteral("/attachments/1"), Reply::raw(200, pdf));
    stub.on("GET", kRoute + QStringLiteral("/attachments/2"), Reply::raw(200, "MZ\x90\0"));
    MessageScreen *screen = open(QStringLiteral("7"));
    // The port is shared with the screen and kept here so the test can read what it recorded.
    auto port = std::make_shared<RecordingPort>();
    screen->setAttachmentPort(port);
    ASSERT_TRUE(waitUntil([&] { return showsMessage(screen); }));

    const auto chips = screen->findChildren<QPushButton *>(QStringLiteral("attachmentOpen"));
    ASSERT_EQ(chips.size(), 2);
    // Two attachments: a save-all chip; every chip has a named save button.
    EXPECT_NE(screen->findChild<QPushButton *>(QStringLiteral("attachmentSaveAll")), nullptr);
    for (QToolButton *save : screen->findChildren<QToolButton *>(QStringLiteral("attachmentSave")))
        EXPECT_FALSE(save->accessibleName().isEmpty());

    // The first chip downloads the file and hands it to the port to open; the path it gets is
    // checked below.
    chips[0]->click();
    ASSERT_TRUE(waitUntil([&] { return !port->openedFiles.isEmpty(); }));
    const QString path = port->openedFiles[0].first;
    // In the message's own folder, under its name (numbered when an earlier open left a copy).
    const QFileInfo opened(path);
    // The parent folder is named from the message's folder and id, for example att_inbox_7. The
    // name may be numbered, as in "report (2).pdf".
    EXPECT_EQ(opened.dir().dirName(), QStringLiteral("att_inbox_7")) << path.toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^report( \\(\\d+\\))?\\.pdf$"))
                    .match(opened.fileName())
                    .hasMatch())
        << path.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The opened file holds exactly the bytes the stub served.
    EXPECT_EQ(file.readAll(), pdf);
    // The folder is the user's own: nobody else may enter it.
    const QFileInfo folder(QFileInfo(path).absolutePath());
    // No read or execute bit is set for the group or others on the folder.
    EXPECT_EQ(folder.permissions()
                  & (QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther),
              QFileDevice::Permissions());

    // The second chip yields only a notice. No second file is opened and attachment 2 is never
    // even requested.
    chips[1]->click();
    ASSERT_TRUE(waitUntil([&] { return !port->notices.isEmpty(); }));
    EXPECT_EQ(port->openedFiles.size(), 1);
    EXPECT_TRUE(stub.requestsTo(kRoute + QStringLiteral("/attachments/2")).isEmpty());
}

TEST_F(MessageScreenTest, ActionsCloseTheEmbeddedMessageOrGoToTheMailbox)
{
    stub.on("GET", kRoute, Reply::ok(message()));
    // Without an action callback the screen posts the action, then closes the pane.
    std::optional<bool> closed;
    MessageScreen *screen = open(QStringLiteral("7"), [&](bool result) { closed = result; });
    ASSERT_TRUE(waitUntil([&] { return showsMessage(screen); }));
    auto *remove = screen->findChild<QToolButton *>(QStringLiteral("messageDelete"));
    ASSERT_TRUE(remove->isVisible());
    // The icon button's accessible name is the localized "delete".
    EXPECT_EQ(remove->accessibleName(), t("delete"));
    remove->click();
    ASSERT_TRUE(waitUntil([&] { return closed.has_value(); }));
    EXPECT_TRUE(*closed);
    // The screen itself posted the action through the actions route registered in SetUp, as
    // "delete:7".
    EXPECT_EQ(deliveredActions(), QStringList{QStringLiteral("delete:7")});

    // With one, the mailbox gets the action (its undo is its own) and the pane closes.
    closed.reset();
    QStringList handed;
    screen = open(
        QStringLiteral("7"), [&](bool result) { closed = result; },
        [&](const QString &action, const std::optional<QString> &dest) {
            // Records action and destination, with "-" standing for no destination.
            handed << action + QLatin1Char(':') + dest.value_or(QStringLiteral("-"));
        });
    ASSERT_TRUE(waitUntil([&] { return showsMessage(screen); }));
    // act is awaited, so the callbacks have run by the time it returns and no further wait is
    // needed.
    wait(screen->act(QStringLiteral("delete")));
    EXPECT_EQ(handed, QStringList{QStringLiteral("delete:-")});
    ASSERT_TRUE(closed.has_value());
    EXPECT_TRUE(*closed);
    // Still one delivery: with a callback, the screen posts nothing itself.
    EXPECT_EQ(deliveredActions().size(), 1);
}

TEST_F(MessageScreenTest, TheWideMailboxShowsTheOpenMessageBesideTheList)
{
    QJsonArray items;
    // Rows 7, 8 and 9. Only 7 carries the subject and sender of the record served on kRoute.
    for (int i = 0; i < 3; ++i) {
        QJsonObject row = summary(QString::number(7 + i), i > 0);
        row.insert(QStringLiteral("subject"),
                   i == 0 ? QStringLiteral("Budget") : QStringLiteral("Notes %1").arg(i));
        row.insert(QStringLiteral("from"), QStringLiteral("Sam Sender <sam@example.org>"));
        row.insert(QStringLiteral("date"), QStringLiteral("2024-03-05T10:15:00Z"));
        items.append(row);
    }
    // The mailbox needs the list, folders and sync replies before it shows its three rows.
    stub.on("GET", "/api/v1/messages",
            Reply::ok({{QStringLiteral("items"), items}, {QStringLiteral("total"), 3}}));
    stub.on("GET", "/api/v1/folders", Reply::ok({{QStringLiteral("folders"), QJsonArray()}}));
    stub.on("GET", "/api/v1/sync", Reply::ok({{QStringLiteral("version"), 1}}));
    QJsonObject record = message();
    // A single tracker entry. The label below expects the count n=1.
    record.insert(
        QStringLiteral("trackers"),
        QJsonArray{QJsonObject{{QStringLiteral("host"), QStringLiteral("px.example.net")},
                               {QStringLiteral("kind"), QStringLiteral("pixel")},
                               {QStringLiteral("what"), QStringLiteral("open tracking")}}});
    // A non-integer image count; the test only requires the image bar to show.
    record.insert(QStringLiteral("blocked_images"), 2.7);
    // All three checks pass, which the test expects to show as the visible senderVerified label.
    record.insert(QStringLiteral("auth"),
                  QJsonObject{{QStringLiteral("spf"), QStringLiteral("pass")},
                              {QStringLiteral("dkim"), QStringLiteral("pass")},
                              {QStringLiteral("dmarc"), QStringLiteral("pass")}});
    record.insert(
        QStringLiteral("attachments"),
        QJsonArray{QJsonObject{{QStringLiteral("part_id"), 1},
                               {QStringLiteral("filename"), QStringLiteral("report.pdf")}}});
    stub.on("GET", kRoute, Reply::ok(record));
    // With inbox tabs off, the list holds all three rows.
    Prefs::instance().setInboxTabs(false);

    // The whole scenario runs once per theme, each time with a fresh mailbox and window.
    for (const char *theme : {"light", "dark"}) {
        Prefs::instance().setTheme(QString::fromLatin1(theme));
        Theme::instance().apply();
        // The palette blends into the new scheme: shoot once it has arrived.
        const QColor target = Theme::paletteFor(Theme::instance().scheme()).color(QPalette::Window);
        ASSERT_TRUE(
            waitUntil([&] { return QApplication::palette().color(QPalette::Window) == target; }));
        auto *mailbox = new MailboxScreen;
        // A 1300-wide window, where the message opens in a pane beside the list.
        window = appWindow(mailbox, {1300, 800});
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(waitUntil([&] { return mailbox->model().messageCount() == 3; }));
        mailbox->list().setFocus();
        ASSERT_TRUE(waitUntil([&] { return mailbox->list().hasFocus(); }));
        // A Down key in the focused list leads to an embedded message screen. On a timeout the
        // message reports the item key, any error and whether the mailbox holds an open message.
        QTest::keyClick(&mailbox->list(), Qt::Key_Down);
        MessageScreen *screen = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            screen = mailbox->findChild<MessageScreen *>();
            return screen && showsMessage(screen);
        })) << (screen
                    ? screen->item().key().toStdString() + " " + screen->state().error.toStdString()
                    : std::string("no screen"))
            << " open " << mailbox->state().openMessage.has_value();
        EXPECT_TRUE(screen->embedded());
        // Opening beside the list leaves the keys with the list.
        EXPECT_TRUE(mailbox->list().hasFocus())
            << (QApplication::focusWidget()
                    ? QApplication::focusWidget()->objectName().toStdString()
                    : std::string("none"));
        EXPECT_TRUE(screen->findChild<QLabel *>(QStringLiteral("senderVerified"))->isVisible());
        EXPECT_EQ(screen->findChild<QLabel *>(QStringLiteral("trackerText"))->text(),
                  t("trackers_blocked", {{QStringLiteral("n"), QStringLiteral("1")}}));
        EXPECT_TRUE(screen->findChild<QWidget *>(QStringLiteral("imageBar"))->isVisible());
        EXPECT_NE(screen->findChild<QPlainTextEdit *>(QStringLiteral("quickReplyField")), nullptr);
        // Every icon-only button of the screen is named for screen readers.
        for (QToolButton *b : screen->findChildren<QToolButton *>())
            EXPECT_FALSE(b->accessibleName().isEmpty()) << b->objectName().toStdString();
        // Without a view host the body shows the mail as text once the view is refused.
        auto *body = screen->findChild<WinMailBody *>();
        ASSERT_TRUE(waitUntil([&] { return !body->error().isEmpty(); }));
        screenshot(*window, QStringLiteral("mailbox-message-%1").arg(QString::fromLatin1(theme)));

        // Closing the pane brings back the hint to pick a message.
        screen->findChild<QToolButton *>(QStringLiteral("messageClose"))->click();
        // Tracks the screen so its deletion can be observed without touching a freed pointer.
        const QPointer<MessageScreen> closed(screen);
        ASSERT_TRUE(waitUntil([&] { return !mailbox->state().openMessage.has_value(); }));
        // The pane lets go of it: the screen and its mail view are gone.
        ASSERT_TRUE(waitUntil([&] { return closed.isNull(); }));
        // The window is dropped before the next theme pass builds its own.
        window.reset();
    }
}
