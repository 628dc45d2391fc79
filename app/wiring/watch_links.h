#pragma once

#include <QList>
#include <QMap>
#include <QMetaObject>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class Api;
class QObject;

// What the screens ask of server-side watching and of the move of mailboxes from the service,
// which live in the direct mailbox engine that the screens cannot include.
namespace WatchLinks {

bool isOn(const QString &address);
// The error to show for the address, if any.
std::optional<QString> error(const QString &address);
QCoro::Task<bool> supported(std::shared_ptr<Api> account);
// None on success, else the error text.
QCoro::Task<std::optional<QString>> enable(std::shared_ptr<Api> account);
QCoro::Task<> disable(QString address);
QCoro::Task<QList<std::shared_ptr<Api>>> candidates();
QCoro::Task<QMap<QString, QString>> enableAll(QList<std::shared_ptr<Api>> accounts);
void declineAll(const QList<std::shared_ptr<Api>> &accounts);
std::optional<bool> consented();
void setConsent(bool yes);
// Whether the address's state is an error (tried before, failed).
bool failed(const QString &address);
// Calls `run` with the address whenever a state changes, while `context` lives.
QMetaObject::Connection onChanged(QObject *context, std::function<void(const QString &)> run);

} // namespace WatchLinks
