/*
 * Validates IMAP UIDs and builds UID sets as sorted lists of disjoint ranges plus an optional open
 * end, then writes them as sequence-set text. Every builder goes through add or addRange. addRange
 * has insertRange place and merge a closed range, then folds any range that reaches the open end
 * into it. Values fed in ascending order keep insertRange on its cheap paths, so the list-based
 * builders sort first.
 */
#include "net/imap_uid.h"

#include <algorithm>
#include <limits>

namespace Imap {

std::optional<Uid> Uid::parse(QStringView text)
{
    // At most ten digits reach the number: anything longer is beyond 32 bits anyway, and the
    // sum below cannot overflow.
    if (text.isEmpty() || text.size() > 10)
        return std::nullopt;
    // Leading zeros are accepted, so "007" gives 7; "0" and "4294967296" pass the digit loop and
    // are refused by of.
    quint64 n = 0;
    for (QChar ch : text) {
        if (ch < u'0' || ch > u'9')
            return std::nullopt;
        n = n * 10 + quint64(ch.unicode() - u'0');
    }
    return of(n);
}

std::optional<Uid> Uid::of(quint64 number)
{
    // Both bounds are checked on 64 bits, so the cast below never truncates.
    if (number == 0 || number > std::numeric_limits<quint32>::max())
        return std::nullopt;
    return Uid(quint32(number));
}

UidSet::UidSet(const QList<Uid> &uids)
{
    QList<Uid> sorted = uids;
    // Sorting keeps every add on insertRange's append-or-extend paths; a duplicate only extends
    // the last range to itself.
    std::sort(sorted.begin(), sorted.end());
    for (Uid uid : std::as_const(sorted))
        add(uid);
}

std::optional<UidSet> UidSet::parse(QStringView text)
{
    if (text.isEmpty())
        return std::nullopt;
    UidSet set;
    // An empty piece, as in "1,,2" or after a trailing comma, fails Uid::parse and refuses the
    // whole text; so do "*", "3:" and "1:2:3", whose second half still holds a colon.
    for (QStringView piece : text.split(u',')) {
        const qsizetype colon = piece.indexOf(u':');
        const std::optional<Uid> first = Uid::parse(colon < 0 ? piece : piece.left(colon));
        const std::optional<Uid> last = colon < 0 ? first : Uid::parse(piece.mid(colon + 1));
        if (!first || !last)
            return std::nullopt;
        // A range may be written either way round: "5:3" is 3, 4 and 5.
        set.addRange(std::min(first->value(), last->value()),
                     std::max(first->value(), last->value()));
    }
    return set;
}

UidSet UidSet::fromNumbers(const QList<quint64> &numbers)
{
    QList<quint64> sorted = numbers;
    std::sort(sorted.begin(), sorted.end());
    UidSet set;
    for (quint64 n : std::as_const(sorted)) {
        if (const std::optional<Uid> uid = Uid::of(n))
            set.add(*uid);
    }
    return set;
}

UidSet UidSet::from(Uid first)
{
    UidSet set;
    // Only the open end is set, with no closed ranges, so uids() of this set is empty.
    set.m_open = first.value();
    return set;
}

void UidSet::add(Uid uid)
{
    addRange(uid.value(), uid.value());
}

void UidSet::addRange(quint32 first, quint32 last)
{
    insertRange(first, last);
    // What reaches the open end joins it.
    while (m_open && !m_ranges.isEmpty() && quint64(m_ranges.last().last) + 1 >= *m_open) {
        m_open = std::min(*m_open, m_ranges.last().first);
        m_ranges.removeLast();
    }
}

void UidSet::insertRange(quint32 first, quint32 last)
{
    // The common case, UIDs added in ascending order, only grows or extends the last range.
    if (m_ranges.isEmpty() || quint64(first) > quint64(m_ranges.last().last) + 1) {
        m_ranges.append({first, last});
        return;
    }
    // Here the new range touches or overlaps the last one, so only the last range's end may grow.
    if (first >= m_ranges.last().first) {
        m_ranges.last().last = std::max(m_ranges.last().last, last);
        return;
    }
    // Anywhere else: put it in order, then join what overlaps or touches.
    const auto at = std::lower_bound(m_ranges.begin(), m_ranges.end(), first,
                                     [](const Range &r, quint32 n) { return r.first < n; });
    m_ranges.insert(at, Range{first, last});
    QList<Range> joined;
    for (const Range &r : std::as_const(m_ranges)) {
        if (!joined.isEmpty() && quint64(r.first) <= quint64(joined.last().last) + 1)
            joined.last().last = std::max(joined.last().last, r.last);
        else
            joined.append(r);
    }
    m_ranges = joined;
}

bool UidSet::contains(Uid uid) const
{
    const quint32 n = uid.value();
    if (m_open && n >= *m_open)
        return true;
    // upper_bound finds the first range starting above n, so only the range before it can hold n;
    // with 1:3 and 5:9, n = 4 stops at 5:9 and fails against the end of 1:3.
    const auto at = std::upper_bound(m_ranges.cbegin(), m_ranges.cend(), n,
                                     [](quint32 v, const Range &r) { return v < r.first; });
    return at != m_ranges.cbegin() && n <= std::prev(at)->last;
}

QList<Uid> UidSet::uids() const
{
    QList<Uid> out;
    for (const Range &r : m_ranges) {
        // The counter is 64-bit so a range ending at 4294967295 still stops; each number came from
        // a Uid, so of always yields one here.
        for (quint64 n = r.first; n <= r.last; ++n)
            out << *Uid::of(n);
    }
    return out;
}

QByteArray UidSet::text() const
{
    QByteArrayList parts;
    for (const Range &r : m_ranges) {
        parts << (r.first == r.last
                      ? QByteArray::number(r.first)
                      : QByteArray::number(r.first) + ':' + QByteArray::number(r.last));
    }
    if (m_open)
        parts << QByteArray::number(*m_open) + ":*";
    return parts.join(',');
}

} // namespace Imap
