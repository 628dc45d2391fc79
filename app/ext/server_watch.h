#pragma once

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTimer>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class Api;

// Watching of direct mailboxes by the service, with the user's consent: the mailbox's password
// and servers go to the service once, and a service-side handle of the mailbox (an ordinary
// service client with the watch token) then notices new mail and runs the rules even while the
// application is closed.
//
// The state per lower-cased address is "on", "off" or "error:" and the last error (missing:
// never asked), kept in the preference "ext_server_watch". The watch token lives in secure
// storage under "extwatch:" and the address, exactly while the state is "on". A handle that is
// dropped is always logged out; a logout that cannot reach the service is kept in secure
// storage and tried again until the service accepts it or no longer knows the token.
class ServerWatch : public QObject
{
    Q_OBJECT
public:
    static ServerWatch &instance();
    explicit ServerWatch(QObject *parent = nullptr);

    // Reads the state and the tokens of the watched mailboxes, and retries pending logouts.
    QCoro::Task<> init();

    // "on", "off", "error:…", or "" when never asked.
    QString state(const QString &address) const;
    bool isOn(const QString &address) const;
    bool isOff(const QString &address) const;
    // The stored error, or the reason the handle of a mailbox marked "on" cannot be used.
    std::optional<QString> error(const QString &address) const;
    // A direct mailbox with a configuration that signs in with a non-empty password.
    static QCoro::Task<bool> supported(std::shared_ptr<Api> account);
    // The service-side handle while watching is on and its token is at hand; else none.
    std::shared_ptr<Api> apiFor(const QString &address) const;

    // The consent of the offer sheet: none when never asked.
    std::optional<bool> consented() const;
    void setConsent(bool yes);

    // None on success, else the error text (also kept as the state).
    QCoro::Task<std::optional<QString>> enable(std::shared_ptr<Api> account);
    QCoro::Task<> disable(QString address);
    // The account is being removed.
    QCoro::Task<> forget(QString address);
    // An account was added to the registry: a mailbox watched before, or whose last attempt
    // failed, is enabled again with its new settings; one never asked about waits for the
    // offer, whatever was agreed for other mailboxes.
    QCoro::Task<> onAdded(std::shared_ptr<Api> account);
    // Supported accounts of the registry that are neither on nor off.
    QCoro::Task<QList<std::shared_ptr<Api>>> candidates();
    QCoro::Task<QMap<QString, QString>> enableAll(QList<std::shared_ptr<Api>> accounts);
    void declineAll(const QList<std::shared_ptr<Api>> &accounts);
    // The clients that receive the service's notifications: the registry's service accounts
    // (signed in, not waiting to sign in again), then every watching handle.
    QList<std::shared_ptr<Api>> pushApis() const;

    // Logs a handle out; when the service cannot be reached the logout is kept for later.
    QCoro::Task<> revoke(QString address, QString token);
    // Tries the kept logouts again.
    QCoro::Task<> retryRevocations();
    int pendingRevocations() const { return int(m_pending.size()); }
    // Between retries of kept logouts.
    std::chrono::milliseconds retryInterval{std::chrono::minutes(15)};

    // The set of handles changed: the push layer registers again. Filled at start-up.
    std::function<void()> handlesChanged;

    // Forgets everything in memory (tests that switch profiles).
    void reset();

Q_SIGNALS:
    // The state of an address changed.
    void changed(const QString &address);

private:
    QCoro::Task<> loadHandles();
    QCoro::Task<> uploadRules(std::shared_ptr<Api> handle);
    QCoro::Task<> copyRulesBack(std::shared_ptr<Api> handle, QString address);
    QCoro::Task<std::optional<QString>> storedToken(QString address);
    QCoro::Task<> savePending();
    void setState(const QString &address, const QString &value);
    void saveState();
    void handlesDone();

    QJsonObject m_state;
    QHash<QString, std::shared_ptr<Api>> m_handles;
    QHash<QString, QString> m_unusable; // "on" but the token could not be read
    QList<QPair<QString, QString>> m_pending; // address, token
    bool m_loaded = false;
    bool m_retrying = false;
    bool m_listening = false;
    QTimer m_retry;
};
