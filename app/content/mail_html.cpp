#include "content/mail_html.h"

#include "content/html_entities.h"
#include "content/html_text.h"

#include <QRegularExpression>
#include <QStringView>

namespace MailText {
namespace {

using RE = QRegularExpression;

constexpr auto kNoCase = RE::CaseInsensitiveOption;

// PCRE checks the whole subject for valid UTF-16 on every match call, which makes a loop of
// matches over one text quadratic. The loops below therefore run on text that was made valid
// once (HtmlText::validUtf16) and skip that check.
constexpr auto kValidSubject = RE::DontCheckSubjectStringMatchOption;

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

} // namespace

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
            out += QStringLiteral("<div>") + HtmlEntities::escape(line.toString())
                + QStringLiteral("</div>");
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
    const QString html = HtmlText::validUtf16(source);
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
    static const RE blanks(QStringLiteral("[ \\t\\r\\f\\x{00a0}]+"));
    static const RE newlineSpaces(QStringLiteral(" *\\n *"));
    static const RE blankLines(QStringLiteral("\\n{3,}"));

    QString text = HtmlText::plainFromHtml(html);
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
    const QString head = HtmlText::validUtf16(text.left(end + 1));
    return openTag.match(head).hasMatch() || closeTag.match(head).hasMatch();
}

} // namespace MailText
