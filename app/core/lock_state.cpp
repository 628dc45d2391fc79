#include "core/lock_state.h"

#include "core/account_state.h"
#include "core/app_lock.h"
#include "core/l10n.h"
#include "core/prefs.h"

#include <QElapsedTimer>

#ifdef Q_OS_LINUX
#include <time.h>
#endif

qint64 LockState::bootClockMs()
{
#ifdef Q_OS_LINUX
    // The wall clock can be set back and a monotonic clock stops while the system sleeps; the
    // boot clock does neither, so time away during a suspend counts too.
    timespec ts{};
    if (clock_gettime(CLOCK_BOOTTIME, &ts) == 0)
        return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
#endif
    QElapsedTimer timer;
    timer.start();
    return timer.msecsSinceReference();
}

LockState::LockState(AccountState *accounts, Clock clock, QObject *parent)
    : QObject(parent), m_accounts(accounts), m_clock(std::move(clock))
{}

LockState::~LockState()
{
    // Nobody is left to be let in: the prompt goes away with the gate.
    if (m_authenticating)
        AppLock::instance().cancel();
}

bool LockState::shouldLock() const
{
    return Prefs::instance().lock() && m_accounts && !m_accounts->isEmpty();
}

void LockState::start()
{
    m_locked = shouldLock();
    if (m_accounts) {
        m_storageWait = m_accounts->storageUnavailable();
        connect(m_accounts, &AccountState::changed, this, &LockState::registryChanged);
    }
    Q_EMIT changed();
    (void)askSystem();
}

QCoro::Task<> LockState::askSystem()
{
    QPointer<LockState> self(this);
    const bool supported = co_await AppLock::instance().supported();
    if (!self)
        co_return;
    m_supported = supported;
    QString kind;
    if (supported) {
        kind = co_await AppLock::instance().biometricKind();
        if (!self)
            co_return;
    }
    m_kind = kind;
    Q_EMIT changed();
}

void LockState::registryChanged()
{
    // Accounts read once secure storage opens count as accounts present at start: the mail
    // they bring must not show unlocked.
    const bool waiting = m_accounts && m_accounts->storageUnavailable();
    const bool storageBack = m_storageWait && !waiting;
    m_storageWait = waiting;
    if (!storageBack || m_locked || !shouldLock())
        return;
    m_locked = true;
    Q_EMIT changed();
    if (!m_authenticating)
        (void)unlock();
}

void LockState::lifecycle(Life life)
{
    if (!Prefs::instance().lock())
        return;
    switch (life) {
    case Life::Inactive:
        leave();
        break;
    case Life::Hidden:
        leave();
        if (!m_authenticating && !m_covered) {
            m_covered = true;
            Q_EMIT changed();
        }
        break;
    case Life::Paused:
        if (!m_leftAt)
            m_leftAt = m_clock();
        if (!m_covered) {
            m_covered = true;
            Q_EMIT changed();
        }
        break;
    case Life::Resumed:
        resume();
        break;
    }
}

void LockState::leave()
{
    // The system prompt takes the focus itself: that is no time away.
    if (!m_authenticating && !m_leftAt)
        m_leftAt = m_clock();
}

void LockState::resume()
{
    const qint64 now = m_clock();
    const std::optional<qint64> left = m_leftAt;
    m_leftAt.reset();
    if (!m_locked && shouldLock() && left) {
        const qint64 elapsed = now - *left;
        // A clock behind the moment of leaving cannot tell how long the user was away: lock.
        const bool longEnough
            = elapsed < 0 || (elapsed > 0 && elapsed / 1000 >= Prefs::instance().lockDelay());
        m_locked = longEnough;
    }
    m_covered = false;
    Q_EMIT changed();
    if (m_locked && !m_authenticating)
        (void)unlock();
}

QCoro::Task<> LockState::unlock()
{
    if (m_authenticating)
        co_return;
    QPointer<LockState> self(this);
    m_authenticating = true;
    Q_EMIT changed();
    const QString reason = L::system().t(QStringLiteral("lock_reason"));
    const bool ok = co_await AppLock::instance().authenticate(reason);
    if (!self)
        co_return;
    m_authenticating = false;
    if (ok)
        m_locked = false;
    Q_EMIT changed();
}
