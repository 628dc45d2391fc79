/*
 * A list view that reports row events to its owner instead of acting on them. A press and release
 * on the same row becomes rowClicked, a right-click becomes rowMenu, a click on a failed footer
 * becomes footerRetry, and a drag start becomes dragRequested. The owner answers a drag by calling
 * dragRows, which runs the drag and dims the dragged rows until the drop ends. Hover is stored in
 * the delegate, and only the rows whose hover changed are repainted.
 */
#include "screens/message_list_view.h"

#include "mailbox/message_list_model.h"
#include "screens/message_drag.h"
#include "screens/message_row_delegate.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollBar>

#include <cstdio>

MessageListView::MessageListView(MessageListModel *model, MessageRowDelegate *delegate,
                                 QWidget *parent)
    : QListView(parent), m_model(model), m_delegate(delegate)
{
    setObjectName(QStringLiteral("messageList"));
    setModel(model);
    setItemDelegate(delegate);
    // Selected rows are painted from the delegate's look, not from Qt's selection model.
    setSelectionMode(QAbstractItemView::NoSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Every row has the delegate's single height, so the view measures one row and uses that
    // height for all of them.
    setUniformItemSizes(true);
    setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    verticalScrollBar()->setSingleStep(24);
}

int MessageListView::extentBelow() const
{
    const QScrollBar *bar = verticalScrollBar();
    // This is zero when the list is scrolled all the way down.
    return bar->maximum() - bar->value();
}

void MessageListView::relayoutRows()
{
    // Uniform rows: the view measures the first row once and keeps it; forget it.
    setUniformItemSizes(false);
    setUniformItemSizes(true);
    scheduleDelayedItemsLayout();
    viewport()->update();
}

void MessageListView::reveal(int row, bool atTop)
{
    // A negative row, such as "no row", is ignored.
    if (row < 0)
        return;
    scrollTo(m_model->index(row), atTop ? PositionAtTop : PositionAtBottom);
}

void MessageListView::setHover(int row)
{
    // An unchanged hover repaints nothing. Otherwise only the row losing the hover and the row
    // gaining it are repainted.
    if (row == m_delegate->hoverRow())
        return;
    const int old = m_delegate->hoverRow();
    m_delegate->setHoverRow(row);
    if (old >= 0)
        update(m_model->index(old));
    if (row >= 0)
        update(m_model->index(row));
}

void MessageListView::mouseMoveEvent(QMouseEvent *e)
{
    const QModelIndex index = indexAt(e->position().toPoint());
    // The footer never takes the hover look.
    setHover(index.isValid() && !m_model->isFooter(index) ? index.row() : -1);
    QListView::mouseMoveEvent(e);
}

void MessageListView::leaveEvent(QEvent *e)
{
    setHover(-1);
    QListView::leaveEvent(e);
}

void MessageListView::mousePressEvent(QMouseEvent *e)
{
    // The press position and row are kept for the click test on release and for startDrag.
    m_pressPos = e->position().toPoint();
    const QModelIndex index = indexAt(m_pressPos);
    m_pressRow = index.isValid() ? index.row() : -1;
    QListView::mousePressEvent(e);
}

void MessageListView::mouseReleaseEvent(QMouseEvent *e)
{
    QListView::mouseReleaseEvent(e);
    if (e->button() != Qt::LeftButton)
        return;
    const QModelIndex index = indexAt(e->position().toPoint());
    // A click needs the release to land on the pressed row: pressing row 3 and releasing on row 4
    // does nothing. An event the base class left unaccepted is also skipped.
    if (!index.isValid() || index.row() != m_pressRow || e->isAccepted() == false)
        return;
    if (m_model->isFooter(index)) {
        // While the footer shows its loading arc, clicks on it do nothing; only Failed asks for a
        // retry.
        if (m_model->footer() == MessageListModel::Footer::Failed)
            Q_EMIT footerRetry();
        return;
    }
    // The delegate's own buttons took their press already (the event did not reach here then).
    if ((e->position().toPoint() - m_pressPos).manhattanLength()
        < QApplication::startDragDistance())
        Q_EMIT rowClicked(index.row(), e->modifiers());
}

void MessageListView::contextMenuEvent(QContextMenuEvent *e)
{
    const QModelIndex index = indexAt(e->pos());
    if (index.isValid() && !m_model->isFooter(index))
        Q_EMIT rowMenu(index.row(), e->globalPos());
}

void MessageListView::startDrag(Qt::DropActions)
{
    // The list keeps no selection of its own, so the default drag would carry nothing.
    if (m_pressRow >= 0 && m_model->itemAt(m_pressRow))
        Q_EMIT dragRequested(m_pressRow);
}

Qt::DropAction MessageListView::dragRows(const QList<MailItem> &rows)
{
    if (rows.isEmpty())
        return Qt::IgnoreAction;
    QSet<QString> keys;
    for (const MailItem &r : rows)
        keys.insert(r.key());
    m_delegate->setDimmedKeys(keys);
    viewport()->update();
    // exec runs a nested event loop, so the view can be destroyed before it returns. The guard
    // keeps the cleanup from touching a deleted view.
    QPointer<MessageListView> self(this);
    auto *drag = new QDrag(this);
    drag->setMimeData(new MessageDragData(rows));
    drag->setPixmap(dragCard(rows, L::system(), font(), devicePixelRatioF()));
    // The hot spot is the card's point under the pointer: the card stands right of and below it.
    drag->setHotSpot(-kDragCardOffset);
    // Only a move is offered. exec returns IgnoreAction when the drop is refused or cancelled.
    const Qt::DropAction done = drag->exec(Qt::MoveAction, Qt::MoveAction);
    if (self) {
        m_delegate->setDimmedKeys({});
        viewport()->update();
    }
    return done;
}

void MessageListView::scrollContentsBy(int dx, int dy)
{
    QListView::scrollContentsBy(dx, dy);
    // Emitted after every scroll, whether it came from the bar, the wheel or scrollTo.
    Q_EMIT scrolled();
}

void MessageListView::paintEvent(QPaintEvent *e)
{
    QListView::paintEvent(e);
    // With TERVAN_START_MARK set, the first paint that shows a message row says so on standard
    // output: the start benchmark times the window's start up to this line.
    if (m_rowsPainted || !m_model->itemAt(0))
        return;
    // Set on the first paint that shows a row, even without the variable, so the check is made
    // only once.
    m_rowsPainted = true;
    if (qEnvironmentVariableIsSet("TERVAN_START_MARK")) {
        std::fputs("rows-painted\n", stdout);
        std::fflush(stdout);
    }
}
