#pragma once

#include "mailbox/mailbox_state.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Selection with the mouse and the keyboard, by position in the visible list.

// Ends a selection: clears it and selection mode, and bumps the selection epoch.
void endSelection(MailboxState &state);

// What a row click asks of the screen.
enum class RowClick {
    Selected, // the selection changed; nothing to open
    Open, // the row became the anchor; the screen opens it
    Ignored, // a shift-click on a row that is not visible
};
RowClick rowClick(MailboxState &state, const QList<MailItem> &visible, const MailItem &row,
                  bool shift, bool ctrl);

// Shift-click: adds every non-outgoing row between the anchor (the anchor key if visible, else
// the open message if visible, else the clicked row) and the clicked row, both included. Does
// nothing when the clicked row is not visible; returns whether it was.
bool selectRange(MailboxState &state, const QList<MailItem> &visible, const MailItem &row);

// Ctrl-click: on an empty selection the open message (another row, not outgoing) is added
// first; then the clicked row is toggled and becomes the anchor.
void toggleRow(MailboxState &state, const MailItem &row);

// Select all: every visible row that is not outgoing (never rows a filter hides).
void selectAll(MailboxState &state, const QList<MailItem> &visible);

// Stepping by +1 or −1 from the open message, else the single target (a row not visible counts
// as position −1); without one, the first row (+1) or the last (−1). None on an empty list.
std::optional<MailItem> stepTarget(const MailboxState &state, const QList<MailItem> &visible,
                                   int delta);
// Moves to the row a step found: it becomes the anchor; wide, the selection ends and the row is
// the open message (the screen marks it read and scrolls); narrow, the selection is that row.
void stepTo(MailboxState &state, const MailItem &row);

// A row's peer: the lower-cased, trimmed address of its first "to" in "sent", "drafts" and
// "outgoing", else of its sender.
QString peerOf(const MailItem &row);
// The distinct non-empty peers of rows.
QStringList peersOf(const QList<MailItem> &rows);
// Selects every visible non-outgoing row whose peer is among `peers` (selection mode on).
void selectPeers(MailboxState &state, const QList<MailItem> &visible, const QStringList &peers);

// The rounds of a peers fill: at most 10 more pages, while a selection is in progress and it is
// still the one the fill started for, and some account has more pages.
class PeersFill
{
public:
    explicit PeersFill(const MailboxState &state) : m_epoch(state.selectionEpoch) {}
    // Whether to load one more round; counts it.
    bool next(const MailboxState &state, bool anyMore);
    int rounds() const { return m_rounds; }

private:
    int m_epoch;
    int m_rounds = 0;
};

// What Escape does.
enum class EscapeAction {
    EndSelection,
    LeaveSearch, // remove the search field's focus; nothing else
    ClearSearch, // remove the focus, clear the field and the query, reload
    LeaveText, // another text field has the focus: remove it, keep what was typed
    CloseMessage,
    None,
};
EscapeAction escapeAction(const MailboxState &state, bool searchFocused, bool otherTextFocused);
