#pragma once

#include <QStringList>
#include <QWidget>

#include <QCoroTask>

// The application's entry point. Runs the start-up sequence (or hands over to the compose
// window when asked) and yields the widget that the runner shows in its window.
QCoro::Task<QWidget *> appMain(QStringList args);
