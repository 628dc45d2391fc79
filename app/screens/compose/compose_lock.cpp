/*
 * Provides the compose window's lock, taken from the preferences, and a gate that switches between
 * a lock view and the real content. PrefsComposeLock settles once, at construction, whether it is
 * locked. ComposeLockGate refreshes on the lock's lockedChanged signal and again after every
 * unlock attempt.
 */
#include "screens/compose/compose_lock.h"

#include "core/accounts.h"
#include "core/l10n.h"
#include "core/prefs.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

PrefsComposeLock::PrefsComposeLock(QObject *parent)
    : ComposeLock(parent),
      m_locked(Prefs::instance().lock() && !Accounts::instance().list().isEmpty())
{}

QCoro::Task<bool> PrefsComposeLock::unlock()
{
    // No system prompt in this window yet: nobody is proven, the lock holds.
    co_return !m_locked;
}

ComposeLockGate::ComposeLockGate(QWidget *content, ComposeLock *lock, QWidget *parent)
    : QStackedWidget(parent), m_lock(lock), m_content(content), m_view(new QWidget(this))
{
    setObjectName(QStringLiteral("composeLockGate"));
    const L l = L::system();
    m_view->setObjectName(QStringLiteral("lockView"));
    auto *column = new QVBoxLayout(m_view);
    column->addStretch(1);
    auto *icon = new QLabel(QStringLiteral("🔒"), m_view);
    QFont big = icon->font();
    big.setPointSizeF(big.pointSizeF() * 3);
    icon->setFont(big);
    icon->setAlignment(Qt::AlignCenter);
    auto *text = new QLabel(l.t(QStringLiteral("lock_reason")), m_view);
    text->setAlignment(Qt::AlignCenter);
    m_unlock = new QPushButton(l.t(QStringLiteral("unlock")), m_view);
    m_unlock->setObjectName(QStringLiteral("unlockButton"));
    column->addWidget(icon);
    column->addWidget(text);
    column->addWidget(m_unlock, 0, Qt::AlignCenter);
    column->addStretch(1);
    // The lock view is page 0 and the content page 1; refresh picks which one is current.
    addWidget(m_view);
    addWidget(m_content);
    connect(m_unlock, &QPushButton::clicked, this, [this] { (void)unlock(); });
    connect(m_lock, &ComposeLock::lockedChanged, this, &ComposeLockGate::refresh);
    // Called once here so the gate opens in the right state without waiting for a signal.
    refresh();
}

void ComposeLockGate::refresh()
{
    const bool locked = m_lock->locked();
    // Hidden, not covered: a hidden widget takes no focus and answers no shortcut.
    m_content->setVisible(!locked);
    setCurrentWidget(locked ? m_view : m_content);
}

QCoro::Task<> ComposeLockGate::unlock()
{
    // The gate may be deleted while the prompt is open; the QPointer lets refresh run only if it
    // is still alive. The prompt's answer itself is ignored, because refresh reads locked() anew.
    QPointer<ComposeLockGate> self(this);
    auto asking = m_lock->unlock();
    co_await std::move(asking);
    if (self)
        refresh();
}
