/*
 * Picks the first screen from the account registry and drives a timed retry while secure storage
 * cannot be read. start() connects registry changes and application activation. Each registry
 * change emits rebuild, and also popToFirst when the signed-in state flips. The timer calls
 * retry() every kRetryMs. Once storage reads, retry stops the timer, runs startWatching and
 * rebuilds.
 */
#include "core/app_root.h"

#include "core/account_state.h"

#include <QGuiApplication>

AppRoot::AppRoot(AccountState *accounts, QObject *parent) : QObject(parent), m_accounts(accounts)
{
    // Seeded here so that popToFirst fires only on a real flip, for example from no accounts to
    // one.
    m_signedOut = signedOut();
    m_retry.setInterval(kRetryMs);
    connect(&m_retry, &QTimer::timeout, this, &AppRoot::retry);
}

AppRoot::~AppRoot() = default;

bool AppRoot::storageUnavailable() const
{
    return m_accounts && m_accounts->storageUnavailable();
}

bool AppRoot::signedOut() const
{
    return !m_accounts || m_accounts->isEmpty();
}

void AppRoot::start()
{
    if (m_accounts)
        connect(m_accounts, &AccountState::changed, this, &AppRoot::registryChanged);
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState s) {
                    if (s == Qt::ApplicationActive)
                        resumed();
                });
    }
    if (storageUnavailable())
        m_retry.start();
}

AppRoot::Screen AppRoot::firstScreen() const
{
    if (storageUnavailable())
        return Screen::KeychainWait;
    if (!signedOut())
        return Screen::Mailbox;
    return Screen::Login;
}

void AppRoot::registryChanged()
{
    const bool now = signedOut();
    if (now != m_signedOut) {
        m_signedOut = now;
        Q_EMIT popToFirst();
    }
    Q_EMIT rebuild();
}

void AppRoot::retry()
{
    if (!storageUnavailable()) {
        m_retry.stop();
        return;
    }
    // m_retryRunning keeps timer ticks and resumes from starting overlapping loads.
    if (m_retryRunning || !m_accounts)
        return;
    m_retryRunning = true;
    // The continuation can run after this root is destroyed, and the QPointer lets it notice and
    // do nothing.
    QPointer<AppRoot> self(this);
    m_accounts->retryLoad().then(
        [self] {
            if (!self)
                return;
            self->m_retryRunning = false;
            if (self->storageUnavailable())
                return;
            self->m_retry.stop();
            if (self->startWatching)
                self->startWatching();
            Q_EMIT self->rebuild();
        },
        [self](const std::exception &) {
            if (self)
                self->m_retryRunning = false;
        });
}

void AppRoot::resumed()
{
    retry();
    if (flushOutbox)
        flushOutbox();
}
