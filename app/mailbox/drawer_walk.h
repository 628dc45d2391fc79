#pragma once

#include "core/l10n.h"
#include "core/models.h"
#include "mailbox/mailbox_state.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// The folder pane as flat rows, which drawer nodes are open, the parents a new folder may have,
// and how a folder's rename or deletion carries the open nodes and the view along.

// A drawer node: an account's e-mail alone, or e-mail, "|" and a folder slug.
QString drawerNodeKey(const QString &email, const QString &slug);
// The key a folder's chevron toggles: the inbox is open by default, so its key is the node key
// followed by "#closed"; every other node's is its node key.
QString drawerToggleKey(const QString &email, const QString &slug);
// Whether a folder node is open: the inbox unless its "#closed" key is present; any other
// folder only when its node key is present.
bool drawerFolderOpen(const QSet<QString> &keys, const QString &email, const QString &slug);
// Adds the key when absent, else removes it.
void toggleDrawerKey(QSet<QString> &keys, const QString &key);
// The keys as stored under "drawer_open": a list, sorted so that the same set reads the same.
QStringList drawerOpenList(const QSet<QString> &keys);

struct DrawerRow
{
    enum class Kind {
        AllInboxes,
        Account,
        Folder,
        Loading, // an account whose folders have not arrived
        NewFolder,
        BoxSettings,
        AddAccount,
    };
    Kind kind = Kind::Folder;
    QString account; // empty for All inboxes and the add-account row
    Folder folder; // folder rows
    int indent = 0;
    bool chevron = false; // the node has children (folders) or is an account row
    bool open = false;
    bool selected = false;
    std::optional<int> count; // trailing number
    bool countIsUnread = false; // shown emphasised
    bool acceptsDrop = false;
    QString toggleKey; // what the chevron toggles
};

// The folders the drawer shows for an account: its entry in folders by account, else the
// current folders when it is the current account, else none (still loading).
QList<Folder> drawerFolders(const MailboxState &state, const QString &email,
                            const QString &currentAccount);

// The drawer's rows for the signed-in `accounts`, in order. With more than one account: All
// inboxes, then each account row followed, when it is open, by its folders indented from 30;
// with one account its folders directly, indented from 16. A folder's indent is depth × 20 plus
// that. The folder walk skips every folder deeper than the last shown folder that has children
// and is closed. Each account's folders end with the new-folder and mailbox-settings rows; the
// add-account row comes last.
QList<DrawerRow> drawerRows(const MailboxState &state, const QStringList &accounts,
                            const QString &currentAccount);

// A parent a new folder may be created in.
struct FolderChoice
{
    QString slug; // "" for the top level
    QString label;
    int level = 0;
    bool operator==(const FolderChoice &) const = default;
};
// For a direct mailbox the top level first; then each folder except the system folders other
// than "inbox", folders of level above 1, and "inbox" itself for a direct mailbox.
QList<FolderChoice> newFolderChoices(const QList<Folder> &folders, bool direct, const L &l);
// The parent chosen at first: the given one, else "" for a direct mailbox and "inbox"
// otherwise; when that is no choice, the first choice ("" when there are none).
QString preselectedParent(const QList<FolderChoice> &choices, const std::optional<QString> &given,
                          bool direct);
// The drop-down is shown only with at least two choices.
inline bool showsParentChoice(const QList<FolderChoice> &choices)
{
    return choices.size() >= 2;
}
// POST "/folders/create": "name", and "parent" when not empty.
QJsonObject folderCreateRequest(const QString &name, const QString &parent);
// After a folder was created: its parent's node opens (its "#closed" key goes) and so does the
// account.
void openAfterCreate(QSet<QString> &keys, const QString &email, const QString &parent);

// A rename as the service answered it: the new slug and, when given, the new slug of the folder
// and of each of its sub-folders by old slug.
struct FolderRename
{
    QString oldSlug;
    QString newSlug;
    QHash<QString, QString> mapping;

    // From the reply to POST "/folders/rename" ("slug", "mapping").
    static FolderRename fromReply(const QString &oldSlug, const QJsonObject &reply);
    // Whether the rename changed the slug at all.
    bool moves() const { return !newSlug.isEmpty() && newSlug != oldSlug; }
    // The new slug of a folder: from the mapping, else the old slug itself or a slug under it
    // ("old/…") carried over to the new one. None when the folder is not affected.
    std::optional<QString> renamed(const QString &slug) const;
};
// Rewrites this account's open nodes under a rename. Returns whether any changed.
bool renameDrawerKeys(QSet<QString> &keys, const QString &email, const FolderRename &rename);

// Whether `slug` is `ancestor` or lies under it, walking the folders' parents.
bool folderWithin(const QList<Folder> &folders, const QString &slug, const QString &ancestor);
// The view after `deleted` is gone: its parent ("inbox" when it has none) when the view is that
// folder or lies under it; none when the view stays.
std::optional<QString> viewAfterDelete(const QList<Folder> &folders, const QString &view,
                                       const QString &deleted);
