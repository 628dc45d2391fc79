/*
 * Turns the names in the parser's tree back into names that can be written into markup, and
 * rebuilds the doctype line. Element and attribute names pass through validName, and any name that
 * fails comes back empty. isVoid gives the elements that take no end tag and no content.
 */
#include "content/html_markup.h"

#include <QSet>

namespace HtmlMarkup {
namespace {

// The first character must be an ASCII letter. Digits, '-', '_', ':' and '.' may follow it: "x-1"
// passes, while "1x", "a b" and "" fail.
bool validName(const QString &name)
{
    if (name.isEmpty())
        return false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name.at(i).unicode();
        const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
        const bool other
            = (c >= u'0' && c <= u'9') || c == u'-' || c == u'_' || c == u':' || c == u'.';
        if (!letter && !(i > 0 && other))
            return false;
    }
    return true;
}

QString fromPiece(const GumboStringPiece &piece)
{
    // Uses the piece's length, because a string piece points into the source text and has no
    // terminator of its own.
    return QString::fromUtf8(piece.data, qsizetype(piece.length));
}

// The name spelt in the element's start tag ("<Foo bar>" gives "Foo").
QString sourceName(const GumboElement &element)
{
    GumboStringPiece piece = element.original_tag;
    if (!piece.data || piece.length == 0)
        return {};
    // Narrows the piece from the whole tag text to just the name.
    gumbo_tag_from_original_text(&piece);
    if (element.tag_namespace == GUMBO_NAMESPACE_SVG) {
        // Gives the mixed-case SVG spelling when the name has one, and null otherwise.
        if (const char *svg = gumbo_normalize_svg_tagname(&piece))
            return QString::fromUtf8(svg);
    }
    return fromPiece(piece);
}

} // namespace

QString elementName(const GumboElement &element)
{
    QString name;
    // SVG takes the spelling from the source first, so mixed case survives. Other elements use the
    // parser's normalized name, and fall back to the source spelling only for unknown tags.
    if (element.tag_namespace == GUMBO_NAMESPACE_SVG)
        name = sourceName(element);
    if (name.isEmpty() && element.tag != GUMBO_TAG_UNKNOWN)
        name = QString::fromUtf8(gumbo_normalized_tagname(element.tag));
    if (name.isEmpty())
        name = sourceName(element);
    if (element.tag_namespace != GUMBO_NAMESPACE_SVG)
        name = name.toLower();
    return validName(name) ? name : QString();
}

QString attributeName(const GumboAttribute &attribute)
{
    QString name = QString::fromUtf8(attribute.name);
    // The parser stores a namespaced attribute without its prefix, so the prefix is put back here.
    // The bare "xmlns" attribute stays unprefixed.
    switch (attribute.attr_namespace) {
    case GUMBO_ATTR_NAMESPACE_XLINK:
        name = QStringLiteral("xlink:") + name;
        break;
    case GUMBO_ATTR_NAMESPACE_XML:
        name = QStringLiteral("xml:") + name;
        break;
    case GUMBO_ATTR_NAMESPACE_XMLNS:
        if (name != u"xmlns")
            name = QStringLiteral("xmlns:") + name;
        break;
    case GUMBO_ATTR_NAMESPACE_NONE:
        break;
    }
    return validName(name) ? name : QString();
}

bool isVoid(const QString &name)
{
    static const QSet<QString> voids{
        QStringLiteral("area"),    QStringLiteral("base"),  QStringLiteral("basefont"),
        QStringLiteral("bgsound"), QStringLiteral("br"),    QStringLiteral("col"),
        QStringLiteral("embed"),   QStringLiteral("frame"), QStringLiteral("hr"),
        QStringLiteral("img"),     QStringLiteral("input"), QStringLiteral("keygen"),
        QStringLiteral("link"),    QStringLiteral("meta"),  QStringLiteral("param"),
        QStringLiteral("source"),  QStringLiteral("track"), QStringLiteral("wbr")};
    return voids.contains(name);
}

QString doctype(const GumboDocument &document)
{
    // A document without a doctype gives an empty string, and the output starts directly with its
    // content.
    if (!document.has_doctype)
        return {};
    // Quotes and angle brackets cannot be part of a declared name or identifier as we write it.
    const auto clean = [](const char *text) {
        QString s = QString::fromUtf8(text ? text : "");
        s.remove(u'"');
        s.remove(u'<');
        s.remove(u'>');
        return s;
    };
    QString out = QStringLiteral("<!DOCTYPE ") + clean(document.name);
    const QString publicId = clean(document.public_identifier);
    const QString systemId = clean(document.system_identifier);
    // A public identifier writes PUBLIC and then the system identifier, if there is one. A system
    // identifier alone writes SYSTEM. Neither writes only the name, as in "<!DOCTYPE html>".
    if (!publicId.isEmpty()) {
        out += QStringLiteral(" PUBLIC \"") + publicId + u'"';
        if (!systemId.isEmpty())
            out += QStringLiteral(" \"") + systemId + u'"';
    } else if (!systemId.isEmpty()) {
        out += QStringLiteral(" SYSTEM \"") + systemId + u'"';
    }
    return out + u'>';
}

} // namespace HtmlMarkup
