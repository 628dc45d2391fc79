#pragma once

#include <QJsonObject>
#include <QString>

// What a mailbox action posted to "/actions" does to the messages it names, as far as the
// client can tell before the service answers. One table for the cache, the overlay of
// queued actions, and the rule of which actions may wait in the outbox.
namespace MailActions {

enum class Effect {
    None, // not known here: never applied locally, never queued
    Seen, // "seen" set to true
    Unseen, // "seen" set to false
    Flag, // "flagged" set to true
    Unflag, // "flagged" set to false
    Remove, // taken out of its folder
};

Effect effectOf(const QString &action);
inline bool isQueueable(const QString &action)
{
    return effectOf(action) != Effect::None;
}

// The field and value that a seen or flag effect sets; empty for the others.
QJsonObject fieldsOf(Effect effect);

} // namespace MailActions
