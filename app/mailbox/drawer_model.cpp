/*
 * A flat Qt list model for the side drawer, holding rows for all inboxes, accounts, folders and
 * action entries, each titled through the localizer. setRows first compares the new rows with the
 * current ones by identity only. A different set or order resets the model. The same rows only
 * emit dataChanged for rows whose look changed, so attached views get per-row updates rather than
 * a reset. data exposes the title, a spoken text that adds the unread count, the account subtitle
 * and the kind as an int.
 */
#include "mailbox/drawer_model.h"

#include <algorithm>

namespace {

// Rows are the same row when they stand for the same thing.
bool sameRow(const DrawerRow &a, const DrawerRow &b)
{
    // Only identity counts here: kind, account and folder slug. Names, counts and selection belong
    // to the look.
    return a.kind == b.kind && a.account == b.account && a.folder.slug == b.folder.slug;
}

bool sameLook(const DrawerRow &a, const DrawerRow &b)
{
    // A shown field left out of this comparison would not trigger dataChanged when only that field
    // changes.
    return a.folder.name == b.folder.name && a.indent == b.indent && a.chevron == b.chevron
        && a.open == b.open && a.selected == b.selected && a.count == b.count
        && a.countIsUnread == b.countIsUnread && a.acceptsDrop == b.acceptsDrop
        && a.toggleKey == b.toggleKey && a.folder.hasChildren == b.folder.hasChildren
        && a.folder.parent == b.folder.parent && a.folder.system == b.folder.system;
}

} // namespace

DrawerModel::DrawerModel(const L &l, QObject *parent) : QAbstractListModel(parent), m_l(l) {}

void DrawerModel::setRows(QList<DrawerRow> rows, QStringList accounts,
                          QHash<QString, QString> subtitles)
{
    // Requires the same count and the same identity pairwise, in order. A reorder counts as
    // different and resets the model.
    const bool sameRows = rows.size() == m_rows.size()
        && std::equal(rows.cbegin(), rows.cend(), m_rows.cbegin(), sameRow);
    if (!sameRows) {
        beginResetModel();
        m_rows = std::move(rows);
        m_accounts = std::move(accounts);
        m_subtitles = std::move(subtitles);
        endResetModel();
        return;
    }
    // A change in accounts or subtitles marks every row as changed.
    const bool lookChanged = accounts != m_accounts || subtitles != m_subtitles;
    m_accounts = std::move(accounts);
    m_subtitles = std::move(subtitles);
    for (int i = 0; i < rows.size(); ++i) {
        const bool changed = lookChanged || !sameLook(rows[i], m_rows[i]);
        // The row is copied even when its look is equal, so fields outside sameLook stay current
        // without a signal.
        m_rows[i] = rows[i];
        if (changed)
            Q_EMIT dataChanged(index(i), index(i));
    }
}

const DrawerRow *DrawerModel::rowAt(int row) const
{
    // Out-of-range rows, including -1 from an invalid index, give null.
    return row >= 0 && row < m_rows.size() ? &m_rows[row] : nullptr;
}

int DrawerModel::selectedRow() const
{
    // Returns the first selected row, or -1 when no row is marked.
    for (int i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].selected)
            return i;
    return -1;
}

QString DrawerModel::title(const DrawerRow &row) const
{
    switch (row.kind) {
    case DrawerRow::Kind::AllInboxes:
        return m_l.t(QStringLiteral("all_inboxes"));
    case DrawerRow::Kind::Account:
        return row.account;
    case DrawerRow::Kind::Folder:
        // An empty folder name falls back to the slug as the default passed to folderName.
        return m_l.folderName(row.folder.slug,
                              row.folder.name.isEmpty() ? row.folder.slug : row.folder.name);
    case DrawerRow::Kind::Loading:
        return m_l.t(QStringLiteral("loading"));
    case DrawerRow::Kind::NewFolder:
        return m_l.t(QStringLiteral("folder_new"));
    case DrawerRow::Kind::BoxSettings:
        return m_l.t(QStringLiteral("box_settings"));
    case DrawerRow::Kind::AddAccount:
        return m_l.t(QStringLiteral("add_account"));
    }
    return {};
}

QString DrawerModel::spoken(const DrawerRow &row) const
{
    const QString name = title(row);
    // Only an unread count is spoken. Example: the title, ", " and the n_new text with n = 5. A
    // total count, or no count, gives the title alone.
    if (!row.count || !row.countIsUnread)
        return name;
    return name + QStringLiteral(", ")
        + m_l.t(QStringLiteral("n_new"), {{QStringLiteral("n"), QString::number(*row.count)}});
}

int DrawerModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: any valid parent has no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant DrawerModel::data(const QModelIndex &index, int role) const
{
    const DrawerRow *row = rowAt(index.row());
    if (!row || index.parent().isValid())
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return title(*row);
    case Qt::AccessibleTextRole:
        return spoken(*row);
    case SubtitleRole:
        // Only account rows have a subtitle, looked up by the account string. Other rows give an
        // empty string.
        return row->kind == DrawerRow::Kind::Account ? m_subtitles.value(row->account) : QString();
    case KindRole:
        return int(row->kind);
    default:
        return {};
    }
}

Qt::ItemFlags DrawerModel::flags(const QModelIndex &index) const
{
    const DrawerRow *row = rowAt(index.row());
    if (!row)
        return Qt::NoItemFlags;
    // Loading rows are enabled but cannot be selected.
    if (row->kind == DrawerRow::Kind::Loading)
        return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}
