#pragma once

#include <QCoroTask>

#include <memory>

class Api;
class QWidget;

// Once a day, while the registry holds mailboxes of other providers that the service handles,
// each is offered a move to the device (the day is noted before the first offer, so a
// dismissed offer waits for the next day too).
QCoro::Task<> askExtMigrationOnce(QWidget *context);

// The offer for one such account: "not_now"; "ext_migrate_transfer" moves the settings the
// service keeps (a service that cannot, or an OAuth mailbox, leads to entering the password;
// a password the mailbox refuses ends the offer); "ext_migrate_password" opens the add-mailbox
// screen for the address.
QCoro::Task<> offerExtMigration(QWidget *context, std::shared_ptr<Api> account);
