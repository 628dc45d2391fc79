#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

class MimeMessage;
typedef struct _GMimePart GMimePart;

// Charset decoding for received mail. The three Japanese charsets (ISO-2022-JP, EUC-JP and
// Shift_JIS with its Windows variants) are decoded here with the CP932 table; every other charset
// is left to GMime. Nothing here fails: undecodable bytes become U+FFFD and undecodable encoded
// words stay as written.
namespace JpCharset {

// True for the names of the Japanese charsets; none is not Japanese.
bool isJapanese(const std::optional<QByteArray> &charset);
// Decodes with the Japanese decoder the name selects (ISO-2022-JP, EUC-JP, else Shift_JIS).
QString decode(const QByteArray &bytes, const QByteArray &charset);

// A raw header value (RFC 2047 encoded words, possibly 8-bit text) as text; none for none.
// Each encoded word is decoded on its own, the blanks between adjacent words dropped. Raw 8-bit
// text is read as UTF-8 when it is valid UTF-8, else in textCharset (the charset of the
// message's text part, when known) when it reads there without a fault, else as Latin-1.
std::optional<QString> header(const std::optional<QByteArray> &raw,
                              const QByteArray &textCharset = {});
QString header(const QByteArray &raw, const QByteArray &textCharset = {});

// The plain-text and HTML bodies of a message; none when it has no such body.
std::optional<QString> textPlain(const MimeMessage &message);
std::optional<QString> textHtml(const MimeMessage &message);
// The charset named by the message's text part (its first plain part, else its first HTML
// part), the best guess for 8-bit header text; empty when there is none.
QByteArray textCharset(const MimeMessage &message);
// The decoded text of one leaf part, by its charset.
QString partText(GMimePart *part);

// Decodes the start of a part's content, which may end in the middle of an encoded unit
// (list previews fetch only the first bytes of a part).
QString decodeChunk(const QByteArray &bytes, const QByteArray &transferEncoding,
                    const QByteArray &charset);

// GMime's charset conversion, the charset name normalised first (Charsets::iconvName): an
// unknown charset (or none) reads as UTF-8, malformed sequences replaced.
QString libraryDecode(const QByteArray &bytes, const QByteArray &charset);

} // namespace JpCharset
