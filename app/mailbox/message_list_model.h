#pragma once

#include "core/l10n.h"
#include "core/models.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>

#include <functional>

// The message list's rows: the visible list, then a footer row while more can come. A new list
// is applied as the smallest change that describes it, so that a view over 100,000 rows keeps
// its place: the same rows in the same order only repaint the rows whose record or read and
// flag state changed (dataChanged); a list that keeps some of the rows (a merged page, a
// filter, a silent reload) is a layout change that carries persistent indexes over by key;
// only a list with none of the old rows, or one the caller says is replaced, resets.
class MessageListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role {
        ItemRole = Qt::UserRole + 1, // MailItem (none on the footer row)
        KeyRole, // the message key
        FooterRole, // the footer's state (Footer) on the footer row
    };
    enum class Footer { None, Loading, Failed };
    enum class Change { None, Reset, Layout, Data };

    // The row at the top of the view and how far it is scrolled out (view pixels).
    struct TopAnchor
    {
        QString key;
        int offset = 0;
    };
    // What an update did, and where the top row now stands: the anchor's row, else the nearest
    // row after it that is still listed, else none (-1).
    struct Update
    {
        Change change = Change::None;
        int topRow = -1;
        int offset = 0;
    };

    explicit MessageListModel(QObject *parent = nullptr);

    // The language and locale of the texts read out for assistive technology.
    void setTexts(const L &l, const QLocale &locale);
    // The clock rows' dates are told against (tests set it).
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

    Update setRows(QList<MailItem> rows, const TopAnchor &top, bool replaced = false);
    Update setRows(QList<MailItem> rows) { return setRows(std::move(rows), TopAnchor{}); }
    void setFooter(Footer footer);
    Footer footer() const { return m_footer; }

    const QList<MailItem> &rows() const { return m_rows; }
    int messageCount() const { return int(m_rows.size()); }
    // The row of a key, -1 when not listed.
    int rowOf(const QString &key) const { return m_index.value(key, -1); }
    // The message of a row; null on the footer row or out of range.
    const MailItem *itemAt(int row) const;
    bool isFooter(const QModelIndex &index) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    static quint8 marksOf(const MailItem &row);
    int footerRows() const { return m_footer == Footer::None ? 0 : 1; }
    QList<QString> keysFor(const QList<MailItem> &rows) const;

    QList<MailItem> m_rows;
    QList<QString> m_keys;
    QList<quint8> m_marks; // read and flag state as last shown
    QHash<QString, int> m_index; // key → row
    Footer m_footer = Footer::None;
    L m_l{QStringLiteral("en")};
    QLocale m_locale;
    std::function<QDateTime()> m_clock;
};
