/*
 * Implements the move-to-folder picker. moveTargets filters the folder list. pickMoveTarget fills
 * a QListWidget inside showPicker with one item per target, storing the slug and a pixel indent in
 * item roles. IndentDelegate reads the indent to shift and widen each row. Activating or clicking
 * an item passes its slug to done; a dismissed picker yields an invalid value, which is returned
 * as none.
 */
#include "screens/folder_picker.h"

#include "core/l10n.h"
#include "desktop/picker_dialog.h"

#include <QApplication>
#include <QListWidget>
#include <QStyle>
#include <QStyledItemDelegate>

namespace {

// Role holding the folder slug that is returned when the item is chosen.
constexpr int kSlugRole = Qt::UserRole;
// Role holding the row's indent in pixels.
constexpr int kIndentRole = Qt::UserRole + 1;

// Draws each row shifted right by its depth.
class IndentDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Moves the leading edge of the item rect in by the stored pixels; in right-to-left layouts
    // the right edge moves instead.
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        const int indent = index.data(kIndentRole).toInt();
        if (option->direction == Qt::RightToLeft)
            option->rect.setRight(option->rect.right() - indent);
        else
            option->rect.setLeft(option->rect.left() + indent);
    }

    // Widens the hint by the indent so the text is not cut off, and keeps each row at least 36 px
    // high, the row height assumed for the list's minimum size.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        return {size.width() + index.data(kIndentRole).toInt(), std::max(size.height(), 36)};
    }
};

} // namespace

QList<Folder> moveTargets(const QList<Folder> &folders, const QStringList &exclude)
{
    QList<Folder> out;
    for (const Folder &f : folders) {
        if (f.slug == QLatin1String("outgoing"))
            continue;
        // The exclusion applies only when exactly one slug is given; with none or several, every
        // folder except "outgoing" stays.
        if (exclude.size() == 1 && f.slug == exclude.first())
            continue;
        out << f;
    }
    return out;
}

QCoro::Task<std::optional<QString>> pickMoveTarget(QWidget *context, QList<Folder> folders,
                                                   QStringList exclude)
{
    const L l = L::system();
    const QList<Folder> targets = moveTargets(folders, exclude);
    const QString title = l.t(QStringLiteral("move_to"));
    // The call apart from the co_await: GCC 12 destroys a lambda turned into a std::function
    // inside a co_await expression twice.
    QCoro::Task<QVariant> picking = showPicker(
        context,
        [&targets, &l, &title](QWidget *parent, PickerDone done) -> QWidget * {
            auto *list = new QListWidget(parent);
            list->setObjectName(QStringLiteral("moveTargets"));
            list->setAccessibleName(title);
            list->setFrameShape(QFrame::NoFrame);
            list->setItemDelegate(new IndentDelegate(list));
            const QIcon icon = list->style()->standardIcon(QStyle::SP_DirIcon);
            for (const Folder &f : targets) {
                auto *item = new QListWidgetItem(
                    icon, l.folderName(f.slug, f.name.isEmpty() ? f.slug : f.name), list);
                item->setData(kSlugRole, f.slug);
                // 16 px plus 16 per depth level: depth 0 gives 16 and depth 2 gives 48.
                item->setData(kIndentRole, 16 + f.depth * 16);
            }
            if (list->count() > 0)
                list->setCurrentRow(0);
            // Room for up to nine folders before it scrolls; the dialog caps it at 80 % of the
            // window.
            list->setMinimumSize(320, int(std::min<qsizetype>(list->count(), 9)) * 36 + 4);
            QObject::connect(list, &QListWidget::itemActivated,
                             [done](QListWidgetItem *item) { done(item->data(kSlugRole)); });
            // Connecting itemClicked as well lets a single click choose; itemActivated covers
            // Enter.
            QObject::connect(list, &QListWidget::itemClicked,
                             [done](QListWidgetItem *item) { done(item->data(kSlugRole)); });
            list->setFocus();
            return list;
        },
        420, title);
    const QVariant chosen = co_await std::move(picking);
    if (!chosen.isValid())
        co_return std::nullopt;
    co_return chosen.toString();
}
