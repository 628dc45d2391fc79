#pragma once

#include <QString>

// The mail view host's log: one line per event in tervan_mailview.log in the per-user private
// folder (mode 0700; the file 0600, never written through a symbolic link), started anew once
// it grows past 256 KiB. It never holds a message's content, a link or an address: only ids,
// sizes and geometry.
namespace MailViewLog {

inline constexpr qint64 kLimit = 0x40000;

void write(const QString &message);
// Where the log lives; empty when the private folder cannot be made.
QString path();

} // namespace MailViewLog
