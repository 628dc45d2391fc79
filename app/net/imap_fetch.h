#pragma once

#include "net/imap_body.h"
#include "net/imap_response.h"

#include <QByteArray>
#include <QList>

#include <optional>

// Reading the items of a FETCH response (RFC 3501 section 7.4.2).
namespace Imap {

// The item "BODY[…]" (or "BINARY[…]") of a FETCH answer, whatever its section; null when absent.
const Value *bodyItem(const Response &fetch);
// The UID item; none when absent or not a number.
std::optional<quint64> uidOf(const Response &fetch);
// The FLAGS item's flags as the server spelt them; empty when absent.
QList<QByteArray> flagsOf(const Response &fetch);
// Whether the flag is in the list, compared without regard to case.
bool hasFlag(const QList<QByteArray> &flags, const char *flag);
// The body structure of a FETCH answer; none when absent or malformed.
std::optional<BodyPart> structureOf(const Response &fetch);

} // namespace Imap
