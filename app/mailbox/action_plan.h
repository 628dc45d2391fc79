#pragma once

#include "core/l10n.h"
#include "core/models.h"
#include "mailbox/mailbox_state.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

// What acting on rows of the list decides before anything is sent: which action several rows
// take, which rows an action is for, whether a move offers to handle the sender for good, the
// message strip's text, and the removal with undo (rows leave the list at once and come back at
// their places when the user undoes it).

// "delete", "restore", "spam", "not_spam" and "move": the rows leave their folder.
bool isRemovalAction(const QString &action);

// A command on several rows: the action to run, or a text key to show instead.
struct MultiRowAction
{
    QString action; // "mark_read", "unmark_flagged", "restore", "move", …
    QString refusal; // non-empty: show this key's text and do nothing
};
// "read": "mark_read" when any row is unread, else "mark_unread"; "flag": "mark_flagged" when
// any row is not flagged, else "unmark_flagged"; "spam": "not_spam" when every row is in
// "junk", else "spam"; "delete": "restore" when every row is in "trash", else "delete"; "move":
// "move" for rows of one account, else the refusal "move_one_account". None for any other
// command or no rows. One row maps the same way (its own state flips).
std::optional<MultiRowAction> multiRowAction(const QString &command, const QList<MailItem> &rows);

// The rows an action goes to. A "delete" that is not a "restore" leaves out the rows already in
// "trash": deleting there is final, and the strip says "moved to trash".
QList<MailItem> rowsActedOn(const QString &action, const QList<MailItem> &rows);

// The sender a move offers to handle for good ("Always for …"): only when the destination is
// not a system folder, the rows are of one account, none is in "sent", "drafts" or "outgoing",
// and they all have the same sender address (trimmed, lower case; none counts as empty), which
// holds "@" and is not the account's own. The offer is the first row's parsed sender.
std::optional<Addr> senderOffer(const QList<MailItem> &rows, const QString &dest);

// The strip after a removal: for "move", `moved_to` with the destination's shown name for one
// row, else `moved_n`; otherwise `done_<action>`, followed by ": " and the count for more than one
// row.
QString removalStripText(const L &l, const QString &action, int count,
                         const std::optional<QString> &destName);
// How long the strip stays: longer when it offers the sender button.
constexpr int kStripMs = 4000;
constexpr int kOfferStripMs = 6000;
// How long keys stay hidden after the server took the action.
constexpr int kHiddenKeysMs = 15000;

// A row taken out of the loaded list, with its place there (−1 when it was not listed).
struct RemovedRow
{
    int position = -1;
    MailItem row;
};
// Each row with its position in `loaded`, in ascending order of position.
QList<RemovedRow> rememberPositions(const QList<MailItem> &loaded, const QList<MailItem> &rows);
// Puts back each row that is not in `loaded`, in ascending order, at its position clamped to the
// list's length (at the end for −1). Returns the rows put back.
QList<MailItem> reinsertRows(QList<MailItem> &loaded, const QList<RemovedRow> &removed);

// Drops a row: out of the loaded list and the selection, its key hidden, closed when it is the
// open message, and its account's total one lower (never below 0).
void dropRow(MailboxState &state, const MailItem &row);

// What the list is of: the view, its account (none for All inboxes) and the search. Rows put
// back by an undo belong only to the list they were taken from.
struct ListIdentity
{
    QString view;
    QString account;
    QString search;
    bool operator==(const ListIdentity &) const = default;
};
ListIdentity listIdentity(const MailboxState &state, const QString &currentAccount);

// A removal waiting for its strip to close.
struct PendingRemoval
{
    QString action;
    std::optional<QString> dest;
    QList<RemovedRow> removed;
    ListIdentity list;
    std::optional<Addr> offer;
    QString stripText;
    int stripMs = kStripMs;

    QList<MailItem> rows() const;
    QSet<QString> keys() const;
};
// Removes rows with undo: works out the sender offer (a "move" with a destination), remembers
// the positions, drops the rows and words the strip. `destName` is the destination's shown name.
PendingRemoval removeWithUndo(MailboxState &state, const QList<MailItem> &rows,
                              const QString &action, const std::optional<QString> &dest,
                              const std::optional<QString> &destName, const QString &currentAccount,
                              const L &l);

enum class UndoOutcome {
    PutBack, // the rows are back in the list and the totals raised
    Reload, // the list is another one now: keys released, the caller reloads silently
};
// Undoes a removal. Nothing is sent. The keys are released either way.
UndoOutcome undoRemoval(MailboxState &state, const PendingRemoval &pending,
                        const QString &currentAccount);
