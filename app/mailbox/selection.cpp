/*
 * Carries out clicks, ranges, toggles, select-all, keyboard stepping, peer selection and the
 * choice of what Escape does, always against the visible list that the caller passes in. Positions
 * come from a linear key search, so a row that is not visible has no position. Every function
 * reads or writes the same MailboxState fields: the selection key set, selectionAnchor,
 * openMessage, selectionMode and selectionEpoch. endSelection and toggleRow move the epoch, and
 * PeersFill compares it to see whether the selection it was filling is still the current one.
 */
#include "mailbox/selection.h"

#include "mailbox/visible_rows.h"

#include <algorithm>

namespace {

// Linear scan by key, so each call costs O(n) on the visible list; returns -1 when no visible row
// has the key.
qsizetype positionOf(const QList<MailItem> &visible, const QString &key)
{
    for (qsizetype i = 0; i < visible.size(); ++i) {
        if (visible.at(i).key() == key)
            return i;
    }
    return -1;
}

// Rows in these folders take their peer from the recipient rather than the sender.
bool isSentLike(const QString &folder)
{
    return folder == QLatin1String("sent") || folder == QLatin1String("drafts")
        || folder == QLatin1String("outgoing");
}

} // namespace

void endSelection(MailboxState &state)
{
    // The epoch moves only when a selection was actually in progress, so a second endSelection
    // call does not stop a running PeersFill.
    if (state.selectionInProgress())
        ++state.selectionEpoch;
    state.selection.clear();
    state.selectionMode = false;
}

RowClick rowClick(MailboxState &state, const QList<MailItem> &visible, const MailItem &row,
                  bool shift, bool ctrl)
{
    // A shift- or ctrl-click on an outgoing row fails both tests and falls through to the plain
    // click below, so that row is opened instead.
    if (shift && !isOutgoing(row))
        return selectRange(state, visible, row) ? RowClick::Selected : RowClick::Ignored;
    if (ctrl && !isOutgoing(row)) {
        toggleRow(state, row);
        return RowClick::Selected;
    }
    // A plain click moves the anchor and leaves any existing selection as it is.
    state.selectionAnchor = row.key();
    return RowClick::Open;
}

bool selectRange(MailboxState &state, const QList<MailItem> &visible, const MailItem &row)
{
    const qsizetype clicked = positionOf(visible, row.key());
    if (clicked < 0)
        return false;
    qsizetype from = -1;
    // The range start falls back in order: the anchor, then the open message, then the clicked
    // row. For example, if a filter hides the anchor, the range starts at the open message.
    if (state.selectionAnchor)
        from = positionOf(visible, *state.selectionAnchor);
    if (from < 0 && state.openMessage)
        from = positionOf(visible, state.openMessage->key());
    if (from < 0)
        from = clicked;
    // Works in either direction: with the start at 7 and a click at 3, positions 3 to 7 are added.
    // Earlier selected keys are kept and the anchor does not move.
    const auto [lo, hi] = std::minmax(from, clicked);
    for (qsizetype i = lo; i <= hi; ++i) {
        if (!isOutgoing(visible.at(i)))
            state.selection.insert(visible.at(i).key());
    }
    return true;
}

void toggleRow(MailboxState &state, const MailItem &row)
{
    const QString key = row.key();
    // The open message is skipped when it is the clicked row. Otherwise it would be inserted here
    // and then removed again by the toggle.
    if (state.selection.isEmpty() && state.openMessage && state.openMessage->key() != key
        && !isOutgoing(*state.openMessage))
        state.selection.insert(state.openMessage->key());
    if (!state.selection.remove(key))
        state.selection.insert(key);
    state.selectionAnchor = key;
    // This check runs after the toggle, so the epoch moves only when selectionInProgress() is
    // false at this point.
    if (!state.selectionInProgress())
        ++state.selectionEpoch;
}

void selectAll(MailboxState &state, const QList<MailItem> &visible)
{
    for (const MailItem &row : visible) {
        if (!isOutgoing(row))
            state.selection.insert(row.key());
    }
}

std::optional<MailItem> stepTarget(const MailboxState &state, const QList<MailItem> &visible,
                                   int delta)
{
    if (visible.isEmpty())
        return std::nullopt;
    // The open message takes precedence over the selection as the starting point.
    std::optional<MailItem> current = state.openMessage;
    if (!current)
        current = singleTarget(state);
    if (!current)
        return delta < 0 ? visible.last() : visible.first();
    const qsizetype at = positionOf(visible, current->key());
    // A current row that is not visible gives at = -1. With +1 that lands on position 0, and with
    // -1 the clamp also gives 0. At the last of 5 rows, +1 clamps to 4 and stays there.
    const qsizetype to = std::clamp<qsizetype>(at + delta, 0, visible.size() - 1);
    return visible.at(to);
}

void stepTo(MailboxState &state, const MailItem &row)
{
    state.selectionAnchor = row.key();
    // Wide: the selection ends and the row opens. Narrow: the selection becomes that one key, and
    // openMessage and the epoch are left alone.
    if (state.wide) {
        endSelection(state);
        state.openMessage = row;
    } else {
        state.selection = {row.key()};
    }
}

QString peerOf(const MailItem &row)
{
    const QString text = isSentLike(row.folder()) ? row.to() : row.from();
    return Addr::parse(text).email.trimmed().toLower();
}

QStringList peersOf(const QList<MailItem> &rows)
{
    QStringList peers;
    for (const MailItem &row : rows) {
        const QString peer = peerOf(row);
        // contains() is linear, so this is quadratic in the number of peers; peers keep their
        // first-seen order.
        if (!peer.isEmpty() && !peers.contains(peer))
            peers.append(peer);
    }
    return peers;
}

void selectPeers(MailboxState &state, const QList<MailItem> &visible, const QStringList &peers)
{
    // With no peers, selectionMode is left as it was.
    if (peers.isEmpty())
        return;
    state.selectionMode = true;
    for (const MailItem &row : visible) {
        if (!isOutgoing(row) && peers.contains(peerOf(row)))
            state.selection.insert(row.key());
    }
}

bool PeersFill::next(const MailboxState &state, bool anyMore)
{
    // A false answer does not count as a round. After 10 true answers, every further call is
    // false.
    if (m_rounds >= 10 || !anyMore || !state.selectionInProgress()
        || state.selectionEpoch != m_epoch)
        return false;
    ++m_rounds;
    return true;
}

EscapeAction escapeAction(const MailboxState &state, bool searchFocused, bool otherTextFocused)
{
    // Checks run in priority order. With the search field focused and a non-empty query, the
    // result is ClearSearch, because LeaveText requires the search field not to be focused.
    if (state.selectionInProgress())
        return EscapeAction::EndSelection;
    if (otherTextFocused && !searchFocused)
        return EscapeAction::LeaveText;
    if (!state.searchQuery.isEmpty())
        return EscapeAction::ClearSearch;
    if (searchFocused)
        return EscapeAction::LeaveSearch;
    if (state.openMessage)
        return EscapeAction::CloseMessage;
    return EscapeAction::None;
}
