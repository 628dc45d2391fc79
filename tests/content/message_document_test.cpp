/*
 * Tests building the HTML page that shows one message. renderMessageDocument picks the content
 * from the record or the translation, escapes plain text with preformattedText, and wraps the
 * result in a fixed page. The page's colours follow the theme, and its Content-Security-Policy
 * follows whether remote content is allowed. expectedDocument rebuilds that page byte for byte, so
 * any change to the head or style sheet must be mirrored there. messageAllowsRemote derives the
 * remote flag from the user's choice, the record and a setting for unknown images.
 */
#include "content/message_document.h"

#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// The two policies differ only in img-src: allowing remote content adds http: and https: images,
// and everything else stays blocked either way.
const QString kStrictPolicy = QStringLiteral(
    "default-src 'none'; img-src data: cid:; style-src 'unsafe-inline'; font-src data:; "
    "media-src data:; form-action 'none'; base-uri 'none'");
const QString kRemotePolicy = QStringLiteral(
    "default-src 'none'; img-src data: cid: http: https:; style-src 'unsafe-inline'; "
    "font-src data:; media-src data:; form-action 'none'; base-uri 'none'");

// Mirrors the rendered page; dark adds "dark" to color-scheme and swaps the background and text
// colours, and changes nothing else.
QString expectedDocument(const QString &content, bool dark, const QString &policy)
{
    return QStringLiteral("<!doctype html><html><head><meta charset=\"utf-8\">\n"
                          "<meta http-equiv=\"Content-Security-Policy\" content=\"")
        + policy
        + QStringLiteral(
               "\">\n<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">\n"
               "<meta name=\"color-scheme\" content=\"")
        + (dark ? QStringLiteral("dark light") : QStringLiteral("light"))
        + QStringLiteral("\">\n<style>html,body{margin:0;padding:0;font:16px -apple-system,"
                         "system-ui,Roboto,sans-serif;word-wrap:break-word;")
        + (dark ? QStringLiteral("background:#121212;color:#e6e6e6;")
                : QStringLiteral("background:#fff;color:#111;"))
        + QStringLiteral("}\n.wrap{padding:12px 16px 40px}\nimg{max-width:100%;height:auto}\n"
                         "table{max-width:100%}\na{color:#2f6bff}\npre{white-space:pre-wrap}\n"
                         "blockquote{margin:0 0 0 8px;padding-left:8px;border-left:3px solid "
                         "#ccc}\n</style></head><body><div class=\"wrap\">")
        + content + QStringLiteral("</div></body></html>");
}

// Plain text goes into a div that keeps line breaks and runs of spaces; the argument must already
// be escaped.
QString pre(const QString &escaped)
{
    return QStringLiteral("<div style=\"white-space:pre-wrap\">") + escaped
        + QStringLiteral("</div>");
}

} // namespace

TEST(MessageDocument, ContentThemeAndPolicy)
{
    // When body_html is not empty, it is used as received and body_text is ignored.
    const QJsonObject html{{"body_html", "<p>Hi <b>there</b></p>"}, {"body_text", "ignored"}};
    const QJsonObject text{{"body_html", ""}, {"body_text", "<b>'x'</b> & \"y\"\n  z"}};
    // The translation body carries a closing tag and a script tag, to show that it is escaped like
    // plain text and not inserted as HTML.
    const QJsonObject translation{{"body", "Hallo </div><script>"}, {"subject", "S"}};
    // Worked escape: <, >, ', /, & and " become entities, while the newline and the two spaces
    // stay for pre-wrap to show.
    const QString escapedText
        = pre(QStringLiteral("&lt;b&gt;&#x27;x&#x27;&lt;&#x2F;b&gt; &amp; &quot;y&quot;\n  z"));
    // The cases show that the translation replaces the body only when showTranslation is set, that
    // missing bodies give an empty preformatted div, and that allowRemote changes only the policy.
    struct
    {
        const char *name;
        QJsonObject record;
        bool showTranslation;
        bool dark;
        bool allowRemote;
        QString content;
        QString policy;
    } cases[] = {
        {"html as received", html, false, false, false, QStringLiteral("<p>Hi <b>there</b></p>"),
         kStrictPolicy},
        {"text escaped, dark", text, false, true, false, escapedText, kStrictPolicy},
        {"missing bodies", QJsonObject{}, false, false, false, pre({}), kStrictPolicy},
        {"translation shown over html", html, true, false, true,
         pre(QStringLiteral("Hallo &lt;&#x2F;div&gt;&lt;script&gt;")), kRemotePolicy},
        {"translation held, not shown", text, false, true, true, escapedText, kRemotePolicy},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString doc = renderMessageDocument(c.record, translation, c.showTranslation, c.dark,
                                                  c.allowRemote);
        EXPECT_EQ(doc, expectedDocument(c.content, c.dark, c.policy));
    }
}

TEST(MessageDocument, PreformattedTextEscapesAllSixCharacters)
{
    // A non-ASCII letter such as é passes through unchanged; only the six listed characters are
    // replaced.
    EXPECT_EQ(preformattedText(QStringLiteral("&<>\"'/ab\u00e9")),
              pre(QStringLiteral("&amp;&lt;&gt;&quot;&#x27;&#x2F;ab\u00e9")));
    EXPECT_EQ(messageContentPolicy(false), kStrictPolicy);
    EXPECT_EQ(messageContentPolicy(true), kRemotePolicy);
}

TEST(MessageDocument, RemoteImagesAllowed)
{
    const QJsonObject known{{"images_known", true}};
    const QJsonObject unknown{{"images_known", false}};
    // The cases show that remote content is allowed when the user allowed it, when images_known is
    // true, or when the unknown-images setting is "show". An empty, "hide" or "ask" setting, or a
    // missing images_known key, allows nothing.
    struct
    {
        bool userAllowed;
        QJsonObject record;
        const char *unknownImages;
        bool expected;
    } cases[] = {
        {false, unknown, "", false},
        {false, unknown, "hide", false},
        {false, QJsonObject{}, "ask", false},
        {true, unknown, "", true},
        {false, known, "", true},
        {false, unknown, "show", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(
            messageAllowsRemote(c.userAllowed, c.record, QString::fromLatin1(c.unknownImages)),
            c.expected)
            << c.userAllowed << " " << c.unknownImages;
}
