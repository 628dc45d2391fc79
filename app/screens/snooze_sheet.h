#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>

#include <optional>

class QWidget;

// The snooze sheet over the window of `context`: the options of the moment it opens, each a
// button with its time in words, and "pick", which asks for a date and an hour. The chosen local
// time, or none when dismissed. A picked time less than two minutes ahead is refused with a
// strip and the sheet stays open.
QCoro::Task<std::optional<QDateTime>> pickSnooze(QWidget *context);
