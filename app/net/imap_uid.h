#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>

#include <compare>
#include <optional>

namespace Imap {

// A message's unique identifier in its mailbox (RFC 3501 section 2.3.1.1, RFC 9051 2.3.1.1):
// a non-zero 32-bit number. Made only through `parse` and `of`, so that a value of this type
// is always one a server can take.
class Uid
{
public:
    // Decimal digits only (no sign, no blanks), 1 to 4294967295; none for anything else.
    static std::optional<Uid> parse(QStringView text);
    // None for 0 and for numbers beyond 32 bits.
    static std::optional<Uid> of(quint64 number);

    quint32 value() const { return m_value; }
    QByteArray text() const { return QByteArray::number(m_value); }

    friend auto operator<=>(Uid, Uid) = default;

private:
    explicit Uid(quint32 value) : m_value(value) {}
    quint32 m_value;
};

// A set of UIDs, as the sequence-set of UID commands (RFC 3501 section 9, RFC 9051 section 9:
// "1,3:5,9"). Kept sorted and compacted: runs of consecutive UIDs become ranges, so that a
// whole folder stays a short command line. Only `all` and `from` reach "*" (the highest UID
// in use); text never names it.
class UidSet
{
public:
    UidSet() = default;
    UidSet(Uid uid) { add(uid); }
    explicit UidSet(const QList<Uid> &uids);

    // A sequence-set of numbers and ranges ("1,3:5", "5:3" is "3:5"); none when any piece is
    // not a UID, when it names "*", or when the text is empty.
    static std::optional<UidSet> parse(QStringView text);
    // The numbers a server answered (UID SEARCH); any that cannot be a UID are left out.
    static UidSet fromNumbers(const QList<quint64> &numbers);
    // "first:*": every message from `first` up, also ones the server adds meanwhile.
    static UidSet from(Uid first);
    // "1:*": every message of the mailbox.
    static UidSet all() { return from(*Uid::of(1)); }

    void add(Uid uid);
    bool isEmpty() const { return m_ranges.isEmpty() && !m_open; }
    bool contains(Uid uid) const;
    // The UIDs of the set, ascending (none for the open end of `from`).
    QList<Uid> uids() const;
    // The sequence-set text for a command; empty for an empty set.
    QByteArray text() const;

    friend bool operator==(const UidSet &, const UidSet &) = default;

private:
    struct Range
    {
        quint32 first;
        quint32 last;
        friend bool operator==(const Range &, const Range &) = default;
    };
    void addRange(quint32 first, quint32 last);
    void insertRange(quint32 first, quint32 last);

    QList<Range> m_ranges; // ascending, neither overlapping nor touching, below the open end
    std::optional<quint32> m_open; // "n:*"
};

} // namespace Imap
