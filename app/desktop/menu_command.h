#pragma once

#include <QString>

#include <functional>

// The application's single menu-command handler: the mailbox screen that exists sets it, the
// menu bar and the window channel's "command" call it.
class MenuCommandHandler
{
public:
    using Handler = std::function<void(const QString &command)>;

    static MenuCommandHandler &instance();

    // Installs `handler` for `owner`, replacing any other.
    void set(const void *owner, Handler handler);
    // Removes the handler only when it is still `owner`'s; returns whether it was.
    bool clear(const void *owner);
    // Passes a command to the handler; false when there is none.
    bool dispatch(const QString &command) const;
    bool isSet() const { return bool(m_handler); }
    const void *owner() const { return m_owner; }

private:
    const void *m_owner = nullptr;
    Handler m_handler;
};
