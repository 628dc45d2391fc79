#pragma once

#include <QCoro/QCoroTask>
#include <QString>

class QWidget;

// Asks over the window of `context` whether to go ahead: the question, Cancel, and the button
// that goes ahead (the default is Cancel, so Enter alone never destroys anything). True only
// when that button was pressed. A `title` heads the sheet when given.
QCoro::Task<bool> confirmAction(QWidget *context, QString question, QString goAhead,
                                QString title = {});
