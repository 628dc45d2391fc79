/*
 * Builds the HTML document for the message view. renderMessageDocument picks the content from a
 * detail record. messageDocument wraps that content in a page carrying the policy from
 * messageContentPolicy, the theme's meta tag and the reading styles. preformattedText turns plain
 * text into escaped HTML. messageAllowsRemote gives callers the value to pass as allowRemote.
 */
#include "content/message_document.h"

#include <QJsonValue>

QString messageContentPolicy(bool allowRemote)
{
    // The remote schemes are inserted before the first ";", so they widen img-src only; fonts,
    // media and everything else stay limited.
    return QStringLiteral("default-src 'none'; img-src data: cid:")
        + (allowRemote ? QStringLiteral(" http: https:") : QString())
        + QStringLiteral("; style-src 'unsafe-inline'; font-src data:; media-src data:; "
                         "form-action 'none'; base-uri 'none'");
}

QString messageDocument(const QString &content, bool dark, bool allowRemote)
{
    QString doc;
    // The 1024 extra characters are room for the fixed wrapper around the content.
    doc.reserve(content.size() + 1024);
    doc += QStringLiteral("<!doctype html><html><head><meta charset=\"utf-8\">\n");
    doc += QStringLiteral("<meta http-equiv=\"Content-Security-Policy\" content=\"")
        + messageContentPolicy(allowRemote) + QStringLiteral("\">\n");
    doc += QStringLiteral(
        "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">\n");
    doc += QStringLiteral("<meta name=\"color-scheme\" content=\"")
        + (dark ? QStringLiteral("dark light") : QStringLiteral("light")) + QStringLiteral("\">\n");
    doc += QStringLiteral("<style>html,body{margin:0;padding:0;font:16px -apple-system,system-ui,"
                          "Roboto,sans-serif;word-wrap:break-word;")
        + (dark ? QStringLiteral("background:#121212;color:#e6e6e6;")
                : QStringLiteral("background:#fff;color:#111;"))
        + QStringLiteral(
               "}\n.wrap{padding:12px 16px 40px}\nimg{max-width:100%;height:auto}\n"
               "table{max-width:100%}\na{color:#2f6bff}\npre{white-space:pre-wrap}\n"
               "blockquote{margin:0 0 0 8px;padding-left:8px;border-left:3px solid #ccc}\n");
    doc += QStringLiteral("</style></head><body><div class=\"wrap\">");
    // Content is inserted unescaped; only the policy above limits what it can load or run.
    doc += content;
    doc += QStringLiteral("</div></body></html>");
    return doc;
}

QString preformattedText(const QString &text)
{
    QString out = QStringLiteral("<div style=\"white-space:pre-wrap\">");
    // A capacity hint: the text plus an eighth for character references and the closing tag.
    out.reserve(out.size() + text.size() + text.size() / 8 + 6);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&':
            out += QLatin1StringView("&amp;");
            break;
        case u'<':
            out += QLatin1StringView("&lt;");
            break;
        case u'>':
            out += QLatin1StringView("&gt;");
            break;
        case u'"':
            out += QLatin1StringView("&quot;");
            break;
        // Quotes and the slash are escaped too, so the output is also safe inside attribute
        // values.
        case u'\'':
            out += QLatin1StringView("&#x27;");
            break;
        case u'/':
            out += QLatin1StringView("&#x2F;");
            break;
        default:
            out += c;
        }
    }
    out += QLatin1StringView("</div>");
    return out;
}

QString renderMessageDocument(const QJsonObject &record, const QJsonObject &translation,
                              bool showTranslation, bool dark, bool allowRemote)
{
    QString content;
    if (showTranslation) {
        // A translation is always shown as text, even when the original had HTML.
        content = preformattedText(translation.value(QLatin1StringView("body")).toString());
    } else {
        const QString html = record.value(QLatin1StringView("body_html")).toString();
        // Only an empty body_html falls back to the text; HTML made only of blanks is used as is.
        content = html.isEmpty()
            ? preformattedText(record.value(QLatin1StringView("body_text")).toString())
            : html;
    }
    return messageDocument(content, dark, allowRemote);
}

bool messageAllowsRemote(bool imagesAllowed, const QJsonObject &record,
                         const QString &unknownImages)
{
    // The setting must be exactly "show", compared case-sensitively.
    return imagesAllowed || record.value(QLatin1StringView("images_known")).toBool()
        || unknownImages == QLatin1StringView("show");
}
