#pragma once

#include <QString>

// Checks and clean-up for addresses and header text of outgoing mail (the addresses themselves
// are read by Addr::parseList).
namespace MailAddresses {

// Whether an address can go into a header and an SMTP envelope: one "@" with text on both
// sides, no white space, control characters, angle brackets, quotes, commas or semicolons.
bool isValid(const QString &address);

// Whether text holds a line break, NUL or another control character.
bool hasControls(const QString &text);

// Text made safe for one header line: CR, LF, NUL and the other control characters become
// blanks, and runs of blanks one blank, trimmed.
QString oneLine(const QString &text);

} // namespace MailAddresses
