/*
 * Builds a page with a bounded calendar above a 24-hour time field and Cancel and take buttons,
 * and hands the chosen day and time to `chosen`. The page owns every widget. Each connection uses
 * the page as its context, so no lambda runs once the page is gone. `back` and `chosen` are copied
 * into those lambdas and called only from a click or a calendar activation.
 */
#include "screens/date_time_page.h"

#include "core/l10n.h"

#include <QCalendarWidget>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>

QWidget *dateTimePage(QWidget *parent, const DateTimeChoice &choice, std::function<void()> back,
                      std::function<void(QDate, QTime)> chosen)
{
    auto *page = new QWidget(parent);
    auto *column = new QVBoxLayout(page);
    // Only the bottom margin comes from the choice; the sides are fixed at 20.
    column->setContentsMargins(20, 0, 20, choice.bottomMargin);
    auto *calendar = new QCalendarWidget(page);
    calendar->setObjectName(choice.objectPrefix + QStringLiteral("Date"));
    calendar->setAccessibleName(choice.dateName);
    calendar->setMinimumDate(choice.first);
    calendar->setMaximumDate(choice.last);
    calendar->setSelectedDate(choice.initial);
    calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    auto *time = new QTimeEdit(choice.time, page);
    time->setObjectName(choice.objectPrefix + QStringLiteral("Time"));
    time->setAccessibleName(choice.timeName);
    // "HH:mm" shows hours 00 to 23 and no seconds, so any seconds in the preset time are not
    // shown.
    time->setDisplayFormat(QStringLiteral("HH:mm"));
    auto *row = new QHBoxLayout;
    auto *cancel = new QPushButton(L::system().t(QStringLiteral("cancel")), page);
    auto *take = new QPushButton(choice.takeLabel, page);
    take->setObjectName(choice.objectPrefix + QStringLiteral("Take"));
    take->setDefault(true);
    row->addWidget(time, 1);
    row->addWidget(cancel);
    row->addWidget(take);
    column->addWidget(calendar, 1);
    column->addLayout(row);
    QObject::connect(cancel, &QPushButton::clicked, page, [back] { back(); });
    // Both values are read when the page is taken, so a time the person edited wins over the
    // preset.
    const auto takeBoth
        = [calendar, time, chosen] { chosen(calendar->selectedDate(), time->time()); };
    QObject::connect(take, &QPushButton::clicked, page, takeBoth);
    // `activated` fires on a double click or Enter on a day, which takes the page exactly like the
    // button does.
    QObject::connect(calendar, &QCalendarWidget::activated, page, takeBoth);
    return page;
}
