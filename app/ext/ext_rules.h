#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <memory>
#include <optional>

class ExtMail;

// A direct mailbox's own sorting rules and blocked senders, kept on the device per mailbox
// (the keys "rules" and "blocked"), and where they send a message. Applied to the first inbox
// page as it is listed and to new inbox mail found by the new-mail check.
class ExtRules
{
public:
    static constexpr int kMaxRules = 100;

    // The stored rules; empty when none are stored or the text is unreadable.
    static QJsonArray list(const QString &email);
    // Adds, edits or deletes a rule ("action", "id", "type", "field", "contains",
    // "folder_slug"); the list after the change. Refusals are ApiError.
    static QJsonArray save(const QString &email, const QJsonObject &request);
    static QStringList blocked(const QString &email);
    // Adds the entry at the end (once) or removes it; an empty entry changes nothing.
    static void setBlocked(const QString &email, const QString &entry, bool add);
    // After a folder rename: rules that pointed to an old slug point to its new one.
    static void remapFolders(const QString &email, const QMap<QString, QString> &mapping);

    // The headers a rule looks at, decoded: "from", "subject", "to", "cc".
    using Headers = QMap<QString, QString>;
    // The destination folder of a message: "junk" for a blocked sender, else the folder of the
    // first rule that applies; none when nothing applies.
    static std::optional<QString> target(const QJsonArray &rules, const QStringList &blocked,
                                         const Headers &headers);
    // The first address of a From value, lower-cased; "" when none.
    static QString senderOf(const QString &from);

    // Moves the items of the first inbox page that the rules send elsewhere and leaves them out
    // of the page; a move that fails leaves its items on the page. Other pages stay as they are.
    static QCoro::Task<QJsonObject> applyToList(std::shared_ptr<ExtMail> mail, QJsonObject page);
};
