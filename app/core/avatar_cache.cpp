/*
 * Shares avatar fetches per path. The first load registers a Load in m_loads and runs the fetch.
 * Later callers find that Load, wait for its finished signal if needed, and copy its bytes.
 * Non-empty results are kept in m_bytes for now(). A fetch that throws removes its entry.
 */
#include "core/avatar_cache.h"

#include <QCoroSignal>

class AvatarCache::Load : public QObject
{
    Q_OBJECT
public:
    bool done = false;
    std::optional<QByteArray> bytes;
    // done is set before the signal, so a caller that arrives afterwards reads bytes without
    // waiting.
    void finish(std::optional<QByteArray> result)
    {
        bytes = std::move(result);
        done = true;
        Q_EMIT finished();
    }
Q_SIGNALS:
    void finished();
};

QCoro::Task<std::optional<QByteArray>> AvatarCache::load(QString path, Fetch fetch)
{
    std::shared_ptr<Load> shared = m_loads.value(path);
    if (shared) {
        if (!shared->done)
            co_await qCoro(shared.get(), &Load::finished);
        std::optional<QByteArray> bytes
            = shared->bytes; // a copy: GCC 12 would move from the member
        co_return bytes;
    }
    auto pending = std::make_shared<Load>();
    // Registered before the await so that callers arriving during the fetch join it instead of
    // starting another.
    m_loads.insert(path, pending);
    std::optional<QByteArray> result;
    bool failed = false;
    try {
        result = co_await fetch(path);
    } catch (...) {
        failed = true;
    }
    if (failed) {
        result.reset();
        // Removes only its own entry, since clear() may have dropped it and a newer load may hold
        // the path.
        if (m_loads.value(path) == pending)
            m_loads.remove(path);
    } else if (result && !result->isEmpty()) {
        m_bytes.insert(path, *result);
    }
    pending->finish(result);
    co_return result;
}

std::optional<QByteArray> AvatarCache::now(const QString &path) const
{
    const auto it = m_bytes.constFind(path);
    if (it == m_bytes.constEnd())
        return std::nullopt;
    return *it;
}

void AvatarCache::clear()
{
    m_loads.clear();
    m_bytes.clear();
}

#include "avatar_cache.moc"
