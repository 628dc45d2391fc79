#pragma once

#include "core/models.h"

#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// The requests an action on rows becomes: one POST "/actions" per account and folder, after the
// conversations among the rows were widened to all their messages.

// The rows of one account and folder, and the ids an action names there.
struct ActionGroup
{
    QString account;
    QString folder;
    QStringList ids; // each once, in the rows' order
};
// One group per (account, folder), in the order they first appear; a row names its
// "thread_ids" when that is a non-empty list, else its "id".
QList<ActionGroup> groupRows(const QList<MailItem> &rows);
// The body of one "/actions" request; "dest" only for "move".
QJsonObject actionRequest(const ActionGroup &group, const QString &action,
                          const std::optional<QString> &dest);
// Every key a run names (account|folder|id for each id of each group), so that all of them can
// be hidden while the action is on its way and released together.
QSet<QString> groupKeys(const QList<ActionGroup> &groups);

// The groups split by whether their account is still signed in, compared by address only. A
// group of an account that is gone is never sent (certainly not to another account): its keys
// are released instead.
struct AccountSplit
{
    QList<ActionGroup> send;
    QSet<QString> releasedKeys;
};
AccountSplit splitBySignedIn(const QList<ActionGroup> &groups, const QStringList &signedIn);

// A row stands for a conversation when its "thread_count" (default 1) is above 1 and its account
// is not a direct mailbox (`directAccounts`: e-mails as rows carry them).
bool isConversation(const MailItem &row, const QSet<QString> &directAccounts);
// The given rows that stand for conversations, whose threads are fetched before sending.
QList<MailItem> conversationRows(const QList<MailItem> &rows, const QSet<QString> &directAccounts);

// The thread route's reply for one conversation row ("items", each with "folder" and "id").
// Failed fetches are left out.
struct ThreadReply
{
    MailItem row;
    QJsonObject reply;
};
struct Expansion
{
    QList<MailItem> rows; // one per (account, folder), with "thread_ids" = all its ids
    QList<MailItem> covered; // other loaded rows whose ids all lie in their group
};
// Widens the rows with the threads fetched for them. A thread's items join the group of their
// folder; items in another folder than the row's count only for "mark_read" and "mark_unread",
// and items in "outgoing" never. Each resulting row carries the fields of the first given row
// of its group (a group without one gets "account", "folder" and "id" = its first id). Without
// any thread reply the rows come back as given.
Expansion expandConversations(const QList<MailItem> &rows, const QString &action,
                              const QList<ThreadReply> &threads, const QList<MailItem> &loaded);

// What the list shows at once for a non-removal: "seen" for "mark_read"/"mark_unread",
// "flagged" for "mark_flagged"/"unmark_flagged". Returns whether it changed anything.
bool applyLocally(MailItem &row, const QString &action);

// The copy of a row that the message view acts on: its own message only, without
// "thread_ids", sharing nothing with the listed row.
MailItem messageViewCopy(const MailItem &row);
