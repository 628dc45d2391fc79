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
std::optional<QString> header(const std::optional<QByteArray> &raw);
QString header(const QByteArray &raw);

// The plain-text and HTML bodies of a message; none when it has no such body.
std::optional<QString> textPlain(const MimeMessage &message);
std::optional<QString> textHtml(const MimeMessage &message);
// The decoded text of one leaf part, by its charset.
QString partText(GMimePart *part);

// Decodes the start of a part's content, which may end in the middle of an encoded unit
// (list previews fetch only the first bytes of a part).
QString decodeChunk(const QByteArray &bytes, const QByteArray &transferEncoding,
                    const QByteArray &charset);

// GMime's charset conversion: an unknown charset (or none) reads as UTF-8, malformed sequences
// replaced.
QString libraryDecode(const QByteArray &bytes, const QByteArray &charset);

} // namespace JpCharset
