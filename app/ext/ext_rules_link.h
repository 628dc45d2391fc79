#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QString>

#include <functional>

// Where the direct mailbox routes reach the mailbox's local rules and blocked senders. The
// rules engine fills the entries when it starts; while an entry is empty the routes that need
// it answer as unsupported, and a folder rename has no rules to re-point.
struct ExtRulesLink
{
    // The rule list after a change (add, edit, delete); ApiError for a refused change.
    std::function<QJsonArray(const QString &email, const QJsonObject &request)> save;
    // Adds or removes a blocked sender; the blocked list after it.
    std::function<QJsonArray(const QString &email, const QString &entry, bool add)> setBlocked;
    // Re-points the rules after a folder rename (old slug -> new slug).
    std::function<void(const QString &email, const QMap<QString, QString> &mapping)> remapFolders;

    static ExtRulesLink &instance()
    {
        static ExtRulesLink links;
        return links;
    }
};
