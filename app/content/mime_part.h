#pragma once

#include <QByteArray>

#include <functional>
#include <optional>

typedef struct _GMimeObject GMimeObject;
typedef struct _GMimePart GMimePart;

// Small readers over GMime's parts, shared by the message wrapper and the charset code.
namespace MimeParts {

// Visits the leaf parts below root depth first, entering multiparts but not attached messages,
// until visit returns false.
void forEachLeaf(GMimeObject *root, const std::function<bool(GMimePart *)> &visit);

// A raw header value with its folds undone (line breaks removed, the white space after them
// kept) and trimmed.
QByteArray unfolded(const char *raw);

// A header of this part (first one, name case-insensitive) unfolded and trimmed, still encoded;
// empty when absent.
QByteArray rawHeader(GMimeObject *object, const char *name);

// "type/subtype" in lower case. A Content-Type without a "type/subtype" is read as RFC 2045
// says, as text/plain; unless it is plainly not text (below), which is then
// application/octet-stream.
QByteArray mediaType(GMimeObject *object);
QByteArray mediaType(GMimePart *part);

// Whether the part's Content-Type header is there but names no "type/subtype"
// ("x-sun-attachment", "application-x-gzip", "X-BE2; 12").
bool invalidContentType(GMimeObject *object);
// Whether a part with such a header is text: its token names no other top-level type
// ("application-x-gzip", "image-jpeg") and it is not in Base64 unless its token says text.
bool invalidTypeIsText(const QByteArray &token, const QByteArray &transferEncoding);

// A Content-Type parameter as the library reads it (RFC 2231 continuations joined); empty when
// absent.
QByteArray contentTypeParameter(GMimeObject *object, const char *name);

// The content with its transfer encoding undone; none when the part has no content.
std::optional<QByteArray> decodedBytes(GMimePart *part);

// Undoes a transfer encoding: base64 (white space ignored), quoted-printable, else as is.
QByteArray transferDecode(const QByteArray &bytes, const QByteArray &encoding);

} // namespace MimeParts
