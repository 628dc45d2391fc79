#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

class AccountState;

// The state of the application lock, without widgets: whether the mail is locked, whether it
// is covered while the application is away, whether the system prompt is showing, and since
// when the user has been away. The gate widget shows the content or the lock view from it.
class LockState : public QObject
{
    Q_OBJECT
public:
    // What the application went through: lost the focus, its window hidden or minimised, the
    // system suspended it, or it came back to the front.
    enum class Life { Inactive, Hidden, Paused, Resumed };
    // Milliseconds of a clock that never goes back and keeps counting while the system sleeps.
    using Clock = std::function<qint64()>;
    static qint64 bootClockMs();

    // `accounts` may be null: nobody is then signed in and nothing locks.
    explicit LockState(AccountState *accounts, Clock clock = bootClockMs,
                       QObject *parent = nullptr);
    ~LockState() override;

    // Locks when the lock is on and someone is signed in; follows the registry from now on and
    // asks which kind of authentication the system offers.
    void start();
    void lifecycle(Life life);
    // Shows the system prompt unless one is showing; success unlocks.
    QCoro::Task<> unlock();

    bool locked() const { return m_locked; }
    bool covered() const { return m_covered; }
    bool authenticating() const { return m_authenticating; }
    std::optional<qint64> leftAt() const { return m_leftAt; }
    // "face", "fingerprint" or "" (a password or passcode).
    QString kind() const { return m_kind; }
    // Whether the system can authenticate at all; false until known.
    bool supported() const { return m_supported; }
    bool hidesContent() const { return m_locked || m_covered; }

    // The lock is on and at least one account is registered.
    bool shouldLock() const;

Q_SIGNALS:
    void changed();

private:
    void registryChanged();
    void leave();
    void resume();
    QCoro::Task<> askSystem();

    QPointer<AccountState> m_accounts;
    Clock m_clock;
    bool m_locked = false;
    bool m_covered = false;
    bool m_authenticating = false;
    bool m_supported = false;
    bool m_storageWait = false;
    std::optional<qint64> m_leftAt;
    QString m_kind;
};
