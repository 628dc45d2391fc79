/*
 * Pulls single items out of a parsed FETCH response; a missing item gives null, none or empty, and
 * uidOf and structureOf turn a ProtocolError from a bad value into none.
 */
#include "net/imap_fetch.h"

#include <algorithm>

namespace Imap {

const Value *bodyItem(const Response &fetch)
{
    if (fetch.data.isEmpty())
        return nullptr;
    const Value &items = fetch.data.first();
    // The first data value alternates names and values; i + 1 < size skips a trailing name with no
    // value, so five items check the pairs at 0 and 2 only.
    for (qsizetype i = 0; i + 1 < items.items.size(); i += 2) {
        const QByteArray name = items.items.at(i).text().toUpper();
        // A prefix match, so "BODY[HEADER.FIELDS (SUBJECT)]" and "BINARY[1]" both count; the first
        // such item wins.
        if (name.startsWith("BODY[") || name.startsWith("BINARY["))
            return &items.items.at(i + 1);
    }
    return nullptr;
}

std::optional<quint64> uidOf(const Response &fetch)
{
    const Value *v = fetch.fetchItem("UID");
    if (!v)
        return std::nullopt;
    try {
        return v->number();
    } catch (const ProtocolError &) {
        return std::nullopt;
    }
}

QList<QByteArray> flagsOf(const Response &fetch)
{
    QList<QByteArray> flags;
    if (const Value *v = fetch.fetchItem("FLAGS"))
        for (const Value &f : v->items)
            flags << f.text();
    return flags;
}

bool hasFlag(const QList<QByteArray> &flags, const char *flag)
{
    // So "\\SEEN" from a server matches "\\Seen".
    return std::any_of(flags.cbegin(), flags.cend(), [&](const QByteArray &f) {
        return f.compare(flag, Qt::CaseInsensitive) == 0;
    });
}

std::optional<BodyPart> structureOf(const Response &fetch)
{
    const Value *v = fetch.fetchItem("BODYSTRUCTURE");
    if (!v)
        return std::nullopt;
    try {
        return BodyPart::fromValue(*v);
    } catch (const ProtocolError &) {
        return std::nullopt;
    }
}

} // namespace Imap
