// The compose screen as a page of the window: sending through the service stand-in and through
// a direct mailbox (the real Dovecot and SMTP server), the ways out and their question, the
// send-later times, failures that keep the text, and the compose window's shell.
#include "../ext/ext_test_support.h"

#include "compose/compose_logic.h"
#include "content/delta.h"
#include "content/mail_html.h"
#include "content/mime_message.h"
#include "content/mime_part.h"
#include "content/reply_draft.h"
#include "core/accounts.h"
#include "core/api.h"
#include "core/api_error.h"
#include "core/app_lock.h"
#include "core/completion.h"
#include "core/l10n.h"
#include "core/prefs.h"
#include "desktop/compose_channel.h"
#include "desktop/method_channel.h"
#include "screens/compose/compose_main.h"
#include "screens/compose/compose_screen.h"
#include "screens/compose/compose_window.h"
#include "screens/compose/format_bar.h"
#include "screens/compose/link_dialog.h"
#include "screens/compose/quote_card.h"
#include "screens/compose/recipient_edit.h"
#include "screens/compose/rich_editor.h"
#include "screens/lock_gate.h"
#include "screens/mailbox_screen.h"
#include "screens/message_screen.h"
#include "screens/message_strips.h"
#include "screens/navigator.h"
#include "screens/theme.h"

#include "app_window.h"
#include "offline_fixture.h"
#include "screenshots.h"
#include "service_stub.h"
#include "wait.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gmime/gmime.h>
#include <gtest/gtest.h>

using Reply = ServiceStub::Reply;

namespace {

QString t(const char *key)
{
    // Looks up a text in the system locale's strings, as the screens do, so expectations follow
    // the language of the run.
    return L::system().t(QString::fromLatin1(key));
}

MailQuote replyQuote()
{
    // A fixed quote with two lines of text, used to check where signature and quote land and what
    // the quote card shows.
    MailQuote q;
    q.when = QStringLiteral("01.12.2026 10:00");
    q.fromDisplay = QStringLiteral("Sender");
    q.from = QStringLiteral("Sender <sender@example.test>");
    q.to = QStringLiteral("alice@example.test");
    q.subject = QStringLiteral("Plans");
    q.text = QStringLiteral("Shall we?\nMonday suits me.");
    return q;
}

QMap<QString, QString> fields(const ServiceStub::Request &request)
{
    QMap<QString, QString> out;
    // Only parts without a filename are kept, so file uploads are skipped and the result holds the
    // plain form fields; a repeated field name keeps its last value.
    for (const ServiceStub::Part &p : ServiceStub::multipart(request))
        if (p.filename.isEmpty())
            out.insert(p.name, QString::fromUtf8(p.body));
    return out;
}

QJsonObject signatureProfile(const QString &text)
{
    // The signature counts as enabled exactly when its text is non-empty, so an empty string gives
    // a profile with no signature.
    QJsonObject p;
    p.insert(QStringLiteral("signature_enabled"), !text.isEmpty());
    p.insert(QStringLiteral("signature_text"), text);
    return p;
}

// The leaf of a parsed message at a path of multipart indexes.
GMimeObject *partAt(const MimeMessage &m, std::initializer_list<int> path)
{
    // An empty path gives the message's top part, and each index steps one level into a multipart.
    // Every part along the path except the last must be a multipart.
    GMimeObject *o = g_mime_message_get_mime_part(m.gmime());
    for (int i : path)
        o = g_mime_multipart_get_part(GMIME_MULTIPART(o), i);
    return o;
}

QString mediaType(GMimeObject *o)
{
    // Gives the "type/subtype" string of the part's Content-Type, such as "text/plain".
    return QString::fromUtf8(g_mime_content_type_get_mime_type(g_mime_object_get_content_type(o)));
}

QByteArray decoded(GMimeObject *o)
{
    // Decodes the part's transfer encoding; if decoding gives nothing, the result is an empty
    // array.
    return MimeParts::decodedBytes(GMIME_PART(o)).value_or(QByteArray());
}

// Maildir files of a folder with their flag letters.
QStringList maildirFlags(const DovecotServer &server, const QString &folder)
{
    // Both the cur and new subfolders are scanned. Each name is cut after the maildir ":2,"
    // marker, so a file named "123.host:2,DS" yields "DS".
    const QString dir = server.folderDir(DovecotServer::alice, folder);
    QStringList out;
    for (const char *sub : {"/cur", "/new"})
        for (const QString &f : QDir(dir + QLatin1String(sub)).entryList(QDir::Files))
            out << f.section(QStringLiteral(":2,"), 1);
    return out;
}

// Stores the outcome of a compose window in a slot shared with the fixture. A filled outer
// optional means the screen closed, an empty inner optional means it was left without sending or
// saving, and true means it sent or saved.
QCoro::Task<> keepResult(QCoro::Task<std::optional<bool>> task,
                         std::shared_ptr<std::optional<std::optional<bool>>> out)
{
    *out = co_await std::move(task);
}

} // namespace

class ComposeScreenTest : public OfflineFixture
{
protected:
    void SetUp() override
    {
        // HTML compose is on by default; the profile carries no signature and every send succeeds,
        // unless a test replaces these answers.
        OfflineFixture::SetUp();
        Prefs::instance().setComposeHtml(true);
        stub.on("GET", "/api/v1/profile", Reply::ok(signatureProfile(QString())));
        stub.on("POST", "/api/v1/send", Reply::ok(QJsonObject()));
        // The first page of the window; compose screens open on top of it, and its message strips
        // carry the notices.
        first = new QWidget;
        window = appWindow(first, QSize(720, 900));
        navigator = window->findChild<Navigator *>();
    }
    void TearDown() override
    {
        // The window and its screens go first, then the direct mailbox, which was built on both
        // servers, before them.
        window.reset();
        box.reset();
        smtp.reset();
        server.reset();
        OfflineFixture::TearDown();
    }

    // The screen opened as a page; its result lands in `result` when it closes.
    ComposeScreen *open(ComposeInputs in, ComposeSeams seams = {})
    {
        // Overrides any delay the caller set, so address suggestions show after 10 ms.
        seams.suggestionDelay = std::chrono::milliseconds(10);
        screen = new ComposeScreen(std::move(in), std::move(seams));
        // A fresh slot for each open, so closed() reflects only this screen and not one from an
        // earlier loop pass.
        result = std::make_shared<std::optional<std::optional<bool>>>();
        (void)keepResult(ComposeWindow::open(first, screen), result);
        // The signature fetch has answered (placed or not) once the profile was asked.
        return screen;
    }
    ComposeInputs reply(std::shared_ptr<Api> from, const QString &own = {})
    {
        // Builds the inputs of a reply to replyQuote(): the body is the own text, a blank line,
        // then the quote's plain form, and it answers message "1" in inbox.
        ComposeInputs in;
        in.from = std::move(from);
        in.to = QStringLiteral("sender@example.test");
        in.subject = QStringLiteral("Re: Plans");
        in.quote = replyQuote();
        in.ownText = own;
        in.body = own + QStringLiteral("\n\n") + in.quote->plain();
        in.replyFolder = QStringLiteral("inbox");
        in.replyId = QStringLiteral("1");
        return in;
    }
    void addDirect()
    {
        // Starts a real Dovecot and a real SMTP server. The SMTP server accepts PLAIN and LOGIN
        // with alice's password, and the account is registered so the composer can send from it.
        server = std::make_unique<DovecotServer>();
        smtp = std::make_unique<SmtpServer>(SmtpServer::Auth::PlainAndLogin,
                                            DovecotServer::alice.password);
        box = std::make_unique<DirectMailbox>(*server);
        box->useSmtp(*smtp);
        wait(Accounts::instance().add(box->api));
    }

    QJsonArray items(const QString &folder)
    {
        // Lists a folder through the direct mailbox's API, as the screens see it.
        return box->get(QStringLiteral("/messages"), {{QStringLiteral("folder"), folder}})
            .value(QStringLiteral("items"))
            .toArray();
    }

    template<typename T> T *child(const char *name) const
    {
        return screen->findChild<T *>(QString::fromLatin1(name));
    }
    bool closed() const { return result->has_value(); }
    QString notice() const
    {
        // The notice is the text of the strip over the first page while it shows; with no strip
        // showing it is empty.
        MessageStrips *strips = MessageStrips::of(first);
        return strips && strips->showing() ? strips->text() : QString();
    }
    // The discard question once it shows.
    QPushButton *confirmButton(const char *name)
    {
        // Polls for up to 3 seconds and keeps a visible button, since hidden buttons of the same
        // name can remain from earlier questions. On timeout it returns null.
        QPushButton *found = nullptr;
        waitUntil(
            [&] {
                for (QPushButton *b :
                     window->findChildren<QPushButton *>(QString::fromLatin1(name)))
                    if (b->isVisible())
                        found = b;
                return found != nullptr;
            },
            3000);
        return found;
    }
    bool questionShowing() const
    {
        // The question counts as showing while any button named confirmGo is visible.
        for (QPushButton *b : window->findChildren<QPushButton *>(QStringLiteral("confirmGo")))
            if (b->isVisible())
                return true;
        return false;
    }
    int sends() const { return int(stub.requestsTo(QStringLiteral("/api/v1/send")).size()); }

    QWidget *first = nullptr;
    std::unique_ptr<QWidget> window;
    Navigator *navigator = nullptr;
    ComposeScreen *screen = nullptr;
    std::shared_ptr<std::optional<std::optional<bool>>> result;
    std::unique_ptr<DovecotServer> server;
    std::unique_ptr<SmtpServer> smtp;
    std::unique_ptr<DirectMailbox> box;
};

TEST_F(ComposeScreenTest, FieldsAreNamedForAssistiveTechnology)
{
    open(reply(ann));
    // Each field's object name is paired with the translation key its accessible name must equal;
    // both editors share the "message" key.
    const QList<std::pair<const char *, const char *>> named{
        {"composeFrom", "from"},       {"composeTo", "to"},        {"composeCc", "cc"},
        {"composeSubject", "subject"}, {"composeRich", "message"}, {"composePlain", "message"}};
    for (const auto &[name, key] : named)
        EXPECT_EQ(screen->findChild<QWidget *>(QString::fromLatin1(name))->accessibleName(), t(key))
            << name;
    // A reply shows its quote in the card, under the attribution.
    auto *card = child<QuoteCard>("quoteCard");
    ASSERT_TRUE(card->isVisible());
    EXPECT_EQ(card->findChild<QLabel *>(QStringLiteral("quoteTitle"))->text(),
              L::system().t(QStringLiteral("quote_note"),
                            {{QStringLiteral("who"), replyQuote().replyHeader()}}));
    // The rich editor must be at least its declared minimum height.
    EXPECT_GE(child<RichEditor>("composeRich")->minimumHeight(), RichEditor::kMinHeight);
}

TEST_F(ComposeScreenTest, AServiceReplyInPlainModeSendsTheExactFieldsOnce)
{
    Prefs::instance().setComposeHtml(false);
    stub.on("GET", "/api/v1/profile", Reply::ok(signatureProfile(QStringLiteral("Ann, CEO"))));
    // The send answers after 300 ms, so a second Ctrl+Enter can arrive while the first is still
    // under way.
    Reply slow = Reply::ok(QJsonObject());
    slow.delayMs = 300;
    stub.on("POST", "/api/v1/send", slow);
    ComposeInputs in = reply(ann, QStringLiteral("Monday it is."));
    // The trailing ", " must be trimmed away: the request's "to" field is the bare address.
    in.to = QStringLiteral("sender@example.test, ");
    open(in);
    auto *plain = child<QPlainTextEdit>("composePlain");
    // Waits for the signature, which the screen adds only once the profile has answered; "-- \n"
    // is the usual signature separator.
    ASSERT_TRUE(
        waitUntil([&] { return plain->toPlainText().contains(QStringLiteral("-- \nAnn, CEO")); }));
    // The signature sits between the own text and the quote; the caret is at the start.
    const QString body = plain->toPlainText();
    EXPECT_LT(body.indexOf(QStringLiteral("Monday it is.")), body.indexOf(QStringLiteral("-- \n")));
    EXPECT_LT(body.indexOf(QStringLiteral("-- \n")), body.indexOf(replyQuote().plain().trimmed()));
    EXPECT_EQ(plain->textCursor().position(), 0);

    // Ctrl+Enter twice: the second lands while the first is under way.
    plain->setFocus();
    QTest::keyClick(plain, Qt::Key_Return, Qt::ControlModifier);
    // The screen turns busy at once and disables Send, which keeps the second keystroke from
    // sending again.
    EXPECT_TRUE(screen->state().busy);
    EXPECT_FALSE(child<QPushButton>("composeSend")->isEnabled());
    QTest::keyClick(plain, Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return closed(); }));
    // The outer optional shows that the screen closed; true shows that it sent.
    EXPECT_EQ(**result, true);
    ASSERT_EQ(sends(), 1);

    const QMap<QString, QString> f = fields(stub.requestsTo(QStringLiteral("/api/v1/send"))[0]);
    EXPECT_EQ(f.value(QStringLiteral("action")), QStringLiteral("send"));
    EXPECT_EQ(f.value(QStringLiteral("to")), QStringLiteral("sender@example.test"));
    EXPECT_EQ(f.value(QStringLiteral("cc")), QString());
    EXPECT_EQ(f.value(QStringLiteral("subject")), QStringLiteral("Re: Plans"));
    // The body sent is exactly the editor's text, signature and quote included.
    EXPECT_EQ(f.value(QStringLiteral("body_text")), body);
    EXPECT_FALSE(f.contains(QStringLiteral("body_html")));
    EXPECT_EQ(f.value(QStringLiteral("compose_mode")), QStringLiteral("reply"));
    EXPECT_EQ(f.value(QStringLiteral("reply_folder")), QStringLiteral("inbox"));
    EXPECT_EQ(f.value(QStringLiteral("reply_msg_id")), QStringLiteral("1"));
    // An immediate send carries no send_at field.
    EXPECT_FALSE(f.contains(QStringLiteral("send_at")));
    EXPECT_EQ(notice(), t("sent_ok"));
}

TEST_F(ComposeScreenTest, AFormattedDirectReplyArrivesAsBothBodiesAndIsKeptInSent)
{
    addDirect();
    SeedMessage original;
    original.raw = "From: Sender <sender@example.test>\r\nTo: alice@example.test\r\n"
                   "Subject: Plans\r\nMessage-ID: <orig@example.test>\r\n\r\nShall we?\r\n";
    server->seed(DovecotServer::alice, QStringLiteral("INBOX"), {original});
    // The id the direct mailbox gave the seeded message; the reply must answer that message.
    const QString id = items(QStringLiteral("inbox"))[0][QStringLiteral("id")].toString();
    ComposeInputs in = reply(box->api);
    in.replyId = id;
    open(in);
    auto *editor = child<RichEditor>("composeRich");
    auto *bar = screen->findChild<FormatBar *>();
    ASSERT_NE(bar, nullptr);
    editor->setFocus();
    // Bold, the second swatch, a bulleted line and a link from the dialog.
    QTest::keyClicks(editor, QStringLiteral("Bold"));
    // Selects characters 0 to 4, the word "Bold", before pressing the bold button.
    QTextCursor c = editor->textCursor();
    c.setPosition(0);
    c.setPosition(4, QTextCursor::KeepAnchor);
    editor->setTextCursor(c);
    bar->findChild<QToolButton *>(QStringLiteral("fmt_bold"))->click();
    // Moves the caret to the end so the following text is typed after the bold word.
    c.setPosition(4);
    editor->setTextCursor(c);
    QTest::keyClicks(editor, QStringLiteral(" grey"));
    // In "Bold grey" the space is at 4, so 5 to 9 selects "grey" for the colour swatch.
    c = editor->textCursor();
    c.setPosition(5);
    c.setPosition(9, QTextCursor::KeepAnchor);
    editor->setTextCursor(c);
    bar->findChild<QAction *>(QStringLiteral("swatch2"))->trigger();
    c.setPosition(9);
    editor->setTextCursor(c);
    // A new line that the bullet button turns into a list item.
    QTest::keyClick(editor, Qt::Key_Return);
    bar->findChild<QToolButton *>(QStringLiteral("fmt_bullets"))->click();
    QTest::keyClicks(editor, QStringLiteral("item"));
    QTest::keyClick(editor, Qt::Key_Return);
    QTest::keyClick(editor, Qt::Key_Return); // ends the list
    // Ctrl+K opens the link dialog.
    QTest::keyClick(editor, Qt::Key_K, Qt::ControlModifier);
    LinkDialog *dialog = nullptr;
    // The dialog opens as a child of the window, not of the screen, so it is found there as the
    // visible one.
    ASSERT_TRUE(waitUntil([&] {
        for (LinkDialog *d : window->findChildren<LinkDialog *>())
            if (d->isVisible())
                dialog = d;
        return dialog != nullptr;
    }));
    QTest::keyClicks(dialog->findChild<QLineEdit *>(QStringLiteral("linkText")),
                     QStringLiteral("x"));
    QTest::keyClicks(dialog->findChild<QLineEdit *>(QStringLiteral("linkUrl")),
                     QStringLiteral("example.com/x"));
    QTest::keyClick(dialog->findChild<QLineEdit *>(QStringLiteral("linkUrl")), Qt::Key_Return);
    // The delta is serialised to compact JSON so its formatting marks can be checked as
    // substrings.
    const auto compact = [](const QJsonArray &d) {
        return QString::fromUtf8(QJsonDocument(d).toJson(QJsonDocument::Compact));
    };
    // The dialog's answer lands in the document once it has closed.
    ASSERT_TRUE(
        waitUntil([&] { return compact(editor->delta()).contains(QStringLiteral("link")); }));

    const QJsonArray delta = editor->delta();
    const QString ops = compact(delta);
    EXPECT_TRUE(ops.contains(QStringLiteral("\"bold\":true"))) << ops.toStdString();
    // The second swatch must give this colour value.
    EXPECT_TRUE(ops.contains(QStringLiteral("\"color\":\"#5F6368\""))) << ops.toStdString();
    EXPECT_TRUE(ops.contains(QStringLiteral("\"list\":\"bullet\""))) << ops.toStdString();
    EXPECT_TRUE(ops.contains(QStringLiteral("\"link\":\"https://example.com/x\"")))
        << ops.toStdString();

    child<QPushButton>("composeSend")->click();
    // The real servers can be slow, hence 20 seconds; on failure the notice is printed.
    ASSERT_TRUE(waitUntil([&] { return closed(); }, 20000)) << notice().toStdString();
    EXPECT_EQ(**result, true);
    const QList<SmtpServer::Received> got = smtp->received();
    ASSERT_EQ(got.size(), 1);
    const MimeMessage m = MimeMessage::parse(got[0].content);
    // The reply's threading headers name the seeded message's Message-ID.
    EXPECT_EQ(m.header("In-Reply-To"), QByteArray("<orig@example.test>"));
    EXPECT_TRUE(m.header("References").contains("<orig@example.test>"));
    GMimeObject *root = partAt(m, {});
    ASSERT_EQ(mediaType(root), QStringLiteral("multipart/alternative"));
    const MailQuote quote = replyQuote();
    // The expected bodies are built from the editor's own delta plus the quote, by the same
    // conversions the sender uses.
    const QString html
        = MailText::wrapHtmlDocument(MailText::deltaToHtml(delta) + quote.htmlBlock());
    const QString plain = MailText::deltaToPlain(delta) + quote.plain();
    EXPECT_EQ(mediaType(partAt(m, {0})), QStringLiteral("text/plain"));
    // On the wire, line ends are CRLF, so the expected plain text has its "\n" turned into "\r\n"
    // before comparing.
    EXPECT_EQ(decoded(partAt(m, {0})),
              QString(plain).replace(QStringLiteral("\n"), QStringLiteral("\r\n")).toUtf8());
    EXPECT_EQ(mediaType(partAt(m, {1})), QStringLiteral("text/html"));
    // The HTML is compared with its CRs removed.
    EXPECT_EQ(QString::fromUtf8(decoded(partAt(m, {1}))).remove(u'\r'), html);
    // The copy in "sent" is the message as sent, already read.
    const QJsonArray sent = items(QStringLiteral("sent"));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0][QStringLiteral("subject")].toString(), QStringLiteral("Re: Plans"));
    // The stored copy is already marked seen.
    EXPECT_TRUE(sent[0][QStringLiteral("seen")].toBool());
}

// Every way out: an untouched reply (signature and quote only, "Re: …" unchanged) leaves at
// once; typed text asks, Cancel keeps the screen, Delete leaves it.
TEST_F(ComposeScreenTest, EveryWayOutAsksOnlyWhenTypedTextWouldBeLost)
{
    // With a signature of "Ann", an untouched reply already holds text beyond the quote, which
    // must still not count as typed.
    stub.on("GET", "/api/v1/profile", Reply::ok(signatureProfile(QStringLiteral("Ann"))));
    // Each way out takes the screen, so every pass repeats the same checks for one way.
    const QList<std::pair<const char *, std::function<void(ComposeScreen *)>>> ways{
        {"discard",
         [](ComposeScreen *s) {
             s->findChild<QToolButton *>(QStringLiteral("composeDiscard"))->click();
         }},
        {"close",
         [](ComposeScreen *s) {
             s->findChild<QToolButton *>(QStringLiteral("composeClose"))->click();
         }},
        {"escape",
         [](ComposeScreen *s) {
             QTest::keyClick(s->findChild<QLineEdit *>(QStringLiteral("composeSubject")),
                             Qt::Key_Escape);
         }},
        {"requestClose", [](ComposeScreen *s) { (void)s->requestClose(); }},
    };
    for (const auto &[name, leave] : ways) {
        SCOPED_TRACE(name);
        // Untouched.
        open(reply(ann));
        // Leaving is tried only after the signature is in, so the signature is part of the
        // untouched state.
        ASSERT_TRUE(waitUntil([&] { return !screen->state().signature.isEmpty(); }));
        leave(screen);
        ASSERT_TRUE(waitUntil([&] { return closed(); }, 3000));
        EXPECT_FALSE(questionShowing());
        // Leaving gives an empty inner result: nothing was sent or saved.
        EXPECT_FALSE(result->value().has_value());
        // Only the first page remains in the navigator.
        EXPECT_EQ(navigator->depth(), 1);

        // Typed text.
        open(reply(ann));
        QTest::keyClicks(child<RichEditor>("composeRich"), QStringLiteral("Half a thought"));
        leave(screen);
        // Typed text makes the same way out ask first; Cancel must keep the screen on top and
        // open.
        QPushButton *cancel = confirmButton("confirmCancel");
        ASSERT_NE(cancel, nullptr);
        cancel->click();
        ASSERT_TRUE(waitUntil([&] { return !questionShowing(); }));
        EXPECT_FALSE(closed());
        EXPECT_EQ(navigator->top(), screen);
        leave(screen);
        QPushButton *go = confirmButton("confirmGo");
        ASSERT_NE(go, nullptr);
        // The button that leaves is labelled with the "delete" text.
        EXPECT_EQ(go->text(), t("delete"));
        go->click();
        ASSERT_TRUE(waitUntil([&] { return closed(); }));
        EXPECT_FALSE(result->value().has_value());
        EXPECT_EQ(navigator->depth(), 1);
    }
    // No way out sends anything.
    EXPECT_EQ(sends(), 0);
}

TEST_F(ComposeScreenTest, SendLaterTimesComeFromTheInjectedClock)
{
    // 23:30: "tomorrow at nine" is 09:00 of the next day.
    const QDateTime lateEvening(QDate(2026, 12, 14), QTime(23, 30));
    ComposeSeams seams;
    // The screen reads the time only through this seam, so every schedule choice is worked out
    // from 23:30 on 14 December.
    seams.now = [lateEvening] { return lateEvening; };
    std::optional<QDateTime> picked;
    // Returns whatever picked holds at the moment of the call, since it is captured by reference.
    seams.pickTime = [&picked](QWidget *, ComposeLogic::SchedulePickRange)
        -> QCoro::Task<std::optional<QDateTime>> { co_return picked; };
    ComposeInputs in;
    in.from = ann;
    in.to = QStringLiteral("bob@y.org");
    in.subject = QStringLiteral("Later");
    open(in, seams);

    // A picked time already past is refused and nothing is sent.
    picked = lateEvening.addSecs(-3600);
    child<QToolButton>("composeSchedule")->click();
    QPushButton *pick = confirmButton("schedule_pick");
    ASSERT_NE(pick, nullptr);
    pick->click();
    ASSERT_TRUE(waitUntil([&] { return notice() == t("snooze_past"); }));
    EXPECT_EQ(sends(), 0);
    EXPECT_FALSE(closed());

    child<QToolButton>("composeSchedule")->click();
    QPushButton *tomorrow = confirmButton("schedule_tomorrow9");
    ASSERT_NE(tomorrow, nullptr);
    tomorrow->click();
    ASSERT_TRUE(waitUntil([&] { return closed(); }));
    EXPECT_EQ(**result, true);
    ASSERT_EQ(sends(), 1);
    // From 23:30 on the 14th, "tomorrow at nine" is 09:00 on the 15th.
    const QDateTime nine(QDate(2026, 12, 15), QTime(9, 0));
    const QMap<QString, QString> f = fields(stub.requestsTo(QStringLiteral("/api/v1/send"))[0]);
    EXPECT_EQ(f.value(QStringLiteral("action")), QStringLiteral("schedule"));
    // The field is parsed back and compared as a moment in time; 696 requires it to be written in
    // UTC with a trailing "Z".
    EXPECT_EQ(QDateTime::fromString(f.value(QStringLiteral("send_at")), Qt::ISODate), nine);
    EXPECT_TRUE(f.value(QStringLiteral("send_at")).endsWith(u'Z'));
    // The success notice is the scheduled notice for that same moment.
    EXPECT_EQ(notice(), ComposeLogic::scheduledNotice(nine, L::system()));
}

TEST_F(ComposeScreenTest, ADirectMailboxHasNoSendLaterAndKeepsDraftsOnTheServer)
{
    addDirect();
    ComposeInputs in;
    in.from = box->api;
    in.to = QStringLiteral("bob@example.test");
    in.subject = QStringLiteral("Half written");
    open(in);
    // A direct mailbox offers no schedule button.
    EXPECT_FALSE(child<QToolButton>("composeSchedule")->isVisible());
    QMenu *menu = child<QToolButton>("composeMenu")->menu();
    // Emitting aboutToShow lets anything connected to it fill the menu as if it had opened, so its
    // actions can be checked without showing it.
    Q_EMIT menu->aboutToShow();
    for (QAction *a : menu->actions())
        EXPECT_NE(a->text(), t("schedule"));
    menu->hide();

    QTest::keyClicks(child<RichEditor>("composeRich"), QStringLiteral("To be continued"));
    // Saving a draft closes the screen with true, and nothing goes out over SMTP.
    child<QToolButton>("composeDraft")->click();
    ASSERT_TRUE(waitUntil([&] { return closed(); }, 20000)) << notice().toStdString();
    EXPECT_EQ(**result, true);
    EXPECT_EQ(notice(), t("draft_ok"));
    EXPECT_TRUE(smtp->received().isEmpty());
    // The draft is stored in the server's Drafts maildir, with the D (draft) and S (seen) flags in
    // its file name.
    const QStringList drafts = maildirFlags(*server, QStringLiteral("Drafts"));
    ASSERT_EQ(drafts.size(), 1);
    EXPECT_TRUE(drafts[0].contains(u'D'));
    EXPECT_TRUE(drafts[0].contains(u'S'));
}

// A refused recipient, the service out of reach and a file gone before sending: the failure is
// told for 4 seconds and everything stays as typed. A leave asked for during the send waits.
TEST_F(ComposeScreenTest, AFailedSendKeepsEverythingAndALeaveWaitsForIt)
{
    addDirect();
    QTemporaryDir dir;
    // The file the attach seam returns; the "file deleted" case removes it after attaching.
    const QString file = dir.filePath(QStringLiteral("notes.txt"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("notes\n");
    }
    struct Case
    {
        const char *name;
        bool direct;
        QString to;
        bool withFile; // an unreadable file fails the send before anything goes out
    };
    const QList<Case> cases{
        {"refused recipient", true, QStringLiteral("refused@example.test"), false},
        {"service offline", false, QStringLiteral("bob@y.org"), false},
        {"file deleted", false, QStringLiteral("bob@y.org"), true}};
    // The service send count before the cases, so the end can check that none of them sent.
    const int before = sends();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ComposeSeams seams;
        seams.pickFiles = [file](QWidget *) -> QCoro::Task<QStringList> {
            QStringList files;
            files << file;
            co_return files;
        };
        ComposeInputs in;
        // Only the refused-recipient case uses the direct mailbox; the other two go through the
        // service.
        in.from = c.direct ? box->api : ann;
        in.to = c.to;
        in.subject = QStringLiteral("Kept");
        open(in, seams);
        QTest::keyClicks(child<RichEditor>("composeRich"), QStringLiteral("Every word"));
        if (c.withFile) {
            child<QToolButton>("composeAttach")->click();
            ASSERT_TRUE(waitUntil([&] { return screen->state().attachments.size() == 1; }));
            // Removing the file after it is attached makes the send fail before anything goes out.
            ASSERT_TRUE(QFile::remove(file));
        }
        // Only the service case is cut off from the network.
        if (!c.direct && !c.withFile)
            goOffline();
        child<QPushButton>("composeSend")->click();
        if (!c.withFile) {
            // Except in the file case, the send is still running right after the click.
            ASSERT_TRUE(screen->state().busy);
            // Closing mid-send waits for the outcome.
            child<QToolButton>("composeClose")->click();
            // The close waits for the outcome: the screen stays and no question shows yet.
            EXPECT_FALSE(closed());
            EXPECT_FALSE(questionShowing());
        }
        ASSERT_TRUE(waitUntil([&] { return !screen->state().busy; }, 20000));
        EXPECT_FALSE(notice().isEmpty());
        EXPECT_NE(notice(), t("sent_ok"));
        // A failure notice stays for 4000 ms.
        EXPECT_EQ(MessageStrips::of(first)->lifeMs(), 4000);
        // Every field, the text and the attachment list are kept as typed.
        EXPECT_EQ(child<QLineEdit>("composeTo")->text(), c.to);
        EXPECT_EQ(child<QLineEdit>("composeSubject")->text(), QStringLiteral("Kept"));
        EXPECT_TRUE(screen->currentText().startsWith(QStringLiteral("Every word")));
        EXPECT_EQ(screen->state().attachments.size(), c.withFile ? 1 : 0);
        // In the file case the send failed before any close could be asked, so the close is asked
        // here.
        if (c.withFile)
            child<QToolButton>("composeClose")->click();
        // The deferred leave now asks, as the text would be lost.
        QPushButton *cancel = confirmButton("confirmCancel");
        ASSERT_NE(cancel, nullptr);
        // Cancel keeps the screen; the test then brings the network back and closes it through the
        // navigator.
        cancel->click();
        ASSERT_TRUE(waitUntil([&] { return !questionShowing(); }));
        EXPECT_FALSE(closed());
        goOnline();
        navigator->close(screen);
        ASSERT_TRUE(waitUntil([&] { return closed(); }));
    }
    EXPECT_TRUE(smtp->received().isEmpty());
    // Neither SMTP nor the service got a message from any case.
    EXPECT_EQ(sends(), before);
}

// The system prompt of the app lock: each request waits until the test answers it.
class PromptAuth : public PlatformAuth
{
public:
    // Requests the test has not answered yet; the test answers one by completing its entry.
    QList<Completion<bool>> prompts;

    QCoro::Task<bool> supported() override { co_return true; }
    // Each prompt adds an entry and waits until the test completes it with the user's answer.
    QCoro::Task<bool> authenticate(QString) override
    {
        Completion<bool> answer;
        prompts << answer;
        co_return co_await answer.wait();
    }
    QCoro::Task<QString> biometricKind() override { co_return QString(); }
};

// The compose window's shell over the in-process channel: it asks for its arguments, shows a
// reply card for a quote without "forward", hides everything behind the application's lock
// until the system prompt lets the user in, and reports "close" once.
TEST_F(ComposeScreenTest, TheComposeShellTakesItsArgumentsAndReportsItsCloseOnce)
{
    // The shell runs as a window of its own, so the fixture's window is not needed.
    window.reset();
    // The host's end of the compose channel, which the shell calls for its arguments and to report
    // its close.
    MethodChannel host(QString::fromLatin1(ComposeChannel::kName), MethodChannel::End::Runner);
    QVariantMap args;
    QList<bool> reports;
    int asked = 0;
    // "args" returns the current case's arguments and is counted; "close" records its "sent" flag
    // in reports.
    host.setHandler([&](QString method, QVariant value) -> QCoro::Task<QVariant> {
        if (method == QLatin1String("args")) {
            ++asked;
            co_return args;
        }
        if (method == QLatin1String("close"))
            reports << value.toMap().value(QStringLiteral("sent")).toBool();
        co_return QVariant();
    });
    QVariantMap quote;
    quote.insert(QStringLiteral("from"), QStringLiteral("Sender <sender@example.test>"));
    quote.insert(QStringLiteral("fromDisplay"), QStringLiteral("Sender"));
    quote.insert(QStringLiteral("text"), QStringLiteral("Shall we?"));
    // The shell composes only for a signed-in account; an unknown sender address must not open a
    // composer.
    const QList<std::pair<const char *, QString>> cases{
        {"signed-in sender", ann->email}, {"unknown sender", QStringLiteral("nobody@x.test")}};
    for (const auto &[name, from] : cases) {
        SCOPED_TRACE(name);
        reports.clear();
        args.clear();
        args.insert(QStringLiteral("to"), QStringLiteral("sender@example.test"));
        args.insert(QStringLiteral("from"), from);
        args.insert(QStringLiteral("quote"), quote);
        InProcessComposeChannel channel;
        auto auth = std::make_shared<PromptAuth>();
        AppLock::instance().setBackend(auth);
        // The lock is on, with PromptAuth as its backend, so the shell starts locked.
        Prefs::instance().setLock(true);
        ComposeShell shell(&channel, &Accounts::instance());
        shell.resize(700, 800);
        shell.show();
        // Locked: the content is hidden, not only covered, and the system prompt is up.
        EXPECT_TRUE(shell.gate().state().locked());
        EXPECT_FALSE(shell.gate().content()->isVisible());
        EXPECT_TRUE(shell.gate().lockView()->isVisible());
        // Opening locked asks the system prompt at once.
        ASSERT_TRUE(waitUntil([&] { return !auth->prompts.isEmpty(); }));
        auto running = shell.run();
        if (from != ann->email) {
            // Another identity: nothing is composed, the window reports at once.
            EXPECT_FALSE(wait(std::move(running)));
            EXPECT_EQ(shell.screen(), nullptr);
            ASSERT_TRUE(waitUntil([&] { return !reports.isEmpty(); }));
            EXPECT_EQ(reports, QList<bool>{false});
            continue;
        }
        ASSERT_TRUE(waitUntil([&] { return shell.screen() != nullptr; }));
        // The screen exists but stays hidden while locked.
        EXPECT_FALSE(shell.screen()->isVisible());
        // A refused prompt keeps the lock; the unlock button asks again, and success lets in.
        auth->prompts.last().complete(false);
        ASSERT_TRUE(waitUntil([&] { return !shell.gate().state().authenticating(); }));
        EXPECT_TRUE(shell.gate().state().locked());
        EXPECT_FALSE(shell.screen()->isVisible());
        // The unlock button starts a new prompt, which is then answered yes.
        shell.gate().unlockButton()->click();
        ASSERT_TRUE(waitUntil([&] { return shell.gate().state().authenticating(); }));
        auth->prompts.last().complete(true);
        ASSERT_TRUE(waitUntil([&] { return shell.screen()->isVisible(); }));
        EXPECT_FALSE(shell.gate().lockView()->isVisible());
        auto *card = shell.screen()->findChild<QuoteCard *>(QStringLiteral("quoteCard"));
        ASSERT_TRUE(card->isVisible());
        // The title's text up to the first "{" of the quote_note template, since what follows is
        // filled in.
        EXPECT_TRUE(card->findChild<QLabel *>(QStringLiteral("quoteTitle"))
                        ->text()
                        .startsWith(t("quote_note").section(u'{', 0, 0)));
        // The host asks to close an untouched screen: "close" {"sent": false}, once.
        (void)host.invoke(QStringLiteral("requestClose"));
        EXPECT_FALSE(wait(std::move(running)));
        ASSERT_TRUE(waitUntil([&] { return !reports.isEmpty(); }));
        EXPECT_EQ(reports, QList<bool>{false});
        // A second request finds nothing to close and reports nothing more.
        wait(host.invoke(QStringLiteral("requestClose")));
        // A few event-loop turns give any extra report time to arrive before checking that none
        // did.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        EXPECT_EQ(reports, QList<bool>{false});
    }
    // The arguments were asked once per case.
    EXPECT_EQ(asked, 2);
    host.setHandler({});
    Prefs::instance().setLock(false);
    AppLock::instance().setBackend(nullptr);
}

// For review: a new message and a reply with its quote card, in the light and the dark theme,
// in the language of the run (an Arabic run gives the right-to-left pictures).
TEST_F(ComposeScreenTest, ScreenshotsOfANewMessageAndAReply)
{
    stub.on("GET", "/api/v1/profile",
            Reply::ok(signatureProfile(QStringLiteral("Ann Lee\nExample Ltd"))));
    // The pictures follow the language of the run; its text direction sets the layout direction.
    const QString lang = L::system().language();
    QGuiApplication::setLayoutDirection(QLocale(lang).textDirection());
    MailQuote longQuote = replyQuote();
    // Twelve more lines make the quote longer than the card shows collapsed.
    for (int i = 1; i <= 12; ++i)
        longQuote.text += QStringLiteral("\nLine %1 of the original message").arg(i);
    for (const char *theme : {"light", "dark"}) {
        SCOPED_TRACE(theme);
        Prefs::instance().setTheme(QString::fromLatin1(theme));
        Theme::instance().apply();
        const QColor target = Theme::paletteFor(Theme::instance().scheme()).color(QPalette::Window);
        // Waits until the application palette has the theme's window colour, so the screenshot
        // shows the new theme.
        ASSERT_TRUE(
            waitUntil([&] { return QApplication::palette().color(QPalette::Window) == target; }));
        ComposeInputs fresh;
        fresh.from = ann;
        open(fresh);
        ASSERT_TRUE(waitUntil([&] { return !screen->state().signature.isEmpty(); }));
        EXPECT_TRUE(screen->findChild<FormatBar *>()->isVisible());
        // A new message has no quote, so the card stays hidden.
        EXPECT_FALSE(child<QuoteCard>("quoteCard")->isVisible());
        EXPECT_EQ(screen->layoutDirection(), QGuiApplication::layoutDirection());
        screenshot(*window, QStringLiteral("compose-new-%1-%2").arg(QLatin1String(theme), lang));
        navigator->close(screen);
        ASSERT_TRUE(waitUntil([&] { return closed(); }));

        ComposeInputs in = reply(ann, QStringLiteral("Monday suits me too."));
        in.quote = longQuote;
        in.body = in.ownText + QStringLiteral("\n\n") + longQuote.plain();
        open(in);
        ASSERT_TRUE(waitUntil([&] { return !screen->state().signature.isEmpty(); }));
        // Collapsed, the card shows 8 lines and an ellipsis.
        const QString shown = child<QuoteCard>("quoteCard")->shownText();
        // Seven line breaks are eight lines shown, the last ending in an ellipsis.
        EXPECT_EQ(shown.count(u'\n'), 7);
        EXPECT_TRUE(shown.endsWith(QStringLiteral("…")));
        screenshot(*window, QStringLiteral("compose-reply-%1-%2").arg(QLatin1String(theme), lang));
        navigator->close(screen);
        ASSERT_TRUE(waitUntil([&] { return closed(); }));
    }
    // Restores the light theme and left-to-right layout for later tests.
    Prefs::instance().setTheme(QStringLiteral("light"));
    Theme::instance().apply();
    QGuiApplication::setLayoutDirection(Qt::LeftToRight);
}

// The places that open the composer: the mailbox's compose button and Ctrl+N (a new message
// from the current account), and the message screen's reply (its quote in the card, the reply's
// folder and id kept).
TEST_F(ComposeScreenTest, TheMailboxAndTheMessageScreenOpenTheComposerAsAPage)
{
    // Empty answers for what the mailbox loads, so it opens without mail.
    stub.on("GET", "/api/v1/folders", Reply::ok({{QStringLiteral("folders"), QJsonArray{}}}));
    stub.on("GET", "/api/v1/sync", Reply::ok({{QStringLiteral("version"), 1}}));
    stub.on("GET", "/api/v1/messages",
            Reply::ok({{QStringLiteral("items"), QJsonArray{}}, {QStringLiteral("total"), 0}}));
    auto *mailbox = new MailboxScreen;
    navigator->setFirst(mailbox);
    // Window-level shortcuts such as Ctrl+N fire only in the active window.
    QApplication::setActiveWindow(window.get());
    // Null unless the navigator's top page is a composer.
    const auto composer = [&] { return qobject_cast<ComposeScreen *>(navigator->top()); };
    const QList<std::pair<const char *, std::function<void()>>> ways{
        {"compose button",
         [&] { mailbox->findChild<QPushButton *>(QStringLiteral("composeButton"))->click(); }},
        {"Ctrl+N", [&] { QTest::keyClick(mailbox, Qt::Key_N, Qt::ControlModifier); }},
    };
    for (const auto &[name, press] : ways) {
        SCOPED_TRACE(name);
        press();
        ASSERT_TRUE(waitUntil([&] { return composer() != nullptr; }, 5000));
        // A new message comes from the current account, with no recipients and no quote.
        EXPECT_EQ(composer()->state().account, ann);
        EXPECT_TRUE(composer()->inputs().to.isEmpty());
        EXPECT_FALSE(composer()->inputs().quote);
        navigator->close(composer());
        ASSERT_EQ(navigator->depth(), 1);
    }

    MessageScreenInputs inputs;
    // The message page opened over the mailbox, for message "7" of ann.
    inputs.item = MailItem::forAccount(summary(QStringLiteral("7")), ann->email);
    auto *message = new MessageScreen(inputs);
    (void)navigator->push(message);
    QJsonObject record;
    record.insert(QStringLiteral("subject"), QStringLiteral("Budget"));
    record.insert(QStringLiteral("from"), QStringLiteral("Sam Sender <sam@example.org>"));
    record.insert(QStringLiteral("to"), QStringLiteral("Ann <ann@x.test>"));
    record.insert(QStringLiteral("date"), QStringLiteral("2024-03-05T10:15:00Z"));
    record.insert(QStringLiteral("body_text"), QStringLiteral("The figures are attached."));
    ComposeOpen reply;
    reply.account = ann;
    // The reply draft is made from the message record with the own text "Thanks", as the message
    // screen would make it.
    reply.draft = prepareReply(record, ann->email, false, false, QStringLiteral("Thanks"));
    reply.text = QStringLiteral("Thanks");
    reply.replyFolder = QStringLiteral("inbox");
    reply.replyId = QStringLiteral("7");
    // Emitting the request directly must open the composer as a page over the message.
    Q_EMIT message->composeRequested(reply);
    ASSERT_TRUE(waitUntil([&] { return composer() != nullptr; }, 5000));
    ComposeScreen *opened = composer();
    // The reply goes to the original sender's address, with "Re: " before the subject.
    EXPECT_TRUE(opened->inputs().to.contains(QStringLiteral("sam@example.org")));
    EXPECT_EQ(opened->inputs().subject, QStringLiteral("Re: Budget"));
    EXPECT_EQ(opened->inputs().replyId, std::optional<QString>(QStringLiteral("7")));
    EXPECT_TRUE(opened->findChild<QuoteCard *>(QStringLiteral("quoteCard"))->isVisible());
    EXPECT_TRUE(opened->currentText().startsWith(QStringLiteral("Thanks")));
    navigator->close(opened);
    // Closing the reply returns to the message page.
    EXPECT_EQ(navigator->top(), message);
}

namespace {

// The runner's end of the mail view channel for the message screens these tests open: it
// answers every call and counts the views made and let go.
struct QuietViewHost
{
    // Message screens open views over this channel; with no handler their calls would not be
    // answered.
    MethodChannel channel{QStringLiteral("tervan/mailview"), MethodChannel::End::Runner};
    int created = 0;
    int disposed = 0;
    QuietViewHost()
    {
        channel.setHandler([this](QString method, QVariant) -> QCoro::Task<QVariant> {
            // Each bool adds 1 when the method matches and 0 otherwise.
            created += method == QLatin1String("create");
            disposed += method == QLatin1String("dispose");
            co_return QVariant();
        });
    }
    // The handler refers to this object, so it is removed before the object goes away.
    ~QuietViewHost() { channel.setHandler({}); }
};

QByteArray withAttachments(const QByteArray &pdf, const QByteArray &txt)
{
    // A multipart/mixed message with a text body and two attachments: the PDF base64-encoded and
    // the text file sent raw.
    return "From: Sender <sender@example.test>\r\nTo: alice@example.test\r\n"
           "Subject: Figures\r\nMessage-ID: <fig@example.test>\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=b1\r\n\r\n"
           "--b1\r\nContent-Type: text/plain\r\n\r\nThe figures.\r\n"
           "--b1\r\nContent-Type: application/pdf\r\n"
           "Content-Disposition: attachment; filename=report.pdf\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n"
        + pdf.toBase64()
        + "\r\n--b1\r\nContent-Type: text/plain\r\n"
          "Content-Disposition: attachment; filename=notes.txt\r\n\r\n"
        + txt + "\r\n--b1--\r\n";
}

} // namespace

// A forward from the list carries the message's attachments: downloaded into a private folder
// of its own, attached from the start (leaving without a change asks nothing), sent with the
// message, and removed once the composer has closed.
TEST_F(ComposeScreenTest, AForwardFromTheListSendsTheAttachmentsAndThenRemovesItsCopies)
{
    QuietViewHost views;
    addDirect();
    // The length is given explicitly, and the bytes include non-text values, so the round trip
    // checks binary content.
    const QByteArray pdf("%PDF-1.4\n\x01\x02 binary\n", 18);
    const QByteArray txt("first line\r\nsecond line");
    SeedMessage original;
    original.raw = withAttachments(pdf, txt);
    server->seed(DovecotServer::alice, QStringLiteral("INBOX"), {original});
    const QJsonObject row = items(QStringLiteral("inbox"))[0].toObject();
    const auto composer = [&] { return qobject_cast<ComposeScreen *>(navigator->top()); };

    // The first pass leaves without changes and the second sends; both must remove the copies.
    for (const bool send : {false, true}) {
        SCOPED_TRACE(send ? "sent" : "left untouched");
        ComposeWindow::openReply(first, MailItem::forAccount(row, box->api->email),
                                 QStringLiteral("forward"));
        ASSERT_TRUE(waitUntil([&] { return composer() != nullptr; }, 20000))
            << notice().toStdString();
        ComposeScreen *opened = composer();
        EXPECT_EQ(opened->inputs().subject, QStringLiteral("Fwd: Figures"));
        // The two attachments are local copies, in the order the message has them.
        const QStringList files = opened->state().attachments;
        ASSERT_EQ(files.size(), 2);
        EXPECT_EQ(QFileInfo(files[0]).fileName(), QStringLiteral("report.pdf"));
        EXPECT_EQ(QFileInfo(files[1]).fileName(), QStringLiteral("notes.txt"));
        QFile copy(files[0]);
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
        EXPECT_EQ(copy.readAll(), pdf);
        copy.close();
        // The folder is the user's alone.
        const QString folder = QFileInfo(files[0]).absolutePath();
        // Neither group nor others may read or enter the folder.
        EXPECT_EQ(QFileInfo(folder).permissions()
                      & (QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther),
                  QFileDevice::Permissions());
        // Attachments added by the forward do not count as a change, so leaving asks nothing.
        EXPECT_FALSE(opened->isDirty());
        if (send) {
            opened->findChild<QLineEdit *>(QStringLiteral("composeTo"))
                ->setText(QStringLiteral("bob@example.test"));
            opened->findChild<QPushButton *>(QStringLiteral("composeSend"))->click();
        } else {
            opened->findChild<QToolButton *>(QStringLiteral("composeClose"))->click();
        }
        ASSERT_TRUE(waitUntil([&] { return composer() == nullptr; }, 20000))
            << notice().toStdString();
        EXPECT_FALSE(questionShowing());
        // The copies go with the composer.
        ASSERT_TRUE(waitUntil([&] { return !QFileInfo::exists(folder); }));
        // Back on the message page.
        navigator->popToFirst();
    }

    const QList<SmtpServer::Received> got = smtp->received();
    ASSERT_EQ(got.size(), 1);
    const MimeMessage m = MimeMessage::parse(got[0].content);
    EXPECT_EQ(QString::fromUtf8(m.header("Subject")), QStringLiteral("Fwd: Figures"));
    GMimeObject *root = partAt(m, {});
    ASSERT_EQ(mediaType(root), QStringLiteral("multipart/mixed"));
    // The sent message holds the body part and the two attachments, at indexes 1 and 2 after the
    // body.
    ASSERT_EQ(g_mime_multipart_get_count(GMIME_MULTIPART(root)), 3);
    const QList<std::tuple<int, const char *, const char *, QByteArray>> parts{
        {1, "report.pdf", "application/pdf", pdf}, {2, "notes.txt", "text/plain", txt}};
    for (const auto &[index, name, type, bytes] : parts) {
        SCOPED_TRACE(name);
        GMimeObject *part = partAt(m, {index});
        EXPECT_STREQ(g_mime_part_get_filename(GMIME_PART(part)), name);
        EXPECT_EQ(mediaType(part), QString::fromLatin1(type));
        EXPECT_EQ(decoded(part), bytes);
    }
    // Every mail view created during the test was also disposed.
    ASSERT_TRUE(waitUntil([&] { return views.disposed == views.created; }));
}

// A forward whose attachment cannot be fetched does not go out short of it: the composer stays
// shut and the reason shows; a forward without attachments opens at once.
TEST_F(ComposeScreenTest, AForwardWhoseAttachmentFailsOpensNoComposer)
{
    QuietViewHost views;
    QJsonObject record;
    record.insert(QStringLiteral("subject"), QStringLiteral("Figures"));
    record.insert(QStringLiteral("from"), QStringLiteral("Sam Sender <sam@example.org>"));
    record.insert(QStringLiteral("body_text"), QStringLiteral("The figures."));
    QJsonObject pdf;
    pdf.insert(QStringLiteral("part_id"), 1);
    pdf.insert(QStringLiteral("filename"), QStringLiteral("report.pdf"));
    pdf.insert(QStringLiteral("content_type"), QStringLiteral("application/pdf"));
    QJsonObject withFile = record;
    withFile.insert(QStringLiteral("attachments"), QJsonArray{pdf});
    const auto composer = [&] { return qobject_cast<ComposeScreen *>(navigator->top()); };
    // A message of its own for each case: no cached copy of the other stands in.
    for (const bool attached : {true, false}) {
        SCOPED_TRACE(attached ? "attachment fails" : "no attachments");
        const QString id = attached ? QStringLiteral("7") : QStringLiteral("8");
        const QString route = QStringLiteral("/api/v1/messages/inbox/") + id;
        // The attachment request fails with 500, while the message itself loads.
        stub.on("GET", route + QStringLiteral("/thread"), Reply::ok());
        stub.on("GET", route + QStringLiteral("/attachments/1"), Reply::raw(500, "broken"));
        stub.on("GET", route, Reply::ok(attached ? withFile : record));
        MessageScreenInputs inputs;
        inputs.item = MailItem::forAccount(summary(id), ann->email);
        auto *message = new MessageScreen(inputs);
        (void)navigator->push(message);
        ASSERT_TRUE(waitUntil([&] { return message->state().message.has_value(); }));
        // Asks the message screen for a forward.
        message->reply(false, true);
        if (!attached) {
            ASSERT_TRUE(waitUntil([&] { return composer() != nullptr; }));
            EXPECT_TRUE(composer()->state().attachments.isEmpty());
            navigator->close(composer());
        } else {
            // Waits until the attachment was requested and a notice other than "preparing" shows,
            // which is the failure's reason.
            ASSERT_TRUE(waitUntil([&] {
                return !stub.requestsTo(route + QStringLiteral("/attachments/1")).isEmpty()
                    && !notice().isEmpty() && notice() != t("att_preparing");
            }));
            // The forward whose attachment failed opens no composer, and the message page stays on
            // top.
            EXPECT_EQ(composer(), nullptr);
            EXPECT_EQ(navigator->top(), message);
        }
        navigator->popToFirst();
    }
    ASSERT_TRUE(waitUntil([&] { return views.disposed == views.created; }));
}

// A quick reply from a direct mailbox goes out over SMTP as a reply: "Re: …", both bodies, and
// the threading headers of the message it answers.
TEST_F(ComposeScreenTest, ADirectQuickReplyCarriesTheThreadingHeaders)
{
    QuietViewHost views;
    addDirect();
    SeedMessage original;
    // The original already has References, so the reply's References must keep that root and add
    // the original's own id.
    original.raw = "From: Sender <sender@example.test>\r\nTo: alice@example.test\r\n"
                   "Subject: Plans\r\nMessage-ID: <orig@example.test>\r\n"
                   "References: <root@example.test>\r\n\r\nShall we?\r\n";
    server->seed(DovecotServer::alice, QStringLiteral("INBOX"), {original});
    MessageScreenInputs inputs;
    inputs.item
        = MailItem::forAccount(items(QStringLiteral("inbox"))[0].toObject(), box->api->email);
    // The message screen is given an onClose that does nothing.
    inputs.onClose = [](bool) {};
    auto *message = new MessageScreen(inputs);
    (void)navigator->push(message);
    ASSERT_TRUE(waitUntil([&] { return message->state().message.has_value(); }, 20000));
    auto *field = message->findChild<QPlainTextEdit *>(QStringLiteral("quickReplyField"));
    ASSERT_NE(field, nullptr);
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("Monday it is"));
    // Ctrl+Enter in the quick reply field sends at once, with no composer page.
    QTest::keyClick(field, Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return notice() == t("sent_ok"); }, 20000))
        << notice().toStdString();
    // The field is emptied after a successful send.
    EXPECT_TRUE(field->toPlainText().isEmpty());

    const QList<SmtpServer::Received> got = smtp->received();
    ASSERT_EQ(got.size(), 1);
    const MimeMessage m = MimeMessage::parse(got[0].content);
    EXPECT_EQ(QString::fromUtf8(m.header("Subject")), QStringLiteral("Re: Plans"));
    EXPECT_EQ(m.header("In-Reply-To"), QByteArray("<orig@example.test>"));
    // The reply's References is the original's References followed by its Message-ID.
    EXPECT_EQ(m.header("References"), QByteArray("<root@example.test> <orig@example.test>"));
    ASSERT_EQ(mediaType(partAt(m, {})), QStringLiteral("multipart/alternative"));
    // The plain part begins with the typed text, and the HTML part contains it.
    EXPECT_TRUE(
        QString::fromUtf8(decoded(partAt(m, {0}))).startsWith(QStringLiteral("Monday it is")));
    EXPECT_TRUE(
        QString::fromUtf8(decoded(partAt(m, {1}))).contains(QStringLiteral("Monday it is")));
    navigator->popToFirst();
    // Every mail view opened for the message was disposed.
    ASSERT_TRUE(waitUntil([&] { return views.disposed == views.created; }));
}
