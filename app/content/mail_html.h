#pragma once

#include <QLatin1StringView>
#include <QString>

// Text conversions between what the user types, the HTML we send and the mail we show. Every
// function is pure and accepts any input.
namespace MailText {

// Left border and grey text of a quoted block.
inline constexpr QLatin1StringView kQuoteStyle{
    "margin:0 0 0 .8ex;border-left:2px solid #ccc;padding-left:1ex;color:#555"};
// Indent of the list elements we write.
inline constexpr QLatin1StringView kListStyle{"margin:0 0 0 1.4em;padding:0"};
// Font of the whole outgoing HTML document.
inline constexpr QLatin1StringView kDocumentFontStyle{
    "font-family:-apple-system,system-ui,'Segoe UI',Roboto,Arial,sans-serif;font-size:15px;"
    "line-height:1.45"};

// One div per line (CR LF or LF), an empty line as a div holding a line break.
QString plainToHtml(const QString &text);

// The whole UTF-8 document around a fragment, in the document font.
QString wrapHtmlDocument(const QString &fragment);

// The inner HTML of the body (up to its end tag or the end of the text), or the whole text when
// there is no body tag, without head and script elements and html, body or doctype tags; trimmed.
QString htmlFragment(const QString &html);

// A typed link target with a scheme: kept when it has one, "mailto:" for an address, else
// "https://". Surrounding white space is dropped.
QString normalizeLink(const QString &link);

// Readable plain text of HTML: the one conversion (HtmlText::plainFromHtml), then runs of blanks
// (the no-break space too) one space, no blanks around line breaks, at most one empty line in a
// row, trimmed.
QString htmlToText(const QString &html);

// Whether a text body holds tags of common HTML elements.
bool looksLikeHtml(const QString &text);

} // namespace MailText
