// The three Japanese decoders. Each reads the bytes once, never fails, and writes U+FFFD for
// whatever it cannot map; all three look characters up in the one CP932 grid.
#include "content/cp932_table.h"
#include "content/jp_charset.h"

namespace JpCharset {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Lower-cases and turns underscores into hyphens, so "Shift_JIS" and "SHIFT-JIS" both compare as
// "shift-jis".
QByteArray normalised(const QByteArray &charset)
{
    QByteArray name = charset.toLower();
    name.replace('_', '-');
    return name;
}

bool isIso2022Jp(const QByteArray &name)
{
    // The prefix match also accepts names such as "iso-2022-jp-2", decoded with the same three
    // modes.
    return name.startsWith("iso-2022-jp") || name == "csiso2022jp";
}

char16_t grid(int row, int cell) // both from 1
{
    // Shift_JIS lead bytes F0–FC reach rows 95 to 120, which fall outside the grid and come out as
    // U+FFFD.
    if (row < 1 || row > 94 || cell < 1 || cell > 94)
        return kReplacement;
    return JpTable::cp932[(row - 1) * 94 + (cell - 1)];
}

QString decodeShiftJis(const QByteArray &bytes)
{
    QString out;
    out.reserve(bytes.size());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n; ++i) {
        const int b = uchar(bytes[i]);
        if (b <= 0x7F) {
            out.append(QChar(b));
        } else if (b >= 0xA1 && b <= 0xDF) {
            // Single bytes A1–DF are half-width katakana: 0xA1 + 0xFEC0 = U+FF61.
            out.append(QChar(char16_t(b + 0xFEC0)));
        } else if (((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) && i + 1 < n) {
            const int t = uchar(bytes[++i]);
            // Leads E0–FC continue the rows where 81–9F stop, so 0x40 is taken off: E0 counts as
            // A0.
            const int lead = b > 0xDF ? b - 0x40 : b;
            int row, cell;
            // Each lead byte covers two rows: trail bytes below 9F give the odd row, from 9F the
            // even one. For 88 9F: lead 136, cell 0x9F − 158 = 1, row 272 − 256 = 16.
            if (t < 0x9F) {
                cell = t < 0x80 ? t - 63 : t - 64;
                row = 2 * lead - 257;
            } else {
                cell = t - 158;
                row = 2 * lead - 256;
            }
            out.append(QChar(grid(row, cell)));
        } else {
            // Bytes 80, A0, FD–FF and a lead byte with nothing after it each become one U+FFFD.
            out.append(QChar(kReplacement));
        }
    }
    return out;
}

QString decodeEucJp(const QByteArray &bytes)
{
    QString out;
    out.reserve(bytes.size());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n; ++i) {
        const int a = uchar(bytes[i]);
        const bool last = i + 1 >= n;
        if (a <= 0x7F) {
            out.append(QChar(a));
        } else if (a == 0x8E && !last) {
            const int k = uchar(bytes[++i]);
            // SS2 (8E) brings one half-width katakana byte, mapped as in Shift_JIS; an 8E at the
            // end falls to the replacement below.
            out.append(QChar(k >= 0xA1 && k <= 0xDF ? char16_t(k + 0xFEC0) : kReplacement));
        } else if (a == 0x8F) {
            // JIS X 0212 is not in the table: one replacement for the three bytes.
            out.append(QChar(kReplacement));
            i += 2;
        } else if (a < 0xA1 || a > 0xFE || last) {
            out.append(QChar(kReplacement));
        } else {
            const int k = uchar(bytes[++i]);
            // Both bytes run A1–FE and map straight to row and cell: B0 A1 is row 16, cell 1. A
            // bad second byte is still consumed.
            out.append(
                QChar(k >= 0xA1 && k <= 0xFE ? grid(a - 0xA1 + 1, k - 0xA1 + 1) : kReplacement));
        }
    }
    return out;
}

QString decodeIso2022Jp(const QByteArray &bytes)
{
    enum class Mode { Ascii, Jis0208, Katakana };
    Mode mode = Mode::Ascii;
    QString out;
    out.reserve(bytes.size());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n; ++i) {
        const int c = uchar(bytes[i]);
        // An escape needs two more bytes; an unknown or cut-off escape is written out as the
        // character 0x1B.
        if (c == 0x1B && i + 2 < n) {
            const int p = uchar(bytes[i + 1]);
            const int q = uchar(bytes[i + 2]);
            std::optional<Mode> next;
            if (p == 0x28 && (q == 0x42 || q == 0x4A))
                next = Mode::Ascii;
            else if (p == 0x24 && (q == 0x40 || q == 0x42))
                next = Mode::Jis0208;
            else if (p == 0x28 && q == 0x49)
                next = Mode::Katakana;
            if (next) {
                mode = *next;
                i += 2;
                continue;
            }
        }
        if (c == '\r' || c == '\n') {
            out.append(QChar(c));
            // A line break returns to ASCII, so a line left in double-byte mode does not carry it
            // into the next.
            mode = Mode::Ascii;
        } else if (mode == Mode::Jis0208 && c >= 0x21 && c <= 0x7E && i + 1 < n) {
            const int d = uchar(bytes[++i]);
            out.append(
                QChar(d >= 0x21 && d <= 0x7E ? grid(c - 0x21 + 1, d - 0x21 + 1) : kReplacement));
        } else if (mode == Mode::Katakana && c >= 0x21 && c <= 0x5F) {
            out.append(QChar(char16_t(c + 0xFF40)));
        } else {
            // A 7-bit byte outside its mode's range, such as a blank in JIS X 0208 mode, is
            // written as it stands; bytes above 7F become U+FFFD.
            out.append(QChar(c > 0x7F ? kReplacement : char16_t(c)));
        }
    }
    return out;
}

} // namespace

bool isJapanese(const std::optional<QByteArray> &charset)
{
    if (!charset)
        return false;
    const QByteArray name = normalised(*charset);
    if (isIso2022Jp(name))
        return true;
    static const char *const names[]
        = {"euc-jp", "x-euc-jp", "eucjp",       "shift-jis", "sjis",
           "x-sjis", "ms-kanji", "windows-31j", "cp932",     "csshiftjis"};
    for (const char *known : names) {
        if (name == known)
            return true;
    }
    return false;
}

QString decode(const QByteArray &bytes, const QByteArray &charset)
{
    const QByteArray name = normalised(charset);
    if (isIso2022Jp(name))
        return decodeIso2022Jp(bytes);
    // Any name holding "euc" goes to EUC-JP; every other name, including ones isJapanese rejects,
    // is read as Shift_JIS.
    if (name.contains("euc"))
        return decodeEucJp(bytes);
    return decodeShiftJis(bytes);
}

} // namespace JpCharset
