#pragma once

#include "core/l10n.h"
#include "mailbox/drawer_walk.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// The folder pane's rows (drawerRows) as a list model. New rows that are the same rows in the
// same order (counts, selection or names changed) only repaint what changed, so that the view
// keeps its place and its keyboard position; any other change resets.
class DrawerModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role {
        SubtitleRole = Qt::UserRole + 1, // an account row's provider name (direct mailboxes)
        KindRole, // DrawerRow::Kind as an int
    };

    explicit DrawerModel(const L &l, QObject *parent = nullptr);

    // `accounts`: the signed-in e-mails in order (the account colour); `subtitles`: the line
    // under an account row, by e-mail.
    void setRows(QList<DrawerRow> rows, QStringList accounts = {},
                 QHash<QString, QString> subtitles = {});

    const QList<DrawerRow> &rows() const { return m_rows; }
    const DrawerRow *rowAt(int row) const;
    // The row that shows the current view, -1 for none.
    int selectedRow() const;
    // An account's place among the signed-in accounts (its colour), -1 when unknown.
    int accountPosition(const QString &email) const { return int(m_accounts.indexOf(email)); }
    // What a row shows as its title.
    QString title(const DrawerRow &row) const;
    // What a screen reader says of a row: its title, and "N new" when it has unread mail.
    QString spoken(const DrawerRow &row) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    L m_l;
    QList<DrawerRow> m_rows;
    QStringList m_accounts;
    QHash<QString, QString> m_subtitles;
};
