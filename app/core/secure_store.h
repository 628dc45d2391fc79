#pragma once

#include <QHash>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>
#include <stdexcept>

// The system's protected key-value store, where tokens and mailbox secrets live and nowhere
// else. Every call waits without blocking.
class SecureStore
{
public:
    // Storage could not be reached or refused the request: missing, locked or failing.
    class Unavailable : public std::runtime_error
    {
    public:
        using std::runtime_error::runtime_error;
    };

    virtual ~SecureStore() = default;

    // The value, or none when the key is absent. Throws Unavailable.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    // Throws Unavailable.
    virtual QCoro::Task<> write(QString key, QString value) = 0;
    // Removing an absent key succeeds. Throws Unavailable.
    virtual QCoro::Task<> remove(QString key) = 0;

    // The process's store: the system's secure storage unless a test set another one.
    static SecureStore &instance();
    static void setInstance(std::unique_ptr<SecureStore> store);
};

// The system's secure storage through QtKeychain (Secret Service on Linux, Credential Manager
// on Windows), under the service name "Tervan".
class KeychainStore : public SecureStore
{
public:
    explicit KeychainStore(QString service = QStringLiteral("Tervan"));
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

private:
    QString m_service;
};

// Keeps the values in memory, for tests that do not care where secrets go. It can be made
// unavailable to stand for a locked store.
class MemoryStore : public SecureStore
{
public:
    bool unavailable = false;
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;
    const QHash<QString, QString> &values() const { return m_values; }

private:
    void check() const;
    QHash<QString, QString> m_values;
};
