#pragma once

#include <QCoroTask>

class QWidget;

// The offer of server-side watching over the window of `context`. Mailboxes that were watched
// or whose last attempt failed are enabled again without asking once the user has agreed; a
// mailbox never asked about is always offered in the sheet: "watch_on" enables the listed ones
// (failures shown one line each), "watch_later" turns them off for good, closing the sheet
// changes nothing.
QCoro::Task<> askServerWatch(QWidget *context);

// The mailbox screen's offers after its first frame: the move of service-handled mailboxes
// first, then the watching offer while the screen lives.
void runMailboxOffers(QWidget *mailbox);
