#include "content/html_text.h"

#include <QHash>
#include <QRegularExpression>

namespace ExtText {
namespace {

using RE = QRegularExpression;

QString decodeReferences(const QString &text)
{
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
    static const RE breaks(QStringLiteral("<br\\b[^>]*>|</(?:p|div|tr)\\s*>"),
                           RE::CaseInsensitiveOption);
    static const RE tags(QStringLiteral("<[a-zA-Z/!?][^>]*>"));
    static const RE openAtEnd(QStringLiteral("<[a-zA-Z/!?][^>]*\\z"));

    QString text = html;
    text.replace(comments, QStringLiteral(" "));
    text = withoutHiddenElements(text);
    text.replace(breaks, QStringLiteral("\n"));
    text.replace(tags, QStringLiteral(" "));
    text.replace(openAtEnd, QStringLiteral(" "));
    return decodeReferences(text);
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

} // namespace ExtText
