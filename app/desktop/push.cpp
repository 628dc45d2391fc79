/*
 * Provides one notification hub, parented to the application object. A click is emitted as opened
 * when something is connected to that signal; otherwise it is stored, replacing any earlier one,
 * until takePending() hands it out once.
 */
#include "desktop/push.h"

#include "desktop/win_shell.h"

#include <QCoreApplication>
#include <QMetaMethod>

Push &Push::instance()
{
    static Push *push = new Push(QCoreApplication::instance());
    return *push;
}

void Push::emitOpened(const Payload &payload)
{
    // The check looks only at whether the opened signal has a connection; with none, the emit
    // would be lost.
    if (isSignalConnected(QMetaMethod::fromSignal(&Push::opened))) {
        Q_EMIT opened(payload);
        return;
    }
    m_pending = payload;
}

std::optional<Push::Payload> Push::takePending()
{
    std::optional<Payload> pending = std::move(m_pending);
    // Moving out of an optional leaves it engaged, so reset() is what makes the payload available
    // only once.
    m_pending.reset();
    return pending;
}

void Push::setBadge(int unread)
{
    (void)WinShell::instance().setUnread(unread);
}
