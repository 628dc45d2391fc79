#pragma once

#include <QJsonObject>
#include <QStringList>

#include <QCoroTask>

class Api;

namespace Cli {

// "send --to ADDRESSES [--cc ADDRESSES] --subject TEXT (--text FILE | --html FILE)
// [--attach FILE]... [--draft]": sends (or saves as a draft) through the account's client, as
// the compose screen does. Throws ApiError ("usage" for bad arguments).
QCoro::Task<QJsonObject> sendMessage(Api &api, QStringList args);

} // namespace Cli
