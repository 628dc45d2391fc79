/*
 * Tests for WinMailBody's bridge to the mail view host over the "tervan/mailview" method channel.
 * ScriptedHost plays the runner end: it records each call in order and replies null. The first
 * test follows one view through its life: create, load, bounds, holes and visible, then dark, a
 * reload, cover and uncover, and finally dispose. It also checks that repaints without a change
 * send nothing. The other tests check which "link" calls reach the link handler, and the plain
 * text shown when no host answers.
 */
#include "content/mail_html.h"
#include "content/message_document.h"
#include "desktop/mail_view_cover.h"
#include "desktop/win_mail_body.h"

#include "wait.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantMap>

#include <gtest/gtest.h>

namespace {

// The runner's end of "tervan/mailview", recording every call the bridge makes.
struct ScriptedHost
{
    // Sharing the name with the bridge's Application end means every call WinMailBody makes lands
    // in this handler.
    MethodChannel channel{QStringLiteral("tervan/mailview"), MethodChannel::End::Runner};
    // Calls are kept in arrival order, so of(method).last() is the most recent state sent for that
    // method.
    QList<std::pair<QString, QVariantMap>> calls;

    ScriptedHost()
    {
        // Each call is recorded and answered with a null QVariant, which is all the bridge needs
        // to carry on.
        channel.setHandler([this](QString method, QVariant args) -> QCoro::Task<QVariant> {
            calls.append({method, args.toMap()});
            co_return QVariant();
        });
    }
    // The handler captures this, so it is cleared before the host is destroyed, and no later call
    // reaches freed memory.
    ~ScriptedHost() { channel.setHandler({}); }
    // Returns the argument maps of just the named method, oldest first, or an empty list if it was
    // never called.
    QList<QVariantMap> of(const QString &method) const
    {
        QList<QVariantMap> list;
        for (const auto &c : calls)
            if (c.first == method)
                list.append(c.second);
        return list;
    }
};

} // namespace

TEST(WinMailBodyBridge, SendsOnlyChangesAndNeverWritesTheMailToDisk)
{
    ScriptedHost host;
    QWidget window;
    window.resize(600, 400);
    auto *layout = new QVBoxLayout(&window);
    // The uneven margins put the body away from the window's top-left corner, so the bounds must
    // follow mapTo rather than assume zero.
    layout->setContentsMargins(20, 30, 20, 10);
    auto *body = new WinMailBody;
    layout->addWidget(body);
    auto *reply = new QPushButton(QStringLiteral("Reply"), &window);
    // The button lies over the body's area, and setHoles below asks the native view to leave that
    // region uncovered.
    reply->setGeometry(400, 300, 80, 30);
    body->setHoles({reply});
    // 1,500,000 characters, large enough to check that a big document still goes inline in "load".
    const QString big(1500000, QLatin1Char('a'));
    body->setDocument(big);
    window.show();
    // "visible" is awaited because it comes after create, load, bounds and holes once the window
    // is shown.
    ASSERT_TRUE(waitUntil([&] { return !host.of(QStringLiteral("visible")).isEmpty(); }));

    // value(0) gives an empty map if "create" never came, so the id check then fails instead of
    // crashing.
    const QVariantMap create = host.of(QStringLiteral("create")).value(0);
    EXPECT_EQ(create.value(QStringLiteral("id")).toInt(), body->viewId());
    // Even a document past the old file limit goes as text, with the image permission.
    const auto loads = host.of(QStringLiteral("load"));
    ASSERT_EQ(loads.size(), 1);
    EXPECT_EQ(loads[0].value(QStringLiteral("html")).toString().size(), big.size());
    EXPECT_FALSE(loads[0].contains(QStringLiteral("url")));
    // The one-argument setDocument sends images off.
    EXPECT_FALSE(loads[0].value(QStringLiteral("images")).toBool());

    // The bounds are in physical pixels: the logical offset and width are multiplied by the device
    // pixel ratio and rounded.
    const QVariantMap bounds = host.of(QStringLiteral("bounds")).last();
    const QPoint at = body->mapTo(&window, QPoint(0, 0));
    const qreal ratio = body->devicePixelRatioF();
    EXPECT_EQ(bounds.value(QStringLiteral("l")).toInt(), qRound(at.x() * ratio));
    EXPECT_EQ(bounds.value(QStringLiteral("t")).toInt(), qRound(at.y() * ratio));
    EXPECT_EQ(bounds.value(QStringLiteral("w")).toInt(), qRound(body->width() * ratio));
    const QVariantList holes
        = host.of(QStringLiteral("holes")).last().value(QStringLiteral("holes")).toList();
    ASSERT_EQ(holes.size(), 1);
    const QVariantMap hole = holes[0].toMap();
    // The hole is the button padded by 6 logical pixels on each side; at ratio 1 an 80x30 button
    // gives a 92x42 hole.
    EXPECT_EQ(hole.value(QStringLiteral("w")).toInt(), qRound((reply->width() + 12) * ratio));
    EXPECT_EQ(hole.value(QStringLiteral("h")).toInt(), qRound((reply->height() + 12) * ratio));
    EXPECT_EQ(hole.value(QStringLiteral("l")).toInt(), qRound((reply->x() - at.x() - 6) * ratio));
    // The expected "r" is a fixed 22 logical pixels times the ratio, not derived from the button's
    // place.
    EXPECT_EQ(hole.value(QStringLiteral("r")).toInt(), qRound(22 * ratio));
    EXPECT_TRUE(
        host.of(QStringLiteral("visible")).last().value(QStringLiteral("visible")).toBool());

    // Repaints without a change send nothing new.
    const int before = host.calls.size();
    body->update();
    body->repaint();
    // This wait is expected to time out after 300 ms; its result is ignored and only the unchanged
    // call count matters.
    waitUntil([&] { return host.calls.size() > before; }, 300);
    EXPECT_EQ(host.calls.size(), before);

    // A theme change sends "dark" without reloading; a new document reloads without "dark".
    body->setDark(true);
    ASSERT_TRUE(waitUntil([&] { return host.of(QStringLiteral("dark")).size() == 1; }));
    // The load count is still 1, so a theme change does not resend the document.
    EXPECT_EQ(host.of(QStringLiteral("load")).size(), 1);
    body->setDocument(QStringLiteral("<p>next</p>"), true);
    ASSERT_TRUE(waitUntil([&] { return host.of(QStringLiteral("load")).size() == 2; }));
    // Passing true to setDocument turns images on in the new load.
    EXPECT_TRUE(host.of(QStringLiteral("load")).last().value(QStringLiteral("images")).toBool());
    // The reload does not send "dark" again.
    EXPECT_EQ(host.of(QStringLiteral("dark")).size(), 1);

    // Something that must cover the view hides it, and it comes back after.
    QObject gate;
    // The gate object is the key of the cover; uncovering with the same object lifts it again.
    MailViewCover::instance().cover(&gate);
    ASSERT_TRUE(waitUntil([&] {
        return !host.of(QStringLiteral("visible")).last().value(QStringLiteral("visible")).toBool();
    }));
    MailViewCover::instance().uncover(&gate);
    ASSERT_TRUE(waitUntil([&] {
        return host.of(QStringLiteral("visible")).last().value(QStringLiteral("visible")).toBool();
    }));

    // The id is read before delete, since body cannot be used afterwards.
    const int id = body->viewId();
    delete body;
    ASSERT_TRUE(waitUntil([&] { return !host.of(QStringLiteral("dispose")).isEmpty(); }));
    EXPECT_EQ(host.of(QStringLiteral("dispose")).last().value(QStringLiteral("id")).toInt(), id);
}

// Links come in as "link" calls from the runner end. Only a string URL that parses, sent with this
// view's id, reaches the handler.
TEST(WinMailBodyBridge, LinksReachTheirBodyOnlyWhenTheyParse)
{
    ScriptedHost host;
    WinMailBody body;
    QList<QUrl> links;
    body.setLinkHandler([&](const QUrl &url) {
        links.append(url);
        return true;
    });
    // Links are sent only after the bridge reports ready, so none are dropped before the view
    // exists.
    ASSERT_TRUE(waitUntil([&] { return body.isReady(); }));
    // The link is sent from the host's end, so it travels to the application end where the body
    // listens.
    auto link = [&](const QVariant &id, const QVariant &url) {
        QVariantMap args;
        args.insert(QStringLiteral("id"), id);
        args.insert(QStringLiteral("url"), url);
        return wait(host.channel.invoke(QStringLiteral("link"), args));
    };
    // The reply is null, and the final count of one shows this URL with a space never reached the
    // handler.
    EXPECT_TRUE(link(body.viewId(), QStringLiteral("https://example.com/a b")).isNull());
    // An id that belongs to no view is ignored.
    EXPECT_TRUE(link(body.viewId() + 100, QStringLiteral("https://example.com/")).isNull());
    link(body.viewId(), QStringLiteral("no scheme here"));
    // A URL that is not a string is ignored, not converted.
    link(body.viewId(), 42);
    // The id sent as a double still matches, because ids are read as numbers of any kind.
    link(double(body.viewId()), QStringLiteral("mailto:a@example.com"));
    ASSERT_EQ(links.size(), 1);
    EXPECT_EQ(links[0], QUrl(QStringLiteral("mailto:a@example.com")));
}

// With no mail view host the message is shown as text, converted as received mail is converted
// everywhere else (blanks folded, hidden parts left out), not as a rich-text document reads it.
TEST(WinMailBodyBridge, WithoutAHostTheMailTextIsShown)
{
    const QString html
        = messageDocument(QStringLiteral("<p>Hello&nbsp;&nbsp;&nbsp; world</p><title>hidden</title>"
                                         "<blockquote>quoted</blockquote><p>Last   line</p>"),
                          false);
    // No ScriptedHost exists in this test, so no mail view host answers.
    WinMailBody body;
    body.setDocument(html);
    // A non-empty error marks the switch to the plain-text fallback.
    ASSERT_TRUE(waitUntil([&] { return !body.error().isEmpty(); }));
    auto *fallback = body.findChild<QPlainTextEdit *>();
    ASSERT_TRUE(fallback);
    // The fallback text must equal MailText::htmlToText of the same document, so spacing and
    // hidden parts follow the shared conversion.
    EXPECT_EQ(fallback->toPlainText(), MailText::htmlToText(html));
    const QString next = messageDocument(QStringLiteral("<div>Next&nbsp; one</div>"), true);
    // Once in fallback, a new document replaces the text at once, without waiting on the loop.
    body.setDocument(next);
    EXPECT_EQ(fallback->toPlainText(), MailText::htmlToText(next));
}
