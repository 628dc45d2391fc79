#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

class AccountState;

// The logic of the application's root: which first screen to show, when to go back to it,
// and the retry while secure storage cannot be read. The root widget follows its signals.
class AppRoot : public QObject
{
    Q_OBJECT
public:
    enum class Screen { KeychainWait, Mailbox, Login };

    // `accounts` may be null while no registry runs: nobody is then signed in.
    explicit AppRoot(AccountState *accounts, QObject *parent = nullptr);
    ~AppRoot() override;

    // Hooks of services that may not run yet; an empty hook is skipped.
    std::function<void()> startWatching; // background watching, idempotent
    std::function<void()> flushOutbox;

    // Listens to the registry and the application's lifecycle; arms the retry when storage
    // is unavailable now.
    void start();

    Screen firstScreen() const;
    bool retrying() const { return m_retry.isActive(); }

    // One retry: read storage again when it is unavailable; stops the timer once it is back.
    void retry();
    // The application came back to the foreground.
    void resumed();
    // Local preferences changed (theme, accent, language).
    void preferencesChanged() { Q_EMIT rebuild(); }

    static constexpr int kRetryMs = 3000;

Q_SIGNALS:
    // Bring every screen in line with firstScreen() and the settings.
    void rebuild();
    // Drop every screen above the first one.
    void popToFirst();

private:
    void registryChanged();
    bool storageUnavailable() const;
    bool signedOut() const;

    QPointer<AccountState> m_accounts;
    bool m_signedOut = true;
    bool m_retryRunning = false;
    QTimer m_retry;
};
