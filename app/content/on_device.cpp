/*
 * Supplies NoOnDevice as the platform engine, whose operations complete at once with none, false
 * or "unsupported", so the assistant always turns to the service.
 */
#include "content/on_device.h"

OnDevice::~OnDevice() = default;

OnDevice &OnDevice::platform()
{
    static NoOnDevice none;
    return none;
}

QCoro::Task<std::optional<QString>> NoOnDevice::detect(QString)
{
    co_return std::nullopt;
}

QCoro::Task<std::optional<QStringList>> NoOnDevice::translate(QStringList, QString, QString)
{
    co_return std::nullopt;
}

QCoro::Task<QString> NoOnDevice::translateStatus(QString, QString)
{
    co_return QStringLiteral("unsupported");
}

QCoro::Task<std::optional<QString>> NoOnDevice::summarize(QString, QString, QString)
{
    co_return std::nullopt;
}

QCoro::Task<bool> NoOnDevice::summaryAvailable(QString)
{
    co_return false;
}
