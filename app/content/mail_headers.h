#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

// Reading received header fields for display: the fields of a header block, decoded values and
// dates.
namespace MailHeaders {

// Header fields of a header block, unfolded; names lower-cased, the first of each kept.
QMap<QByteArray, QByteArray> fields(const QByteArray &block);
// A header decoded for display: encoded words decoded, white-space runs one blank, trimmed.
// textCharset: the charset of the message's text part, tried for raw 8-bit text.
QString display(const QByteArray &raw, const QByteArray &textCharset = {});
// The date as UTC ISO-8601 text: the Date header, else the server's INTERNALDATE
// ("14-Dec-2026 08:00:00 +0100", quotes allowed), else "".
QString isoDate(const QByteArray &dateHeader, const QByteArray &internalDate = {});

} // namespace MailHeaders
