#pragma once

#include <QCoroTask>
#include <QString>
#include <QVariant>

#include <memory>

class Api;
class QWidget;

// Signing an account in again: the screen that renews it, pushed over `context`'s navigator.
// A direct mailbox ("ext") gets the add-mailbox screen with its address and provider filled
// in; any other account the sign-in screen in its "add" form with its address. The sign-in that
// follows replaces the old client in the registry. The task ends when that screen closes.
namespace Relogin {

QCoro::Task<QVariant> relogin(QWidget *context, QString email, QString kind, QString provider);
QCoro::Task<QVariant> reloginApi(QWidget *context, std::shared_ptr<Api> api);

} // namespace Relogin
