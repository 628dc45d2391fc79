/*
 * Maps action names to the local effect they have, and an effect to the JSON fields it sets;
 * several names share one effect, and both functions are lookups over fixed tables.
 */
#include "core/mail_actions.h"

#include <QHash>

namespace MailActions {

Effect effectOf(const QString &action)
{
    // Built once; restore, spam, not_spam and move all count as Remove, taking the message out of
    // its current folder.
    static const QHash<QString, Effect> table{
        {QStringLiteral("mark_read"), Effect::Seen},
        {QStringLiteral("read"), Effect::Seen},
        {QStringLiteral("seen"), Effect::Seen},
        {QStringLiteral("mark_unread"), Effect::Unseen},
        {QStringLiteral("unread"), Effect::Unseen},
        {QStringLiteral("flag"), Effect::Flag},
        // The names the message screens and the direct mailbox engine use for the same change.
        {QStringLiteral("mark_flagged"), Effect::Flag},
        {QStringLiteral("unflag"), Effect::Unflag},
        {QStringLiteral("unmark_flagged"), Effect::Unflag},
        {QStringLiteral("delete"), Effect::Remove},
        {QStringLiteral("restore"), Effect::Remove},
        {QStringLiteral("spam"), Effect::Remove},
        {QStringLiteral("not_spam"), Effect::Remove},
        {QStringLiteral("move"), Effect::Remove},
    };
    // Any name not in the table yields None, so it is neither applied locally nor queued.
    return table.value(action, Effect::None);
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
    // None and Remove set no field.
    default:
        return {};
    }
}

} // namespace MailActions
