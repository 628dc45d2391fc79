#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <QCoroTask>

#include <memory>

class Api;
class MailStore;

// The cache between the mailbox screens and the API: folder lists and pages come from the
// network when it answers and from the cache when it does not, with the outbox's pending
// actions laid over them; bodies of unread mail are fetched ahead of time.
namespace Sync {

// Where a load's answer came from.
enum class Source { Network, Unchanged, Cache };

// The account's store; none for the "outgoing" folder or a client without token.
MailStore *storeFor(const Api &api, const QString &folder = {});

QCoro::Task<QJsonObject> loadFolders(std::shared_ptr<Api> api, Source *source = nullptr);
// A page of a folder (from 1). The first page is asked for with the saved state, and comes
// from the cache when the service says it is unchanged or when the network is down
// ("offline": true then).
QCoro::Task<QJsonObject> loadPage(std::shared_ptr<Api> api, QString folder, int page,
                                  Source *source = nullptr);
// Fetches and stores the records of up to `count` unread summaries; never raises, and stops
// at the first sign that the network is down.
QCoro::Task<> prefetchBodies(std::shared_ptr<Api> api, QJsonArray items, int count);

inline constexpr qint64 kPrefetchMaxSize = 2 * 1024 * 1024;

} // namespace Sync
