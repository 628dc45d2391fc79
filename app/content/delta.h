#pragma once

#include <QJsonArray>
#include <QString>

// The composer's rich-text document as a list of insert operations,
// {"insert": text or embed, "attributes": {...}}: character attributes (bold, italic,
// underline, strike, color, background, size, link) style the operation's text; line
// attributes (list, blockquote, header) sit on the operation that holds the line's newline.
// Embeds and other non-text inserts are skipped.
namespace MailText {

// An HTML fragment: a div, h1 to h3 or list item per line; consecutive quoted lines share one
// blockquote and consecutive list lines of one kind one list. An empty document gives "".
QString deltaToHtml(const QJsonArray &ops);

// Plain text: "1. " and "• " before list lines, "> " before quoted lines, link targets in angle
// brackets after linked text that differs from them; trailing newlines removed.
QString deltaToPlain(const QJsonArray &ops);

} // namespace MailText
