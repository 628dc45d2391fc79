#pragma once

#include "core/send_request.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QString>

#include <QCoroTask>

// Answers the service's routes on the device for a direct mailbox, in the same reply shapes
// and with the same ApiError refusals as the service.
class LocalBackend
{
public:
    virtual ~LocalBackend() = default;
    virtual QCoro::Task<QJsonObject> get(QString path, QMap<QString, QString> query) = 0;
    virtual QCoro::Task<QJsonObject> post(QString path, QJsonObject body) = 0;
    virtual QCoro::Task<QByteArray> bytes(QString path) = 0;
    virtual QCoro::Task<QJsonObject> send(SendRequest request) = 0;
    // An action body as it should be kept for a later replay (what the ids it names depend on
    // added); as it is by default.
    virtual QJsonObject stampAction(QJsonObject body) { return body; }
};
