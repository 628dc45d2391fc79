#pragma once

#include <QString>

#include <QCoroTask>

#include <memory>

// The system's own way of proving that the user sits in front of the computer: a prompt for
// the account's password, a fingerprint or a face. The real one talks to the system; tests
// put a fake in its place.
class PlatformAuth
{
public:
    virtual ~PlatformAuth() = default;
    // Whether the system can authenticate the user at all.
    virtual QCoro::Task<bool> supported() = 0;
    // Shows the system prompt with `reason`; true when the user was authenticated.
    virtual QCoro::Task<bool> authenticate(QString reason) = 0;
    // "face", "fingerprint", or "" when only a password or passcode is asked.
    virtual QCoro::Task<QString> biometricKind() = 0;
    // Withdraws the prompts still showing; their calls then answer false.
    virtual void cancel() {}
};

// The application lock's access to the system prompt, one per process. Every answer is safe to
// rely on: without a backend, or when the backend fails, the lock is not supported and nobody
// is authenticated.
class AppLock
{
public:
    static AppLock &instance();
    ~AppLock();

    void setBackend(std::shared_ptr<PlatformAuth> backend);
    bool hasBackend() const { return m_backend != nullptr; }

    QCoro::Task<bool> supported();
    QCoro::Task<bool> authenticate(QString reason);
    QCoro::Task<QString> biometricKind();
    // Withdraws a prompt that nobody waits for any more (the gate or the window went away).
    void cancel();

    // The preference keys of the lock (Prefs::lock and Prefs::lockDelay read them).
    static constexpr const char *kLockKey = "lock";
    static constexpr const char *kDelayKey = "lock_delay";
    // The delays in seconds that settings offer; the default is 60.
    static constexpr int kDelays[] = {0, 60, 300, 900};
    static constexpr int kDefaultDelay = 60;

private:
    std::shared_ptr<PlatformAuth> m_backend;
};
