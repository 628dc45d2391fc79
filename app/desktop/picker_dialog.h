#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariant>

#include <functional>

class QWidget;

// Closes the picker with a result.
using PickerDone = std::function<void(const QVariant &)>;

// A compact modal picker over the window of `context`: at most `maxWidth` wide and 80 % of the
// window high, an optional title, and the content that `build` makes. The task ends with what
// the content passed to `done`, or an invalid QVariant when the picker was dismissed.
QCoro::Task<QVariant> showPicker(QWidget *context,
                                 std::function<QWidget *(QWidget *parent, PickerDone done)> build,
                                 int maxWidth = 420, QString title = {});
