/*
 * Plans what an action on selected mail rows does before any request goes out, and carries out the
 * local removal with undo. multiRowAction picks the action a command means for the rows.
 * removeWithUndo then narrows the rows with rowsActedOn, asks senderOffer for a move, records
 * places with rememberPositions, drops each row from the MailboxState via dropRow and words the
 * strip. undoRemoval later releases the hidden keys. Only while listIdentity still equals the one
 * saved in the PendingRemoval does it reinsert rows and raise the per-account totals. Both removal
 * and undo change the passed state in place.
 */
#include "mailbox/action_plan.h"

#include "core/accounts.h"

#include <algorithm>

namespace {

// std::all_of holds for an empty list. multiRowAction returns before this on no rows, so the empty
// case never turns a command into "not_spam" or "restore".
bool allIn(const QList<MailItem> &rows, const QLatin1String folder)
{
    return std::all_of(rows.cbegin(), rows.cend(),
                       [&](const MailItem &row) { return row.folder() == folder; });
}

// Parses the raw "from" field and normalizes its e-mail part with the same normalAddress used for
// accounts. senderOffer can then compare sender against sender and sender against account in one
// form.
QString senderAddress(const MailItem &row)
{
    return Accounts::normalAddress(Addr::parse(row.from()).email);
}

} // namespace

bool isRemovalAction(const QString &action)
{
    static const QStringList removals{QStringLiteral("delete"), QStringLiteral("restore"),
                                      QStringLiteral("spam"), QStringLiteral("not_spam"),
                                      QStringLiteral("move")};
    // Exact, case-sensitive match. Read and flag changes are not in the list, so they are not
    // treated as removals.
    return removals.contains(action);
}

std::optional<MultiRowAction> multiRowAction(const QString &command, const QList<MailItem> &rows)
{
    if (rows.isEmpty())
        return std::nullopt;
    auto any = [&](auto test) { return std::any_of(rows.cbegin(), rows.cend(), test); };
    // Example: one seen row and one unseen row give "mark_read". Only when every row is already
    // seen does the command flip to "mark_unread".
    if (command == QLatin1String("read"))
        return MultiRowAction{any([](const MailItem &r) { return !r.seen(); })
                                  ? QStringLiteral("mark_read")
                                  : QStringLiteral("mark_unread"),
                              {}};
    if (command == QLatin1String("flag"))
        return MultiRowAction{any([](const MailItem &r) { return !r.flagged(); })
                                  ? QStringLiteral("mark_flagged")
                                  : QStringLiteral("unmark_flagged"),
                              {}};
    // Mixed folders, for example one row in "junk" and one in "inbox", give "spam". Only an
    // all-junk selection flips to "not_spam".
    if (command == QLatin1String("spam"))
        return MultiRowAction{allIn(rows, QLatin1String("junk")) ? QStringLiteral("not_spam")
                                                                 : QStringLiteral("spam"),
                              {}};
    if (command == QLatin1String("delete"))
        return MultiRowAction{allIn(rows, QLatin1String("trash")) ? QStringLiteral("restore")
                                                                  : QStringLiteral("delete"),
                              {}};
    if (command == QLatin1String("move")) {
        // Every row's normalized account is compared with the first row's. A single differing row
        // yields the refusal, which carries no action.
        const QString first = Accounts::normalAddress(rows.first().account());
        if (any([&](const MailItem &r) { return Accounts::normalAddress(r.account()) != first; }))
            return MultiRowAction{{}, QStringLiteral("move_one_account")};
        return MultiRowAction{QStringLiteral("move"), {}};
    }
    return std::nullopt;
}

QList<MailItem> rowsActedOn(const QString &action, const QList<MailItem> &rows)
{
    // Only "delete" filters. A "restore" keeps the trash rows, which are the rows it works on.
    if (action != QLatin1String("delete"))
        return rows;
    QList<MailItem> out = rows;
    // Example: deleting three rows, one of them in "trash", acts on two. multiRowAction already
    // turns an all-trash "delete" command into "restore".
    out.removeIf([](const MailItem &row) { return row.folder() == QLatin1String("trash"); });
    return out;
}

std::optional<Addr> senderOffer(const QList<MailItem> &rows, const QString &dest)
{
    // Returns before looking at any row when the destination is empty or a system folder.
    if (rows.isEmpty() || dest.isEmpty() || isSystemFolder(dest))
        return std::nullopt;
    // The first row sets the account and the sender that every other row must match.
    const QString account = Accounts::normalAddress(rows.first().account());
    const QString sender = senderAddress(rows.first());
    for (const MailItem &row : rows) {
        const QString folder = row.folder();
        // A single row in one of these folders cancels the offer for the whole selection.
        if (folder == QLatin1String("sent") || folder == QLatin1String("drafts")
            || folder == QLatin1String("outgoing"))
            return std::nullopt;
        if (Accounts::normalAddress(row.account()) != account || senderAddress(row) != sender)
            return std::nullopt;
    }
    // Checked once after the loop, because by then every row shares this sender.
    if (!sender.contains(QLatin1Char('@')) || sender == account)
        return std::nullopt;
    // Returns a fresh parse of the first row's raw "from", not the normalized string compared
    // above.
    return Addr::parse(rows.first().from());
}

QString removalStripText(const L &l, const QString &action, int count,
                         const std::optional<QString> &destName)
{
    if (action == QLatin1String("move")) {
        // A single-row move without destName falls to the counted form, which is "moved_n" with n
        // = 1.
        if (count == 1 && destName)
            return l.t(QStringLiteral("moved_to"), {{QStringLiteral("f"), *destName}});
        return l.t(QStringLiteral("moved_n"), {{QStringLiteral("n"), QString::number(count)}});
    }
    // The key is built from the action: "delete" looks up "done_delete". A count of 3 appends ":
    // 3", and a count of 1 appends nothing.
    QString text = l.t(QStringLiteral("done_") + action);
    if (count > 1)
        text += QStringLiteral(": ") + QString::number(count);
    return text;
}

QList<RemovedRow> rememberPositions(const QList<MailItem> &loaded, const QList<MailItem> &rows)
{
    // Maps each key to its index in the loaded list. When a key repeats, the last index wins,
    // because insert replaces the earlier entry.
    QHash<QString, int> positions;
    for (int i = 0; i < loaded.size(); ++i)
        positions.insert(loaded[i].key(), i);
    QList<RemovedRow> out;
    for (const MailItem &row : rows)
        out.append({positions.value(row.key(), -1), row});
    // Ascending order lets reinsertRows insert from front to back. Example: loaded A,B,C,D with B
    // (1) and D (3) removed leaves A,C. B goes in at 1, giving A,B,C, then D at 3, giving A,B,C,D.
    // The stable sort keeps the given order among equal positions, such as several -1 rows.
    std::stable_sort(out.begin(), out.end(), [](const RemovedRow &a, const RemovedRow &b) {
        return a.position < b.position;
    });
    return out;
}

QList<MailItem> reinsertRows(QList<MailItem> &loaded, const QList<RemovedRow> &removed)
{
    // Keys already listed, for example brought back by a reload, are skipped. Such rows are
    // neither duplicated nor returned, so their totals are not raised twice.
    QSet<QString> listed;
    for (const MailItem &row : loaded)
        listed.insert(row.key());
    QList<MailItem> back;
    for (const RemovedRow &r : removed) {
        if (listed.contains(r.row.key()))
            continue;
        // -1 appends, and a position past the end is clamped. Example: position 5 in a list of 3
        // inserts at 3.
        const qsizetype at
            = r.position < 0 ? loaded.size() : std::min<qsizetype>(r.position, loaded.size());
        loaded.insert(at, r.row);
        // Marking the key means a key that occurs twice in removed is put back only once.
        listed.insert(r.row.key());
        back.append(r.row);
    }
    return back;
}

void dropRow(MailboxState &state, const MailItem &row)
{
    const QString key = row.key();
    // Removes every loaded row with this key, not only the first one.
    state.loadedList.removeIf([&](const MailItem &m) { return m.key() == key; });
    state.selection.remove(key);
    // The key stays hidden until something removes it from hiddenKeys; undoRemoval does so for its
    // keys.
    state.hiddenKeys.insert(key);
    if (state.openMessage && state.openMessage->key() == key)
        state.openMessage.reset();
    // The total is looked up by the row's raw account string. With no entry nothing changes, and a
    // total of 0 stays at 0.
    auto total = state.totalByAccount.find(row.account());
    if (total != state.totalByAccount.end())
        *total = std::max(0, *total - 1);
}

ListIdentity listIdentity(const MailboxState &state, const QString &currentAccount)
{
    // For "__all" the account is blanked. Changing the current account while All inboxes is shown
    // therefore keeps the same identity.
    const bool all = state.view == QLatin1String("__all");
    return {state.view, all ? QString() : currentAccount, state.searchQuery};
}

QList<MailItem> PendingRemoval::rows() const
{
    QList<MailItem> out;
    for (const RemovedRow &r : removed)
        out.append(r.row);
    return out;
}

QSet<QString> PendingRemoval::keys() const
{
    QSet<QString> out;
    for (const RemovedRow &r : removed)
        out.insert(r.row.key());
    return out;
}

PendingRemoval removeWithUndo(MailboxState &state, const QList<MailItem> &rows,
                              const QString &action, const std::optional<QString> &dest,
                              const std::optional<QString> &destName, const QString &currentAccount,
                              const L &l)
{
    // For "delete", trash rows are excluded here, so they are neither dropped nor counted in the
    // strip.
    const QList<MailItem> acted = rowsActedOn(action, rows);
    PendingRemoval p;
    p.action = action;
    p.dest = dest;
    p.list = listIdentity(state, currentAccount);
    // Nothing to act on: returns no removed rows, no offer, an empty strip text and the default
    // strip time, and leaves the state untouched.
    if (acted.isEmpty())
        return p;
    if (action == QLatin1String("move") && dest)
        p.offer = senderOffer(acted, *dest);
    // Positions must be taken before dropRow edits loadedList. Afterwards the rows are no longer
    // found and would all get -1.
    p.removed = rememberPositions(state.loadedList, acted);
    for (const MailItem &row : acted)
        dropRow(state, row);
    p.stripText = removalStripText(l, action, int(acted.size()), destName);
    p.stripMs = p.offer ? kOfferStripMs : kStripMs;
    return p;
}

UndoOutcome undoRemoval(MailboxState &state, const PendingRemoval &pending,
                        const QString &currentAccount)
{
    // Keys are released before the identity check, so that on Reload the rows are no longer hidden
    // from the reloaded list.
    for (const QString &key : pending.keys())
        state.hiddenKeys.remove(key);
    // The list changed if its view, account or search differs. The saved positions belong to the
    // old list, so nothing is inserted.
    if (listIdentity(state, currentAccount) != pending.list)
        return UndoOutcome::Reload;
    // Only rows actually inserted raise their totals. operator[] starts an account that has no
    // total at zero.
    for (const MailItem &row : reinsertRows(state.loadedList, pending.removed))
        state.totalByAccount[row.account()] += 1;
    return UndoOutcome::PutBack;
}
