/*
 * Builds the compose screen's three pickers as coroutines. Two of them hand showPicker a callback
 * that builds a sheet and reports its answer through done. The third opens a window-modal file
 * dialog and awaits its finished signal. Each turns the raw answer into a typed result, where an
 * empty value or none means the picker was dismissed.
 */
#include "screens/compose/compose_pickers.h"

#include "core/l10n.h"
#include "desktop/picker_dialog.h"
#include "screens/date_time_page.h"

#include <QCoroSignal>
#include <QFileDialog>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

QCoro::Task<QString> pickScheduleChoice(QWidget *context)
{
    const L l = L::system();
    QCoro::Task<QVariant> picking = showPicker(
        context,
        [l](QWidget *parent, PickerDone done) -> QWidget * {
            auto *sheet = new QWidget(parent);
            sheet->setObjectName(QStringLiteral("scheduleSheet"));
            auto *column = new QVBoxLayout(sheet);
            column->setContentsMargins(20, 0, 20, 8);
            // Each key serves as the translation key, the object-name suffix and the answer. For
            // example, "tomorrow9" makes the button "schedule_tomorrow9" and answers "tomorrow9".
            for (const char *key : {"in1h", "tomorrow9", "pick"}) {
                const QString choice = QString::fromLatin1(key);
                auto *button = new QPushButton(l.t(choice), sheet);
                button->setObjectName(QStringLiteral("schedule_") + choice);
                button->setMinimumHeight(40);
                column->addWidget(button);
                QObject::connect(button, &QPushButton::clicked, sheet,
                                 [done, choice] { done(choice); });
            }
            return sheet;
        },
        360, l.t(QStringLiteral("when")));
    const QVariant answer = co_await std::move(picking);
    // A dismissed sheet answers no string, and toString turns that into the empty string that
    // callers read as no choice.
    co_return answer.toString();
}

QCoro::Task<std::optional<QDateTime>> pickSendTime(QWidget *context,
                                                   ComposeLogic::SchedulePickRange range)
{
    const L l = L::system();
    QCoro::Task<QVariant> picking = showPicker(
        context,
        [l, range](QWidget *parent, PickerDone done) -> QWidget * {
            DateTimeChoice choice;
            choice.objectPrefix = QStringLiteral("schedule");
            choice.first = range.first;
            choice.last = range.last;
            // The page opens on the first day the range allows, with the range's own time preset.
            choice.initial = range.first;
            choice.time = range.time;
            choice.dateName = l.t(QStringLiteral("pick"));
            choice.timeName = l.t(QStringLiteral("when"));
            choice.takeLabel = l.t(QStringLiteral("schedule"));
            choice.bottomMargin = 8;
            QWidget *page = dateTimePage(
                parent, choice, [done] { done(QVariant()); },
                [done](QDate day, QTime hour) { done(QDateTime(day, hour)); });
            page->setObjectName(QStringLiteral("scheduleTimeSheet"));
            return page;
        },
        420, l.t(QStringLiteral("when")));
    const QVariant answer = co_await std::move(picking);
    if (!answer.isValid())
        co_return std::nullopt;
    co_return answer.toDateTime();
}

QCoro::Task<QStringList> pickAttachmentFiles(QWidget *context)
{
    // A window-modal dialog awaited by its signal: no nested event loop.
    QPointer<QFileDialog> dialog(new QFileDialog(context ? context->window() : nullptr));
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(L::system().t(QStringLiteral("attach")));
    dialog->open();
    const int result = co_await qCoro(dialog.data(), &QFileDialog::finished);
    if (!dialog)
        co_return QStringList();
    // Any result but Accepted gives an empty list. The dialog is deleted later rather than at
    // once, because this runs from its finished signal.
    const QStringList files = result == QDialog::Accepted ? dialog->selectedFiles() : QStringList();
    dialog->deleteLater();
    co_return files;
}
