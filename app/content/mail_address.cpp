#include "content/mail_address.h"

#include <algorithm>

namespace MailAddresses {

namespace {

// The pieces of a list, split at separators outside quotes, <…> and (…).
QStringList pieces(const QString &text)
{
    QStringList out;
    QString current;
    bool quoted = false;
    bool escaped = false;
    int angle = 0;
    int comment = 0;
    for (const QChar c : text) {
        if (escaped) {
            escaped = false;
            current += c;
            continue;
        }
        if (quoted || comment) {
            if (c == u'\\')
                escaped = true;
            else if (quoted && c == u'"')
                quoted = false;
            else if (!quoted && c == u'(')
                ++comment;
            else if (!quoted && c == u')')
                --comment;
            current += c;
            continue;
        }
        if (c == u'"')
            quoted = true;
        else if (c == u'(')
            ++comment;
        else if (c == u'<')
            ++angle;
        else if (c == u'>' && angle > 0)
            --angle;
        else if ((c == u',' || c == u';') && angle == 0) {
            out << current;
            current.clear();
            continue;
        }
        current += c;
    }
    out << current;
    return out;
}

QString unquoted(QString name)
{
    name = name.trimmed();
    if (name.size() >= 2 && name.startsWith(u'"') && name.endsWith(u'"')) {
        const QString inner = name.mid(1, name.size() - 2);
        QString out;
        bool escaped = false;
        for (const QChar c : inner) {
            if (!escaped && c == u'\\') {
                escaped = true;
                continue;
            }
            escaped = false;
            out += c;
        }
        return out;
    }
    return name;
}

} // namespace

MailAddress parse(const QString &text)
{
    const QString piece = text.trimmed();
    const qsizetype open = piece.lastIndexOf(u'<');
    const qsizetype close = piece.lastIndexOf(u'>');
    if (open >= 0 && close > open && piece.mid(close + 1).trimmed().isEmpty())
        return MailAddress{unquoted(piece.left(open)),
                           piece.mid(open + 1, close - open - 1).trimmed()};
    return MailAddress{QString(), piece};
}

QList<MailAddress> parseList(const QString &text)
{
    QList<MailAddress> out;
    for (const QString &piece : pieces(text)) {
        if (!piece.trimmed().isEmpty())
            out << parse(piece);
    }
    return out;
}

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
        if (blank && !out.isEmpty())
            out += u' ';
        blank = false;
        out += c;
    }
    return out;
}

} // namespace MailAddresses
