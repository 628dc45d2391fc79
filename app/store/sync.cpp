/*
 * Fetches folder lists, message pages and message bodies through Api while keeping the account's
 * MailStore cache in step. Each fetch goes to the network first; on an offline failure a cached
 * copy is returned, and Source reports where the result came from. A folder's first page sends the
 * cached state so the service can answer not_modified, and each cached-folder page handed back has
 * the account's queued Outbox actions laid over it.
 */
#include "store/sync.h"

#include "core/api.h"
#include "core/api_error.h"
#include "core/models.h"
#include "store/mail_store.h"
#include "store/outbox.h"

namespace Sync {

namespace {

Api::Query pageQuery(const QString &folder, int page)
{
    Api::Query q;
    q.insert(QStringLiteral("folder"), folder);
    q.insert(QStringLiteral("page"), QString::number(page));
    return q;
}

Api::Query unreadQuery()
{
    Api::Query q;
    q.insert(QStringLiteral("mark_seen"), QStringLiteral("0"));
    return q;
}

QJsonObject overlaid(const QString &email, QJsonObject page)
{
    Outbox::instance().overlay(email, page);
    return page;
}

QJsonObject markedOffline(QJsonObject page)
{
    page.insert(QStringLiteral("offline"), true);
    return page;
}

} // namespace

MailStore *storeFor(const Api &api, const QString &folder)
{
    // The outgoing folder and accounts without a token have no cache, so callers fetch without
    // storing.
    if (folder == QLatin1String("outgoing") || !api.token)
        return nullptr;
    return MailStore::of(api.email);
}

// The store is looked up again after every wait: the account may have been removed, or the
// cache cleared, while the request ran.

QCoro::Task<QJsonObject> loadFolders(std::shared_ptr<Api> api, Source *source)
{
    if (source)
        *source = Source::Network;
    std::exception_ptr failure;
    try {
        const QJsonObject reply = co_await api->get(QStringLiteral("/folders"));
        if (MailStore *store = storeFor(*api))
            store->putFolders(reply);
        co_return reply;
    } catch (...) {
        failure = std::current_exception();
    }
    MailStore *store = storeFor(*api);
    // The code falls back only on an offline failure, and only when folders were saved; any other
    // error is rethrown as it came.
    if (store && isOffline(failure)) {
        const std::optional<QJsonObject> saved = store->folders();
        if (saved) {
            if (source)
                *source = Source::Cache;
            QJsonObject copy = *saved;
            co_return copy;
        }
    }
    std::rethrow_exception(failure);
}

QCoro::Task<QJsonObject> loadPage(std::shared_ptr<Api> api, QString folder, int page,
                                  Source *source)
{
    if (source)
        *source = Source::Network;
    Api::Query query = pageQuery(folder, page);
    // Without a cache the page goes straight through, with no overlay.
    if (!storeFor(*api, folder))
        co_return co_await api->get(QStringLiteral("/messages"), query);

    // Later pages are always fetched in full, and only their items are handed to the cache, not
    // the page or its state.
    if (page >= 2) {
        const QJsonObject reply = co_await api->get(QStringLiteral("/messages"), query);
        if (MailStore *store = storeFor(*api, folder))
            store->saveItems(reply.value(QStringLiteral("items")).toArray());
        co_return overlaid(api->email, reply);
    }

    // There is no wait since the check above, so the store is still there. For example, folder
    // "inbox", page 1 and saved state S give the query folder=inbox, page=1, state=S.
    const std::optional<QString> state = storeFor(*api, folder)->state(folder);
    Api::Query first = query;
    if (state)
        first.insert(QStringLiteral("state"), *state);
    QJsonObject reply;
    std::exception_ptr failure;
    try {
        reply = co_await api->get(QStringLiteral("/messages"), first);
    } catch (...) {
        failure = std::current_exception();
    }
    MailStore *store = storeFor(*api, folder);
    if (failure) {
        const std::optional<QJsonObject> saved = store ? store->page(folder) : std::nullopt;
        // An offline failure with a saved page returns that page marked offline; without a saved
        // page the error goes up.
        if (saved && isOffline(failure)) {
            if (source)
                *source = Source::Cache;
            co_return markedOffline(overlaid(api->email, *saved));
        }
        std::rethrow_exception(failure);
    }
    // not_modified means the saved page is still current, and it is returned as Source::Unchanged.
    if (reply.value(QStringLiteral("not_modified")) == QJsonValue(true)) {
        const std::optional<QJsonObject> saved = store ? store->page(folder) : std::nullopt;
        if (saved) {
            if (source)
                *source = Source::Unchanged;
            co_return overlaid(api->email, *saved);
        }
        // The cache lost the page in between: ask for the whole page.
        reply = co_await api->get(QStringLiteral("/messages"), query);
        // The store is looked up again after this second wait.
        store = storeFor(*api, folder);
    }
    if (store)
        store->savePage(folder, reply);
    co_return overlaid(api->email, reply);
}

QCoro::Task<> prefetchBodies(std::shared_ptr<Api> api, QJsonArray items, int count)
{
    // This counts requests made, whether or not they succeed, and skipped items do not count. With
    // count 2 and items seen, unseen, unseen, unseen, the second and third are fetched.
    int attempts = 0;
    for (const QJsonValue &v : std::as_const(items)) {
        // The store is re-read each round so that a removed account or a cleared cache ends the
        // loop.
        MailStore *store = storeFor(*api);
        if (!store || attempts >= count)
            break;
        const MailItem item(v.toObject());
        const QString folder = item.folder();
        const QString id = item.id();
        // An item with no numeric size is never skipped for its size.
        const QJsonValue size = v.toObject().value(QStringLiteral("size"));
        if (id.isEmpty() || folder == QLatin1String("outgoing") || folder == QLatin1String("drafts")
            || item.seen() || store->hasBody(folder, id)
            || (size.isDouble() && size.toDouble() > kPrefetchMaxSize))
            continue;
        ++attempts;
        std::exception_ptr failure;
        try {
            const QString path = QStringLiteral("/messages/%1/%2").arg(folder, id);
            // mark_seen=0 keeps a prefetched message unread.
            const Api::Query query = unreadQuery();
            const QJsonObject record = co_await api->get(path, query);
            if (MailStore *current = storeFor(*api))
                current->saveBody(folder, id, record);
        } catch (...) {
            failure = std::current_exception();
        }
        // Going offline ends the whole prefetch; any other failure just moves on to the next item.
        if (failure && isOffline(failure))
            co_return;
    }
}

} // namespace Sync
