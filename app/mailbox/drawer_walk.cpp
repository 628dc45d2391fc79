/*
 * Builds the folder pane's flat rows from a MailboxState and keeps the set of open drawer nodes in
 * step when folders are created, renamed or deleted. drawerRows walks the accounts, and for each
 * shown account appendFolders walks its folder list, hiding the descendants of closed nodes.
 * Whether a node is open and what its chevron toggles both come from the "email|slug" key, with
 * the inbox inverted by a "#closed" suffix so that it starts open. openAfterCreate and
 * renameDrawerKeys edit keys in that same form. newFolderChoices and preselectedParent feed the
 * new-folder dialog, and viewAfterDelete uses folderWithin to move the view off a deleted subtree.
 */
#include "mailbox/drawer_walk.h"

#include <QJsonArray>

#include <algorithm>

namespace {

const QLatin1String kInbox("inbox");
const QLatin1String kClosed("#closed");

// These folders fall back to showing their total when nothing is unread; every other folder shows
// only an unread count.
bool showsTotal(const QString &slug)
{
    return slug == QLatin1String("outgoing") || slug == QLatin1String("drafts")
        || slug == QLatin1String("junk") || slug == QLatin1String("trash");
}

void appendFolders(QList<DrawerRow> &rows, const MailboxState &state, const QString &email,
                   const QString &currentAccount, int baseIndent)
{
    const QList<Folder> folders = drawerFolders(state, email, currentAccount);
    // In All inboxes no folder row is selected, even for the current account.
    const bool current = state.view != QLatin1String("__all") && email == currentAccount;
    // No folders yet: a Loading row stands in, the loop below adds nothing, and the new-folder and
    // settings rows still follow.
    if (folders.isEmpty()) {
        DrawerRow loading;
        loading.kind = DrawerRow::Kind::Loading;
        loading.account = email;
        loading.indent = baseIndent;
        rows.append(loading);
    }
    // Holds the depth of the last shown closed folder that has children. Later folders deeper than
    // it are skipped, which works when each folder's descendants come right after it. Example: A
    // (depth 0, closed, has children) is shown, A/B (1) and A/B/C (2) are skipped, and D (0) is
    // shown and clears the skip.
    std::optional<int> collapsedDepth;
    for (const Folder &f : folders) {
        if (collapsedDepth && f.depth > *collapsedDepth)
            continue;
        const bool open = drawerFolderOpen(state.expandedKeys, email, f.slug);
        if (f.hasChildren && !open)
            collapsedDepth = f.depth;
        else
            collapsedDepth.reset();
        DrawerRow row;
        row.kind = DrawerRow::Kind::Folder;
        row.account = email;
        row.folder = f;
        // Example: a depth-2 folder under an open account row (base 30) gets 2 × 20 + 30 = 70.
        row.indent = f.depth * 20 + baseIndent;
        row.chevron = f.hasChildren;
        row.open = open;
        row.selected = current && f.slug == state.view;
        // Unread wins over total. When both are zero, count stays empty and no number is shown.
        if (f.unread >= 1) {
            row.count = f.unread;
            row.countIsUnread = true;
        } else if (showsTotal(f.slug) && f.total >= 1) {
            row.count = f.total;
        }
        row.acceptsDrop = f.slug != QLatin1String("outgoing");
        row.toggleKey = drawerToggleKey(email, f.slug);
        rows.append(row);
    }
    // Every account block ends with these two rows, even while its folders are still loading.
    for (const DrawerRow::Kind kind : {DrawerRow::Kind::NewFolder, DrawerRow::Kind::BoxSettings}) {
        DrawerRow row;
        row.kind = kind;
        row.account = email;
        row.indent = baseIndent;
        rows.append(row);
    }
}

} // namespace

QString drawerNodeKey(const QString &email, const QString &slug)
{
    return email + QLatin1Char('|') + slug;
}

QString drawerToggleKey(const QString &email, const QString &slug)
{
    const QString key = drawerNodeKey(email, slug);
    // Example: the inbox of a@x toggles "a@x|inbox#closed", while a@x's "work" folder toggles
    // "a@x|work".
    return slug == kInbox ? key + kClosed : key;
}

bool drawerFolderOpen(const QSet<QString> &keys, const QString &email, const QString &slug)
{
    const QString key = drawerNodeKey(email, slug);
    // With an empty key set, every inbox is open and every other folder is closed.
    return slug == kInbox ? !keys.contains(key + kClosed) : keys.contains(key);
}

void toggleDrawerKey(QSet<QString> &keys, const QString &key)
{
    // remove reports whether the key was there, so a single call flips the node's state.
    if (!keys.remove(key))
        keys.insert(key);
}

QStringList drawerOpenList(const QSet<QString> &keys)
{
    // QSet has no set order. Sorting makes the same set always save as the same list.
    QStringList list(keys.cbegin(), keys.cend());
    list.sort();
    return list;
}

QList<Folder> drawerFolders(const MailboxState &state, const QString &email,
                            const QString &currentAccount)
{
    // An entry in foldersByAccount wins even for the current account; currentFolders is only the
    // fallback.
    auto it = state.foldersByAccount.constFind(email);
    if (it != state.foldersByAccount.constEnd())
        return *it;
    if (email == currentAccount)
        return state.currentFolders;
    return {};
}

QList<DrawerRow> drawerRows(const MailboxState &state, const QStringList &accounts,
                            const QString &currentAccount)
{
    QList<DrawerRow> rows;
    // With one account there is no All inboxes or account row. With none, only the add-account row
    // is produced.
    if (accounts.size() == 1) {
        appendFolders(rows, state, accounts.first(), currentAccount, 16);
    } else if (accounts.size() > 1) {
        DrawerRow all;
        all.kind = DrawerRow::Kind::AllInboxes;
        int sum = 0;
        // Accounts missing from unreadByAccount add 0.
        for (const QString &email : accounts)
            sum += state.unreadByAccount.value(email);
        if (sum >= 1) {
            all.count = sum;
            all.countIsUnread = true;
        }
        all.selected = state.view == QLatin1String("__all");
        rows.append(all);
        for (const QString &email : accounts) {
            DrawerRow account;
            account.kind = DrawerRow::Kind::Account;
            account.account = email;
            account.chevron = true;
            // An account's node key is its bare e-mail, and its presence means open, so accounts
            // start closed.
            account.open = state.expandedKeys.contains(email);
            account.selected = state.view == kInbox && email == currentAccount;
            if (const int unread = state.unreadByAccount.value(email); unread >= 1) {
                account.count = unread;
                account.countIsUnread = true;
            }
            account.acceptsDrop = true;
            account.toggleKey = email;
            rows.append(account);
            if (account.open)
                appendFolders(rows, state, email, currentAccount, 30);
        }
    }
    DrawerRow add;
    add.kind = DrawerRow::Kind::AddAccount;
    rows.append(add);
    return rows;
}

QList<FolderChoice> newFolderChoices(const QList<Folder> &folders, bool direct, const L &l)
{
    QList<FolderChoice> choices;
    // The top level comes first for a direct mailbox, with an empty slug and level 0.
    if (direct)
        choices.append({QString(), l.t(QStringLiteral("folder_top")), 0});
    for (const Folder &f : folders) {
        const bool inbox = f.slug == kInbox;
        const bool system = f.system || isSystemFolder(f.slug);
        // The inbox is skipped only for a direct mailbox. Any other system folder is always
        // skipped.
        if (inbox ? direct : system)
            continue;
        if (f.level() > 1)
            continue;
        // A system folder can only reach here as the inbox of a non-direct mailbox; it is listed
        // at level 0.
        choices.append({f.slug, l.folderName(f.slug, f.name), system ? 0 : f.level()});
    }
    return choices;
}

QString preselectedParent(const QList<FolderChoice> &choices, const std::optional<QString> &given,
                          bool direct)
{
    const QString wanted = given ? *given : (direct ? QString() : QString(kInbox));
    const bool offered = std::any_of(choices.cbegin(), choices.cend(),
                                     [&](const FolderChoice &c) { return c.slug == wanted; });
    if (offered)
        return wanted;
    // Example: a non-direct mailbox whose choices lack "inbox" preselects the first listed folder.
    return choices.isEmpty() ? QString() : choices.first().slug;
}

QJsonObject folderCreateRequest(const QString &name, const QString &parent)
{
    QJsonObject body{{QStringLiteral("name"), name}};
    // An empty parent means the top level, so the key is left out.
    if (!parent.isEmpty())
        body.insert(QStringLiteral("parent"), parent);
    return body;
}

void openAfterCreate(QSet<QString> &keys, const QString &email, const QString &parent)
{
    // Both steps are taken because the parent may be the inbox, which opens when its "#closed" key
    // goes. The plain key this inserts for an inbox is ignored by drawerFolderOpen.
    if (!parent.isEmpty()) {
        const QString node = drawerNodeKey(email, parent);
        keys.insert(node);
        keys.remove(node + kClosed);
    }
    keys.insert(email);
}

FolderRename FolderRename::fromReply(const QString &oldSlug, const QJsonObject &reply)
{
    FolderRename r;
    r.oldSlug = oldSlug;
    // A missing slug gives an empty newSlug, and moves() is then false.
    r.newSlug = jsonText(reply.value(QLatin1String("slug")));
    const QJsonObject mapping = reply.value(QLatin1String("mapping")).toObject();
    for (auto it = mapping.constBegin(); it != mapping.constEnd(); ++it) {
        const QString to = jsonText(it.value());
        // Entries with an empty old or new slug are dropped.
        if (!it.key().isEmpty() && !to.isEmpty())
            r.mapping.insert(it.key(), to);
    }
    return r;
}

std::optional<QString> FolderRename::renamed(const QString &slug) const
{
    // When the slug does not move, every folder counts as unaffected and the mapping is ignored.
    if (!moves())
        return std::nullopt;
    if (auto it = mapping.constFind(slug); it != mapping.constEnd())
        return *it;
    if (slug == oldSlug)
        return newSlug;
    // Example: renaming "a" to "b" maps "a/c" to "b/c". The "/" keeps "ab" from matching.
    if (slug.startsWith(oldSlug + QLatin1Char('/')))
        return newSlug + slug.mid(oldSlug.size());
    return std::nullopt;
}

bool renameDrawerKeys(QSet<QString> &keys, const QString &email, const FolderRename &rename)
{
    // Only this account's folder keys carry "email|". The account's own bare key has no "|" and is
    // kept as it is.
    const QString prefix = email + QLatin1Char('|');
    QSet<QString> out;
    bool changed = false;
    for (const QString &key : keys) {
        if (!key.startsWith(prefix)) {
            out.insert(key);
            continue;
        }
        QString path = key.mid(prefix.size());
        // The "#closed" suffix is removed before the lookup and put back afterwards, so a closed
        // inbox stays closed under its new slug.
        const bool closed = path.endsWith(kClosed);
        if (closed)
            path.chop(kClosed.size());
        const std::optional<QString> to = rename.renamed(path);
        if (!to || *to == path) {
            out.insert(key);
            continue;
        }
        out.insert(prefix + *to + (closed ? QString(kClosed) : QString()));
        changed = true;
    }
    // Keys that map to the same new key collapse into one.
    keys = out;
    return changed;
}

bool folderWithin(const QList<Folder> &folders, const QString &slug, const QString &ancestor)
{
    if (slug == ancestor)
        return true;
    QHash<QString, std::optional<QString>> parents;
    for (const Folder &f : folders)
        parents.insert(f.slug, f.parent);
    if (!parents.contains(slug)) // not listed: the path is all there is to go by
        return slug.startsWith(ancestor + QLatin1Char('/'));
    QString at = slug;
    // At most one step more than there are folders, so a loop in the parents ends the walk.
    for (qsizetype steps = 0; steps <= folders.size(); ++steps) {
        const std::optional<QString> up = parents.value(at);
        // A top-level folder was reached without meeting the ancestor.
        if (!up)
            return false;
        if (*up == ancestor)
            return true;
        at = *up;
    }
    return false; // a loop in the parents
}

std::optional<QString> viewAfterDelete(const QList<Folder> &folders, const QString &view,
                                       const QString &deleted)
{
    if (!folderWithin(folders, view, deleted))
        return std::nullopt;
    for (const Folder &f : folders) {
        if (f.slug == deleted)
            return f.parent.value_or(QString(kInbox));
    }
    // The deleted folder is not in the list but the view lies under it by path: fall back to
    // "inbox".
    return QString(kInbox);
}
