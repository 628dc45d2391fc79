#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <stdexcept>

namespace Imap {

// The largest "number" of the grammar (RFC 3501 section 9: unsigned 32-bit): message counts,
// sequence numbers and UIDs. Sizes and modification sequences are wider.
inline constexpr quint64 kMaxNumber = 0xFFFFFFFFu;

// Decimal digits as an unsigned 64-bit number: no sign, no blanks, none when it overflows.
std::optional<quint64> parseNumber(QByteArrayView digits);

// A server response that does not follow the grammar. It fails the command it belongs to;
// it never crashes the client or leaves it waiting.
class ProtocolError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// One item of a response (RFC 3501 section 4): an atom, a number, a quoted string or literal,
// NIL, or a parenthesised list. A list nested deeper than the reader goes is kept as a
// placeholder (TooDeep) in its place, so that the rest of the response still reads.
struct Value
{
    enum class Kind { Nil, Atom, String, List, TooDeep };

    Kind kind = Kind::Nil;
    QByteArray bytes; // the atom's or string's bytes
    QList<Value> items;

    static Value nil() { return {}; }
    static Value atom(QByteArray text) { return {Kind::Atom, std::move(text), {}}; }
    static Value string(QByteArray text) { return {Kind::String, std::move(text), {}}; }
    static Value list(QList<Value> items) { return {Kind::List, {}, std::move(items)}; }
    static Value tooDeep() { return {Kind::TooDeep, {}, {}}; }

    bool isNil() const { return kind == Kind::Nil; }
    bool isAtom() const { return kind == Kind::Atom; }
    bool isString() const { return kind == Kind::String; }
    bool isList() const { return kind == Kind::List; }
    bool isTooDeep() const { return kind == Kind::TooDeep; }
    // An atom or a string: its bytes; NIL: empty.
    QByteArray text() const { return kind == Kind::List ? QByteArray() : bytes; }
    // The atom as a number (parseNumber); throws ProtocolError when it is none.
    quint64 number() const;
    // Case-insensitive comparison of an atom's text.
    bool is(const char *atomText) const;
    // The element at i, or NIL when the list is shorter (servers leave out optional data).
    const Value &at(qsizetype i) const;
};

} // namespace Imap
