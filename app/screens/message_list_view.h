#pragma once

#include "core/models.h"

#include <QListView>

class MessageListModel;
class MessageRowDelegate;

// The message list: painted rows of one height, no selection of its own (the mailbox screen
// keeps it), hover buttons, and a drag that starts from any row that is not outgoing. It tells
// the screen about clicks, context menus, the footer's retry and how far is left below.
class MessageListView : public QListView
{
    Q_OBJECT
public:
    MessageListView(MessageListModel *model, MessageRowDelegate *delegate,
                    QWidget *parent = nullptr);

    // Pixels of list below the visible part.
    int extentBelow() const;
    // Applies the row height of the current look to every row.
    void relayoutRows();
    // Scrolls `row` into view at the top or bottom edge.
    void reveal(int row, bool atTop);
    // Drags these rows out of the list (Qt's drag, which returns when the drop is over): a card
    // under the pointer, the rows left behind dimmed meanwhile. The drop's action.
    Qt::DropAction dragRows(const QList<MailItem> &rows);

Q_SIGNALS:
    void rowClicked(int row, Qt::KeyboardModifiers modifiers);
    void rowMenu(int row, QPoint globalPos);
    void footerRetry();
    void scrolled();
    // A drag starts from this row; the screen decides what it carries (dragRows).
    void dragRequested(int row);

protected:
    void mouseMoveEvent(QMouseEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void leaveEvent(QEvent *e) override;
    void contextMenuEvent(QContextMenuEvent *e) override;
    void startDrag(Qt::DropActions actions) override;
    void scrollContentsBy(int dx, int dy) override;
    void paintEvent(QPaintEvent *e) override;

private:
    void setHover(int row);

    MessageListModel *m_model;
    MessageRowDelegate *m_delegate;
    QPoint m_pressPos;
    int m_pressRow = -1;
    bool m_rowsPainted = false;
};
