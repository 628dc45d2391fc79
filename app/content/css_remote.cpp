#include "content/css_remote.h"

#include "content/url_kind.h"

namespace CssRemote {
namespace {

bool isHex(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

bool isSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

bool isNameChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'-' || c == u'_' || c.unicode() >= 0x80;
}

// Reads the escape that starts with the backslash at `i`; appends its character to `out` and
// returns the position after it. A backslash before a line break escapes nothing (in a quoted
// text it continues the line): `out` is left alone.
qsizetype readEscape(const QString &css, qsizetype i, QString &out)
{
    const qsizetype n = css.size();
    ++i;
    if (i >= n) {
        out.append(QChar(0xfffd));
        return i;
    }
    if (css.at(i) == u'\n' || css.at(i) == u'\r' || css.at(i) == u'\f')
        return i + 1;
    if (!isHex(css.at(i))) {
        out.append(css.at(i));
        return i + 1;
    }
    char32_t code = 0;
    qsizetype digits = 0;
    while (i < n && digits < 6 && isHex(css.at(i))) {
        const char16_t h = css.at(i).toLower().unicode();
        code = code * 16 + (h <= u'9' ? h - u'0' : h - u'a' + 10);
        ++i;
        ++digits;
    }
    if (i < n && isSpace(css.at(i)))
        ++i;
    if (code == 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
        code = 0xfffd;
    out.append(QString::fromUcs4(&code, 1));
    return i;
}

// A quoted text starting at the quote at `i`: its decoded value, and the position after it. It
// ends at the same quote, at an unescaped line break (which CSS leaves to the next token), or at
// the end.
qsizetype readString(const QString &css, qsizetype i, QString &value)
{
    const QChar quote = css.at(i);
    const qsizetype n = css.size();
    ++i;
    while (i < n) {
        const QChar c = css.at(i);
        if (c == quote)
            return i + 1;
        if (c == u'\n' || c == u'\r' || c == u'\f')
            return i;
        if (c == u'\\') {
            i = readEscape(css, i, value);
            continue;
        }
        value.append(c);
        ++i;
    }
    return n;
}

// The inside of url( starting at `i` (after the parenthesis): the decoded address and the
// position after the closing parenthesis (or the end).
qsizetype readUrl(const QString &css, qsizetype i, QString &value)
{
    const qsizetype n = css.size();
    while (i < n && isSpace(css.at(i)))
        ++i;
    if (i < n && (css.at(i) == u'"' || css.at(i) == u'\''))
        i = readString(css, i, value);
    while (i < n && css.at(i) != u')') {
        if (css.at(i) == u'\\') {
            i = readEscape(css, i, value);
            continue;
        }
        value.append(css.at(i));
        ++i;
    }
    return i < n ? i + 1 : n;
}

} // namespace

int block(QString &css)
{
    const qsizetype n = css.size();
    QString out;
    out.reserve(n);
    int count = 0;
    qsizetype i = 0;
    while (i < n) {
        const QChar c = css.at(i);
        if (c == u'/' && i + 1 < n && css.at(i + 1) == u'*') {
            const qsizetype close = css.indexOf(u"*/", i + 2);
            const qsizetype end = close < 0 ? n : close + 2;
            out.append(QStringView(css).mid(i, end - i));
            i = end;
        } else if (c == u'"' || c == u'\'') {
            QString value;
            const qsizetype end = readString(css, i, value);
            if (UrlKind::isRemote(value)) {
                out.append(u"none");
                ++count;
            } else {
                out.append(QStringView(css).mid(i, end - i));
            }
            i = end;
        } else if (isNameChar(c) || (c == u'\\' && i + 1 < n && css.at(i + 1) != u'\n')) {
            QString name;
            qsizetype j = i;
            while (j < n) {
                if (css.at(j) == u'\\' && j + 1 < n && css.at(j + 1) != u'\n'
                    && css.at(j + 1) != u'\r' && css.at(j + 1) != u'\f') {
                    j = readEscape(css, j, name);
                } else if (isNameChar(css.at(j))) {
                    name.append(css.at(j));
                    ++j;
                } else {
                    break;
                }
            }
            if (j < n && css.at(j) == u'(' && name.compare(u"url", Qt::CaseInsensitive) == 0) {
                QString value;
                const qsizetype end = readUrl(css, j + 1, value);
                if (UrlKind::isRemote(value.trimmed())) {
                    out.append(u"none");
                    ++count;
                } else {
                    out.append(QStringView(css).mid(i, end - i));
                }
                i = end;
            } else {
                out.append(QStringView(css).mid(i, j - i));
                i = j;
            }
        } else {
            out.append(c);
            ++i;
        }
    }
    css = out;
    return count;
}

QString literalSafe(const QString &css)
{
    QString out = css;
    out.remove(QStringLiteral("<!--"));
    out.replace(u'<', QStringLiteral("\\3c "));
    return out;
}

} // namespace CssRemote
