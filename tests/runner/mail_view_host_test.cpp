/*
 * Drives the mail view host through its method channel and the WebViewTest fixture. A link click
 * is handed to the application and the view never navigates. Malformed calls get an error or a
 * null answer, views are created and disposed by id, and file addresses are refused. The log stays
 * bounded and free of message content, and huge or deeply nested documents load while the event
 * loop keeps turning. Light and dark pages render, and visibility follows cover gates and the body
 * widget. The helpers build the id map, send a call as the application end, read the log and test
 * an image for a single colour.
 */
#include "content/message_document.h"
#include "desktop/mail_view_cover.h"
#include "mail_view_log.h"
#include "mail_view_profile.h"
#include "wait.h"
#include "web_view_fixture.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace {

// The minimal map every per-view call takes; callers add method-specific keys on top, and
// args(999) names a view that does not exist.
QVariantMap args(int id)
{
    QVariantMap map;
    map.insert(QStringLiteral("id"), id);
    return map;
}

// Opens an application-end channel for each call and blocks on the reply, so a ChannelError or
// ChannelMissing from the reply reaches the test as an exception.
QVariant call(const QString &method, const QVariant &arguments)
{
    const MethodChannel app(QStringLiteral("tervan/mailview"), MethodChannel::End::Application);
    return wait(app.invoke(method, arguments));
}

// An unreadable log gives an empty string, so the contains checks fail instead of crashing.
QString readLog()
{
    QFile file(MailViewLog::path());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Compares every third pixel in each direction with the top-left one, so a 900x600 picture is
// checked at 300x200 points; one differing sample means something was drawn.
bool isUniform(const QImage &image)
{
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3)
            if (image.pixel(x, y) != first)
                return false;
    return true;
}

} // namespace

// Adds nothing to WebViewTest; it only groups these tests under one name.
class MailViewHostTest : public WebViewTest
{
};

TEST_F(MailViewHostTest, ALinkClickGoesToTheApplicationAndTheViewStaysOnTheMessage)
{
    ASSERT_TRUE(load(QStringLiteral("<p id=marker>message</p>"
                                    "<a id=same href='https://example.com/path?q=1' "
                                    "style='display:block;width:300px;height:60px'>same</a>"
                                    "<a id=blank target=_blank href='mailto:someone@example.com' "
                                    "style='display:block;width:300px;height:60px'>new</a>"
                                    "<a id=local href='file:///etc/passwd' "
                                    "style='display:block;width:300px;height:60px'>file</a>")));
    // Kept so that, after all the clicks, the test can confirm the view is still on the loaded
    // message.
    const QUrl document = view()->url();
    auto click = [&](const char *id) {
        // Page script returns the centre of the element in view coordinates; a block at x=8 with
        // width 300 gives x=158. The two numbers are converted to ints for the click.
        const QVariantList box
            = inspect(QStringLiteral(
                          "(function(){var r=document.getElementById('%1')"
                          ".getBoundingClientRect();return [r.x+r.width/2,r.y+r.height/2];})()")
                          .arg(QLatin1String(id)))
                  .toList();
        ASSERT_EQ(box.size(), 2);
        // The click goes to the view's focus proxy when it has one, otherwise to the view itself.
        QWidget *target = view()->focusProxy() ? view()->focusProxy() : view();
        QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(box[0].toInt(), box[1].toInt()));
    };
    click("same");
    // Each accepted click adds exactly one entry to links, so waiting for the count keeps the
    // index checks in order.
    ASSERT_TRUE(waitUntil([&] { return links.size() == 1; }));
    EXPECT_EQ(links[0], QUrl(QStringLiteral("https://example.com/path?q=1")));
    click("blank");
    ASSERT_TRUE(waitUntil([&] { return links.size() == 2; }));
    EXPECT_EQ(links[1], QUrl(QStringLiteral("mailto:someone@example.com")));
    click("local");
    // The file link must add nothing, so the wait is short and its result is ignored; only the
    // count checked next matters.
    waitUntil([&] { return links.size() > 2; }, 1000);
    EXPECT_EQ(links.size(), 2); // file: targets are cancelled and not passed on
    // Neither the plain link nor the _blank one moved the view, and the message content is still
    // in the page.
    EXPECT_EQ(view()->url(), document);
    EXPECT_TRUE(inspect(QStringLiteral("document.getElementById('marker') !== null")).toBool());
}

TEST_F(MailViewHostTest, BadCallsGetTheErrorOrAreIgnored)
{
    // The fixture's body view is the one live view these calls aim at.
    const int id = body->viewId();
    try {
        // A non-map argument is refused with the args code, unlike the id-based calls below, which
        // are answered with null.
        call(QStringLiteral("bounds"), QStringLiteral("not a map"));
        ADD_FAILURE() << "no error";
    } catch (const ChannelError &e) {
        EXPECT_EQ(e.code, QStringLiteral("args"));
        EXPECT_EQ(e.message, QStringLiteral("map expected"));
    }
    // Calls for a view that does not exist are answered with null and do nothing.
    for (const char *method :
         {"load", "bounds", "visible", "holes", "dark", "snapshot", "unknown", "dispose"})
        EXPECT_TRUE(call(QString::fromLatin1(method), args(999)).isNull()) << method;
    // None of those calls, not even load or bounds, created a view for the unknown id.
    EXPECT_EQ(host->view(999), nullptr);
    // An unknown method for a live view is not implemented.
    EXPECT_THROW(call(QStringLiteral("scroll"), args(id)), ChannelMissing);

    // Numbers of any kind are read as integers; anything else counts as 0.
    QVariantMap bounds = args(id);
    // 10.9 becomes 10, the string "20" counts as 0, qint64 300 stays 300 and 200.2 becomes 200,
    // which gives QRect(10, 0, 300, 200).
    bounds.insert(QStringLiteral("l"), 10.9);
    bounds.insert(QStringLiteral("t"), QStringLiteral("20"));
    bounds.insert(QStringLiteral("w"), qint64(300));
    bounds.insert(QStringLiteral("h"), 200.2);
    call(QStringLiteral("bounds"), bounds);
    EXPECT_EQ(view()->geometry(), QRect(10, 0, 300, 200));
    EXPECT_TRUE(view()->isVisible());
    // Zero width keeps the view hidden even while visible is asked for.
    bounds.insert(QStringLiteral("w"), 0);
    call(QStringLiteral("bounds"), bounds);
    EXPECT_FALSE(view()->isVisible());
    // The log line shows the request still asked for visible=1, while the view itself was not
    // shown.
    EXPECT_TRUE(readLog().contains(QStringLiteral("bounds 10,0 0x200 visible=1 shown=0")));

    // Hole entries that are not maps are skipped; an empty list removes the cut-outs.
    bounds.insert(QStringLiteral("w"), 300);
    // Width restored so the mask checks below run against a shown 300x200 view.
    call(QStringLiteral("bounds"), bounds);
    QVariantMap hole;
    hole.insert(QStringLiteral("l"), 10);
    hole.insert(QStringLiteral("t"), 10);
    hole.insert(QStringLiteral("w"), 50);
    hole.insert(QStringLiteral("h"), 40);
    hole.insert(QStringLiteral("r"), 0);
    QVariantMap holes = args(id);
    // Only the first entry is a map. The string and the number are skipped, which leaves one
    // square-cornered cut-out covering x 10..60 and y 10..50.
    holes.insert(QStringLiteral("holes"), QVariantList{hole, QStringLiteral("junk"), 5});
    call(QStringLiteral("holes"), holes);
    // (30,30) lies in the cut-out and so is outside the mask; (100,100) lies outside the hole and
    // stays in it.
    EXPECT_FALSE(view()->mask().contains(QPoint(30, 30)));
    EXPECT_TRUE(view()->mask().contains(QPoint(100, 100)));
    holes.insert(QStringLiteral("holes"), QVariantList{});
    call(QStringLiteral("holes"), holes);
    EXPECT_TRUE(view()->mask().isEmpty());

    // "visible" that is not a boolean hides.
    QVariantMap visible = args(id);
    // The string "true" is not a boolean, so the view is hidden.
    visible.insert(QStringLiteral("visible"), QStringLiteral("true"));
    call(QStringLiteral("visible"), visible);
    EXPECT_FALSE(view()->isVisible());
}

TEST_F(MailViewHostTest, CreateTwiceKeepsOneViewAndDisposeRemovesIt)
{
    // Creating view 500 with dark set is answered with null and gives the page a dark background.
    QVariantMap create = args(500);
    create.insert(QStringLiteral("dark"), true);
    EXPECT_TRUE(call(QStringLiteral("create"), create).isNull());
    QWebEngineView *first = host->view(500);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->page()->backgroundColor(), QColor(0x12, 0x12, 0x12));
    QPointer<QWebEngineView> gone = first;
    // A second create for the same id destroys the first view, which the QPointer shows as null,
    // and puts in a new one with a white background because dark was not given.
    call(QStringLiteral("create"), args(500));
    EXPECT_TRUE(gone.isNull());
    ASSERT_NE(host->view(500), nullptr);
    EXPECT_EQ(host->view(500)->page()->backgroundColor(), QColor(Qt::white));
    EXPECT_TRUE(call(QStringLiteral("dispose"), args(500)).isNull());
    EXPECT_EQ(host->view(500), nullptr);
}

TEST_F(MailViewHostTest, AFileAddressIsNeverLoaded)
{
    // A real file carrying a leak marker, so any load of it would show up in the page.
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("tervan_mail_1.html")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<p id=leak>from disk</p>");
    file.close();
    ASSERT_TRUE(load(QStringLiteral("<p id=marker>message</p>")));
    QVariantMap load = args(body->viewId());
    load.insert(QStringLiteral("url"), QUrl::fromLocalFile(file.fileName()).toString());
    EXPECT_TRUE(call(QStringLiteral("load"), load).isNull());
    // Waits up to a second for a navigation to the local file that must never happen; the result
    // is ignored and the checks that follow decide.
    waitUntil([&] { return view()->url().isLocalFile(); }, 1000);
    EXPECT_FALSE(view()->url().isLocalFile());
    EXPECT_FALSE(inspect(QStringLiteral("document.getElementById('leak') !== null")).toBool());
    EXPECT_TRUE(readLog().contains(QStringLiteral("url refused")));
}

TEST_F(MailViewHostTest, TheLogKeepsItsLimitAndNoContent)
{
    {
        // Fills the log with 300000 'x' bytes, past its limit, so the next write must start the
        // file anew instead of appending.
        QFile big(MailViewLog::path());
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        big.write(QByteArray(300000, 'x'));
    }
    ASSERT_TRUE(load(QStringLiteral("<p>secret-body-text from someone@example.com</p>"
                                    "<a href='https://example.com/private-link'>x</a>")));
    const QString log = readLog();
    EXPECT_LT(log.size(), 10000);
    // No run of 101 x's is left, so the filler was dropped rather than kept.
    EXPECT_FALSE(log.contains(QLatin1Char('x') + QString(100, QLatin1Char('x'))));
    EXPECT_TRUE(log.contains(QStringLiteral(" load ")));
    // The load entry holds neither body text, nor addresses, nor link targets.
    EXPECT_FALSE(log.contains(QStringLiteral("secret-body-text")));
    EXPECT_FALSE(log.contains(QStringLiteral("someone@example.com")));
    EXPECT_FALSE(log.contains(QStringLiteral("private-link")));
}

TEST_F(MailViewHostTest, AHugeDocumentLoadsWhileTheWindowKeepsResponding)
{
    // About 20 MB, well past what a data: address could carry, in long paragraphs.
    QString html;
    // Reserved up front so building about 20 MiB of UTF-16 does not keep reallocating.
    html.reserve(21 * 1024 * 1024);
    QString text;
    // A paragraph of at least 4000 characters mixing Latin, Cyrillic and Japanese, repeated with a
    // number until the document reaches 20 MiB.
    while (text.size() < 4000)
        text += QStringLiteral("Lorem ipsum dolor sit amet, Привет, こんにちは. ");
    for (int i = 0; html.size() < 20 * 1024 * 1024; ++i)
        html += QStringLiteral("<p>%1 %2</p>\n").arg(i).arg(text);
    html += QStringLiteral("<p id=last>the end</p>");
    // A 20 ms timer counts turns of the event loop while the load runs.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(20);
    // loads counts finished loads, so a rise above this value marks the end of this load.
    const int before = loads;
    body->setDocument(html);
    int ticksWhileLoading = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            // Copied on each poll, so the value is the tick count up to the poll that saw the load
            // finish.
            ticksWhileLoading = ticks;
            return loads > before;
        },
        120000));
    // The event loop kept turning while the page loaded.
    EXPECT_GE(ticksWhileLoading, 3);
    EXPECT_TRUE(lastLoadOk);
    EXPECT_TRUE(inspect(QStringLiteral("document.getElementById('last') !== null")).toBool());
}

TEST_F(MailViewHostTest, DeeplyNestedMarkupLoads)
{
    QString html;
    // 30000 nested divs and then 3000 span/b/i triples, none of them closed, give 39000 open
    // elements around the text.
    for (int i = 0; i < 30000; ++i)
        html += QStringLiteral("<div>");
    for (int i = 0; i < 3000; ++i)
        html += QStringLiteral("<span><b><i>");
    html += QStringLiteral("deep-end");
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(20);
    ASSERT_TRUE(load(html));
    // At least one timer tick means the event loop turned during the load.
    EXPECT_GT(ticks, 0);
    EXPECT_TRUE(
        inspect(QStringLiteral("document.body.textContent.indexOf('deep-end') >= 0")).toBool());
}

TEST_F(MailViewHostTest, LightAndDarkMessagesRenderCyrillicAndJapanese)
{
    const QString content = QStringLiteral(
        "<h2>Привет! Встреча в пятницу</h2><p>Добрый день, коллеги. Подтвердите участие, "
        "пожалуйста.</p>"
        "<h2>会議のお知らせ</h2><p>来週の金曜日に会議を行います。ご出席をお願いします。</p>"
        "<blockquote>Цитата из прошлого письма / 前回のメール</blockquote><a "
        "href='https://example.com'>ссылка</a>");
    for (const bool dark : {false, true}) {
        body->setDark(dark);
        // The same content is wrapped as a light or a dark document to match the body's mode.
        ASSERT_TRUE(load(messageDocument(content, dark)));
        QTest::qWait(300); // the loaded page's first frame
        const QString name
            = dark ? QStringLiteral("mail-dark.png") : QStringLiteral("mail-light.png");
        // The whole window is saved into screensDir for a person to look at; the body's own
        // snapshot is checked separately below.
        EXPECT_TRUE(window->grab().save(QDir(screensDir()).filePath(name)));
        const QByteArray png = wait(body->snapshot());
        ASSERT_TRUE(png.startsWith("\x89PNG")) << (dark ? "dark" : "light");
        QFile out(QDir(screensDir()).filePath(QStringLiteral("snapshot-") + name));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(png);
        const QImage picture = QImage::fromData(png, "PNG");
        // The snapshot is in device pixels: an 800x600 view at ratio 2 gives 1600x1200.
        EXPECT_EQ(picture.size(), view()->size() * view()->devicePixelRatioF());
        EXPECT_FALSE(isUniform(picture)); // the text was drawn
        // A pixel 5 px in from the bottom-right corner should be page background: lightness under
        // 60 in dark mode and at least 60 in light mode.
        const QColor corner = picture.pixelColor(picture.width() - 5, picture.height() - 5);
        EXPECT_EQ(corner.lightness() < 60, dark) << qPrintable(corner.name());
    }
    // A view that is not ready has no picture.
    EXPECT_TRUE(call(QStringLiteral("snapshot"), args(4242)).isNull());
}

TEST_F(MailViewHostTest, TheViewHidesWhileCoveredOrItsPageIsHidden)
{
    // Any QObject can act as a gate; while it covers, the view stays hidden until the same object
    // uncovers.
    QObject gate;
    MailViewCover::instance().cover(&gate);
    ASSERT_TRUE(waitUntil([&] { return !view()->isVisible(); }));
    MailViewCover::instance().uncover(&gate);
    ASSERT_TRUE(waitUntil([&] { return view()->isVisible(); }));
    {
        // This gate is destroyed at the end of the scope, without uncover being called.
        QObject lock;
        MailViewCover::instance().cover(&lock);
        ASSERT_TRUE(waitUntil([&] { return !view()->isVisible(); }));
    } // a gate that goes away uncovers
    ASSERT_TRUE(waitUntil([&] { return view()->isVisible(); }));
    // Hiding the body widget also hides the view.
    body->hide();
    ASSERT_TRUE(waitUntil([&] { return !view()->isVisible(); }));
    body->show();
    ASSERT_TRUE(waitUntil([&] { return view()->isVisible(); }));
    // The view follows the body's place in the window.
    EXPECT_EQ(view()->geometry(), QRect(body->mapTo(window, QPoint(0, 0)), body->size()));
}

TEST(MailViewBridge, WithoutAHostTheMessageIsShownAsText)
{
    // Built without the fixture's host, the body reports an error instead of becoming ready, and
    // shows the markup as plain text in a QPlainTextEdit child.
    WinMailBody body;
    body.setDocument(QStringLiteral("<p>Hello <b>there</b></p>"));
    ASSERT_TRUE(waitUntil([&] { return !body.error().isEmpty(); }));
    EXPECT_FALSE(body.isReady());
    auto *text = body.findChild<QPlainTextEdit *>();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->toPlainText().trimmed(), QStringLiteral("Hello there"));
}
