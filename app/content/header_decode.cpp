// Header decoding: RFC 2047 encoded words one by one, raw 8-bit text by what it most likely is.
#include "content/charsets.h"
#include "content/jp_charset.h"

#include "content/mime_message.h"

#include <QRegularExpression>

#include <gmime/gmime.h>

namespace JpCharset {

namespace {

// GMime's RFC 2047 decoder with the default parser options; a value it rejects stays as it is.
QString plain(const QByteArray &text)
{
    if (text.isEmpty())
        return {};
    MimeLib::ensure();
    gchar *decoded = g_mime_utils_header_decode_text(nullptr, text.constData());
    if (!decoded)
        return QString::fromUtf8(text);
    QString out = QString::fromUtf8(decoded);
    g_free(decoded);
    return out;
}

// Text between encoded words. 8-bit bytes are UTF-8 when they read as UTF-8, else the message's
// own text charset when they read in it without a fault; anything else is left to GMime (which
// reads them as Latin-1).
QString stretch(const QByteArray &bytes, const QByteArray &textCharset)
{
    if (bytes.isEmpty())
        return {};
    if (Charsets::isAscii(bytes) || bytes.contains("=?"))
        return plain(bytes);
    if (Charsets::isUtf8(bytes))
        return QString::fromUtf8(bytes);
    if (!textCharset.isEmpty()) {
        if (isJapanese(textCharset)) {
            const QString text = decode(bytes, textCharset);
            if (!text.contains(QChar::ReplacementCharacter))
                return text;
        } else if (auto text = Charsets::decodeStrict(bytes, textCharset)) {
            return *text;
        }
    }
    return plain(bytes);
}

// Base64 with missing padding completed; none when the text is not Base64.
std::optional<QByteArray> base64Padded(QByteArray text)
{
    while (text.size() % 4)
        text.append('=');
    auto result = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return result.decoded;
}

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// The "Q" encoding of a header word: "_" is a blank, "=" with two more characters is a
// hexadecimal byte, anything else (an "=" among the last two characters too) is its own byte.
std::optional<QByteArray> qHeader(const QString &text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'_') {
            out.append(' ');
        } else if (c == u'=' && i + 2 < text.size()) {
            const int high = hexDigit(text.at(i + 1));
            const int low = hexDigit(text.at(i + 2));
            if (high < 0 || low < 0)
                return std::nullopt;
            out.append(char(high * 16 + low));
            i += 2;
        } else {
            out.append(char(c.unicode() & 0xFF));
        }
    }
    return out;
}

QByteArray charsetOfWord(const QString &group)
{
    const qsizetype star = group.indexOf(u'*');
    return (star < 0 ? group : group.left(star)).toLatin1();
}

const QRegularExpression &wordPattern()
{
    static const QRegularExpression re(QStringLiteral(R"(=\?([^?\s]+)\?([bBqQ])\?([^?]*)\?=)"));
    return re;
}

const QRegularExpression &wsPattern()
{
    static const QRegularExpression re(QStringLiteral(R"(\s+)"));
    return re;
}

// Adjacent words of one charset have their bytes joined before the charset is applied: a
// mailer may split a character between two words (each word's own transfer encoding is still
// undone on its own, so the padding of one never swallows the next).
class Run
{
public:
    bool continues(const QByteArray &charset) const
    {
        if (!m_open)
            return false;
        const QByteArray name = Charsets::iconvName(charset);
        if (name.isEmpty())
            return m_charset.compare(charset, Qt::CaseInsensitive) == 0;
        return name == Charsets::iconvName(m_charset);
    }
    void start(const QByteArray &charset, const QByteArray &bytes)
    {
        m_open = true;
        m_charset = charset;
        m_bytes = bytes;
    }
    void add(const QByteArray &bytes) { m_bytes += bytes; }
    QString flush()
    {
        if (!m_open)
            return {};
        m_open = false;
        return libraryDecode(m_bytes, m_charset);
    }

private:
    bool m_open = false;
    QByteArray m_charset;
    QByteArray m_bytes;
};

} // namespace

std::optional<QString> header(const std::optional<QByteArray> &raw, const QByteArray &textCharset)
{
    if (!raw)
        return std::nullopt;
    // Latin-1 keeps every byte as one character, so the plain stretches go back out unchanged.
    const QString value = QString::fromLatin1(*raw);
    QString out;
    Run run;
    qsizetype at = 0;
    bool afterWord = false;
    for (auto it = wordPattern().globalMatch(value); it.hasNext();) {
        const QRegularExpressionMatch word = it.next();
        const QStringView between = QStringView(value).mid(at, word.capturedStart() - at);
        // White space between two encoded words is not part of the text (RFC 2047, 6.2).
        const bool adjacent = afterWord && between.trimmed().isEmpty();
        if (!adjacent) {
            out += run.flush();
            out += stretch(between.toLatin1(), textCharset);
        }
        at = word.capturedEnd();
        afterWord = true;

        const QByteArray charset = charsetOfWord(word.captured(1));
        const QString text = word.captured(3).remove(wsPattern());
        const bool base64 = word.captured(2).compare(u"b", Qt::CaseInsensitive) == 0;
        const std::optional<QByteArray> bytes
            = base64 ? base64Padded(text.toLatin1()) : qHeader(text);
        if (isJapanese(charset)) {
            out += run.flush();
            out += bytes ? decode(*bytes, charset) : word.captured(0);
            continue;
        }
        if (!bytes) {
            // Not strictly Base64 or Q: GMime's reading of the word, as it always was.
            out += run.flush();
            out += plain((QStringLiteral("=?") + word.captured(1) + u'?' + word.captured(2) + u'?'
                          + text + QStringLiteral("?="))
                             .toLatin1());
            continue;
        }
        if (adjacent && run.continues(charset)) {
            run.add(*bytes);
        } else {
            out += run.flush();
            run.start(charset, *bytes);
        }
    }
    out += run.flush();
    out += stretch(QStringView(value).mid(at).toLatin1(), textCharset);
    return out;
}

QString header(const QByteArray &raw, const QByteArray &textCharset)
{
    return *header(std::optional<QByteArray>(raw), textCharset);
}

} // namespace JpCharset
