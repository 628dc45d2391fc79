#pragma once

#include <QString>

#include <optional>

// Text made from HTML, for previews, message texts and the plain alternative of what we send.
// Pattern-based: the result is only read, never rendered.
namespace HtmlText {

// The one conversion of HTML to text. Lone surrogates become U+FFFD; comments, and style, script,
// head and title elements with their content (to the end of the text when unclosed), become a
// blank; line breaks and the end tags of p, div, tr, li, h1 to h6, blockquote and table a line
// break; every other tag (also one left open at the end) a blank; then character references are
// decoded (HtmlEntities::decode: &nbsp; is U+00A0). White space is left as it comes.
QString plainFromHtml(const QString &html);

// The text with every lone surrogate replaced by U+FFFD: patterns then work on it.
QString validUtf16(const QString &text);

// Strips CSS that leaked into a text: with at least two CSS-like rules, what follows the last
// one, trimmed; none when nothing but an unclosed rule or blanks follows. With fewer rules the
// text is returned unchanged.
std::optional<QString> stripCssJunk(const QString &text);

} // namespace HtmlText
