/*
 * Turns HTML into rough plain text with regular expressions, and cuts leading CSS rule text off
 * extracted text. plainFromHtml blanks comments and hidden elements, turns line-ending tags into
 * newlines, blanks every other tag, and decodes character references last, so decoded "&lt;" can
 * never be taken for a tag. stripCssJunk works on its own.
 */
#include "ext/html_text.h"

#include <QHash>
#include <QRegularExpression>

namespace ExtText {
namespace {

using RE = QRegularExpression;

QString decodeReferences(const QString &text)
{
    // Only these six named references are decoded; any other, such as "&eacute;", stays as
    // written.
    static const RE refs(
        QStringLiteral("&(?:(nbsp|amp|lt|gt|quot|#39)|#([0-9]+)|#[xX]([0-9a-fA-F]+));"));
    QString out;
    out.reserve(text.size());
    qsizetype last = 0;
    for (auto it = refs.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(text).mid(last, m.capturedStart() - last);
        last = m.capturedEnd();
        const QString named = m.captured(1);
        if (!named.isEmpty()) {
            static const QHash<QString, QString> chars{
                {QStringLiteral("nbsp"), QString(QChar(0xa0))},
                {QStringLiteral("amp"), QStringLiteral("&")},
                {QStringLiteral("lt"), QStringLiteral("<")},
                {QStringLiteral("gt"), QStringLiteral(">")},
                {QStringLiteral("quot"), QStringLiteral("\"")},
                {QStringLiteral("#39"), QStringLiteral("'")}};
            out += chars.value(named);
            continue;
        }
        const bool decimal = m.capturedLength(2) > 0;
        const QString digits = decimal ? m.captured(2) : m.captured(3);
        // Long digit runs only ever name code points beyond the last one.
        bool ok = false;
        // More than twelve digits leaves ok false, so the reference becomes a blank; twelve digits
        // fit in 64 bits in either base. For example, "&#1114112;" is 0x110000, which is too high
        // and also becomes a blank.
        const qulonglong code = digits.size() > 12 ? 0 : digits.toULongLong(&ok, decimal ? 10 : 16);
        if (!ok || code >= 0x110000) {
            out += u' ';
        } else {
            // NUL and lone surrogates cannot stand in a text: the replacement character instead.
            const char32_t c
                = (code == 0 || (code >= 0xd800 && code <= 0xdfff)) ? 0xfffd : char32_t(code);
            out += QString::fromUcs4(&c, 1);
        }
    }
    out += QStringView(text).mid(last);
    return out;
}

} // namespace

QString plainFromHtml(const QString &html)
{
    // The \z alternative lets an unterminated comment swallow the rest of the text.
    static const RE comments(QStringLiteral("<!--[\\s\\S]*?(?:-->|\\z)"));
    static const RE hiddenElements(
        QStringLiteral("<(style|script|head|title)\\b[^>]*>[\\s\\S]*?(?:</\\1\\s*>|\\z)"),
        RE::CaseInsensitiveOption);
    // A <br> and the closing tags of p, div and tr become newlines before the other tags are
    // blanked.
    static const RE breaks(QStringLiteral("<br\\b[^>]*>|</(?:p|div|tr)\\s*>"),
                           RE::CaseInsensitiveOption);
    // A tag must start with a letter, "/", "!" or "?", so a bare "a < b" is kept.
    static const RE tags(QStringLiteral("<[a-zA-Z/!?][^>]*>"));
    // Blanks a tag cut off by the end of the text.
    static const RE openAtEnd(QStringLiteral("<[a-zA-Z/!?][^>]*\\z"));

    QString text = html;
    text.replace(comments, QStringLiteral(" "));
    text.replace(hiddenElements, QStringLiteral(" "));
    text.replace(breaks, QStringLiteral("\n"));
    text.replace(tags, QStringLiteral(" "));
    text.replace(openAtEnd, QStringLiteral(" "));
    return decodeReferences(text);
}

std::optional<QString> stripCssJunk(const QString &text)
{
    // A rule is at most 200 characters of selector on one line, then braces holding a colon.
    static const RE rule(QStringLiteral("[^{}\\n]{0,200}\\{[^{}]*:[^{}]*\\}"));
    static const RE unclosedRule(QStringLiteral("^[^{}]*\\{[^}]*\\z"));
    int rules = 0;
    qsizetype end = 0;
    for (auto it = rule.globalMatch(text); it.hasNext();) {
        end = it.next().capturedEnd();
        ++rules;
    }
    // A single brace pair may be ordinary text, so fewer than two rules leaves the text unchanged.
    if (rules < 2)
        return text;
    const QString rest = text.mid(end);
    // Nothing but an unclosed rule or blanks after the last rule means the whole text was CSS.
    if (unclosedRule.match(rest).hasMatch() || rest.trimmed().isEmpty())
        return std::nullopt;
    return rest.trimmed();
}

} // namespace ExtText
