/*
 * Forwards the lock's questions to the installed PlatformAuth backend and turns a missing backend
 * or any exception into the negative answer, which is false or an empty kind. Each coroutine
 * copies the shared pointer before it awaits.
 */
#include "core/app_lock.h"

AppLock &AppLock::instance()
{
    static AppLock lock;
    return lock;
}

AppLock::~AppLock()
{
    // Withdraws prompts still showing before the backend pointer is released with the singleton.
    cancel();
}

void AppLock::cancel()
{
    if (m_backend)
        m_backend->cancel();
}

void AppLock::setBackend(std::shared_ptr<PlatformAuth> backend)
{
    // The old backend's prompts are not cancelled here, and coroutines that copied it keep it
    // until they finish.
    m_backend = std::move(backend);
}

QCoro::Task<bool> AppLock::supported()
{
    // The backend stays alive for the whole wait even when another one is installed meanwhile.
    const std::shared_ptr<PlatformAuth> backend = m_backend;
    if (!backend)
        co_return false;
    try {
        co_return co_await backend->supported();
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<bool> AppLock::authenticate(QString reason)
{
    const std::shared_ptr<PlatformAuth> backend = m_backend;
    if (!backend)
        co_return false;
    try {
        co_return co_await backend->authenticate(std::move(reason));
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<QString> AppLock::biometricKind()
{
    const std::shared_ptr<PlatformAuth> backend = m_backend;
    if (!backend)
        co_return QString();
    try {
        co_return co_await backend->biometricKind();
    } catch (...) {
        co_return QString();
    }
}
