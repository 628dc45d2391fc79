#pragma once

#include "compose/compose_logic.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

// The compose screen's pickers over the window of `context`.

// The send-later sheet (`when`): "in1h", "tomorrow9" or "pick"; "" when dismissed.
QCoro::Task<QString> pickScheduleChoice(QWidget *context);
// A date in the range, then a time preset to the range's; none when cancelled.
QCoro::Task<std::optional<QDateTime>> pickSendTime(QWidget *context,
                                                   ComposeLogic::SchedulePickRange range);
// Files to attach from the file dialog; empty when cancelled.
QCoro::Task<QStringList> pickAttachmentFiles(QWidget *context);
