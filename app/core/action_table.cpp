/*
 * Maps action names to mailbox changes through one static table. A hash built from that table
 * answers name lookups. Changes then collapse into the effects the client can apply before the
 * service answers, and into the JSON fields those effects set.
 */
#include "core/action_table.h"

#include <QHash>

namespace ActionTable {

const QList<Action> &table()
{
    // Several names stand for one change: the message screens send the "mark_…" names, and
    // "read", "seen", "unread", "flag" and "unflag" say the same to the service.
    static const QList<Action> actions{
        {QStringLiteral("mark_read"), Change::Seen},
        {QStringLiteral("read"), Change::Seen},
        {QStringLiteral("seen"), Change::Seen},
        {QStringLiteral("mark_unread"), Change::Unseen},
        {QStringLiteral("unread"), Change::Unseen},
        {QStringLiteral("flag"), Change::Flag},
        {QStringLiteral("mark_flagged"), Change::Flag},
        {QStringLiteral("unflag"), Change::Unflag},
        {QStringLiteral("unmark_flagged"), Change::Unflag},
        {QStringLiteral("delete"), Change::Delete},
        {QStringLiteral("restore"), Change::ToInbox},
        {QStringLiteral("not_spam"), Change::ToInbox},
        {QStringLiteral("spam"), Change::ToJunk},
        {QStringLiteral("move"), Change::Move},
    };
    return actions;
}

std::optional<Change> changeOf(const QString &action)
{
    // Built once on first lookup. The names in the table are distinct, so each maps to exactly one
    // change.
    static const QHash<QString, Change> byName = [] {
        QHash<QString, Change> h;
        for (const Action &a : table())
            h.insert(a.name, a.change);
        return h;
    }();
    // The match is exact and case-sensitive, so "Mark_read" gives none.
    const auto it = byName.constFind(action);
    if (it == byName.cend())
        return std::nullopt;
    return *it;
}

Effect effectOf(Change change)
{
    switch (change) {
    case Change::Seen:
        return Effect::Seen;
    case Change::Unseen:
        return Effect::Unseen;
    case Change::Flag:
        return Effect::Flag;
    case Change::Unflag:
        return Effect::Unflag;
    case Change::Delete:
    case Change::ToInbox:
    case Change::ToJunk:
    case Change::Move:
        // All four changes that move messages take them out of their folder, so "spam" gives
        // ToJunk and then Remove.
        return Effect::Remove;
    }
    // Reached only for a value outside the enumerators.
    return Effect::None;
}

Effect effectOf(const QString &action)
{
    const std::optional<Change> change = changeOf(action);
    // An unknown name gives None, which isQueueable reads as not queueable.
    return change ? effectOf(*change) : Effect::None;
}

QJsonObject fieldsOf(Effect effect)
{
    switch (effect) {
    case Effect::Seen:
        return QJsonObject{{QStringLiteral("seen"), true}};
    case Effect::Unseen:
        return QJsonObject{{QStringLiteral("seen"), false}};
    case Effect::Flag:
        return QJsonObject{{QStringLiteral("flagged"), true}};
    case Effect::Unflag:
        return QJsonObject{{QStringLiteral("flagged"), false}};
    // Remove and None set no field.
    default:
        return {};
    }
}

} // namespace ActionTable
