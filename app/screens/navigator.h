#pragma once

#include <QStackedWidget>

// The screen stack: the first screen at the bottom, pushed screens above it.
class Navigator : public QStackedWidget
{
    Q_OBJECT
public:
    using QStackedWidget::QStackedWidget;

    // Replaces the first screen, keeping whatever was pushed above it.
    void setFirst(QWidget *screen);
    void push(QWidget *screen);
    void pop();
    void popToFirst();
    int depth() const { return count(); }
};
