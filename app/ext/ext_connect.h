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

// Runs the browser sign-in of an OAuth provider ("google", "microsoft"), proves the mailbox
// with a test sign-in to both servers, saves it and drops any open connection of the address.
// Sign-in and proof failures become ApiError with their message and code.
QCoro::Task<std::shared_ptr<Api>> connectOAuth(QString provider, QString hint);

} // namespace ExtConnect
