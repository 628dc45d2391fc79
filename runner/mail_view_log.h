#pragma once

#include <QString>

// The mail view host's log: one line per event in tervan_mailview.log in the temporary folder,
// started anew once it grows past 256 KiB. It never holds a message's content, a link or an
// address: only ids, sizes and geometry.
namespace MailViewLog {

inline constexpr qint64 kLimit = 0x40000;

void write(const QString &message);
QString path();

} // namespace MailViewLog
