#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// The mailbox actions posted to "/actions": one table of their names, read by the cache, the
// overlay of queued actions, the rule of which actions may wait in the outbox, and a direct
// mailbox's engine. Every name here is queued when offline and carried out by a direct mailbox;
// any other name is neither.
namespace ActionTable {

// What an action does to the messages it names on the server.
enum class Change {
    Seen, // marked read
    Unseen, // marked unread
    Flag, // flagged
    Unflag, // flag taken off
    Delete, // to the trash, or gone for good when in the trash or there is none
    ToInbox, // back to the inbox (restored, not spam)
    ToJunk, // to the spam folder
    Move, // to the folder named by "dest"
};

// What an action does to the messages it names, as far as the client can tell before the
// service answers.
enum class Effect {
    None, // not known here: never applied locally, never queued
    Seen, // "seen" set to true
    Unseen, // "seen" set to false
    Flag, // "flagged" set to true
    Unflag, // "flagged" set to false
    Remove, // taken out of its folder
};

struct Action
{
    QString name;
    Change change;
};

// Every action name, each once.
const QList<Action> &table();
// The change of an action name; none for a name not in the table.
std::optional<Change> changeOf(const QString &action);
Effect effectOf(Change change);
Effect effectOf(const QString &action);
inline bool isQueueable(const QString &action)
{
    return effectOf(action) != Effect::None;
}

// The field and value that a seen or flag effect sets; empty for the others.
QJsonObject fieldsOf(Effect effect);

} // namespace ActionTable
