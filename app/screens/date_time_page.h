#pragma once

#include <QDate>
#include <QString>
#include <QTime>

#include <functional>

class QWidget;

// What a date-and-time page offers: the range of days, the preset day and hour, and the texts.
// The controls are named `<objectPrefix>Date`, `<objectPrefix>Time` and `<objectPrefix>Take`.
struct DateTimeChoice
{
    QString objectPrefix;
    QDate first;
    QDate last;
    QDate initial;
    QTime time;
    QString dateName; // read out for the calendar
    QString timeName; // read out for the hour
    QString takeLabel; // the button that takes the two
    int bottomMargin = 0;
};

// A calendar over an hour field, with Cancel and the button that takes them; choosing a day
// in the calendar (double click or Enter) takes them too.
QWidget *dateTimePage(QWidget *parent, const DateTimeChoice &choice, std::function<void()> back,
                      std::function<void(QDate, QTime)> chosen);
