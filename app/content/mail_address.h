#pragma once

#include <QList>
#include <QString>

// One mail address with its display name.
struct MailAddress
{
    QString name;
    QString address;

    bool operator==(const MailAddress &) const = default;
};

namespace MailAddresses {

// Splits a typed recipient list at commas and semicolons that stand outside quotes, angle
// brackets and comments, so that "Doe, John" <j@x.com> stays one recipient. Each piece is
// trimmed and read as `Name <address>`, `<address>` or a bare address; empty pieces are
// skipped. Nothing is checked here: see isValid.
QList<MailAddress> parseList(const QString &text);
// One address as parseList reads a piece; none for empty text.
MailAddress parse(const QString &text);

// Whether an address can go into a header and an SMTP envelope: one "@" with text on both
// sides, no white space, control characters, angle brackets, quotes, commas or semicolons.
bool isValid(const QString &address);

// Whether text holds a line break, NUL or another control character.
bool hasControls(const QString &text);

// Text made safe for one header line: CR, LF, NUL and the other control characters become
// blanks, and runs of blanks one blank, trimmed.
QString oneLine(const QString &text);

} // namespace MailAddresses
