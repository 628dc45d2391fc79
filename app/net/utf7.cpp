/*
 * Converts IMAP folder names between QString and modified UTF-7. Printable ASCII passes through,
 * '&' becomes "&-", and each other run of UTF-16 units is base64-encoded between '&' and '-'.
 * Decoding is strict first and falls back to reading the bytes as UTF-8.
 */
#include "net/utf7.h"

#include <optional>

namespace Imap::Utf7 {

namespace {

QByteArray encodeRun(const QString &run)
{
    QByteArray utf16;
    utf16.reserve(run.size() * 2);
    for (QChar c : run) {
        // The high byte goes first. For example, 'ä' (U+00E4) gives the bytes 00 E4, which encode
        // to "AOQ" and so to "&AOQ-".
        utf16 += char(c.unicode() >> 8);
        utf16 += char(c.unicode() & 0xff);
    }
    // Modified UTF-7 uses no '=' padding and ',' in place of '/'.
    QByteArray b64 = utf16.toBase64(QByteArray::OmitTrailingEquals);
    b64.replace('/', ',');
    return '&' + b64 + '-';
}

std::optional<QString> decodeStrict(const QByteArray &name)
{
    QString out;
    qsizetype i = 0;
    while (i < name.size()) {
        const char c = name[i];
        if (static_cast<unsigned char>(c) >= 0x80)
            return std::nullopt;
        if (c != '&') {
            out += QLatin1Char(c);
            ++i;
            continue;
        }
        // A '&' with no closing '-' makes the whole name invalid.
        const qsizetype end = name.indexOf('-', i + 1);
        if (end < 0)
            return std::nullopt;
        if (end == i + 1) {
            out += QLatin1Char('&');
            i = end + 1;
            continue;
        }
        QByteArray b64 = name.mid(i + 1, end - i - 1);
        for (char ch : std::as_const(b64))
            if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '+' || ch == ','))
                return std::nullopt;
        b64.replace(',', '/');
        const QByteArray utf16 = QByteArray::fromBase64(b64);
        // An odd byte count cannot be whole UTF-16 units, and a run that decodes to nothing is
        // rejected too.
        if (utf16.isEmpty() || utf16.size() % 2)
            return std::nullopt;
        for (qsizetype k = 0; k < utf16.size(); k += 2)
            out += QChar(char16_t((static_cast<unsigned char>(utf16[k]) << 8)
                                  | static_cast<unsigned char>(utf16[k + 1])));
        i = end + 1;
    }
    return out;
}

} // namespace

QByteArray encode(const QString &name)
{
    QByteArray out;
    QString run;
    for (QChar c : name) {
        const char16_t u = c.unicode();
        // Only 0x20..0x7e is written directly; control characters and everything above them join
        // the run.
        if (u >= 0x20 && u <= 0x7e) {
            if (!run.isEmpty()) {
                out += encodeRun(run);
                run.clear();
            }
            out += u == '&' ? QByteArray("&-") : QByteArray(1, char(u));
        } else {
            run += c;
        }
    }
    if (!run.isEmpty())
        out += encodeRun(run);
    return out;
}

QString decode(const QByteArray &name)
{
    return decodeStrict(name).value_or(QString::fromUtf8(name));
}

} // namespace Imap::Utf7
