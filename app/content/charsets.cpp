/*
 * Turns a charset label found in mail into a name that GMime's iconv can open, and decodes bytes
 * with it strictly. iconvName tries, in order: the cleaned label, the alias table, the Windows/DOS
 * code-page patterns, the ISO-8859 pattern, a trial iconv open, and then the label without "x-" or
 * without dashes. decodeStrict builds on iconvName: it refuses ASCII-incompatible charsets, checks
 * UTF-8 and US-ASCII with Qt, hands every other charset to g_convert, and rejects any result that
 * did not consume the whole input.
 */
#include "content/charsets.h"

#include "content/mime_message.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringDecoder>

#include <gmime/gmime.h>

namespace Charsets {

namespace {

// Lower case, no blanks or quotes around it, "_" and inner blanks as "-".
QByteArray cleaned(const QByteArray &label)
{
    // Trims before stripping because the quotes may sit inside outer blanks; any run of leading or
    // trailing quotes goes, e.g. "  'KOI8_R' " becomes "KOI8_R", then "koi8-r".
    QByteArray name = label.trimmed();
    while (!name.isEmpty() && (name.front() == '"' || name.front() == '\''))
        name.remove(0, 1);
    while (!name.isEmpty() && (name.back() == '"' || name.back() == '\''))
        name.chop(1);
    // Trims again because blanks between a quote and the name are still there: "\" utf 8\""
    // becomes " utf 8", then "utf 8", then "utf-8".
    name = name.trimmed().toLower();
    for (char &c : name) {
        if (c == '_' || c == ' ' || c == '\t')
            c = '-';
    }
    return name;
}

// Labels that name no decodable charset, and labels iconv does not know for the charset they
// mean. A label of a subset names its superset in real use: EUC-KR mail is written with the
// Windows code page 949 (its extended Hangul included), TIS-620 mail with code page 874.
const QHash<QByteArray, QByteArray> &aliases()
{
    // Built once, on the first call. Its keys are in cleaned form (lower case, dashes), so
    // "ks_c_5601-1987" from mail finds "ks-c-5601-1987". An empty value means "no decodable
    // charset", and iconvName returns it unchanged.
    static const QHash<QByteArray, QByteArray> table = [] {
        QHash<QByteArray, QByteArray> t;
        for (const char *unknown : {"x-unknown", "unknown", "unknown-8bit", "x-user-defined",
                                    "default", "none", "x-none", "charset", "8bit", "7bit"})
            t.insert(unknown, QByteArray());
        for (const char *utf8 : {"utf8", "utf-8", "unicode-1-1-utf-8", "x-unicode20utf8", "x-utf-8",
                                 "x-utf8", "utf8mb4", "unicode-2-0-utf-8"})
            t.insert(utf8, "utf-8");
        for (const char *ascii : {"us-ascii", "ascii", "x-ascii", "usascii", "ansi-x3.4-1968",
                                  "iso646-us", "us", "646", "cp367", "ibm367", "iso-ir-6"})
            t.insert(ascii, "us-ascii");
        for (const char *latin1 : {"latin1", "latin-1", "l1", "8859-1", "iso88591", "iso8859-1",
                                   "cp819", "ibm819", "iso-ir-100", "csisolatin1"})
            t.insert(latin1, "iso-8859-1");
        for (const char *latin2 : {"latin2", "latin-2", "l2", "8859-2", "iso88592"})
            t.insert(latin2, "iso-8859-2");
        for (const char *koi8r : {"koi8r", "koi8-r", "x-koi8-r", "cskoi8r", "koi8", "koi-8-r"})
            t.insert(koi8r, "koi8-r");
        for (const char *koi8u : {"koi8u", "koi8-u", "x-koi8-u", "koi-8-u"})
            t.insert(koi8u, "koi8-u");
        for (const char *korean :
             {"euc-kr", "euckr", "x-euc-kr", "cseuckr", "ks-c-5601-1987", "ks-c-5601-1989",
              "ks-c-5601", "ksc5601", "ksc-5601", "ks-c5601-1987", "korean", "x-windows-949",
              "windows-949", "ms949", "cp949", "uhc", "x-uhc"})
            t.insert(korean, "cp949");
        for (const char *chinese :
             {"gb2312", "gb-2312", "gb-2312-80", "gb2312-80", "csgb2312", "euc-cn", "x-euc-cn",
              "euccn", "cn-gb", "x-gbk", "gbk", "cp936", "ms936", "windows-936", "chinese"})
            t.insert(chinese, "gbk");
        for (const char *big5 : {"big5", "big-5", "x-big5", "cn-big5", "csbig5", "x-x-big5",
                                 "cp950", "ms950", "windows-950", "x-windows-950"})
            t.insert(big5, "big5");
        for (const char *thai :
             {"tis-620", "tis620", "tis-620-2533", "iso-8859-11", "iso8859-11", "windows-874",
              "x-windows-874", "cp874", "ms874", "dos-874", "thai"})
            t.insert(thai, "cp874");
        for (const char *mac :
             {"x-mac-roman", "mac-roman", "macroman", "mac", "macintosh", "csmacintosh", "x-mac"})
            t.insert(mac, "macintosh");
        for (const char *macCyrillic :
             {"x-mac-cyrillic", "mac-cyrillic", "maccyrillic", "x-mac-ukrainian"})
            t.insert(macCyrillic, "mac-cyrillic");
        for (const char *macCe :
             {"x-mac-ce", "mac-ce", "x-mac-centraleurroman", "mac-centraleurope"})
            t.insert(macCe, "mac-centraleurope");
        for (const char *hebrew : {"visual", "logical", "iso-8859-8-i", "iso-8859-8-e"})
            t.insert(hebrew, "iso-8859-8");
        t.insert("x-euc-tw", "euc-tw");
        t.insert("x-euc-jp", "euc-jp");
        t.insert("ms-cyrillic", "windows-1251");
        t.insert("ms-ee", "windows-1250");
        t.insert("ms-ansi", "windows-1252");
        t.insert("ms-greek", "windows-1253");
        t.insert("ms-turk", "windows-1254");
        t.insert("ms-hebr", "windows-1255");
        t.insert("ms-arab", "windows-1256");
        return t;
    }();
    return table;
}

// A probe: true only when iconv opens a converter from this name to UTF-8. The converter is closed
// straight away. An empty name returns false without calling iconv.
bool opens(const QByteArray &name)
{
    if (name.isEmpty())
        return false;
    iconv_t cd = g_mime_iconv_open("UTF-8", name.constData());
    if (cd == iconv_t(-1))
        return false;
    g_mime_iconv_close(cd);
    return true;
}

// The forms of Windows and DOS code page numbers: "win-1251", "windows1251", "cp-1251",
// "x-cp1251", "ibm-866", "dos-866".
std::optional<QByteArray> codePage(const QByteArray &name)
{
    // The patterns are compiled once and anchored, so the whole name must match. The Windows range
    // (1250 to 1258) and the DOS ranges do not overlap, so "cp1252" gives "windows-1252", while
    // "ibm-866" and "dos866" give "cp866".
    static const QRegularExpression windows(
        QStringLiteral(R"(^(?:x-)?(?:windows|win|cp|ms|ansi)-?(125[0-8])$)"));
    static const QRegularExpression dos(
        QStringLiteral(R"(^(?:x-)?(?:cp|ibm|dos|cs-?ibm|oem)-?(437|737|775|85[0-8]|86[0-9])$)"));
    const QString text = QString::fromLatin1(name);
    if (const auto m = windows.match(text); m.hasMatch())
        return "windows-" + m.captured(1).toLatin1();
    if (const auto m = dos.match(text); m.hasMatch())
        return "cp" + m.captured(1).toLatin1();
    return std::nullopt;
}

// "iso8859_5", "x-iso-8859-5", "iso-8859-5-i", "iso8859-15".
std::optional<QByteArray> isoPart(const QByteArray &name)
{
    // The number may have one or two digits and an "-i" or "-e" suffix is dropped, so "iso8859-15"
    // gives "iso-8859-15" and "iso-8859-8-i" gives "iso-8859-8".
    static const QRegularExpression iso(
        QStringLiteral(R"(^(?:x-)?iso-?8859-?([0-9]{1,2})(?:-[ie])?$)"));
    if (const auto m = iso.match(QString::fromLatin1(name)); m.hasMatch())
        return "iso-8859-" + m.captured(1).toLatin1();
    return std::nullopt;
}

} // namespace

QByteArray iconvName(const QByteArray &label)
{
    // Called before any iconv open below.
    MimeLib::ensure();
    QByteArray name = cleaned(label);
    if (name.isEmpty())
        return {};
    // The alias lookup comes first so that labels for "no charset" return empty before any iconv
    // probe can accept them.
    if (const auto it = aliases().constFind(name); it != aliases().cend())
        return *it;
    if (auto page = codePage(name))
        return *page;
    if (auto iso = isoPart(name))
        return aliases().value(*iso, *iso);
    // The iconv probe runs only after the table and patterns have missed, so known forms never
    // open a converter.
    if (opens(name))
        return name;
    // Variants that iconv may know: without an "x-" prefix, without the dashes.
    QByteArray bare = name.startsWith("x-") ? name.mid(2) : name;
    // The lookup is repeated for the bare form: "x-" plus any alias key resolves to that key's
    // charset.
    if (const auto it = aliases().constFind(bare); it != aliases().cend())
        return *it;
    // The probe is skipped when nothing was removed, because the same name already failed at the
    // earlier probe.
    if (bare != name && opens(bare))
        return bare;
    // Every dash is dropped: "x-shift-jis" gives bare "shift-jis" and joined "shiftjis". The
    // comparison with name again avoids repeating a probe that already failed.
    QByteArray joined = bare;
    joined.replace('-', QByteArray());
    if (joined != name && opens(joined))
        return joined;
    return {};
}

bool asciiIncompatible(const QByteArray &iconvName)
{
    // Cleaned again so that a raw label works too. The prefix test also covers byte-order forms
    // such as "utf-16le" and "ucs-2be".
    const QByteArray name = cleaned(iconvName);
    return name.startsWith("utf-16") || name.startsWith("utf16") || name.startsWith("utf-32")
        || name.startsWith("utf32") || name.startsWith("ucs-2") || name.startsWith("ucs2")
        || name.startsWith("ucs-4") || name.startsWith("ucs4") || name.startsWith("unicode");
}

bool isAscii(const QByteArray &bytes)
{
    // Empty input counts as ASCII.
    for (char c : bytes) {
        if (uchar(c) >= 0x80)
            return false;
    }
    return true;
}

bool isUtf8(const QByteArray &bytes)
{
    // The decoder is stateless, so it does not hold back a trailing incomplete sequence for a
    // later call. The decoded text is discarded, and only the decoder's error flag decides the
    // result; empty input gives true.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes);
    return !decoder.hasError();
}

std::optional<QString> decodeStrict(const QByteArray &bytes, const QByteArray &label)
{
    const QByteArray name = iconvName(label);
    if (name.isEmpty() || asciiIncompatible(name))
        return std::nullopt;
    // UTF-8 and US-ASCII are checked and decoded with Qt. Once every byte is below 0x80,
    // fromLatin1 yields exactly the ASCII characters.
    if (name == "utf-8")
        return isUtf8(bytes) ? std::optional<QString>(QString::fromUtf8(bytes)) : std::nullopt;
    if (name == "us-ascii")
        return isAscii(bytes) ? std::optional<QString>(QString::fromLatin1(bytes)) : std::nullopt;
    gsize read = 0, written = 0;
    GError *error = nullptr;
    // g_convert returns null when the input holds a sequence the charset cannot map, and then the
    // result is none.
    gchar *converted
        = g_convert(bytes.constData(), gssize(bytes.size()), "UTF-8",
                    g_mime_charset_iconv_name(name.constData()), &read, &written, &error);
    if (!converted) {
        g_clear_error(&error);
        return std::nullopt;
    }
    QString out = QString::fromUtf8(converted, qsizetype(written));
    g_free(converted);
    // A conversion that stopped before the last byte counts as failure, so only input that was
    // consumed in full gives a string.
    if (read != gsize(bytes.size()))
        return std::nullopt;
    return out;
}

} // namespace Charsets
