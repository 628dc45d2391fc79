#pragma once

#include "core/secure_store.h"

#include <QJsonObject>
#include <QString>

// Secrets in a plain JSON file instead of the system's secure storage: for the demo's
// throwaway profile and for tests, where the secrets are the local test servers' own and two
// processes (tervan-cli, then tervan) must see the same values. Chosen only by
// TERVAN_SECRETS_FILE; nothing protects the values beyond the file's mode, so the store refuses
// (Unavailable) unless its folder is the user's own with mode 0700 and the file a plain file of
// the user with mode 0600. Every call reads the file afresh; a write replaces it whole.
class PlainFileStore : public SecureStore
{
public:
    explicit PlainFileStore(QString path);
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

    // The store named by TERVAN_SECRETS_FILE, or none when the variable is not set.
    static std::unique_ptr<SecureStore> fromEnvironment();

private:
    QJsonObject load() const;
    void save(const QJsonObject &values) const;

    QString m_path;
};
