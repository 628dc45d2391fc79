/*
 * Decodes character references in one left-to-right pass and escapes the characters that would end
 * HTML content or a double-quoted attribute value. decode finds each reference with one shared
 * regular expression, copies the text between matches unchanged, and replaces each match with a
 * character from a small name table, with a numeric code point, or with U+FFFD. escape maps
 * characters one at a time through a fixed switch.
 */
#include "content/html_entities.h"

#include <QRegularExpression>
#include <QStringView>

#include <algorithm>
#include <iterator>

namespace HtmlEntities {

QString decode(const QString &text)
{
    static const QRegularExpression refs(
        QStringLiteral("&(?:([a-zA-Z]+)|#([0-9]+)|#[xX]([0-9a-fA-F]+));"));
    // With no '&' no reference can match, so the input is returned as it is.
    if (!text.contains(u'&'))
        return text;
    QString out;
    out.reserve(text.size());
    qsizetype last = 0;
    for (auto it = refs.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        // Copies the untouched text between the end of the previous match and the start of this
        // one.
        out += QStringView(text).mid(last, m.capturedStart() - last);
        last = m.capturedEnd();
        if (m.capturedLength(1) > 0) {
            static const struct
            {
                QLatin1StringView name;
                char16_t c;
            } names[]
                = {{QLatin1StringView("amp"), u'&'},     {QLatin1StringView("lt"), u'<'},
                   {QLatin1StringView("gt"), u'>'},      {QLatin1StringView("quot"), u'"'},
                   {QLatin1StringView("apos"), u'\''},   {QLatin1StringView("nbsp"), 0x00a0},
                   {QLatin1StringView("laquo"), 0x00ab}, {QLatin1StringView("raquo"), 0x00bb},
                   {QLatin1StringView("mdash"), 0x2014}, {QLatin1StringView("ndash"), 0x2013}};
            const QStringView name = m.capturedView(1);
            const auto known = std::find_if(std::begin(names), std::end(names),
                                            [&](const auto &n) { return name == n.name; });
            // An unknown name is kept as written: "&copy;" stays "&copy;".
            if (known == std::end(names))
                out += m.capturedView(0);
            else
                out += QChar(known->c);
            continue;
        }
        const bool decimal = m.capturedLength(2) > 0;
        const QStringView digits = decimal ? m.capturedView(2) : m.capturedView(3);
        // Longer digit runs can only name values past the last code point.
        bool ok = false;
        // With at most 12 digits the value fits in 64 bits (16^12 is 2^48), so the parse cannot
        // overflow. Longer runs leave ok false, and the reference becomes U+FFFD.
        const qulonglong code = digits.size() > 12 ? 0 : digits.toULongLong(&ok, decimal ? 10 : 16);
        // NUL, surrogates and values past the last code point name no character.
        const bool character
            = ok && code != 0 && code < 0x110000 && !(code >= 0xd800 && code <= 0xdfff);
        const char32_t c = character ? char32_t(code) : char32_t(0xfffd);
        // fromUcs4 writes a code point above U+FFFF as two UTF-16 units, so "&#128512;" adds a
        // surrogate pair.
        out += QString::fromUcs4(&c, 1);
    }
    // Appends whatever follows the last reference.
    out += QStringView(text).mid(last);
    return out;
}

QString escape(const QString &text)
{
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&':
            out += u"&amp;";
            break;
        case u'<':
            out += u"&lt;";
            break;
        case u'>':
            out += u"&gt;";
            break;
        case u'"':
            out += u"&quot;";
            break;
        case 0x00a0:
            out += u"&nbsp;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace HtmlEntities
