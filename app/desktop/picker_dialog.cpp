/*
 * Opens a window-modal dialog around content that a caller-supplied builder makes, and turns the
 * user's choice into an awaitable result. The content's done callback, the dialog's finished
 * signal and its destruction all try to complete one shared Completion. Whichever settles it first
 * decides the value: a choice, or an invalid QVariant on dismissal.
 */
#include "desktop/picker_dialog.h"

#include "core/completion.h"

#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

QCoro::Task<QVariant> showPicker(QWidget *context,
                                 std::function<QWidget *(QWidget *parent, PickerDone done)> build,
                                 int maxWidth, QString title)
{
    QWidget *window = context ? context->window() : nullptr;
    QPointer<QDialog> dialog = new QDialog(window);
    dialog->setObjectName(QStringLiteral("picker"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    if (!title.isEmpty())
        dialog->setWindowTitle(title);
    dialog->setAccessibleName(title);
    auto *column = new QVBoxLayout(dialog);
    // The top margin is 18 with a title and 12 without it, to leave room above the heading.
    column->setContentsMargins(0, title.isEmpty() ? 12 : 18, 0, 8);
    column->setSpacing(0);
    if (!title.isEmpty()) {
        auto *heading = new QLabel(title, dialog);
        heading->setObjectName(QStringLiteral("pickerTitle"));
        heading->setTextFormat(Qt::PlainText); // titles may carry folder names
        QFont f = heading->font();
        f.setPointSizeF(f.pointSizeF() * 1.25);
        f.setWeight(QFont::DemiBold);
        heading->setFont(f);
        heading->setContentsMargins(20, 0, 20, 6);
        column->addWidget(heading);
    }
    Completion<QVariant> result;
    // The dialog is accepted only when complete() returns true and the QPointer still points at a
    // live dialog.
    PickerDone done = [result, dialog](const QVariant &value) mutable {
        if (result.complete(value) && dialog)
            dialog->accept();
    };
    column->addWidget(build(dialog, done), 1);
    dialog->setMaximumWidth(maxWidth);
    // The height is capped at 80% of the window, for example 800 pixels for a 1000-pixel window;
    // without a context there is no cap.
    if (window)
        dialog->setMaximumHeight(int(window->height() * 0.8));
    QObject::connect(dialog, &QDialog::finished,
                     [result]() mutable { result.complete(QVariant()); });
    // WA_DeleteOnClose destroys the dialog after it closes, and this hookup settles the result if
    // the dialog goes away by any other route.
    QObject::connect(dialog, &QObject::destroyed,
                     [result]() mutable { result.complete(QVariant()); });
    dialog->open();
    co_return co_await result.wait();
}
