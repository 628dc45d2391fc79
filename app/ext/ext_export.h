#pragma once

#include <QJsonObject>
#include <QString>

#include <QCoroTask>

#include <memory>

class Api;

namespace ExtExport {

// Takes over a mailbox's settings that the service handed over: the record (its address set
// to `email`) is proved against both servers, saved, and any open connection of the address is
// dropped. The engine's refusals become ApiError with the same message and code.
QCoro::Task<std::shared_ptr<Api>> adopt(QString email, QJsonObject config);

} // namespace ExtExport
