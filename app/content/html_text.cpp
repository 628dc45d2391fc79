#include "content/html_text.h"

#include "content/html_entities.h"

#include <QRegularExpression>

namespace HtmlText {
namespace {

using RE = QRegularExpression;

bool isWordChar(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')
        || c == u'_';
}

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

// Style, script, head and title elements with their content (to their end tag, or the end of
// the text when there is none) replaced by a blank. A scan rather than a pattern: a pattern
// tried at every "<style" of a text that has no ">" after it takes time in the square of the
// text's length.
QString withoutHiddenElements(const QString &text)
{
    static const QLatin1String names[] = {QLatin1String("style"), QLatin1String("script"),
                                          QLatin1String("head"), QLatin1String("title")};
    const QStringView s(text);
    QString out;
    qsizetype copied = 0;
    qsizetype at = 0;
    for (;;) {
        const qsizetype lt = s.indexOf(u'<', at);
        if (lt < 0)
            break;
        QLatin1String name;
        for (QLatin1String n : names) {
            const qsizetype after = lt + 1 + n.size();
            if (s.mid(lt + 1, n.size()).compare(n, Qt::CaseInsensitive) == 0
                && (after >= s.size() || !isWordChar(s[after]))) {
                name = n;
                break;
            }
        }
        if (name.isEmpty()) {
            at = lt + 1;
            continue;
        }
        const qsizetype gt = s.indexOf(u'>', lt + 1 + name.size());
        if (gt < 0)
            break; // no start tag ends after here: nothing more to remove
        qsizetype end = s.size();
        for (qsizetype from = gt + 1;;) {
            const qsizetype close = s.indexOf(u"</", from);
            if (close < 0)
                break;
            qsizetype i = close + 2 + name.size();
            if (s.mid(close + 2, name.size()).compare(name, Qt::CaseInsensitive) == 0) {
                while (i < s.size() && isBlank(s[i]))
                    ++i;
                if (i < s.size() && s[i] == u'>') {
                    end = i + 1;
                    break;
                }
            }
            from = close + 2;
        }
        out += s.mid(copied, lt - copied);
        out += u' ';
        copied = end;
        at = end;
    }
    out += s.mid(copied);
    return out;
}

} // namespace

QString plainFromHtml(const QString &html)
{
    static const RE comments(QStringLiteral("<!--[\\s\\S]*?(?:-->|\\z)"));
    static const RE breaks(
        QStringLiteral("<br\\b[^>]*>|</(?:p|div|tr|li|h[1-6]|blockquote|table)\\s*>"),
        RE::CaseInsensitiveOption);
    static const RE tags(QStringLiteral("<[a-zA-Z/!?][^>]*>"));
    static const RE openAtEnd(QStringLiteral("<[a-zA-Z/!?][^>]*\\z"));

    QString text = validUtf16(html);
    text.replace(comments, QStringLiteral(" "));
    text = withoutHiddenElements(text);
    // Breaks and tags end with a ">": they are looked for only up to the last one, so that many
    // starts with no ">" after them are not each scanned to the end of the text. Only a tag left
    // open at the end can start after it.
    const qsizetype closed = text.lastIndexOf(u'>') + 1;
    QString tail = text.mid(closed);
    text.truncate(closed);
    text.replace(breaks, QStringLiteral("\n"));
    text.replace(tags, QStringLiteral(" "));
    tail.replace(openAtEnd, QStringLiteral(" "));
    return HtmlEntities::decode(text + tail);
}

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

std::optional<QString> stripCssJunk(const QString &text)
{
    static const RE rule(QStringLiteral("[^{}\\n]{0,200}\\{[^{}]*:[^{}]*\\}"));
    static const RE unclosedRule(QStringLiteral("^[^{}]*\\{[^}]*\\z"));
    int rules = 0;
    qsizetype end = 0;
    for (auto it = rule.globalMatch(text); it.hasNext();) {
        end = it.next().capturedEnd();
        ++rules;
    }
    if (rules < 2)
        return text;
    const QString rest = text.mid(end);
    if (unclosedRule.match(rest).hasMatch() || rest.trimmed().isEmpty())
        return std::nullopt;
    return rest.trimmed();
}

} // namespace HtmlText
