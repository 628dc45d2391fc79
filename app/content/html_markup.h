#pragma once

#include <QString>

#include <gumbo.h>

// Writing a parsed HTML tree back as markup.
namespace HtmlMarkup {

// The element's name as written in markup: lower case for HTML, the SVG spelling for SVG
// ("foreignObject"); "" when the source spelt a name that markup cannot carry ("scr<script").
QString elementName(const GumboElement &element);

// The attribute's name with its namespace prefix ("xlink:href"); "" when it is not a name
// that markup can carry.
QString attributeName(const GumboAttribute &attribute);

// Text and attribute values are escaped with HtmlEntities::escape.

// Elements written without an end tag or content.
bool isVoid(const QString &name);

// The document type line as it was declared, or "" when the document declared none.
QString doctype(const GumboDocument &document);

} // namespace HtmlMarkup
