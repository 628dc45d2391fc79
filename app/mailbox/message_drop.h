#pragma once

#include "core/models.h"
#include "mailbox/drawer_walk.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

// Messages dragged from the list onto the folder pane: which rows a drag carries, which rows of
// the pane take them, and which of them a drop moves.

// What a drag from `pressed` carries: the selection (in list order) when the pressed row is
// selected and more than one row is; otherwise the pressed row alone.
QList<MailItem> draggedRows(const MailItem &pressed, const QList<MailItem> &loaded,
                            const QSet<QString> &selection);

// Where a drop on a pane row goes: a folder of an account. An account row stands for its inbox.
struct DropTarget
{
    QString account;
    QString slug;
    bool operator==(const DropTarget &) const = default;
};
// None for rows that take no drops (the outbox, All inboxes and the rows that are not folders).
std::optional<DropTarget> dropTargetOf(const DrawerRow &row);

// Whether the target takes these rows: all of them are its account's and at least one is not in
// that folder already.
bool dropAccepted(const QList<MailItem> &rows, const DropTarget &target);
// Whether the rows belong to another account than the target's (the refusal that is explained).
bool dropFromOtherAccount(const QList<MailItem> &rows, const DropTarget &target);
// The rows a drop moves: those neither in the target folder already nor in the outbox.
QList<MailItem> rowsToMove(const QList<MailItem> &rows, const DropTarget &target);
