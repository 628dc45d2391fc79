#include "store/outbox.h"

#include "core/accounts.h"
#include "core/api.h"
#include "core/api_error.h"
#include "core/log.h"
#include "core/mail_actions.h"
#include "core/models.h"
#include "core/prefs.h"
#include "store/mail_store.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QSet>

namespace {

const QString kKey = QStringLiteral("outbox_v1");

QStringList idsOf(const QJsonObject &body)
{
    QStringList ids;
    for (const QJsonValue &v : body.value(QStringLiteral("ids")).toArray())
        ids << jsonText(v);
    return ids;
}

QString folderOf(const QJsonObject &o)
{
    const QJsonValue v = o.value(QStringLiteral("folder"));
    return v.isUndefined() || v.isNull() ? QStringLiteral("inbox") : jsonText(v);
}

QJsonObject entry(const QString &email, const QJsonObject &body)
{
    return QJsonObject{{QStringLiteral("email"), email},
                       {QStringLiteral("body"), body},
                       {QStringLiteral("ts"), QDateTime::currentMSecsSinceEpoch()}};
}

} // namespace

Outbox &Outbox::instance()
{
    static Outbox *outbox = new Outbox;
    return *outbox;
}

Outbox::Outbox(Accounts *accounts) : m_accounts(accounts ? accounts : &Accounts::instance())
{
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, [this] { (void)flush(); });
}

Outbox::~Outbox() = default;

QJsonArray Outbox::read() const
{
    const QJsonDocument doc
        = QJsonDocument::fromJson(Prefs::instance().value(kKey).toString().toUtf8());
    return doc.isArray() ? doc.array() : QJsonArray();
}

void Outbox::write(const QJsonArray &queue)
{
    if (queue.isEmpty())
        Prefs::instance().remove(kKey);
    else
        Prefs::instance().setValue(
            kKey, QString::fromUtf8(QJsonDocument(queue).toJson(QJsonDocument::Compact)));
    m_mem = queue;
}

void Outbox::init()
{
    m_mem = read();
    if (!m_mem.isEmpty())
        schedule();
}

void Outbox::schedule()
{
    m_retry.start(retryInterval);
}

void Outbox::add(const QString &email, const QJsonObject &body)
{
    QJsonArray queue = read();
    queue.append(entry(email, body));
    write(queue);
    schedule();
}

void Outbox::applyLocal(const QString &email, const QJsonObject &body)
{
    MailStore *store = MailStore::of(email);
    if (!store)
        return;
    const auto effect = MailActions::effectOf(jsonText(body.value(QStringLiteral("action"))));
    const QString folder = folderOf(body);
    const QStringList ids = idsOf(body);
    if (effect == MailActions::Effect::Remove) {
        store->remove(folder, ids);
        return;
    }
    const QJsonObject fields = MailActions::fieldsOf(effect);
    if (fields.isEmpty())
        return;
    for (const QString &id : ids)
        store->patch(folder, id, fields);
}

void Outbox::overlay(const QString &email, QJsonObject &object) const
{
    if (m_mem.isEmpty() || !object.value(QStringLiteral("items")).isArray())
        return;
    QJsonArray items = object.value(QStringLiteral("items")).toArray();
    for (const QJsonValue &e : m_mem) {
        const QJsonObject queued = e.toObject();
        if (jsonText(queued.value(QStringLiteral("email"))).compare(email, Qt::CaseInsensitive)
            != 0)
            continue;
        const QJsonObject body = queued.value(QStringLiteral("body")).toObject();
        const auto effect = MailActions::effectOf(jsonText(body.value(QStringLiteral("action"))));
        if (effect == MailActions::Effect::None)
            continue;
        const QString folder = folderOf(body);
        const QStringList idList = idsOf(body);
        const QSet<QString> ids(idList.cbegin(), idList.cend());
        const QJsonObject fields = MailActions::fieldsOf(effect);
        QJsonArray next;
        for (const QJsonValue &v : std::as_const(items)) {
            QJsonObject item = v.toObject();
            const bool hit = v.isObject()
                && ids.contains(jsonText(item.value(QStringLiteral("id"))))
                && (item.contains(QStringLiteral("folder")) ? folderOf(item) : folder) == folder;
            if (!hit) {
                next << v;
                continue;
            }
            if (effect == MailActions::Effect::Remove)
                continue;
            for (auto f = fields.begin(); f != fields.end(); ++f)
                item.insert(f.key(), f.value());
            next << item;
        }
        items = next;
    }
    object.insert(QStringLiteral("items"), items);
}

void Outbox::dropFirst()
{
    // Re-read: entries added while the flush ran stay.
    QJsonArray queue = read();
    if (!queue.isEmpty())
        queue.removeFirst();
    write(queue);
}

bool Outbox::held(const std::shared_ptr<Api> &api) const
{
    for (const auto &w : m_held)
        if (w.lock() == api)
            return true;
    return false;
}

void Outbox::finish(int delivered)
{
    m_running = false;
    m_lastDelivered = delivered;
    if (delivered > 0 && onFlushed)
        onFlushed();
}

QCoro::Task<> Outbox::flush()
{
    if (m_running)
        co_return;
    // Until the registry has read secure storage every account looks gone, and the entries
    // would be dropped as if their accounts had been removed.
    if (!m_accounts->isLoaded() || m_accounts->storageUnavailable()) {
        m_lastDelivered = 0;
        if (!read().isEmpty())
            schedule();
        co_return;
    }
    m_running = true;
    int delivered = 0;
    try {
        for (;;) {
            const QJsonArray queue = read();
            m_mem = queue;
            if (queue.isEmpty())
                break;
            const QJsonObject first = queue.first().toObject();
            const QString email = jsonText(first.value(QStringLiteral("email")));
            const QJsonObject body = first.value(QStringLiteral("body")).toObject();
            const std::shared_ptr<Api> api = m_accounts->byEmail(email);
            if (!api || !api->token) {
                dropFirst(); // the account was removed
                continue;
            }
            if (api->relogin || held(api)) {
                schedule(); // waits, with everything behind it, until the account signs in again
                break;
            }
            std::exception_ptr failure;
            try {
                co_await api->postDirect(QStringLiteral("/actions"), body);
            } catch (...) {
                failure = std::current_exception();
            }
            if (!failure) {
                ++delivered;
                dropFirst();
                continue;
            }
            if (isOffline(failure)) {
                schedule();
                break;
            }
            QString message;
            bool passwordRefused = false;
            try {
                std::rethrow_exception(failure);
            } catch (const ApiError &e) {
                message = e.message;
                passwordRefused = e.error == QLatin1String("ext_auth");
            } catch (const std::exception &e) {
                message = QString::fromUtf8(e.what());
            } catch (...) {
                message = QStringLiteral("error");
            }
            if (passwordRefused) {
                // Not a refusal of the action: the mailbox must be connected again first.
                m_held.push_back(api);
                schedule();
                break;
            }
            dropFirst();
            // The optimistic change stays in the cache until the next full load brings the
            // server's truth; make sure the next load asks for it.
            if (MailStore *store = MailStore::of(email))
                store->dropStates();
            if (onFailed)
                onFailed(email, message);
        }
    } catch (const std::exception &e) {
        qCDebug(lcStore) << "outbox flush failed:" << e.what();
    }
    m_mem = read();
    if (m_mem.isEmpty())
        m_retry.stop(); // nothing left to retry
    finish(delivered);
}
