#pragma once

#include "core/models.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

// Everything the mailbox screen knows about what it shows, in one plain record. Events change
// it through the helpers of this folder; the screen then brings its widgets in line with it.
//
// The screen's sync timer, its two notification subscriptions, the list's scroll position and
// the search field's text and focus are widget things: the screen holds them itself.
struct MailboxState
{
    // "__all" for the merged inboxes of all accounts, else a folder slug of the current account.
    QString view = QStringLiteral("inbox");
    QList<Folder> currentFolders;
    QHash<QString, QList<Folder>> foldersByAccount; // e-mail → folder tree
    QHash<QString, QByteArray> avatarsByAccount; // e-mail → picture bytes
    QSet<QString> expandedKeys; // drawer nodes
    QHash<QString, int> unreadByAccount; // e-mail → unread of its "inbox"

    QList<MailItem> loadedList; // the rows shown, newest first
    QHash<QString, int> pageByAccount; // last page loaded
    QHash<QString, int> totalByAccount;
    QHash<QString, bool> moreByAccount;
    QHash<QString, qint64> syncVersionByAccount;

    bool loading = false; // a non-silent reload runs and the cache showed nothing
    std::optional<QString> errorText; // of the last failed non-silent reload
    bool loadingMore = false;
    bool moreFailed = false; // the last next-page load failed and brought nothing
    QList<MailItem> heldBackList; // fetched rows not yet placed (All inboxes)
    int reloadGeneration = 0;

    QString searchQuery; // trimmed; empty = no search
    QSet<QString> selection; // message keys
    bool selectionMode = false;

    std::optional<MailItem> openMessage; // the right pane's message (wide layout)
    bool wide = false;
    std::optional<QString> selectionAnchor; // message key

    double leftWidth = 280;
    double listWidth = 400;
    std::pair<double, double> dragStartWidths{280, 400};

    QString quickFilter; // "", "unread", "attach" or "flagged"
    int autoFillRounds = 0;
    QStringList knownAccounts; // e-mails of the signed-in accounts, in order
    QSet<QString> hiddenKeys; // removed here, not yet gone on the server
    bool selectingPeers = false;

    QString lastCommand;
    qint64 lastCommandTime = 0; // milliseconds since the epoch

    // Bumped whenever a selection ends, so that a fill that selects in rounds can tell that the
    // selection it works for is gone.
    int selectionEpoch = 0;

    // The state a screen starts with for the signed-in accounts: All inboxes from two accounts.
    static MailboxState initial(const QStringList &accounts);

    bool selectionInProgress() const { return selectionMode || !selection.isEmpty(); }
};

// The accounts whose pages make up the view: all signed-in accounts for All inboxes, else the
// current one.
QStringList viewAccounts(const MailboxState &state, const QString &currentAccount);
