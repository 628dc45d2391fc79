// The assistant on screen, against the service stand-in: the summary sheet and its ready
// replies, translation and its banner, the summary of a direct mailbox's message (Dovecot)
// sent on with the message's own fields, and the drafting sheet of the composer.
#include "../ext/ext_test_support.h"

#include "app_window.h"
#include "content/attachment_port.h"
#include "core/accounts.h"
#include "core/api.h"
#include "core/l10n.h"
#include "core/prefs.h"
#include "desktop/method_channel.h"
#include "offline_fixture.h"
#include "screens/compose/compose_screen.h"
#include "screens/compose/compose_window.h"
#include "screens/draft_sheet.h"
#include "screens/message_screen.h"
#include "screens/message_strips.h"
#include "screens/summary_sheet.h"
#include "screens/theme.h"
#include "screenshots.h"
#include "store/message_loader.h"
#include "wait.h"

#include <QApplication>
#include <QDialog>
#include <QJsonArray>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using Reply = ServiceStub::Reply;

namespace {

// Looks up key, with its params, in the system-language table. Tests compare against this, so they
// pass in whichever language the run uses.
QString t(const char *key, const L::Params &params = {})
{
    return L::system().t(QString::fromLatin1(key), params);
}

// Collects what the message screen shows to the user, in order. pickFolder yields no folder, and
// the other hooks do nothing.
struct RecordingPort : AttachmentPort
{
    QStringList notices;
    QCoro::Task<std::optional<QString>> pickFolder(QString, QString) override
    {
        co_return std::nullopt;
    }
    void showProgress(const QString &, const QString &, std::function<void()>) override {}
    void hideProgress() override {}
    void showNotice(const QString &text) override { notices << text; }
    void showResult(const QString &text, const QString &, std::function<void()>) override
    {
        // Results go into the same list as notices, so a test sees every message in the order it
        // appeared.
        notices << text;
    }
    void openFile(const QString &, const QString &) override {}
    void openUrl(const QUrl &) override {}
};

// The runner's end of the mail view channel, answering every call.
struct QuietViewHost
{
    // The runner end of the mail view channel, so the screens' mail view calls get an answer
    // without a real view.
    MethodChannel channel{QStringLiteral("tervan/mailview"), MethodChannel::End::Runner};
    int created = 0;
    int disposed = 0;
    QuietViewHost()
    {
        // Counts create and dispose calls and answers null to every method. TearDown compares the
        // two counts.
        channel.setHandler([this](QString method, QVariant) -> QCoro::Task<QVariant> {
            created += method == QLatin1String("create");
            disposed += method == QLatin1String("dispose");
            co_return QVariant();
        });
    }
    // The handler is cleared before the host goes away, so the lambda that captures this cannot be
    // called afterwards.
    ~QuietViewHost() { channel.setHandler({}); }
};

// The message the stubbed service returns for inbox/<id>. The plain body matches the HTML body's
// text, which the reply and translation checks look for.
QJsonObject message()
{
    return QJsonObject{
        {"subject", "Budget"},
        {"from", "Sam Sender <sam@example.org>"},
        {"to", "Ann <ann@x.test>"},
        {"date", "2024-03-05T10:15:00Z"},
        {"body_html", "<p>The figures are attached.</p>"},
        {"body_text", "The figures are attached."},
    };
}

// "agreed" holds only spaces, so the sheet must leave that paragraph out. "messages" is 3, which
// feeds the n parameter of summary_by.
QJsonObject summaryReply()
{
    return QJsonObject{{"about", "Budget for Q3"},
                       {"agreed", "  "},
                       {"todo", "Send the figures by Friday"},
                       {"replies", QJsonArray{"Will do", "Can we talk on Monday?"}},
                       {"messages", 3}};
}

void applyTheme(const char *theme)
{
    Prefs::instance().setTheme(QString::fromLatin1(theme));
    Theme::instance().apply();
    // Waits for the theme's change time plus 100 ms, so screenshots show the finished theme.
    QTest::qWait(Theme::kChangeMs + 100);
}

// The screenshot's name: what it shows, the language of the run and the theme.
QString shotName(const char *what, const char *theme)
{
    // For example, "summary-sheet" with language "de" and theme "dark" gives
    // "summary-sheet-de-dark".
    return QStringLiteral("%1-%2-%3")
        .arg(QString::fromLatin1(what), L::system().language(), QString::fromLatin1(theme));
}

class AssistantScreensTest : public OfflineFixture
{
protected:
    void SetUp() override
    {
        OfflineFixture::SetUp();
        // The layout direction follows the language's locale, so right-to-left languages are laid
        // out and screenshotted mirrored. TearDown sets it back to left-to-right.
        QGuiApplication::setLayoutDirection(QLocale(L::system().language()).textDirection());
        // Gives message 7's thread request an empty successful reply, so opening the message does
        // not fail on the thread call.
        stub.on("GET", "/api/v1/messages/inbox/7/thread", Reply::ok());
        port = std::make_shared<RecordingPort>();
    }

    void TearDown() override
    {
        // The window goes first. The test then waits until every mail view created has been
        // disposed, before the direct mailbox and its server are removed.
        window.reset();
        EXPECT_TRUE(waitUntil([&] { return host.disposed >= host.created; }));
        box.reset();
        server.reset();
        // Sets the light theme and left-to-right direction again, so the next test starts from the
        // defaults.
        Prefs::instance().setTheme(QStringLiteral("light"));
        Theme::instance().apply();
        QGuiApplication::setLayoutDirection(Qt::LeftToRight);
        OfflineFixture::TearDown();
    }

    MessageScreen *open(const std::shared_ptr<Api> &api = {},
                        const QString &id = QStringLiteral("7"))
    {
        // Only service-account messages need the stubbed message reply; a given api reads from its
        // own mailbox.
        if (!api)
            stub.on("GET", QStringLiteral("/api/v1/messages/inbox/") + id, Reply::ok(message()));
        MessageScreenInputs inputs;
        inputs.item = MailItem::forAccount(summary(id), api ? api->email : ann->email);
        auto *screen = new MessageScreen(inputs);
        screen->setAttachmentPort(port);
        // Assigning to window deletes any earlier window, so calling open() again in a loop
        // replaces the previous screen.
        window = appWindow(screen, {900, 700});
        QApplication::setActiveWindow(window.get());
        // Waits until the screen's stacked widget reaches index 2. On timeout, the screen's error
        // text is printed.
        EXPECT_TRUE(waitUntil([&] {
            return screen->findChild<QStackedWidget *>()->currentIndex() == 2;
        })) << screen->state().error.toStdString();
        return screen;
    }

    // The composer as a page over an empty first screen.
    ComposeScreen *compose(ComposeInputs in)
    {
        // The composer opens as a page over an empty widget, which gives ComposeWindow::open a
        // first screen to stack on.
        auto *first = new QWidget;
        window = appWindow(first, {720, 800});
        QApplication::setActiveWindow(window.get());
        auto *screen = new ComposeScreen(std::move(in));
        (void)ComposeWindow::open(first, screen);
        return screen;
    }

    // Returns the first visible widget of type T among all application widgets, optionally only
    // one with the given object name, or nullptr if there is none.
    template<typename T> T *shown(const QString &name = {})
    {
        for (QWidget *w : QApplication::allWidgets()) {
            if (auto *typed = qobject_cast<T *>(w);
                typed && typed->isVisible() && (name.isEmpty() || w->objectName() == name))
                return typed;
        }
        return nullptr;
    }
    template<typename T> T *waitShown(const QString &name = {})
    {
        T *found = nullptr;
        // If waitUntil times out, found stays nullptr, so callers assert on the result.
        waitUntil([&] { return (found = shown<T>(name)) != nullptr; });
        return found;
    }

    // Members are destroyed in reverse order, so the host, declared first, outlives the window and
    // still answers the dispose calls made while the window is being destroyed.
    QuietViewHost host; // outlives the windows
    std::shared_ptr<RecordingPort> port;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<DovecotServer> server;
    std::unique_ptr<DirectMailbox> box;
};

} // namespace

TEST_F(AssistantScreensTest, TheSummarySheetLeavesOutWhatIsBlankAndAReadyReplyOpensTheComposer)
{
    stub.on("POST", "/api/v1/summary", Reply::ok(summaryReply()));
    // Opens message 7 of the service account with the summary reply stubbed.
    MessageScreen *screen = open();
    QList<ComposeOpen> opened;
    QObject::connect(screen, &MessageScreen::composeRequested,
                     [&opened](const ComposeOpen &o) { opened << o; });
    auto *button = screen->findChild<QToolButton *>(QStringLiteral("messageSummary"));
    ASSERT_TRUE(button->isVisible());
    EXPECT_EQ(button->accessibleName(), t("summary_title"));

    // The light pass opens the sheet and closes it. The dark pass opens it again and picks the
    // second ready reply. That makes two summary requests in total.
    for (const char *theme : {"light", "dark"}) {
        SCOPED_TRACE(theme);
        applyTheme(theme);
        button->click();
        SummarySheet *sheet = waitShown<SummarySheet>();
        ASSERT_NE(sheet, nullptr);
        // Once the sheet is showing, the screen no longer counts as summarising.
        EXPECT_FALSE(screen->state().summarising);
        EXPECT_EQ(sheet->window()->accessibleName(), t("summary_title"));
        auto *about = sheet->findChild<QLabel *>(QStringLiteral("summary_about"));
        ASSERT_NE(about, nullptr);
        EXPECT_EQ(about->accessibleName(), t("sum_about") + QStringLiteral(" Budget for Q3"));
        // A blank "agreed" gives no paragraph at all.
        EXPECT_EQ(sheet->findChild<QLabel *>(QStringLiteral("summary_agreed")), nullptr);
        EXPECT_NE(sheet->findChild<QLabel *>(QStringLiteral("summary_todo")), nullptr);
        // n is "3", taken from summaryReply's "messages".
        EXPECT_EQ(sheet->findChild<QLabel *>(QStringLiteral("summaryBy"))->text(),
                  t("summary_by", {{"n", "3"}}));
        EXPECT_EQ(sheet->findChild<QLabel *>(QStringLiteral("summaryEngine"))->text(),
                  t("summary_ai"));
        EXPECT_EQ(sheet->findChild<QPushButton *>(QStringLiteral("summaryMore")), nullptr);
        const QList<QPushButton *> replies
            = sheet->findChildren<QPushButton *>(QStringLiteral("summaryReply"));
        ASSERT_EQ(replies.size(), 2);
        for (QPushButton *r : replies)
            EXPECT_TRUE(r->accessibleName().endsWith(r->text()));
        screenshot(*sheet->window(), shotName("summary-sheet", theme));
        if (QString::fromLatin1(theme) == QLatin1String("light")) {
            // Rejecting the dialog closes the sheet without choosing a reply, so no composer opens
            // in the light pass.
            static_cast<QDialog *>(sheet->window())->reject();
            ASSERT_TRUE(waitUntil([&] { return shown<SummarySheet>() == nullptr; }));
            continue;
        }
        replies[1]->click();
    }
    ASSERT_TRUE(waitUntil([&] { return !opened.isEmpty(); }));
    // Picking a reply closes the sheet before the composer opens.
    EXPECT_EQ(shown<SummarySheet>(), nullptr);
    // The reply carries the picked text above the quote.
    EXPECT_EQ(opened[0].text, QStringLiteral("Can we talk on Monday?"));
    // The body starts with the chosen reply and a newline, and the quoted original text follows.
    EXPECT_TRUE(opened[0].draft.body.startsWith(QStringLiteral("Can we talk on Monday?\n")));
    EXPECT_TRUE(opened[0].draft.body.contains(QStringLiteral("The figures are attached.")));
    // to holds only the sender's address, without the display name "Sam Sender".
    EXPECT_EQ(opened[0].draft.to, QStringLiteral("sam@example.org"));
    EXPECT_EQ(opened[0].replyId, QStringLiteral("7"));

    // The service account's request names the message; the service reads it itself.
    const auto asked = stub.requestsTo(QStringLiteral("/api/v1/summary"));
    // Each time the sheet is opened, a request is made: one per theme pass.
    ASSERT_EQ(asked.size(), 2);
    const QJsonObject body = asked[0].json();
    EXPECT_EQ(body.value("folder").toString(), QStringLiteral("inbox"));
    EXPECT_EQ(body.value("id").toString(), QStringLiteral("7"));
    EXPECT_EQ(body.value("lang").toString(), L::system().language());
    // For a service account, the request carries only folder, id and lang; there is neither
    // "inline" nor any of the message's fields.
    EXPECT_FALSE(body.contains("inline"));
    EXPECT_FALSE(body.contains("subject"));
}

// Three presses of translate make one request: translation, original, translation. The
// device is the chosen engine, but this platform has none, so the service translates.
TEST_F(AssistantScreensTest, ThreeTranslatePressesMakeOneRequest)
{
    // Chooses the on-device engine, which this platform cannot use, so the request goes to the
    // service.
    Prefs::instance().setTranslateEngine(QStringLiteral("device"));
    stub.on("POST", "/api/v1/translate",
            Reply::ok(QJsonObject{{"subject", "Бюджет"},
                                  {"body", "Цифры во вложении."},
                                  {"source_lang", "en"},
                                  {"engine", "service"}}));
    MessageScreen *screen = open();
    auto *button = screen->findChild<QToolButton *>(QStringLiteral("messageTranslate"));
    auto *subject = screen->findChild<QLabel *>(QStringLiteral("messageSubject"));
    auto *banner = screen->findChild<QWidget *>(QStringLiteral("translationBanner"));
    EXPECT_EQ(button->accessibleName(), t("translate"));
    EXPECT_FALSE(banner->isVisible());

    // The first press sends the only request. The subject, the document and the banner then show
    // the translation.
    button->click();
    ASSERT_TRUE(waitUntil([&] { return screen->state().showingTranslation; }));
    EXPECT_FALSE(screen->state().translating);
    EXPECT_EQ(subject->text(), QStringLiteral("Бюджет"));
    EXPECT_TRUE(screen->state().document.contains(QStringLiteral("Цифры во вложении.")));
    EXPECT_TRUE(banner->isVisible());
    EXPECT_EQ(screen->findChild<QLabel *>(QStringLiteral("translationText"))->text(),
              t("translated_from") + QStringLiteral(" (en)"));
    EXPECT_FALSE(
        screen->findChild<QPushButton *>(QStringLiteral("translationImprove"))->isVisible());
    EXPECT_TRUE(button->isChecked());
    EXPECT_EQ(button->accessibleName(), t("show_original"));
    for (const char *theme : {"light", "dark"}) {
        applyTheme(theme);
        screenshot(*window, shotName("message-translated", theme));
    }

    // The second press returns to the original at once, without waiting, since the original was
    // kept.
    button->click();
    EXPECT_FALSE(screen->state().showingTranslation);
    EXPECT_EQ(subject->text(), QStringLiteral("Budget"));
    EXPECT_FALSE(banner->isVisible());
    EXPECT_TRUE(screen->state().document.contains(QStringLiteral("The figures are attached.")));
    EXPECT_FALSE(button->isChecked());

    // The third press shows the stored translation again at once. The single request counted below
    // shows that no new request was made.
    button->click();
    EXPECT_TRUE(screen->state().showingTranslation);
    EXPECT_EQ(subject->text(), QStringLiteral("Бюджет"));
    // The banner's own button goes back to the original too.
    screen->findChild<QPushButton *>(QStringLiteral("translationOriginal"))->click();
    EXPECT_FALSE(screen->state().showingTranslation);

    const auto asked = stub.requestsTo(QStringLiteral("/api/v1/translate"));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].json().value("lang").toString(), targetLanguage());
    EXPECT_EQ(asked[0].json().value("id").toString(), QStringLiteral("7"));
}

// What a translation request may end with besides a translation: the message is already in
// the language, the service refuses (its message shows), the service cannot be reached
// (nothing shows). The button is free again in every case.
TEST_F(AssistantScreensTest, TranslationEndsWithoutATranslation)
{
    struct Case
    {
        const char *name;
        Reply reply;
        QString notice; // empty: none
    };
    // Three cases: the message is already in the target language, the service answers 429 with a
    // message, and a reply marked drop.
    const QList<Case> cases{
        {"same language", Reply::ok(QJsonObject{{"same_language", true}}), t("same_language")},
        {"refused",
         Reply::json(429, QJsonObject{{"error", "limit"}, {"message", "Too many today"}}),
         QStringLiteral("Too many today")},
        {"cut off",
         [] {
             Reply r;
             r.drop = true;
             return r;
         }(),
         QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case sets its own reply and clears the recorded requests, so the wait below sees
        // only this case's request.
        stub.on("POST", "/api/v1/translate", c.reply);
        port->notices.clear();
        stub.clearRequests();
        // open() replaces the previous case's window, so each case starts with a new screen.
        MessageScreen *screen = open();
        screen->findChild<QToolButton *>(QStringLiteral("messageTranslate"))->click();
        ASSERT_TRUE(waitUntil(
            [&] { return !stub.requestsTo(QStringLiteral("/api/v1/translate")).isEmpty(); }));
        ASSERT_TRUE(waitUntil([&] { return !screen->state().translating; }, 20000));
        EXPECT_FALSE(screen->state().showingTranslation);
        // No translation is kept, so a later press would send a new request.
        EXPECT_TRUE(screen->state().translation.isEmpty());
        EXPECT_TRUE(
            screen->findChild<QToolButton *>(QStringLiteral("messageTranslate"))->isEnabled());
        // An empty notice in the case means nothing may have been shown to the user.
        if (c.notice.isEmpty())
            EXPECT_TRUE(port->notices.isEmpty()) << port->notices.join(u'|').toStdString();
        else
            EXPECT_EQ(port->notices, QStringList{c.notice});
    }
}

// A mailbox this device serves: the service cannot read the message, so "/summary" goes to
// the account that speaks for the user with the message's own fields and "inline": true. The
// composer of such a mailbox offers no drafting, which the service could not answer.
TEST_F(AssistantScreensTest, ADirectMailboxSendsTheMessageAlongAndDraftsNothing)
{
    server = std::make_unique<DovecotServer>();
    SeedMessage m;
    // A raw message with a plain-text body and a Message-ID, which the request below must carry
    // along.
    m.raw = "From: Sam <sam@example.org>\r\nTo: alice@example.test\r\nSubject: Plans\r\n"
            "Date: Tue, 05 Mar 2024 10:00:00 +0000\r\nMessage-ID: <p1@example.org>\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n\r\nLet us meet on Friday.\r\n";
    server->seed(DovecotServer::alice, QStringLiteral("INBOX"), {m});
    box = std::make_unique<DirectMailbox>(*server);
    wait(Accounts::instance().add(box->api));
    // The message id comes from the direct mailbox's own listing, since the mailbox assigns it.
    const QJsonArray items = box->get(QStringLiteral("/messages"),
                                      {{QStringLiteral("folder"), QStringLiteral("inbox")}})
                                 .value(QStringLiteral("items"))
                                 .toArray();
    ASSERT_EQ(items.size(), 1);
    const QString id = items[0].toObject().value("id").toString();
    stub.on("POST", "/api/v1/summary", Reply::ok(summaryReply()));

    // With box->api, open() adds no stubbed message reply; the screen reads the message from the
    // server.
    MessageScreen *screen = open(box->api, id);
    screen->findChild<QToolButton *>(QStringLiteral("messageSummary"))->click();
    SummarySheet *sheet = waitShown<SummarySheet>();
    ASSERT_NE(sheet, nullptr);
    const auto asked = stub.requestsTo(QStringLiteral("/api/v1/summary"));
    ASSERT_EQ(asked.size(), 1);
    // Under the service account's token.
    EXPECT_TRUE(asked[0].headers.value("authorization").contains("tok"));
    const QJsonObject body = asked[0].json();
    // inline is true. The body comes from the plain-text part, and no "html" field is sent for a
    // message that has none.
    EXPECT_TRUE(body.value("inline").toBool());
    EXPECT_EQ(body.value("folder").toString(), QStringLiteral("inbox"));
    EXPECT_EQ(body.value("id").toString(), id);
    EXPECT_EQ(body.value("lang").toString(), L::system().language());
    EXPECT_EQ(body.value("subject").toString(), QStringLiteral("Plans"));
    EXPECT_EQ(body.value("body").toString().trimmed(), QStringLiteral("Let us meet on Friday."));
    EXPECT_FALSE(body.contains("html"));
    EXPECT_TRUE(body.value("from").toString().contains(QStringLiteral("sam@example.org")));
    EXPECT_TRUE(body.value("to").toString().contains(QStringLiteral("alice@example.test")));
    EXPECT_TRUE(body.value("message_id").toString().contains(QStringLiteral("p1@example.org")));
    static_cast<QDialog *>(sheet->window())->reject();
    ASSERT_TRUE(waitUntil([&] { return shown<SummarySheet>() == nullptr; }));

    ComposeInputs in;
    in.from = box->api;
    // Each compose() call replaces the window, so the direct composer is gone once the service
    // composer opens.
    ComposeScreen *direct = compose(in);
    EXPECT_FALSE(direct->findChild<QToolButton *>(QStringLiteral("composeAssistant"))->isVisible());
    in.from = ann;
    ComposeScreen *service = compose(in);
    EXPECT_TRUE(service->findChild<QToolButton *>(QStringLiteral("composeAssistant"))->isVisible());
}

// Drafting from the composer of a reply: nothing is sent for an empty prompt; a written draft
// names the tone and the replied message, and Insert puts it in place of the own text.
TEST_F(AssistantScreensTest, TheDraftSheetWritesFromAPromptAndInsertsTheDraft)
{
    stub.on("POST", "/api/v1/ai/draft",
            Reply::ok(QJsonObject{{"text", "Dear Sam,\nFriday works for me.\nAnn"}}));
    ComposeInputs in;
    in.from = ann;
    in.to = QStringLiteral("sam@example.org");
    in.subject = QStringLiteral("Re: Plans");
    in.replyFolder = QStringLiteral("inbox");
    // These reply fields become "folder" and "id" in the draft request.
    in.replyId = QStringLiteral("7");
    ComposeScreen *screen = compose(in);
    auto *assistant = screen->findChild<QToolButton *>(QStringLiteral("composeAssistant"));
    // The assistant button may appear only after the composer has loaded, hence the wait.
    ASSERT_TRUE(waitUntil([&] { return assistant->isVisible(); }));
    EXPECT_EQ(assistant->accessibleName(), t("ai_draft"));
    assistant->click();
    DraftSheet *sheet = waitShown<DraftSheet>();
    ASSERT_NE(sheet, nullptr);
    auto *write = sheet->findChild<QPushButton *>(QStringLiteral("draftWrite"));
    auto *prompt = sheet->findChild<QPlainTextEdit *>(QStringLiteral("draftPrompt"));
    // No own text yet: nothing to improve, and the prompt is where to start.
    EXPECT_FALSE(sheet->findChild<QPushButton *>(QStringLiteral("draftImprove"))->isVisible());
    EXPECT_EQ(prompt->placeholderText(), t("ai_draft_example"));
    EXPECT_EQ(sheet->focusProxy(), prompt);
    EXPECT_TRUE(sheet->findChild<QPushButton *>(QStringLiteral("tone_neutral"))->isChecked());
    // Every visible button must have an accessible name; a failure prints the button's object
    // name.
    for (QPushButton *b : sheet->findChildren<QPushButton *>())
        if (b->isVisible())
            EXPECT_FALSE(b->accessibleName().isEmpty()) << b->objectName().toStdString();

    write->click();
    // 50 ms is enough time for a request to have gone out, if one were going to.
    QTest::qWait(50);
    EXPECT_TRUE(stub.requestsTo(QStringLiteral("/api/v1/ai/draft")).isEmpty());
    EXPECT_FALSE(sheet->state().busy);

    // The prompt is typed with spaces before and after. The request below must carry it trimmed.
    QTest::keyClicks(prompt, QStringLiteral("  agree, but Friday  "));
    sheet->findChild<QPushButton *>(QStringLiteral("tone_formal"))->click();
    EXPECT_EQ(sheet->state().tone, QStringLiteral("formal"));
    EXPECT_FALSE(sheet->findChild<QPushButton *>(QStringLiteral("tone_neutral"))->isChecked());
    write->click();
    ASSERT_TRUE(waitUntil([&] { return sheet->state().result.has_value(); }));
    EXPECT_FALSE(sheet->state().busy);
    const auto asked = stub.requestsTo(QStringLiteral("/api/v1/ai/draft"));
    ASSERT_EQ(asked.size(), 1);
    const QJsonObject body = asked[0].json();
    EXPECT_EQ(body.value("prompt").toString(), QStringLiteral("agree, but Friday"));
    // There is no own text yet, so "text" goes out empty.
    EXPECT_EQ(body.value("text").toString(), QString());
    EXPECT_EQ(body.value("tone").toString(), QStringLiteral("formal"));
    EXPECT_EQ(body.value("folder").toString(), QStringLiteral("inbox"));
    EXPECT_EQ(body.value("id").toString(), QStringLiteral("7"));
    EXPECT_EQ(sheet->findChild<QLabel *>(QStringLiteral("draftResult"))->text(),
              QStringLiteral("Dear Sam,\nFriday works for me.\nAnn"));
    // Once a result exists, write is hidden and draftAgain takes its place.
    EXPECT_FALSE(write->isVisible());
    EXPECT_TRUE(sheet->findChild<QPushButton *>(QStringLiteral("draftAgain"))->isVisible());
    for (const char *theme : {"light", "dark"}) {
        applyTheme(theme);
        screenshot(*sheet->window(), shotName("draft-sheet", theme));
    }

    // Insert closes the sheet, puts the draft at the top of the composer's text, and a strip then
    // reports ai_draft_done.
    sheet->findChild<QPushButton *>(QStringLiteral("draftInsert"))->click();
    ASSERT_TRUE(waitUntil([&] { return shown<DraftSheet>() == nullptr; }));
    ASSERT_TRUE(waitUntil([&] {
        return screen->currentText().startsWith(QStringLiteral("Dear Sam,\nFriday works"));
    })) << screen->currentText().toStdString();
    EXPECT_TRUE(waitUntil([&] {
        MessageStrips *strips = window->findChild<MessageStrips *>();
        return strips && strips->showing() && strips->text() == t("ai_draft_done");
    }));
}

// Improving the own text: allowed with an empty prompt, which sends the text; a refusal shows
// in the sheet and leaves it ready for another try.
TEST_F(AssistantScreensTest, ImprovingSendsTheOwnTextAndAFailureStaysInTheSheet)
{
    stub.on("POST", "/api/v1/ai/draft",
            QList<Reply>{Reply::json(503, QJsonObject{{"error", "busy"}, {"message", "Later"}}),
                         Reply::ok(QJsonObject{{"text", "Friday suits me well."}})});
    ComposeInputs in;
    in.from = ann;
    in.to = QStringLiteral("sam@example.org");
    in.ownText = QStringLiteral("friday ok");
    // The own text is also the whole body, which is what makes the improve button visible.
    in.body = in.ownText;
    ComposeScreen *screen = compose(in);
    auto *assistant = screen->findChild<QToolButton *>(QStringLiteral("composeAssistant"));
    ASSERT_TRUE(waitUntil([&] { return assistant->isVisible(); }));
    assistant->click();
    DraftSheet *sheet = waitShown<DraftSheet>();
    ASSERT_NE(sheet, nullptr);
    auto *improve = sheet->findChild<QPushButton *>(QStringLiteral("draftImprove"));
    ASSERT_TRUE(improve->isVisible());
    EXPECT_EQ(improve->text(), t("ai_improve"));

    improve->click();
    // Waits up to 20 s for the 503's error to reach the sheet.
    ASSERT_TRUE(waitUntil([&] { return !sheet->state().error.isEmpty(); }, 20000));
    EXPECT_FALSE(sheet->state().busy);
    EXPECT_FALSE(sheet->state().result.has_value());
    // After the failure the sheet is no longer busy and improve is enabled again, so it can be
    // tried once more.
    EXPECT_TRUE(improve->isEnabled());
    EXPECT_TRUE(sheet->findChild<QLabel *>(QStringLiteral("draftError"))->isVisible());

    improve->click();
    ASSERT_TRUE(waitUntil([&] { return sheet->state().result.has_value(); }));
    const auto asked = stub.requestsTo(QStringLiteral("/api/v1/ai/draft"));
    ASSERT_EQ(asked.size(), 2);
    const QJsonObject body = asked[1].json();
    // With an empty prompt, the request sends the own text to improve, in the default neutral
    // tone.
    EXPECT_EQ(body.value("prompt").toString(), QString());
    EXPECT_EQ(body.value("text").toString(), QStringLiteral("friday ok"));
    EXPECT_EQ(body.value("tone").toString(), QStringLiteral("neutral"));
    EXPECT_FALSE(body.contains("id")); // a new message, not a reply
    // The error label is hidden again once a result arrives.
    EXPECT_FALSE(sheet->findChild<QLabel *>(QStringLiteral("draftError"))->isVisible());

    // Again with an empty prompt improves once more.
    sheet->findChild<QPushButton *>(QStringLiteral("draftAgain"))->click();
    ASSERT_TRUE(
        waitUntil([&] { return stub.requestsTo(QStringLiteral("/api/v1/ai/draft")).size() == 3; }));
    EXPECT_EQ(
        stub.requestsTo(QStringLiteral("/api/v1/ai/draft"))[2].json().value("text").toString(),
        QStringLiteral("friday ok"));
    // Insert is pressed only after the third request has finished, so the sheet is idle.
    ASSERT_TRUE(waitUntil([&] { return !sheet->state().busy; }));
    sheet->findChild<QPushButton *>(QStringLiteral("draftInsert"))->click();
    ASSERT_TRUE(waitUntil([&] {
        return screen->currentText().startsWith(QStringLiteral("Friday suits me well."));
    })) << screen->currentText().toStdString();
    // The inserted draft replaces the own text and is not added next to it.
    EXPECT_FALSE(screen->currentText().contains(QStringLiteral("friday ok")));
}
