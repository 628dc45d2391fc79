#pragma once

#include <QObject>

#include <QCoroTask>

// What the application root needs to know of the account registry: whether secure storage
// could be read, whether anyone is signed in, and a way to try the read again.
class AccountState : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual bool storageUnavailable() const = 0;
    virtual bool isEmpty() const = 0;
    // Reads secure storage again while it is unavailable; does nothing otherwise.
    virtual QCoro::Task<> retryLoad() = 0;

Q_SIGNALS:
    // After every change of the registry.
    void changed();
};
