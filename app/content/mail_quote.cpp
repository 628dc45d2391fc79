/*
 * Renders the message that a reply or forward quotes, as an HTML block and as plain text, and
 * carries it between processes as JSON. For a reply, htmlBlock and plain both put replyHeader
 * above the quoted body. For a forward, both put the From, Date, Subject and To lines above it.
 * toJson and fromJson use the same eight keys, so a round trip keeps every field.
 */
#include "content/mail_quote.h"

#include "content/html_entities.h"
#include "content/mail_html.h"

#include <QJsonValue>
#include <QStringList>
#include <QStringView>

QString MailQuote::replyHeader() const
{
    // With an empty when the header still starts with ", ", followed by the sender and a colon.
    return when + QStringLiteral(", ") + fromDisplay + u':';
}

QString MailQuote::htmlBlock() const
{
    using namespace MailText;
    // HTML made only of blanks counts as absent, so the plain text is converted instead.
    const QString content = html.trimmed().isEmpty() ? plainToHtml(text) : htmlFragment(html);
    // This leading empty div is the one empty line between the new text and the quote.
    QString out = QStringLiteral("<div><br></div>");
    if (!forward) {
        // Only the attribution is escaped, since it is text; the content is already HTML and goes
        // in as it is.
        out += QStringLiteral("<div class=\"tervan_quote\"><div>")
            + HtmlEntities::escape(replyHeader())
            + QStringLiteral("</div><blockquote type=\"cite\" style=\"") + kQuoteStyle
            + QStringLiteral("\">") + content + QStringLiteral("</blockquote></div>");
        return out;
    }
    // A forward shows the raw From and To texts as received, not fromDisplay.
    const QStringList headers{
        QStringLiteral("---------- Forwarded message ----------"),
        QStringLiteral("From: ") + from,
        QStringLiteral("Date: ") + when,
        QStringLiteral("Subject: ") + subject,
        QStringLiteral("To: ") + to,
    };
    // Each line is escaped on its own, so the <br> joiners added afterwards stay markup.
    QStringList escaped;
    for (const QString &line : headers)
        escaped << HtmlEntities::escape(line);
    out += QStringLiteral("<div class=\"tervan_forward\"><div style=\"color:#555\">")
        + escaped.join(QStringLiteral("<br>")) + QStringLiteral("</div><br>") + content
        + QStringLiteral("</div>");
    return out;
}

QString MailQuote::plain() const
{
    // A forward's text is appended without any "> " prefixes.
    if (forward) {
        return QStringLiteral("\n\n---------- Forwarded message ----------\nFrom: ") + from
            + QStringLiteral("\nDate: ") + when + QStringLiteral("\nSubject: ") + subject
            + QStringLiteral("\nTo: ") + to + QStringLiteral("\n\n") + text;
    }
    QString out = QStringLiteral("\n\n") + replyHeader() + u'\n';
    // A capacity hint only: two characters of "> " for the first line plus an estimate for the
    // later ones.
    out.reserve(out.size() + text.size() + text.size() / 16 + 2);
    bool first = true;
    // Splitting keeps empty lines, so each becomes "> "; an empty text still gives one "> " line.
    for (const QStringView line : QStringView(text).split(u'\n')) {
        if (!first)
            out += u'\n';
        first = false;
        out += u"> ";
        out += line;
    }
    return out;
}

QJsonObject MailQuote::toJson() const
{
    QJsonObject json;
    json.insert(QLatin1StringView("forward"), forward);
    json.insert(QLatin1StringView("when"), when);
    json.insert(QLatin1StringView("fromDisplay"), fromDisplay);
    json.insert(QLatin1StringView("from"), from);
    json.insert(QLatin1StringView("to"), to);
    json.insert(QLatin1StringView("subject"), subject);
    json.insert(QLatin1StringView("html"), html);
    json.insert(QLatin1StringView("text"), text);
    return json;
}

MailQuote MailQuote::fromJson(const QJsonObject &json)
{
    MailQuote quote;
    // Missing or non-boolean "forward" reads as false, so such a quote is a reply.
    quote.forward = json.value(QLatin1StringView("forward")).toBool();
    quote.when = json.value(QLatin1StringView("when")).toString();
    quote.fromDisplay = json.value(QLatin1StringView("fromDisplay")).toString();
    quote.from = json.value(QLatin1StringView("from")).toString();
    quote.to = json.value(QLatin1StringView("to")).toString();
    quote.subject = json.value(QLatin1StringView("subject")).toString();
    quote.html = json.value(QLatin1StringView("html")).toString();
    quote.text = json.value(QLatin1StringView("text")).toString();
    return quote;
}
