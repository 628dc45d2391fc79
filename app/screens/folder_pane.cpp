/*
 * Shows the drawer as a QListView over DrawerModel, painted by DrawerDelegate. FolderPane turns
 * the view's input into its own signals. DrawerView stops Qt from changing the selection by itself
 * and forwards clicks, keys, context menus and drops to the pane's private choose, toggleRow and
 * openMenu. It reads rows through m_model. setState rebuilds the rows, and syncSelection copies
 * the model's selected row into the list's selection. The chevron turn is a QVariantAnimation
 * whose progress the delegate reads through turnOf whenever the viewport repaints.
 */
#include "screens/folder_pane.h"

#include "core/accounts.h"
#include "core/api.h"
#include "core/l10n.h"
#include "mailbox/drawer_model.h"
#include "screens/drawer_delegate.h"
#include "screens/message_drag.h"

#include <QContextMenuEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolTip>
#include <QVBoxLayout>

// The pane's list: its selection is the current view, set by the pane alone; presses, keys and
// drags are the pane's to read.
class DrawerView : public QListView
{
public:
    // DropOnly accepts drops but never starts a drag. Drops are enabled on the viewport as well,
    // since drag events arrive there.
    DrawerView(FolderPane *pane, QWidget *parent) : QListView(parent), m_pane(pane)
    {
        setSelectionMode(QAbstractItemView::SingleSelection);
        setEditTriggers(QAbstractItemView::NoEditTriggers);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        setFrameShape(QFrame::NoFrame);
        setMouseTracking(true);
        setAcceptDrops(true);
        viewport()->setAcceptDrops(true);
        setDragDropMode(QAbstractItemView::DropOnly);
    }

protected:
    // Returning NoUpdate for every click and key stops the view from changing the selection
    // itself; syncSelection is the only place that sets it.
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex &,
                                                         const QEvent *) const override
    {
        return QItemSelectionModel::NoUpdate;
    }

    void mousePressEvent(QMouseEvent *e) override
    {
        // Row under the press, -1 if none. The release compares against it, so pressing one row
        // and releasing on another does nothing.
        m_pressRow = indexAt(e->position().toPoint()).row();
        QListView::mousePressEvent(e);
    }

    void mouseReleaseEvent(QMouseEvent *e) override
    {
        QListView::mouseReleaseEvent(e);
        const QPoint pos = e->position().toPoint();
        const QModelIndex index = indexAt(pos);
        if (e->button() != Qt::LeftButton || !index.isValid() || index.row() != m_pressRow)
            return;
        // A left click inside the chevron rect of a row that has a chevron toggles that row; a
        // click anywhere else on the row chooses it.
        const DrawerRow *row = m_pane->m_model->rowAt(index.row());
        if (row && row->chevron
            && DrawerDelegate::chevronRect(visualRect(index), layoutDirection()).contains(pos))
            m_pane->toggleRow(index.row());
        else
            m_pane->choose(index.row());
    }

    void keyPressEvent(QKeyEvent *e) override
    {
        // With no current row, rowAt gives no row, and each case below then does nothing.
        const int current = currentIndex().row();
        const DrawerRow *row = m_pane->m_model->rowAt(current);
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        switch (e->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            if (row)
                m_pane->choose(current);
            return;
        case Qt::Key_Left:
        case Qt::Key_Right: {
            // Right opens in left-to-right layouts and closes in right-to-left ones; e.g. Left in
            // RTL gives (false != true), so opening is true. The row toggles only when its state
            // differs from the wanted one.
            const bool opening = (e->key() == Qt::Key_Right) != rtl;
            if (row && row->chevron && row->open != opening)
                m_pane->toggleRow(current);
            return;
        }
        // Other keys, including Up and Down, go to QListView, which moves the current index
        // without selecting.
        default:
            QListView::keyPressEvent(e);
        }
    }

    void contextMenuEvent(QContextMenuEvent *e) override
    {
        // From the keyboard the menu opens at the centre of the current row. From the mouse it
        // opens at the pointer, and only over a row.
        const bool keyboard = e->reason() == QContextMenuEvent::Keyboard;
        const QModelIndex index = keyboard ? currentIndex() : indexAt(e->pos());
        if (!index.isValid())
            return;
        const QPoint at
            = keyboard ? viewport()->mapToGlobal(visualRect(index).center()) : e->globalPos();
        m_pane->openMenu(index.row(), at);
    }

    void dragEnterEvent(QDragEnterEvent *e) override
    {
        // Only messages dragged from this process's list.
        if (MessageDragData::of(e->mimeData()))
            e->acceptProposedAction();
        else
            e->ignore();
    }

    void dragMoveEvent(QDragMoveEvent *e) override
    {
        // Recomputed on each move: the row under the pointer, its DropTarget, and whether
        // dropAccepted allows these messages there. A target row is highlighted either way and
        // marked as accepted or not.
        const MessageDragData *data = MessageDragData::of(e->mimeData());
        const QModelIndex index = indexAt(e->position().toPoint());
        const DrawerRow *row = m_pane->m_model->rowAt(index.row());
        const std::optional<DropTarget> target = row ? dropTargetOf(*row) : std::nullopt;
        const bool accepted = data && target && dropAccepted(data->rows(), *target);
        showDropRow(target ? index.row() : -1, accepted);
        if (accepted) {
            QToolTip::hideText();
            e->setDropAction(Qt::MoveAction);
            e->accept();
            return;
        }
        // A refused drop that only fails because the messages belong to another account gets a
        // tooltip explaining it.
        if (data && target && dropFromOtherAccount(data->rows(), *target))
            QToolTip::showText(viewport()->mapToGlobal(e->position().toPoint()),
                               L::system().t(QStringLiteral("move_other_box")), viewport());
        else
            QToolTip::hideText();
        e->ignore();
    }

    void dragLeaveEvent(QDragLeaveEvent *) override
    {
        showDropRow(-1, false);
        QToolTip::hideText();
    }

    void dropEvent(QDropEvent *e) override
    {
        showDropRow(-1, false);
        QToolTip::hideText();
        const MessageDragData *data = MessageDragData::of(e->mimeData());
        // The same checks as in dragMoveEvent are run again at the drop point.
        const DrawerRow *row = m_pane->m_model->rowAt(indexAt(e->position().toPoint()).row());
        const std::optional<DropTarget> target = row ? dropTargetOf(*row) : std::nullopt;
        if (!data || !target || !dropAccepted(data->rows(), *target)) {
            e->ignore();
            return;
        }
        // rowsToMove decides which of the dragged messages actually go to the target; the signal
        // carries only those.
        const QList<MailItem> rows = rowsToMove(data->rows(), *target);
        e->setDropAction(Qt::MoveAction);
        e->accept();
        Q_EMIT m_pane->rowsDropped(rows, *target);
    }

private:
    // Updates the delegate and repaints only when the highlighted row or its accepted flag
    // changes, not on every drag move.
    void showDropRow(int row, bool accepted)
    {
        DrawerDelegate *d = m_pane->m_delegate;
        if (d->dropRow() == row && d->dropAccepted() == accepted)
            return;
        d->setDropRow(row, accepted);
        viewport()->update();
    }

    FolderPane *m_pane;
    // -1 until the first press.
    int m_pressRow = -1;
};

// Members are built in declaration order: model, then delegate, then the view, which reads the
// other two through the pane.
FolderPane::FolderPane(QWidget *parent)
    : QWidget(parent),
      m_model(new DrawerModel(L::system(), this)),
      m_delegate(new DrawerDelegate(this)),
      m_list(new DrawerView(this, this))
{
    setObjectName(QStringLiteral("folderPane"));
    const L l = L::system();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 12, 0, 8);
    column->setSpacing(6);

    auto *title = new QLabel(l.t(QStringLiteral("mail_title")), this);
    title->setObjectName(QStringLiteral("drawerTitle"));
    QFont big = title->font();
    big.setPointSize(28);
    big.setBold(true);
    title->setFont(big);
    title->setContentsMargins(20, 0, 20, 4);
    column->addWidget(title);

    m_list->setObjectName(QStringLiteral("folderList"));
    m_list->setAccessibleName(l.t(QStringLiteral("folders")));
    m_list->setModel(m_model);
    m_list->setItemDelegate(m_delegate);
    // The delegate asks for the chevron angle of each row as it paints.
    m_delegate->setTurn([this](const DrawerRow &row) { return turnOf(row); });
    column->addWidget(m_list, 1);

    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    column->addWidget(line);
    auto *settings
        = new QPushButton(QStringLiteral("⚙  ") + l.t(QStringLiteral("settings_short")), this);
    settings->setObjectName(QStringLiteral("drawerSettings"));
    settings->setAccessibleName(l.t(QStringLiteral("settings_short")));
    settings->setFlat(true);
    column->addWidget(settings);
    connect(settings, &QPushButton::clicked, this, &FolderPane::settingsRequested);

    // Progress runs from 0 to 1 over kChevronMs, and each new value repaints the viewport so that
    // the delegate picks up the new angle.
    m_turn.setDuration(kChevronMs);
    m_turn.setStartValue(0.0);
    m_turn.setEndValue(1.0);
    connect(&m_turn, &QVariantAnimation::valueChanged, m_list->viewport(),
            qOverload<>(&QWidget::update));
}

FolderPane::~FolderPane() = default;

QListView *FolderPane::list() const
{
    return m_list;
}

// For each signed-in address whose Api is an external one, the subtitle is its provider's name,
// keyed by email.
void FolderPane::setState(const MailboxState &state, const QStringList &accounts,
                          const QString &currentAccount)
{
    QHash<QString, QString> subtitles;
    for (const QString &email : accounts)
        if (const auto api = Accounts::instance().byEmail(email); api && api->isExt())
            subtitles.insert(email, Api::providerName(api->provider));
    m_model->setRows(drawerRows(state, accounts, currentAccount), accounts, subtitles);
    syncSelection();
}

void FolderPane::syncSelection()
{
    // The model's selected row; a negative value clears the selection.
    const int selected = m_model->selectedRow();
    QItemSelectionModel *selection = m_list->selectionModel();
    const QModelIndex index = m_model->index(selected);
    // The selection is set only when it is not already there, avoiding redundant selection
    // changes.
    if (selected < 0)
        selection->clearSelection();
    else if (!selection->isSelected(index))
        selection->select(index, QItemSelectionModel::ClearAndSelect);
    // The keyboard starts from the current view; afterwards it stays where the arrows put it.
    if (!m_list->currentIndex().isValid() && index.isValid())
        selection->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
}

qreal FolderPane::turnOf(const DrawerRow &row) const
{
    const qreal settled = row.open ? 90 : 0;
    if (row.toggleKey != m_turnKey || m_turn.state() != QAbstractAnimation::Running)
        return settled;
    return m_turnFrom + (m_turnTo - m_turnFrom) * m_turn.currentValue().toReal();
}

void FolderPane::toggleRow(int index)
{
    const DrawerRow *row = m_model->rowAt(index);
    if (!row || !row->chevron || row->toggleKey.isEmpty())
        return;
    // Starting from the current angle lets a second toggle in mid-turn reverse from where the
    // chevron is, e.g. from 45 back to 0. The target comes from the state before the toggle: an
    // open row turns towards 0.
    m_turnFrom = turnOf(*row);
    m_turnTo = row->open ? 0 : 90;
    m_turnKey = row->toggleKey;
    // stop() then start() restarts progress at 0 even when the animation is already running.
    m_turn.stop();
    m_turn.start();
    // The row itself is not changed here; whoever handles toggled updates the open nodes and calls
    // setState again.
    Q_EMIT toggled(row->toggleKey);
}

void FolderPane::choose(int index)
{
    const DrawerRow *found = m_model->rowAt(index);
    if (!found)
        return;
    const DrawerRow row = *found; // the handlers below may change the rows
    switch (row.kind) {
    case DrawerRow::Kind::AllInboxes:
        // All inboxes reports "__all"; an account row opens that account's inbox.
        Q_EMIT viewChosen(QStringLiteral("__all"), QString());
        break;
    case DrawerRow::Kind::Account:
        Q_EMIT viewChosen(QStringLiteral("inbox"), row.account);
        break;
    case DrawerRow::Kind::Folder:
        Q_EMIT viewChosen(row.folder.slug, row.account);
        break;
    case DrawerRow::Kind::NewFolder:
        Q_EMIT newFolderRequested(row.account);
        break;
    case DrawerRow::Kind::BoxSettings:
        Q_EMIT accountSettingsRequested(row.account);
        break;
    case DrawerRow::Kind::AddAccount:
        Q_EMIT addAccount();
        break;
    // A loading row is not a choice.
    case DrawerRow::Kind::Loading:
        break;
    }
}

void FolderPane::openMenu(int index, QPoint globalPos)
{
    const DrawerRow *row = m_model->rowAt(index);
    // Only account rows and folder rows have a menu.
    if (row && (row->kind == DrawerRow::Kind::Account || row->kind == DrawerRow::Kind::Folder))
        Q_EMIT menuRequested(*row, globalPos);
}
