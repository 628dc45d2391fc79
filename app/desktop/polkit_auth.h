#pragma once

#include "core/app_lock.h"

#include <QSet>
#include <QString>

// The system prompt on Linux: polkit's authority on the system bus checks our own action, which
// asks for the user's own password (or whatever the authentication agent offers) each time.
class PolkitAuth : public PlatformAuth
{
public:
    static constexpr const char *kAction = "app.tervan.unlock";
    // The agent waits for the user as long as it takes; D-Bus's default 25 s would fail a
    // slow typist.
    static constexpr int kPromptTimeoutMs = 30 * 60 * 1000;
    static constexpr int kQueryTimeoutMs = 5000;

    PolkitAuth();
    // Withdraws every prompt still showing.
    ~PolkitAuth() override;

    QCoro::Task<bool> supported() override;
    QCoro::Task<bool> authenticate(QString reason) override;
    QCoro::Task<QString> biometricKind() override { co_return QString(); }
    void cancel() override;

private:
    QSet<QString> m_pending; // cancellation ids of the checks in flight
    int m_next = 0;
};
