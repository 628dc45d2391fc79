/*
 * Turns response atoms into numbers and gives list items indexed access that falls back to NIL.
 */
#include "net/imap_value.h"

#include <limits>

namespace Imap {

std::optional<quint64> parseNumber(QByteArrayView digits)
{
    if (digits.isEmpty())
        return std::nullopt;
    quint64 n = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const quint64 digit = quint64(c - '0');
        // Checked before multiplying: on the last digit of 18446744073709551616, n is
        // 1844674407370955161 against (max − 6) / 10 = 1844674407370955160, so none; with a final
        // 5 they are equal and the maximum results.
        if (n > (std::numeric_limits<quint64>::max() - digit) / 10)
            return std::nullopt;
        n = n * 10 + digit;
    }
    return n;
}

quint64 Value::number() const
{
    const std::optional<quint64> n
        = kind == Kind::Atom ? parseNumber(bytes) : std::optional<quint64>();
    if (!n)
        throw ProtocolError("a number was expected, got \"" + bytes.left(40).toStdString() + "\"");
    return *n;
}

bool Value::is(const char *atomText) const
{
    return kind == Kind::Atom && bytes.compare(atomText, Qt::CaseInsensitive) == 0;
}

const Value &Value::at(qsizetype i) const
{
    // Out-of-range indices get a reference to this one static NIL, which lives as long as the
    // program.
    static const Value none;
    return i >= 0 && i < items.size() ? items.at(i) : none;
}

} // namespace Imap
