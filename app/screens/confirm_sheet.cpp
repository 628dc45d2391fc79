/*
 * Shows a yes/no sheet over a window through the shared picker and turns the picker's answer into
 * a bool. The coroutine suspends until the sheet is closed.
 */
#include "screens/confirm_sheet.h"

#include "core/l10n.h"
#include "desktop/picker_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

QCoro::Task<bool> confirmAction(QWidget *context, QString question, QString goAhead, QString title)
{
    // Taken once and captured by value, because the builder lambda may run after this frame has
    // suspended.
    const L l = L::system();
    // The call apart from the co_await: GCC 12 destroys a lambda turned into a std::function
    // inside a co_await expression twice.
    QCoro::Task<QVariant> asking = showPicker(
        context,
        [question, goAhead, l](QWidget *parent, PickerDone done) -> QWidget * {
            auto *sheet = new QWidget(parent);
            sheet->setObjectName(QStringLiteral("confirmSheet"));
            auto *column = new QVBoxLayout(sheet);
            column->setContentsMargins(20, 0, 20, 8);
            auto *text = new QLabel(question, sheet);
            text->setTextFormat(Qt::PlainText);
            text->setWordWrap(true);
            column->addWidget(text);
            auto *row = new QHBoxLayout;
            row->addStretch(1);
            auto *cancel = new QPushButton(l.t(QStringLiteral("cancel")), sheet);
            cancel->setObjectName(QStringLiteral("confirmCancel"));
            // Cancel is both the default button and the focused one, so Enter or Space alone picks
            // it.
            cancel->setDefault(true);
            auto *go = new QPushButton(goAhead, sheet);
            go->setObjectName(QStringLiteral("confirmGo"));
            // Gives screen readers the question on the go-ahead button as well, since its label is
            // only the verb.
            go->setAccessibleDescription(question);
            row->addWidget(cancel);
            row->addWidget(go);
            column->addLayout(row);
            // Each button closes the picker with its own answer; the picker's result becomes the
            // awaited variant below.
            QObject::connect(cancel, &QPushButton::clicked, sheet, [done] { done(false); });
            QObject::connect(go, &QPushButton::clicked, sheet, [done] { done(true); });
            cancel->setFocus();
            return sheet;
        },
        420, title);
    const QVariant answer = co_await std::move(asking);
    // A variant that carries no value counts as no, the same as Cancel.
    co_return answer.isValid() && answer.toBool();
}
