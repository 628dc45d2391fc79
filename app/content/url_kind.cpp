/*
 * Classifies URLs before the mail view acts on them. normalized strips tabs and line breaks and
 * trims blanks and control characters. scheme reads an ASCII scheme up to the first colon.
 * isRemote and isScripted normalize first, then decide from the scheme.
 */
#include "content/url_kind.h"

namespace UrlKind {

QString normalized(const QString &url)
{
    QString out;
    out.reserve(url.size());
    for (QChar c : url) {
        if (c != u'\t' && c != u'\n' && c != u'\r')
            out.append(c);
    }
    qsizetype begin = 0;
    qsizetype end = out.size();
    // Every code unit up to 0x20 counts as blank, so spaces and control characters are trimmed at
    // both ends but kept inside the URL.
    while (begin < end && out.at(begin).unicode() <= 0x20)
        ++begin;
    while (end > begin && out.at(end - 1).unicode() <= 0x20)
        --end;
    return out.mid(begin, end - begin);
}

QString scheme(const QString &url)
{
    // The first character must be an ASCII letter. "X1+y:z" gives "x1+y", while "/a:b", "a b:c" or
    // text with no colon gives "".
    if (url.isEmpty() || !url.at(0).isLetter() || url.at(0).unicode() > 0x7f)
        return {};
    for (qsizetype i = 1; i < url.size(); ++i) {
        const char16_t c = url.at(i).unicode();
        if (c == u':')
            return url.left(i).toLower();
        const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')
            || (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.';
        if (!ok)
            return {};
    }
    return {};
}

bool isRemote(const QString &url)
{
    const QString u = normalized(url);
    const QString s = scheme(u);
    if (!s.isEmpty())
        return s == u"http" || s == u"https" || s == u"ftp" || s == u"ws" || s == u"wss";
    const auto slash = [](QChar c) { return c == u'/' || c == u'\\'; };
    // With no scheme, only two leading slashes count as remote, in any mix of "/" and "\", such as
    // "\/host".
    return u.size() >= 2 && slash(u.at(0)) && slash(u.at(1));
}

bool isScripted(const QString &url, bool navigates)
{
    const QString u = normalized(url);
    const QString s = scheme(u);
    if (s == u"javascript" || s == u"vbscript" || s == u"livescript")
        return true;
    if (s != u"data")
        return false;
    if (navigates)
        return true;
    // mid(5) skips "data:", so "data: Image/PNG;base64,…" reads as "image/png;…" and passes, while
    // "data:text/html,…" or a bare "data:" is scripted.
    const QString type = u.mid(5).trimmed().toLower();
    for (const char16_t *safe : {u"image/", u"audio/", u"video/", u"font/"}) {
        if (type.startsWith(QStringView(safe)))
            return false;
    }
    return true;
}

} // namespace UrlKind
