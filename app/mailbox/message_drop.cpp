/*
 * Decides what a drag from the mail list carries and whether a drawer row takes it. draggedRows
 * picks the rows and dropTargetOf maps a pane row to an account and folder. dropAccepted refuses
 * outbox and cross-account drops and requires rowsToMove to leave at least one row.
 */
#include "mailbox/message_drop.h"

#include "core/accounts.h"
#include "mailbox/visible_rows.h"

#include <algorithm>

QList<MailItem> draggedRows(const MailItem &pressed, const QList<MailItem> &loaded,
                            const QSet<QString> &selection)
{
    if (selection.size() > 1 && selection.contains(pressed.key())) {
        QList<MailItem> rows;
        for (const MailItem &r : loaded)
            if (selection.contains(r.key()))
                rows << r;
        // Selected keys need not be among the loaded rows. When none are, the drag falls back to
        // the pressed row.
        if (!rows.isEmpty())
            return rows;
    }
    return {pressed};
}

std::optional<DropTarget> dropTargetOf(const DrawerRow &row)
{
    switch (row.kind) {
    case DrawerRow::Kind::Account:
        return DropTarget{row.account, QStringLiteral("inbox")};
    case DrawerRow::Kind::Folder:
        if (!row.acceptsDrop || row.folder.slug == QLatin1String("outgoing"))
            return std::nullopt;
        return DropTarget{row.account, row.folder.slug};
    default:
        return std::nullopt;
    }
}

bool dropFromOtherAccount(const QList<MailItem> &rows, const DropTarget &target)
{
    return std::any_of(rows.cbegin(), rows.cend(), [&](const MailItem &r) {
        // Addresses are compared with Accounts::sameAddress rather than plain string equality.
        return !Accounts::sameAddress(r.account(), target.account);
    });
}

bool dropAccepted(const QList<MailItem> &rows, const DropTarget &target)
{
    if (rows.isEmpty() || target.slug == QLatin1String("outgoing")
        || dropFromOtherAccount(rows, target))
        return false;
    return !rowsToMove(rows, target).isEmpty();
}

QList<MailItem> rowsToMove(const QList<MailItem> &rows, const DropTarget &target)
{
    QList<MailItem> out;
    for (const MailItem &r : rows)
        if (r.folder() != target.slug && !isOutgoing(r))
            out << r;
    return out;
}
