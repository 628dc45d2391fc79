#pragma once

#include <QJsonValue>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <memory>

class Api;

// The swipe actions of the message list, kept locally and mirrored on the service.
namespace Swipe {

// The action names in their canonical order.
const QStringList &actions();
// True for the actions that take the message out of the list.
bool removes(const QString &action);
// Known names only, in the list's own order, without repeats, at most three.
QStringList clean(const QJsonValue &list);

// Sends both lists to the service for the owner account; errors are ignored.
QCoro::Task<> push(std::shared_ptr<Api> owner);
// Stores the lists the service holds, without sending them back; errors are ignored.
QCoro::Task<> pull(std::shared_ptr<Api> owner);

} // namespace Swipe
