#pragma once

#include <QByteArray>
#include <QString>

// Modified UTF-7 for IMAP folder names (RFC 3501 section 5.1.3).
namespace Imap::Utf7 {

QByteArray encode(const QString &name);
// Names that are not valid modified UTF-7 come back as their bytes read as UTF-8: servers send
// such names, and the folder must still show.
QString decode(const QByteArray &name);

} // namespace Imap::Utf7
