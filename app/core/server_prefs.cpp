#include "core/server_prefs.h"

#include "core/accounts.h"
#include "core/api.h"
#include "core/models.h"

#include "core/log.h"
#include <QJsonArray>

namespace {

// Keys whose value is a whole list or object: writing one built from nothing would replace
// the user's synced value on every device.
bool isCollection(const QString &key)
{
    return key == QLatin1String("vip") || key == QLatin1String("images_allow")
        || key == QLatin1String("privacy");
}

// (Braced JSON initialisers stay out of coroutines: GCC 12 mis-compiles them there.)
QJsonObject single(const QString &key, const QJsonValue &value)
{
    QJsonObject o;
    o.insert(key, value);
    return o;
}

QJsonObject prefsBody(const QJsonObject &prefs)
{
    return QJsonObject{{QStringLiteral("prefs"), prefs}};
}

} // namespace

ServerPrefs &ServerPrefs::instance()
{
    static ServerPrefs *prefs = new ServerPrefs;
    return *prefs;
}

ServerPrefs::ServerPrefs() : owner([] { return Accounts::instance().owner(); }) {}

QCoro::Task<> ServerPrefs::load()
{
    const auto api = owner ? owner() : nullptr;
    if (!api)
        co_return;
    try {
        const QJsonObject reply = co_await api->get(QStringLiteral("/prefs"));
        const QJsonValue prefs = reply.value(QStringLiteral("prefs"));
        if (prefs.isObject())
            values = prefs.toObject();
        loaded = true;
    } catch (const std::exception &e) {
        qCDebug(lcPrefs) << "server settings not loaded:" << e.what();
        co_return;
    }
    // Changes made while nothing was loaded go on top of what the service holds.
    QJsonObject replayed;
    for (const Pending &p : std::as_const(m_pending)) {
        values.insert(p.key, p.change(values.value(p.key)));
        replayed.insert(p.key, values.value(p.key));
    }
    m_pending.clear();
    Q_EMIT changed();
    if (!replayed.isEmpty())
        co_await send(replayed);
}

QCoro::Task<> ServerPrefs::send(QJsonObject prefs)
{
    const auto api = owner ? owner() : nullptr;
    if (!api)
        co_return;
    try {
        co_await api->put(prefsBody(prefs));
    } catch (const std::exception &e) {
        qCDebug(lcPrefs) << "server settings not written:" << e.what();
    }
}

QCoro::Task<> ServerPrefs::update(QString key, Change change)
{
    if (isCollection(key) && !loaded)
        co_await load();
    values.insert(key, change(values.value(key)));
    Q_EMIT changed();
    if (isCollection(key) && !loaded) {
        // Still unknown what the service holds: keep the change here and send it after the
        // next successful load.
        m_pending << Pending{key, change};
        co_return;
    }
    co_await send(single(key, values.value(key)));
}

// The helpers below hand their change to update() from plain functions, not coroutines: GCC 12
// destroys a lambda converted to a coroutine's argument twice when the call is co_awaited.
QCoro::Task<> ServerPrefs::set(QString key, QJsonValue value)
{
    return update(key, [value](const QJsonValue &) { return value; });
}

QJsonObject ServerPrefs::map(const QString &key) const
{
    return values.value(key).toObject();
}

QStringList ServerPrefs::list(const QString &key) const
{
    QStringList out;
    for (const QJsonValue &v : values.value(key).toArray())
        out << jsonText(v);
    return out;
}

bool ServerPrefs::isVip(const QString &address) const
{
    const QString a = address.toLower();
    const QStringList v = vip();
    if (v.contains(a))
        return true;
    const qsizetype at = a.lastIndexOf(QLatin1Char('@'));
    return at >= 0 && v.contains(QLatin1Char('@') + a.mid(at + 1));
}

QCoro::Task<> ServerPrefs::toggleVip(QString address)
{
    const QString a = address.toLower();
    return update(QStringLiteral("vip"), [a](const QJsonValue &current) {
        QJsonArray list = current.toArray();
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (jsonText(list.at(i)) == a) {
                list.removeAt(i);
                return QJsonValue(list);
            }
        }
        list.append(a);
        return QJsonValue(list);
    });
}

QCoro::Task<> ServerPrefs::allowImagesFrom(QString address)
{
    const QString a = address.toLower();
    return update(QStringLiteral("images_allow"), [a](const QJsonValue &current) {
        QJsonArray list = current.toArray();
        for (const QJsonValue &v : std::as_const(list))
            if (jsonText(v) == a)
                return QJsonValue(list);
        list.append(a);
        return QJsonValue(list);
    });
}

bool ServerPrefs::privacy(const QString &key) const
{
    const QJsonValue v = map(QStringLiteral("privacy")).value(key);
    return v.isBool() ? v.toBool() : true;
}

QCoro::Task<> ServerPrefs::setPrivacy(QString key, QJsonValue value)
{
    return update(QStringLiteral("privacy"), [key, value](const QJsonValue &current) {
        QJsonObject copy = current.toObject();
        copy.insert(key, value);
        return QJsonValue(copy);
    });
}

QString ServerPrefs::unknownImages() const
{
    const QJsonValue v = map(QStringLiteral("privacy")).value(QStringLiteral("unknown"));
    return v.isString() ? v.toString() : QStringLiteral("ask");
}
