#pragma once

#include <QString>

// Character references of HTML, read and written in one way everywhere.
namespace HtmlEntities {

// Decodes the character references of a text in one pass ("&amp;lt;" gives "&lt;"):
// - the names &amp; &lt; &gt; &quot; &apos; &nbsp; (U+00A0) &laquo; &raquo; &mdash; &ndash;,
//   spelt in lower case;
// - decimal "&#65;" and hexadecimal "&#x41;" or "&#X41;" references; one that names no
//   character (NUL, a surrogate, beyond U+10FFFF) gives U+FFFD.
// A reference needs its semicolon: without one, and with an unknown name, it stays as written.
QString decode(const QString &text);

// Text made safe in HTML content and in double-quoted attribute values: & < > and the double
// quote as entities, U+00A0 as "&nbsp;" (so that it stays visible in the source); the apostrophe
// and everything else as is.
QString escape(const QString &text);

} // namespace HtmlEntities
