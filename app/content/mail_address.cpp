/*
 * Character-by-character passes over address and header text: hasControls and isValid only test,
 * oneLine rebuilds the text.
 */
#include "content/mail_address.h"

#include <algorithm>

namespace MailAddresses {

bool hasControls(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) {
        return c.unicode() < 0x20 || c.unicode() == 0x7f || c.category() == QChar::Other_Control
            || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
    });
}

bool isValid(const QString &address)
{
    const qsizetype at = address.indexOf(u'@');
    // Rejects a leading "@", a trailing one and a second one, so "a@b@c" fails at the second.
    if (at <= 0 || at == address.size() - 1 || address.indexOf(u'@', at + 1) >= 0)
        return false;
    for (const QChar c : address) {
        if (c.unicode() <= 0x20 || c.unicode() == 0x7f || c.isSpace()
            || c.category() == QChar::Other_Control || QStringLiteral("<>\",;()[]\\").contains(c))
            return false;
    }
    return true;
}

QString oneLine(const QString &text)
{
    QString out;
    out.reserve(text.size());
    bool blank = false;
    for (const QChar c : text) {
        const bool isBlank = c.unicode() < 0x20 || c.unicode() == 0x7f || c.isSpace()
            || c.category() == QChar::Other_Control;
        if (isBlank) {
            blank = true;
            continue;
        }
        // A blank is written only before the next kept character and never first, so "  a\r\n b  "
        // becomes "a b".
        if (blank && !out.isEmpty())
            out += u' ';
        blank = false;
        out += c;
    }
    return out;
}

} // namespace MailAddresses
