/*
 * Builds the folder pane's three dialogs on top of showPicker. Each one passes a builder that lays
 * out a Body and then wires its own confirm action to done. Body holds a content column, a Cancel
 * button and a confirm button. Cancel reports an invalid QVariant, which each caller turns into
 * "no answer". Confirm and Enter report a map, a string or true, and the awaited QVariant is
 * unpacked into the typed result. LevelDelegate and kLevelRole indent the parent-folder drop-down
 * by each choice's level.
 */
#include "screens/folder_dialogs.h"

#include "core/l10n.h"
#include "desktop/picker_dialog.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace {

// Item data role carrying a choice's nesting level, read by LevelDelegate.
constexpr int kLevelRole = Qt::UserRole + 1;

// Shifts each choice of the drop-down by its level.
class LevelDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Moves the item rect's leading edge in by 14 px per level, e.g. level 2 shifts the text 28
    // px. In right-to-left layouts the right edge moves instead.
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        const int indent = index.data(kLevelRole).toInt() * 14;
        if (option->direction == Qt::RightToLeft)
            option->rect.setRight(option->rect.right() - indent);
        else
            option->rect.setLeft(option->rect.left() + indent);
    }
};

// The dialog's body: content, then the buttons at the trailing end.
struct Body
{
    QWidget *widget;
    QVBoxLayout *column;
    QPushButton *cancel;
    QPushButton *confirm;
};

// Returns its parts so that each dialog adds its content to column and connects confirm itself.
// Only Cancel is connected here, and it reports an invalid QVariant.
Body body(QWidget *parent, const QString &confirmText, PickerDone done)
{
    const L l = L::system();
    auto *w = new QWidget(parent);
    auto *outer = new QVBoxLayout(w);
    outer->setContentsMargins(20, 4, 20, 8);
    outer->setSpacing(16);
    auto *column = new QVBoxLayout;
    column->setSpacing(8);
    outer->addLayout(column);
    auto *buttons = new QHBoxLayout;
    outer->addLayout(buttons);
    buttons->addStretch();
    auto *cancel = new QPushButton(l.t(QStringLiteral("cancel")), w);
    cancel->setObjectName(QStringLiteral("dialogCancel"));
    // Neither button is auto-default, so Enter in the name field is left to its returnPressed
    // connection.
    cancel->setAutoDefault(false);
    auto *confirm = new QPushButton(confirmText, w);
    confirm->setObjectName(QStringLiteral("dialogConfirm"));
    confirm->setAutoDefault(false);
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    QObject::connect(cancel, &QPushButton::clicked, w, [done] { done(QVariant()); });
    return {w, column, cancel, confirm};
}

// Name field with its text selected, so typing replaces it. The placeholder also serves as the
// accessible name.
QLineEdit *nameField(QWidget *parent, const QString &text)
{
    auto *name = new QLineEdit(text, parent);
    name->setObjectName(QStringLiteral("folderName"));
    const QString hint = L::system().t(QStringLiteral("folder_name"));
    name->setPlaceholderText(hint);
    name->setAccessibleName(hint);
    name->setMinimumWidth(300);
    name->selectAll();
    name->setFocus();
    return name;
}

} // namespace

QCoro::Task<std::optional<NewFolderAnswer>>
askNewFolder(QWidget *context, QList<FolderChoice> choices, QString preselected)
{
    const L l = L::system();
    // The builder captures by reference; the captured locals live in the coroutine frame for the
    // whole await.
    const QVariant answer = co_await showPicker(
        context,
        [&](QWidget *parent, PickerDone done) -> QWidget * {
            Body b = body(parent, l.t(QStringLiteral("create")), done);
            QLineEdit *name = nameField(b.widget, QString());
            b.column->addWidget(name);
            QComboBox *where = nullptr;
            // The drop-down appears only when showsParentChoice allows it. Otherwise where stays
            // null and submit falls back to preselected.
            if (showsParentChoice(choices)) {
                auto *label = new QLabel(l.t(QStringLiteral("folder_where")), b.widget);
                where = new QComboBox(b.widget);
                where->setObjectName(QStringLiteral("folderWhere"));
                where->setItemDelegate(new LevelDelegate(where));
                label->setBuddy(where);
                for (const FolderChoice &c : choices) {
                    where->addItem(c.label, c.slug);
                    where->setItemData(where->count() - 1, c.level, kLevelRole);
                }
                where->setCurrentIndex(std::max(0, where->findData(preselected)));
                b.column->addWidget(label);
                b.column->addWidget(where);
            }
            // Shared by Enter and the confirm button. An empty or whitespace-only name does
            // nothing, so the dialog stays open. Otherwise done gets the trimmed name and the
            // chosen parent slug.
            auto submit = [name, where, preselected, done] {
                const QString trimmed = name->text().trimmed();
                if (trimmed.isEmpty())
                    return;
                done(QVariantMap{{QStringLiteral("name"), trimmed},
                                 {QStringLiteral("parent"),
                                  where ? where->currentData().toString() : preselected}});
            };
            QObject::connect(name, &QLineEdit::returnPressed, b.widget, submit);
            QObject::connect(b.confirm, &QPushButton::clicked, b.widget, submit);
            return b.widget;
        },
        420, l.t(QStringLiteral("folder_new")));
    // Invalid means Cancel or a dismissed picker.
    if (!answer.isValid())
        co_return std::nullopt;
    const QVariantMap map = answer.toMap();
    co_return NewFolderAnswer{map.value(QStringLiteral("name")).toString(),
                              map.value(QStringLiteral("parent")).toString()};
}

QCoro::Task<std::optional<QString>> askFolderName(QWidget *context, QString current)
{
    const L l = L::system();
    const QVariant answer = co_await showPicker(
        context,
        [&](QWidget *parent, PickerDone done) -> QWidget * {
            Body b = body(parent, l.t(QStringLiteral("save")), done);
            QLineEdit *name = nameField(b.widget, current);
            b.column->addWidget(name);
            // Same rule as for a new folder: a blank name is ignored, and otherwise the trimmed
            // text is the answer.
            auto submit = [name, done] {
                const QString trimmed = name->text().trimmed();
                if (!trimmed.isEmpty())
                    done(trimmed);
            };
            QObject::connect(name, &QLineEdit::returnPressed, b.widget, submit);
            QObject::connect(b.confirm, &QPushButton::clicked, b.widget, submit);
            return b.widget;
        },
        420, l.t(QStringLiteral("folder_rename")));
    if (!answer.isValid())
        co_return std::nullopt;
    co_return answer.toString();
}

QCoro::Task<bool> confirmFolderDelete(QWidget *context, QString shownName, bool hasChildren)
{
    const L l = L::system();
    const QString title
        = l.t(QStringLiteral("folder_delete_q"), {{QStringLiteral("name"), shownName}});
    const QVariant answer = co_await showPicker(
        context,
        [&](QWidget *parent, PickerDone done) -> QWidget * {
            Body b = body(parent, l.t(QStringLiteral("delete")), done);
            auto *hint = new QLabel(l.t(hasChildren ? QStringLiteral("folder_delete_hint_sub")
                                                    : QStringLiteral("folder_delete_hint")),
                                    b.widget);
            hint->setObjectName(QStringLiteral("folderDeleteHint"));
            hint->setTextFormat(Qt::PlainText);
            hint->setWordWrap(true);
            b.column->addWidget(hint);
            // The "destructive" property lets the style sheet colour the button; the bright-text
            // role keeps its label readable.
            b.confirm->setProperty("destructive", true);
            b.confirm->setForegroundRole(QPalette::BrightText);
            // Only this button reports true, so Cancel or dismissal make the result below false.
            QObject::connect(b.confirm, &QPushButton::clicked, b.widget, [done] { done(true); });
            // Focus starts on Cancel, so pressing a key on the focused button cancels rather than
            // deletes.
            b.cancel->setFocus();
            return b.widget;
        },
        420, title);
    co_return answer.isValid() && answer.toBool();
}
