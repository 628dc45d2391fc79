#pragma once

#include <QString>

#include <optional>

// Text for previews and plain bodies made from HTML. Pattern-based: the result is only read,
// never rendered.
namespace ExtText {

// Comments, and style, script, head and title elements with their content, become a blank;
// line breaks and the end tags of p, div and tr a line break; every other tag (also one left
// open at the end) a blank; then the entities &nbsp; &amp; &lt; &gt; &quot; &#39; and numeric
// references are decoded (a reference beyond U+10FFFF becomes a blank).
QString plainFromHtml(const QString &html);

// Strips CSS that leaked into a text: with at least two CSS-like rules, what follows the last
// one, trimmed; none when nothing but an unclosed rule or blanks follows. With fewer rules the
// text is returned unchanged.
std::optional<QString> stripCssJunk(const QString &text);

} // namespace ExtText
