/*
 * Holds the message rows with three parallel lists (keys, read and flag marks, and a key-to-row
 * hash), plus one footer row after the last message while a footer state is set. setRows compares
 * a new list with the old one by key and picks one of three changes. The same key sequence only
 * emits dataChanged over runs of changed rows. A list sharing any key becomes a layout change that
 * moves persistent indexes by key, and anything else resets. It also reports where the caller's
 * top anchor now lies. data builds display and accessibility text with the row_text helpers, using
 * the texts from setTexts and the clock.
 */
#include "mailbox/message_list_model.h"

#include "mailbox/row_text.h"

MessageListModel::MessageListModel(QObject *parent)
    : QAbstractListModel(parent), m_clock([] { return QDateTime::currentDateTime(); })
{}

void MessageListModel::setTexts(const L &l, const QLocale &locale)
{
    m_l = l;
    m_locale = locale;
}

quint8 MessageListModel::marksOf(const MailItem &row)
{
    // Packs seen into bit 0 and flagged into bit 1. A read, unflagged row gives 1 and an unread,
    // flagged row gives 2. setRows compares these bytes with m_marks to find rows to repaint.
    return quint8((row.seen() ? 1 : 0) | (row.flagged() ? 2 : 0));
}

// Keys of a new list, reusing the known key of every row that is the same record as the old
// row at the matching place (the usual merge inserts a few rows between unchanged ones).
QList<QString> MessageListModel::keysFor(const QList<MailItem> &rows) const
{
    QList<QString> keys;
    keys.reserve(rows.size());
    qsizetype j = 0;
    for (const MailItem &row : rows) {
        // Walks the old rows with j, allowing at most one old row to be skipped per new row.
        // Example: old A,B,C and new A,C give A the old key 0 (j becomes 1); C fails against B but
        // matches C, so it takes key 2 and j becomes 3. A new row that matches neither keeps its
        // own key and leaves j in place.
        if (j < m_rows.size() && row.sharesWith(m_rows.at(j))) {
            keys.append(m_keys.at(j++));
        } else if (j + 1 < m_rows.size() && row.sharesWith(m_rows.at(j + 1))) {
            keys.append(m_keys.at(j + 1));
            j += 2;
        } else {
            keys.append(row.key());
        }
    }
    return keys;
}

MessageListModel::Update MessageListModel::setRows(QList<MailItem> rows, const TopAnchor &top,
                                                   bool replaced)
{
    // Starts as Change::None with topRow -1 and offset 0, the values returned when nothing
    // applies.
    Update update;
    QList<QString> keys = keysFor(rows);
    QList<quint8> marks;
    marks.reserve(rows.size());
    for (const MailItem &row : rows)
        marks.append(marksOf(row));

    // Equal key lists have equal lengths, so m_rows.at(i) below is always in range.
    if (!replaced && keys == m_keys) {
        // The same rows: repaint those whose record or state changed, in runs.
        int first = -1;
        bool any = false;
        // Emits one dataChanged for the open run [first, end-1] and closes it. Example: with
        // changes at rows 2, 3 and 5 of 7, it emits [2,3] at i=4 and [5,5] at i=6.
        auto flush = [&](int end) {
            if (first >= 0)
                Q_EMIT dataChanged(index(first), index(end - 1));
            first = -1;
        };
        for (int i = 0; i < int(rows.size()); ++i) {
            const bool changed
                = !rows.at(i).sharesWith(m_rows.at(i)) || marks.at(i) != m_marks.at(i);
            any = any || changed;
            if (changed && first < 0)
                first = i;
            else if (!changed)
                flush(i);
        }
        flush(int(rows.size()));
        m_rows = std::move(rows);
        m_marks = std::move(marks);
        update.change = any ? Change::Data : Change::None;
        // Keys are unchanged, so m_index still holds and the anchor's row is read from it; the
        // result is -1 when the anchor key is empty or not listed.
        update.topRow = rowOf(top.key);
        update.offset = top.offset;
        return update;
    }

    QHash<QString, int> newIndex;
    newIndex.reserve(keys.size());
    for (int i = 0; i < int(keys.size()); ++i)
        newIndex.insert(keys.at(i), i);

    bool overlap = false;
    // A replaced list, or an empty old or new list, never counts as overlapping, which sends it to
    // the reset below.
    if (!replaced && !m_rows.isEmpty() && !rows.isEmpty()) {
        for (const QString &key : std::as_const(m_keys)) {
            if (newIndex.contains(key)) {
                overlap = true;
                break;
            }
        }
    }

    // Where the top row goes: itself, else the first row after it that stays.
    if (overlap && !top.key.isEmpty()) {
        // The offset is kept only when the anchor row itself survives. Example: if the anchor at
        // old row 10 is dropped and old row 11 becomes new row 7, the result is topRow 7 with
        // offset 0.
        const int oldTop = rowOf(top.key);
        if (oldTop >= 0) {
            for (int i = oldTop; i < int(m_keys.size()); ++i) {
                const int to = newIndex.value(m_keys.at(i), -1);
                if (to >= 0) {
                    update.topRow = to;
                    update.offset = i == oldTop ? top.offset : 0;
                    break;
                }
            }
        }
    }

    // With no shared row, no persistent index can be carried over, so the model resets and the
    // anchor is dropped.
    if (!overlap) {
        beginResetModel();
        m_rows = std::move(rows);
        m_keys = std::move(keys);
        m_marks = std::move(marks);
        m_index = std::move(newIndex);
        endResetModel();
        update.change = Change::Reset;
        update.topRow = -1;
        update.offset = 0;
        return update;
    }

    // Persistent indexes are mapped through the old m_keys before the lists are swapped below;
    // doing it afterwards would look up the new rows.
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList persistent = persistentIndexList();
    QModelIndexList moved;
    moved.reserve(persistent.size());
    const int oldCount = int(m_rows.size());
    const int newCount = int(rows.size());
    for (const QModelIndex &old : persistent) {
        int to = -1;
        // An old message row follows its key to its new row, or becomes an invalid index when its
        // key is gone.
        if (old.row() < oldCount)
            to = newIndex.value(m_keys.at(old.row()), -1);
        else if (footerRows())
            to = newCount; // the footer stays last
        moved.append(to >= 0 ? index(to, old.column()) : QModelIndex());
    }
    m_rows = std::move(rows);
    m_keys = std::move(keys);
    m_marks = std::move(marks);
    m_index = std::move(newIndex);
    changePersistentIndexList(persistent, moved);
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    // topRow stays -1 when no row at or after the anchor survived.
    update.change = Change::Layout;
    return update;
}

void MessageListModel::setFooter(Footer footer)
{
    if (footer == m_footer)
        return;
    // The footer row's index equals the message count, so it is inserted or removed right after
    // the last message.
    const int row = int(m_rows.size());
    if (m_footer == Footer::None) {
        // m_footer changes between begin and end, so rowCount grows or shrinks by one exactly
        // inside the notification.
        beginInsertRows({}, row, row);
        m_footer = footer;
        endInsertRows();
    } else if (footer == Footer::None) {
        beginRemoveRows({}, row, row);
        m_footer = footer;
        endRemoveRows();
    } else {
        // Loading and Failed share the same row, so switching between them only repaints it.
        m_footer = footer;
        Q_EMIT dataChanged(index(row), index(row));
    }
}

const MailItem *MessageListModel::itemAt(int row) const
{
    // Row m_rows.size() is the footer, and it yields null like any row out of range.
    return row >= 0 && row < m_rows.size() ? &m_rows.at(row) : nullptr;
}

bool MessageListModel::isFooter(const QModelIndex &index) const
{
    return index.isValid() && footerRows() && index.row() == m_rows.size();
}

int MessageListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size()) + footerRows();
}

QVariant MessageListModel::data(const QModelIndex &index, int role) const
{
    // Rejects indexes that belong to another model, whose rows would not match m_rows.
    if (!index.isValid() || index.model() != this)
        return {};
    if (isFooter(index)) {
        switch (role) {
        case FooterRole:
            return int(m_footer);
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            // A Failed footer reads the "retry" text; Loading reads "loading".
            return m_l.t(m_footer == Footer::Failed ? QStringLiteral("retry")
                                                    : QStringLiteral("loading"));
        default:
            return {};
        }
    }
    const MailItem *row = itemAt(index.row());
    if (!row)
        return {};
    switch (role) {
    case ItemRole:
        return QVariant::fromValue(*row);
    case KeyRole:
        return m_keys.at(index.row());
    case Qt::DisplayRole: {
        const QString subject = row->subject().trimmed();
        // A blank or whitespace-only subject shows the "no_subject" text.
        return subject.isEmpty() ? m_l.t(QStringLiteral("no_subject")) : subject;
    }
    case Qt::AccessibleTextRole:
        // The date in the spoken line is relative to m_clock(), which defaults to the current
        // time.
        return rowAccessibleText(*row, m_l, m_locale, m_clock());
    default:
        return {};
    }
}

QHash<int, QByteArray> MessageListModel::roleNames() const
{
    // Keeps Qt's standard role names and adds item, key and footer for views that bind roles by
    // name.
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(ItemRole, "item");
    names.insert(KeyRole, "key");
    names.insert(FooterRole, "footer");
    return names;
}
