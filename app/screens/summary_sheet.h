#pragma once

#include "desktop/picker_dialog.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QWidget>

// What the person did with a summary.
struct SummaryChoice
{
    enum class Kind {
        Closed, // read it and closed the sheet
        Reply, // picked a ready reply: `text`
        AskService, // wants the service's fuller summary after a device one
    };
    Kind kind = Kind::Closed;
    QString text;
};

// A message's summary: the heading, how many messages it covers, what it is about, what was
// agreed and what is expected from the reader (each only when said), who made it, and the
// ready replies as buttons.
class SummarySheet : public QWidget
{
    Q_OBJECT
public:
    SummarySheet(const QJsonObject &summary, PickerDone done, QWidget *parent = nullptr);
};

// Shows the sheet over the window of `context` until a choice or a close.
QCoro::Task<SummaryChoice> showSummarySheet(QWidget *context, QJsonObject summary);
