#include "store/outbox.h"

#include "core/accounts.h"
#include "core/action_table.h"
#include "core/api.h"
#include "core/api_error.h"
#include "core/log.h"
#include "core/models.h"
#include "core/prefs.h"
#include "store/mail_store.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QLockFile>
#include <QSet>
#include <QUuid>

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
                       {QStringLiteral("ts"), QDateTime::currentMSecsSinceEpoch()},
                       {QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces)}};
}

// Holds a lock file for as long as it lives; without a preferences file there is nothing to
// share and nothing to lock.
class FileLock
{
public:
    FileLock(const QString &path, std::chrono::milliseconds wait, bool holdLong = false)
    {
        if (path.isEmpty()) {
            m_held = true;
            return;
        }
        m_file = std::make_unique<QLockFile>(path);
        // A replay holds its lock across network calls: only a dead holder makes it stale.
        if (holdLong)
            m_file->setStaleLockTime(std::chrono::milliseconds(0));
        m_held = m_file->tryLock(wait);
    }
    bool held() const { return m_held; }

private:
    std::unique_ptr<QLockFile> m_file;
    bool m_held = false;
};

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

QString Outbox::lockPath(const char *suffix) const
{
    const QString prefs = Prefs::instance().fileName();
    return prefs.isEmpty() ? QString() : prefs + QLatin1String(suffix);
}

QString Outbox::idempotencyKey(const QJsonObject &entry)
{
    const QString id = jsonText(entry.value(QStringLiteral("id")));
    if (!id.isEmpty())
        return id;
    // Entries queued before they carried an id: a key every process derives alike.
    return QString::fromLatin1(
        QCryptographicHash::hash(QJsonDocument(entry).toJson(QJsonDocument::Compact),
                                 QCryptographicHash::Sha256)
            .toHex());
}

QJsonArray Outbox::read()
{
    Prefs::instance().reload();
    const QJsonDocument doc
        = QJsonDocument::fromJson(Prefs::instance().value(kKey).toString().toUtf8());
    m_mem = doc.isArray() ? doc.array() : QJsonArray();
    return m_mem;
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

bool Outbox::add(const QString &email, const QJsonObject &body)
{
    {
        const FileLock lock(lockPath(".outbox-lock"), lockWait);
        if (!lock.held()) {
            qCDebug(lcStore) << "outbox: the queue stayed locked; the action is not queued";
            return false;
        }
        QJsonArray queue = read();
        queue.append(entry(email, body));
        write(queue);
    }
    schedule();
    return true;
}

void Outbox::applyLocal(const QString &email, const QJsonObject &body)
{
    MailStore *store = MailStore::of(email);
    if (!store)
        return;
    const auto effect = ActionTable::effectOf(jsonText(body.value(QStringLiteral("action"))));
    const QString folder = folderOf(body);
    const QStringList ids = idsOf(body);
    if (effect == ActionTable::Effect::Remove) {
        store->remove(folder, ids);
        return;
    }
    const QJsonObject fields = ActionTable::fieldsOf(effect);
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
        const auto effect = ActionTable::effectOf(jsonText(body.value(QStringLiteral("action"))));
        if (effect == ActionTable::Effect::None)
            continue;
        const QString folder = folderOf(body);
        const QStringList idList = idsOf(body);
        const QSet<QString> ids(idList.cbegin(), idList.cend());
        const QJsonObject fields = ActionTable::fieldsOf(effect);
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
            if (effect == ActionTable::Effect::Remove)
                continue;
            for (auto f = fields.begin(); f != fields.end(); ++f)
                item.insert(f.key(), f.value());
            next << item;
        }
        items = next;
    }
    object.insert(QStringLiteral("items"), items);
}

bool Outbox::drop(const QJsonObject &done)
{
    // Re-read under the lock: entries added meanwhile, here or by another process, stay.
    const FileLock lock(lockPath(".outbox-lock"), lockWait);
    if (!lock.held()) {
        // Left in place: the next replay finds it again, and its key makes that harmless.
        qCDebug(lcStore) << "outbox: the queue stayed locked; a handled entry stays";
        return false;
    }
    QJsonArray queue = read();
    for (qsizetype i = 0; i < queue.size(); ++i) {
        if (queue.at(i).toObject() == done) {
            queue.removeAt(i);
            write(queue);
            return true;
        }
    }
    return true; // another process removed it already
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
    // One replay per profile: another process replaying the same queue would send its
    // entries twice.
    const FileLock replaying(lockPath(".outbox-flush-lock"), std::chrono::milliseconds(0), true);
    if (!replaying.held()) {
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
            if (queue.isEmpty())
                break;
            const QJsonObject first = queue.first().toObject();
            const QString email = jsonText(first.value(QStringLiteral("email")));
            const QJsonObject body = first.value(QStringLiteral("body")).toObject();
            const std::shared_ptr<Api> api = m_accounts->byEmail(email);
            if (!api || !api->token) {
                if (!drop(first)) // the account was removed
                    break;
                continue;
            }
            if (api->relogin || held(api)) {
                schedule(); // waits, with everything behind it, until the account signs in again
                break;
            }
            std::exception_ptr failure;
            try {
                co_await api->postDirect(QStringLiteral("/actions"), body, idempotencyKey(first));
            } catch (...) {
                failure = std::current_exception();
            }
            if (!failure) {
                ++delivered;
                if (!drop(first)) {
                    schedule();
                    break;
                }
                continue;
            }
            if (isOffline(failure)) {
                schedule();
                break;
            }
            QString message;
            bool signInFirst = false;
            try {
                std::rethrow_exception(failure);
            } catch (const ApiError &e) {
                message = e.message;
                // Not refusals of the action: the account must sign in (or the mailbox be
                // connected) again first. A 401 also starts the registry's token check, which
                // marks the account for sign-in when the token is really gone.
                signInFirst = e.error == ApiErrorCode::kExtAuth || e.status == 401;
                if (e.error == ApiErrorCode::kExtAuth)
                    m_held.push_back(api);
            } catch (const std::exception &e) {
                message = QString::fromUtf8(e.what());
            } catch (...) {
                message = QStringLiteral("error");
            }
            if (signInFirst) {
                schedule();
                break;
            }
            if (!drop(first)) {
                // Reported when a later replay is refused again and the entry goes.
                schedule();
                break;
            }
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
    if (read().isEmpty())
        m_retry.stop(); // nothing left to retry
    finish(delivered);
}
