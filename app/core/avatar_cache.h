#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

// Avatar images of one client: each path is fetched once; callers that ask while a fetch
// runs share it. A fetch that answered (even with nothing) stays; one that failed with an
// exception is forgotten, so that the next call tries again.
class AvatarCache
{
public:
    using Fetch = std::function<QCoro::Task<std::optional<QByteArray>>(QString path)>;

    QCoro::Task<std::optional<QByteArray>> load(QString path, Fetch fetch);
    std::optional<QByteArray> now(const QString &path) const;
    void clear();

private:
    class Load;
    QHash<QString, std::shared_ptr<Load>> m_loads;
    QHash<QString, QByteArray> m_bytes;
};
