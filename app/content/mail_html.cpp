#include "content/mail_html.h"

#include <QRegularExpression>
#include <QStringView>

namespace MailText {
namespace {

using RE = QRegularExpression;

constexpr auto kNoCase = RE::CaseInsensitiveOption;

// PCRE checks the whole subject for valid UTF-16 on every match call, which makes a loop of
// matches over one text quadratic. The loops below therefore run on text that was made valid
// once (lone surrogates become U+FFFD) and skip that check.
constexpr auto kValidSubject = RE::DontCheckSubjectStringMatchOption;

QString validUtf16(const QString &text)
{
    if (QStringView(text).isValidUtf16())
        return text;
    QString out = text;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const QChar c = out.at(i);
        if (c.isHighSurrogate() && i + 1 < out.size() && out.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            out[i] = QChar::ReplacementCharacter;
    }
    return out;
}

// Removes every run from a match of `open` to the nearest match of `close` after it. When no
// closing match follows an opening one, none follows a later opening either: the scan stops,
// which keeps the work linear even on text full of unclosed openings.
QString removeRuns(const QString &text, const RE &open, const RE &close)
{
    QString out;
    qsizetype last = 0;
    qsizetype pos = 0;
    while (pos <= text.size()) {
        const QRegularExpressionMatch o = open.match(text, pos, RE::NormalMatch, kValidSubject);
        if (!o.hasMatch())
            break;
        const QRegularExpressionMatch c
            = close.match(text, o.capturedEnd(), RE::NormalMatch, kValidSubject);
        if (!c.hasMatch())
            break;
        out += QStringView(text).mid(last, o.capturedStart() - last);
        last = pos = c.capturedEnd();
    }
    if (last == 0)
        return text;
    out += QStringView(text).mid(last);
    return out;
}

// Removes head, style, script and title elements: from the opening tag to the nearest end tag
// of the same name. A name whose end tag is missing is not looked for again.
QString removeHiddenElements(const QString &text)
{
    static const RE open(QStringLiteral("<(head|style|script|title)(?![\\w-])"), kNoCase);
    static const RE closes[] = {
        RE(QStringLiteral("</head\\s*>"), kNoCase),
        RE(QStringLiteral("</style\\s*>"), kNoCase),
        RE(QStringLiteral("</script\\s*>"), kNoCase),
        RE(QStringLiteral("</title\\s*>"), kNoCase),
    };
    static const QString names[] = {QStringLiteral("head"), QStringLiteral("style"),
                                    QStringLiteral("script"), QStringLiteral("title")};
    bool unclosed[4] = {};
    QString out;
    qsizetype last = 0;
    qsizetype pos = 0;
    while (pos <= text.size()) {
        const QRegularExpressionMatch o = open.match(text, pos, RE::NormalMatch, kValidSubject);
        if (!o.hasMatch())
            break;
        pos = o.capturedEnd();
        const QString name = o.captured(1).toLower();
        int which = 0;
        while (which < 3 && names[which] != name)
            ++which;
        if (unclosed[which])
            continue;
        const QRegularExpressionMatch c
            = closes[which].match(text, pos, RE::NormalMatch, kValidSubject);
        if (!c.hasMatch()) {
            unclosed[which] = true;
            continue;
        }
        out += QStringView(text).mid(last, o.capturedStart() - last);
        last = pos = c.capturedEnd();
    }
    if (last == 0)
        return text;
    out += QStringView(text).mid(last);
    return out;
}

QString decodeNamedEntities(const QString &text)
{
    static const RE named(QStringLiteral("&(nbsp|lt|gt|quot|#39|apos|laquo|raquo|mdash|ndash);"));
    if (!text.contains(u'&'))
        return text;
    QString out;
    out.reserve(text.size());
    qsizetype last = 0;
    for (auto it = named.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(text).mid(last, m.capturedStart() - last);
        last = m.capturedEnd();
        const QStringView name = m.capturedView(1);
        if (name == u"nbsp")
            out += u' ';
        else if (name == u"lt")
            out += u'<';
        else if (name == u"gt")
            out += u'>';
        else if (name == u"quot")
            out += u'"';
        else if (name == u"#39" || name == u"apos")
            out += u'\'';
        else if (name == u"laquo")
            out += QChar(0x00ab);
        else if (name == u"raquo")
            out += QChar(0x00bb);
        else if (name == u"mdash")
            out += QChar(0x2014);
        else
            out += QChar(0x2013);
    }
    out += QStringView(text).mid(last);
    return out;
}

// "&#65;" and "&#x41;" become the character; a reference that does not parse in its base or
// names no character is dropped. An upper-case X is not a reference.
QString decodeNumericReferences(const QString &text)
{
    static const RE numeric(QStringLiteral("&#(x?)([0-9a-fA-F]+);"));
    if (!text.contains(u"&#"))
        return text;
    QString out;
    out.reserve(text.size());
    qsizetype last = 0;
    for (auto it = numeric.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(text).mid(last, m.capturedStart() - last);
        last = m.capturedEnd();
        const QStringView digits = m.capturedView(2);
        const bool hex = m.capturedLength(1) > 0;
        // Longer digit runs can only name values past the last code point.
        bool ok = false;
        const qulonglong code = digits.size() > 12 ? 0 : digits.toULongLong(&ok, hex ? 16 : 10);
        if (!ok || code >= 0x110000)
            continue;
        const auto ucs4 = char32_t(code);
        if (QChar::requiresSurrogates(ucs4)) {
            out += QChar(QChar::highSurrogate(ucs4));
            out += QChar(QChar::lowSurrogate(ucs4));
        } else {
            out += QChar(char16_t(ucs4));
        }
    }
    out += QStringView(text).mid(last);
    return out;
}

} // namespace

QString escapeHtml(const QString &text)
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
        default:
            out += c;
        }
    }
    return out;
}

QString plainToHtml(const QString &text)
{
    QString unified = text;
    unified.replace(QLatin1StringView("\r\n"), QLatin1StringView("\n"));
    QString out;
    out.reserve(unified.size() + 16);
    for (const QStringView line : QStringView(unified).split(u'\n')) {
        if (line.isEmpty())
            out += u"<div><br></div>";
        else
            out += QStringLiteral("<div>") + escapeHtml(line.toString()) + QStringLiteral("</div>");
    }
    return out;
}

QString wrapHtmlDocument(const QString &fragment)
{
    return QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>"
                          "<div style=\"")
        + kDocumentFontStyle + QStringLiteral("\">") + fragment
        + QStringLiteral("</div></body></html>");
}

QString htmlFragment(const QString &source)
{
    // The first body tag that is closed by a ">": when the first "<body" is not, no later one
    // is either.
    static const RE bodyOpen(QStringLiteral("<body(?![\\w-])"), kNoCase);
    const QString html = validUtf16(source);
    QString inner = html;
    const QRegularExpressionMatch open = bodyOpen.match(html, 0, RE::NormalMatch, kValidSubject);
    if (open.hasMatch()) {
        const qsizetype tagEnd = html.indexOf(u'>', open.capturedEnd());
        if (tagEnd >= 0) {
            const qsizetype start = tagEnd + 1;
            const qsizetype end = html.indexOf(u"</body>", start, Qt::CaseInsensitive);
            inner = html.mid(start, end < 0 ? -1 : end - start);
        }
    }

    static const RE headOpen(QStringLiteral("<head(?![\\w-])"), kNoCase);
    static const RE headClose(QStringLiteral("</head\\s*>"), kNoCase);
    static const RE scriptOpen(QStringLiteral("<script(?![\\w-])"), kNoCase);
    static const RE scriptClose(QStringLiteral("</script\\s*>"), kNoCase);
    static const RE frameTag(QStringLiteral("</?(?:html|body|!doctype)(?![\\w-])"), kNoCase);
    static const RE tagEnd(QStringLiteral(">"));
    inner = removeRuns(inner, headOpen, headClose);
    inner = removeRuns(inner, scriptOpen, scriptClose);
    inner = removeRuns(inner, frameTag, tagEnd);
    return inner.trimmed();
}

QString normalizeLink(const QString &link)
{
    static const RE scheme(QStringLiteral("^[a-z][a-z0-9+.-]*:"), kNoCase);
    static const RE address(RE::anchoredPattern(QStringLiteral("[^@\\s]+@[^@\\s]+\\.[^@\\s]+")),
                            RE::UseUnicodePropertiesOption);
    const QString target = link.trimmed();
    if (scheme.match(target).hasMatch())
        return target;
    if (address.match(target).hasMatch())
        return QStringLiteral("mailto:") + target;
    return QStringLiteral("https://") + target;
}

QString htmlToText(const QString &html)
{
    static const RE commentOpen(QStringLiteral("<!--"));
    static const RE commentClose(QStringLiteral("-->"));
    static const RE lineBreak(QStringLiteral("<br\\s*/?>"), kNoCase);
    static const RE blockEnd(QStringLiteral("</(?:p|div|tr|li|h[1-6]|blockquote|table)\\s*>"),
                             kNoCase);
    static const RE tagOpen(QStringLiteral("<"));
    static const RE tagEnd(QStringLiteral(">"));
    static const RE blanks(QStringLiteral("[ \\t\\r\\f]+"));
    static const RE newlineSpaces(QStringLiteral(" *\\n *"));
    static const RE blankLines(QStringLiteral("\\n{3,}"));

    QString text = removeHiddenElements(validUtf16(html));
    text = removeRuns(text, commentOpen, commentClose);
    text.replace(lineBreak, QStringLiteral("\n"));
    text.replace(blockEnd, QStringLiteral("\n"));
    text = removeRuns(text, tagOpen, tagEnd);
    text = decodeNamedEntities(text);
    text = decodeNumericReferences(text);
    // Last, so that an escaped reference such as "&amp;lt;" stays literal text.
    text.replace(QLatin1StringView("&amp;"), QLatin1StringView("&"));
    text.replace(blanks, QStringLiteral(" "));
    text.replace(newlineSpaces, QStringLiteral("\n"));
    text.replace(blankLines, QStringLiteral("\n\n"));
    return text.trimmed();
}

bool looksLikeHtml(const QString &text)
{
    static const RE openTag(QStringLiteral("<(?:p|a|br|div|span|table|tr|td|b|i|strong|em|ul|ol|li|"
                                           "h[1-6]|img|font)(?:\\s[^>]*)?/?>"),
                            kNoCase);
    static const RE closeTag(QStringLiteral("</(?:p|a|div|span|td|b|i|strong|em|li|font)\\s*>"),
                             kNoCase);
    // Every tag ends with ">": looking only up to the last one keeps a failed attempt from
    // scanning the rest of the text again and again.
    const qsizetype end = text.lastIndexOf(u'>');
    if (end < 0)
        return false;
    const QString head = validUtf16(text.left(end + 1));
    return openTag.match(head).hasMatch() || closeTag.match(head).hasMatch();
}

} // namespace MailText
