/*
 * Tags each fetch with a number from the shared counter; an answer is returned only if no later
 * fetch started while it waited.
 */
#include "compose/signature_fetch.h"

#include "core/api.h"

QCoro::Task<std::optional<QString>> SignatureFetch::fetch(std::shared_ptr<Api> api)
{
    const std::shared_ptr<quint64> latest = m_latest;
    const quint64 number = ++*latest;
    auto fetching = api->signature(); // never throws: a failure gives ""
    const QString text = co_await std::move(fetching);
    if (number != *latest)
        co_return std::nullopt;
    co_return text;
}
