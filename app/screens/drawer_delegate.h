#pragma once

#include <QStyledItemDelegate>

#include <functional>

struct DrawerRow;

// Paints the folder pane's rows: the account badge or the folder's icon at the row's indent, the
// name (and a direct mailbox's provider under its e-mail), the trailing count and the chevron,
// which stands at its turn (0 closed, 90 open, in between while it turns). The row under a drag
// is tinted when it takes the drop.
class DrawerDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    static constexpr int kRowHeight = 40;
    static constexpr int kAccountRowHeight = 56;
    static constexpr int kChevronWidth = 32;

    explicit DrawerDelegate(QObject *parent = nullptr);

    // The chevron's turn in degrees for a row.
    void setTurn(std::function<qreal(const DrawerRow &)> turn) { m_turn = std::move(turn); }
    // The row under a drag (-1 for none) and whether it takes what is dragged.
    void setDropRow(int row, bool accepted);
    int dropRow() const { return m_dropRow; }
    bool dropAccepted() const { return m_dropAccepted; }

    // Where a row's chevron is, in a row rectangle.
    static QRect chevronRect(const QRect &rowRect, Qt::LayoutDirection direction);

    void paint(QPainter *p, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    std::function<qreal(const DrawerRow &)> m_turn;
    int m_dropRow = -1;
    bool m_dropAccepted = false;
};
