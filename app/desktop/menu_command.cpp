/*
 * Holds at most one command handler together with the owner pointer that installed it. A later
 * set() replaces it. clear() removes it only for its current owner, so an outgoing screen cannot
 * remove its successor's handler.
 */
#include "desktop/menu_command.h"

MenuCommandHandler &MenuCommandHandler::instance()
{
    static MenuCommandHandler handler;
    return handler;
}

void MenuCommandHandler::set(const void *owner, Handler handler)
{
    m_owner = owner;
    m_handler = std::move(handler);
}

bool MenuCommandHandler::clear(const void *owner)
{
    // Two pointers are compared and neither is dereferenced, so a stale owner simply gets false.
    if (!m_handler || m_owner != owner)
        return false;
    m_owner = nullptr;
    m_handler = nullptr;
    return true;
}

bool MenuCommandHandler::dispatch(const QString &command) const
{
    if (!m_handler)
        return false;
    // A copy: the handler may clear itself while it runs.
    const Handler handler = m_handler;
    handler(command);
    return true;
}
