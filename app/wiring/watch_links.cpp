/*
 * Forwards each screen call to the ServerWatch singleton, moving by-value arguments on. The
 * coroutine functions hand back ServerWatch's task instead of awaiting it, so its result and any
 * exception pass through unchanged.
 */
#include "wiring/watch_links.h"

#include "core/api.h"
#include "ext/server_watch.h"

namespace WatchLinks {

bool isOn(const QString &address)
{
    return ServerWatch::instance().isOn(address);
}

std::optional<QString> error(const QString &address)
{
    return ServerWatch::instance().error(address);
}

bool failed(const QString &address)
{
    // Only a state text starting with "error:" counts; any other state, including an empty one,
    // gives false.
    return ServerWatch::instance().state(address).startsWith(QLatin1String("error:"));
}

QCoro::Task<bool> supported(std::shared_ptr<Api> account)
{
    // supported is asked of the class, not of the singleton.
    return ServerWatch::supported(std::move(account));
}

QCoro::Task<std::optional<QString>> enable(std::shared_ptr<Api> account)
{
    return ServerWatch::instance().enable(std::move(account));
}

QCoro::Task<> disable(QString address)
{
    return ServerWatch::instance().disable(std::move(address));
}

QCoro::Task<QList<std::shared_ptr<Api>>> candidates()
{
    return ServerWatch::instance().candidates();
}

QCoro::Task<QMap<QString, QString>> enableAll(QList<std::shared_ptr<Api>> accounts)
{
    return ServerWatch::instance().enableAll(std::move(accounts));
}

void declineAll(const QList<std::shared_ptr<Api>> &accounts)
{
    ServerWatch::instance().declineAll(accounts);
}

std::optional<bool> consented()
{
    return ServerWatch::instance().consented();
}

void setConsent(bool yes)
{
    ServerWatch::instance().setConsent(yes);
}

QMetaObject::Connection onChanged(QObject *context, std::function<void(const QString &)> run)
{
    // Qt ends the connection when context is destroyed, and run is called in context's thread.
    return QObject::connect(&ServerWatch::instance(), &ServerWatch::changed, context,
                            std::move(run));
}

} // namespace WatchLinks
