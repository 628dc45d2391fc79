/*
 * Turns the rows an action applies to into one "/actions" request body per account and folder.
 * groupRows and expandConversations both build groups through the local Groups helper, which keeps
 * first-seen order and drops repeated ids. Conversation rows, picked by conversationRows, get
 * their fetched thread items merged in before the groups become requests. groupKeys names every
 * account|folder|id touched, and splitBySignedIn keeps only the groups whose account is still
 * signed in. applyLocally and messageViewCopy cover the immediate local change and the message
 * view's copy of a row.
 */
#include "mailbox/action_requests.h"

#include "core/accounts.h"
#include "core/action_table.h"

#include <QJsonArray>

#include <algorithm>

namespace {

QString groupKey(const QString &account, const QString &folder)
{
    return account + QLatin1Char('|') + folder;
}

// Groups by (account, folder) in the order they first appear, each id once.
class Groups
{
public:
    // Returns the existing group or appends a new one with its own empty seen set. m_groups and
    // m_seen always grow together, so an index from m_index is valid in both.
    ActionGroup &at(const QString &account, const QString &folder)
    {
        const QString key = groupKey(account, folder);
        auto it = m_index.constFind(key);
        if (it != m_index.constEnd())
            return m_groups[*it];
        m_index.insert(key, int(m_groups.size()));
        m_groups.append({account, folder, {}});
        m_seen.append(QSet<QString>());
        // The reference points into m_groups and is valid only until the next append.
        return m_groups.last();
    }
    void add(const QString &account, const QString &folder, const QString &id)
    {
        ActionGroup &g = at(account, folder);
        // The index is looked up again by key because at() returns only the group. The seen set
        // makes the repeated-id check a hash lookup rather than a scan of ids.
        QSet<QString> &seen = m_seen[m_index.value(groupKey(account, folder))];
        if (!seen.contains(id)) {
            seen.insert(id);
            g.ids.append(id);
        }
    }
    const ActionGroup *find(const QString &account, const QString &folder) const
    {
        auto it = m_index.constFind(groupKey(account, folder));
        return it == m_index.constEnd() ? nullptr : &m_groups[*it];
    }
    // Gives the id set of a group, used to test whether another loaded row is covered. It is null
    // when no row or thread item formed that group.
    const QSet<QString> *idsOf(const QString &account, const QString &folder) const
    {
        auto it = m_index.constFind(groupKey(account, folder));
        return it == m_index.constEnd() ? nullptr : &m_seen[*it];
    }
    const QList<ActionGroup> &list() const { return m_groups; }

private:
    QList<ActionGroup> m_groups;
    QList<QSet<QString>> m_seen;
    QHash<QString, int> m_index;
};

int threadCount(const MailItem &row)
{
    const QJsonValue v = row.json().value(QLatin1String("thread_count"));
    // A missing or null "thread_count" counts as one message.
    if (v.isUndefined() || v.isNull())
        return 1;
    bool ok = false;
    const int n = jsonText(v).toInt(&ok);
    // A value whose text does not parse as an int also gives 1. Example: "3" gives 3 and "abc"
    // gives 1.
    return ok ? n : 1;
}

} // namespace

QList<ActionGroup> groupRows(const QList<MailItem> &rows)
{
    Groups groups;
    for (const MailItem &row : rows) {
        // The same id under one account and folder is added once. Example: two inbox rows both
        // naming "7" yield ids ["7"].
        for (const QString &id : row.ids())
            groups.add(row.account(), row.folder(), id);
    }
    return groups.list();
}

QJsonObject actionRequest(const ActionGroup &group, const QString &action,
                          const std::optional<QString> &dest)
{
    // The body carries no account.
    QJsonObject body{{QStringLiteral("folder"), group.folder},
                     {QStringLiteral("ids"), QJsonArray::fromStringList(group.ids)},
                     {QStringLiteral("action"), action}};
    // A move without a destination sends no "dest", and any other action ignores dest.
    if (action == QLatin1String("move") && dest)
        body.insert(QStringLiteral("dest"), *dest);
    return body;
}

QSet<QString> groupKeys(const QList<ActionGroup> &groups)
{
    QSet<QString> keys;
    for (const ActionGroup &g : groups) {
        for (const QString &id : g.ids)
            keys.insert(groupKey(g.account, g.folder) + QLatin1Char('|') + id);
    }
    return keys;
}

AccountSplit splitBySignedIn(const QList<ActionGroup> &groups, const QStringList &signedIn)
{
    QSet<QString> present;
    for (const QString &email : signedIn)
        present.insert(Accounts::normalAddress(email));
    AccountSplit split;
    for (const ActionGroup &g : groups) {
        const QString account = Accounts::normalAddress(g.account);
        // A group whose normalized account is empty is never sent.
        if (!account.isEmpty() && present.contains(account))
            split.send.append(g);
        else
            split.releasedKeys.unite(groupKeys({g}));
    }
    return split;
}

bool isConversation(const MailItem &row, const QSet<QString> &directAccounts)
{
    // Example: thread_count 3 on an account outside directAccounts is a conversation. The same row
    // on a direct account, or with thread_count 1, is not. directAccounts is checked with the raw
    // account string.
    return threadCount(row) > 1 && !directAccounts.contains(row.account());
}

QList<MailItem> conversationRows(const QList<MailItem> &rows, const QSet<QString> &directAccounts)
{
    QList<MailItem> out;
    for (const MailItem &row : rows) {
        if (isConversation(row, directAccounts))
            out.append(row);
    }
    return out;
}

Expansion expandConversations(const QList<MailItem> &rows, const QString &action,
                              const QList<ThreadReply> &threads, const QList<MailItem> &loaded)
{
    // With no replies the given rows pass through unchanged and nothing is covered.
    if (threads.isEmpty())
        return {rows, {}};
    Groups groups;
    QHash<QString, MailItem> firstRow; // group → the first given row in it
    QSet<QString> given;
    for (const MailItem &row : rows) {
        // Keys of the given rows are kept so they are never reported again as covered.
        given.insert(row.key());
        const QString g = groupKey(row.account(), row.folder());
        if (!firstRow.contains(g))
            firstRow.insert(g, row);
        for (const QString &id : row.ids())
            groups.add(row.account(), row.folder(), id);
    }
    // Only read-state actions may reach thread messages in other folders. Every other action stays
    // in the conversation row's folder.
    const bool otherFolders
        = action == QLatin1String("mark_read") || action == QLatin1String("mark_unread");
    for (const ThreadReply &t : threads) {
        for (const QJsonValue &v : t.reply.value(QLatin1String("items")).toArray()) {
            const QJsonObject item = v.toObject();
            const QString folder = jsonText(item.value(QLatin1String("folder")));
            const QString id = jsonText(item.value(QLatin1String("id")));
            if (folder.isEmpty() || id.isEmpty() || folder == QLatin1String("outgoing"))
                continue;
            if (folder != t.row.folder() && !otherFolders)
                continue;
            // Items join under the conversation row's account with their own folder, so a read
            // action can create a group for a folder no given row was in.
            groups.add(t.row.account(), folder, id);
        }
    }

    Expansion out;
    // A loaded row that was not given is covered when all its ids lie in its group. Example: ids
    // [4,5] are covered by a group holding 4,5,9, but [4,6] are not.
    for (const MailItem &row : loaded) {
        if (given.contains(row.key()))
            continue;
        const QSet<QString> *ids = groups.idsOf(row.account(), row.folder());
        if (!ids)
            continue;
        const QStringList own = row.ids();
        if (std::all_of(own.cbegin(), own.cend(),
                        [&](const QString &id) { return ids->contains(id); }))
            out.covered.append(row);
    }
    for (const ActionGroup &g : groups.list()) {
        const QString key = groupKey(g.account, g.folder);
        QJsonObject fields;
        // A group with a given row reuses that row's whole record, and then account, folder and
        // thread_ids overwrite it.
        if (firstRow.contains(key)) {
            fields = firstRow.value(key).json();
        } else {
            fields.insert(QStringLiteral("id"), g.ids.value(0));
        }
        fields.insert(QStringLiteral("account"), g.account);
        fields.insert(QStringLiteral("folder"), g.folder);
        // The group's full id list goes into "thread_ids", which a row names in preference to its
        // "id".
        fields.insert(QStringLiteral("thread_ids"), QJsonArray::fromStringList(g.ids));
        out.rows.append(MailItem(fields));
    }
    return out;
}

bool applyLocally(MailItem &row, const QString &action)
{
    // Only seen and flagged change here. Every other effect returns false and leaves the row as it
    // is.
    switch (ActionTable::effectOf(action)) {
    case ActionTable::Effect::Seen:
    case ActionTable::Effect::Unseen: {
        const bool value = ActionTable::effectOf(action) == ActionTable::Effect::Seen;
        // Returns false when the value already matches. Example: "mark_read" on a seen row changes
        // nothing.
        if (row.seen() == value)
            return false;
        row.setSeen(value);
        return true;
    }
    case ActionTable::Effect::Flag:
    case ActionTable::Effect::Unflag: {
        const bool value = ActionTable::effectOf(action) == ActionTable::Effect::Flag;
        if (row.flagged() == value)
            return false;
        row.setFlagged(value);
        return true;
    }
    default:
        return false;
    }
}

MailItem messageViewCopy(const MailItem &row)
{
    QJsonObject fields = row.json();
    // Without "thread_ids" the copy names only its own "id".
    fields.remove(QStringLiteral("thread_ids"));
    return MailItem(fields);
}
