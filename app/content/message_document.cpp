#include "content/message_document.h"

QString messageDocument(const QString &content, bool dark)
{
    QString doc;
    doc.reserve(content.size() + 1024);
    doc += QStringLiteral("<!doctype html><html><head><meta charset=\"utf-8\">\n");
    doc += QStringLiteral(
        "<meta http-equiv=\"Content-Security-Policy\" content=\"script-src 'none'; "
        "object-src 'none'\">\n");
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
    doc += content;
    doc += QStringLiteral("</div></body></html>");
    return doc;
}
