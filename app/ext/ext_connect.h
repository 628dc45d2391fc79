#pragma once

#include <QJsonObject>
#include <QString>

#include <QCoroTask>

#include <memory>

class Api;

namespace ExtConnect {

// Probes a direct mailbox (its address already checked and lower-cased) with the servers and
// login that `settings` names, detection filling in the rest; saves the configuration that
// worked and drops any open connection of the address. A failed probe becomes ApiError with
// its message and code and {"settings": the best settings found} as body.
QCoro::Task<std::shared_ptr<Api>> connectExternal(QString email, QString password,
                                                  QJsonObject settings);

} // namespace ExtConnect
