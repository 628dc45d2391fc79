#pragma once

#include <QString>

// Remote loads inside CSS text (style elements, style attributes, SVG paint attributes).
namespace CssRemote {

// Replaces every url(...) whose address is remote by "none", and every quoted text that holds a
// remote address by none as well (the forms "@import" and image-set() load from), reading the
// CSS the way a browser tokenizes it: comments, quoted texts with their escapes, and names
// written with escapes ("\75 rl(" is url(). Returns how many were replaced.
int block(QString &css);

// The text made safe to stand literally inside a style element: the "<!--" markers (which CSS
// ignores) are removed and every other "<" is written as the CSS escape "\3c ", so that the text
// can never close its element or start markup, whatever context a browser reads it in.
QString literalSafe(const QString &css);

} // namespace CssRemote
