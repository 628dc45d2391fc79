/*
 * Keeps the accounts as a list of shared Api clients plus a current index. Both are persisted to
 * secure storage as a JSON array and a number, and a token-free copy is kept in the preferences as
 * a hint. load restores the list, converting an older single token/email pair when no list is
 * stored. add, remove, select, move and pullLinked change the list and then call save, which
 * rewrites both entries and the hint. The links installed by instance let clients report 401
 * replies, which start a delayed check against "/me". The assistant client falls back to an
 * anonymous device token stored under its own key.
 */
#include "core/accounts.h"

#include "core/api.h"
#include "core/api_error.h"
#include "core/api_links.h"
#include "core/models.h"
#include "core/platform_info.h"
#include "core/prefs.h"
#include "core/secure_store.h"

#include "core/log.h"
#include <QCoroTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QTimer>

using namespace std::chrono_literals;

const QString Accounts::kStorageMessage
    = QStringLiteral("Хранилище устройства недоступно. Разблокируйте устройство и повторите.");

namespace {

const QString kAccounts = QStringLiteral("accounts");
const QString kCurrent = QStringLiteral("current");
const QString kAnonToken = QStringLiteral("anon_token");
const QString kHint = QStringLiteral("accounts_hint");

// A missing, null or non-string value gives the fallback.
QString textOr(const QJsonValue &v, const QString &fallback)
{
    return v.isString() ? v.toString() : fallback;
}

// A missing token is stored as JSON null, and relogin is written only when set, so load reads its
// absence as false.
QJsonObject record(const Api &api)
{
    QJsonObject o{{QStringLiteral("email"), api.email},
                  {QStringLiteral("token"), api.token ? QJsonValue(*api.token) : QJsonValue()},
                  {QStringLiteral("kind"), api.kind},
                  {QStringLiteral("provider"), api.provider}};
    if (api.relogin)
        o.insert(QStringLiteral("relogin"), true);
    return o;
}

QJsonObject anonBody()
{
    // The language is the part of the system locale name before "_", so "ru_RU" gives "ru".
    return QJsonObject{
        {QStringLiteral("platform"), PlatformInfo::platformName()},
        {QStringLiteral("lang"), QLocale::system().name().section(QLatin1Char('_'), 0, 0)},
        {QStringLiteral("app_version"), QLatin1String(PlatformInfo::kAppVersion)}};
}

// The addresses are sent as the list holds them, not normalized.
QJsonObject linkedBody(const QList<std::shared_ptr<Api>> &list)
{
    QJsonArray have;
    for (const auto &a : list)
        have << a->email;
    return QJsonObject{{QStringLiteral("have"), have}};
}

} // namespace

Accounts &Accounts::instance()
{
    // Created on first call, and its links are installed before it is returned, so no client can
    // report a 401 to a registry without them.
    static Accounts *accounts = [] {
        auto *a = new Accounts;
        a->installLinks();
        return a;
    }();
    return *accounts;
}

Accounts::Accounts() = default;

Accounts::~Accounts()
{
    // The callbacks capture this, so they are cleared before the object goes away.
    auto &links = ApiLinks::instance();
    links.unauthorized = nullptr;
    links.accountByEmail = nullptr;
}

void Accounts::installLinks()
{
    auto &links = ApiLinks::instance();
    links.unauthorized = [this](const std::shared_ptr<Api> &api) { unauthorized(api); };
    links.accountByEmail = [this](const QString &email) { return byEmail(email); };
}

void Accounts::notify()
{
    Q_EMIT changed();
}

int Accounts::currentIndex() const
{
    // Clamps the stored index into the list. With 3 accounts, a stored 5 gives 2 and -1 gives 0;
    // an empty list gives 0.
    return m_list.isEmpty() ? 0 : qBound(0, m_current, int(m_list.size()) - 1);
}

std::shared_ptr<Api> Accounts::current() const
{
    // A fresh blank client on each call; it is never put into the list.
    if (m_list.isEmpty())
        return std::make_shared<Api>();
    return m_list.at(currentIndex());
}

std::shared_ptr<Api> Accounts::owner() const
{
    // The current account wins only when it is not an external one and has a token. Otherwise the
    // first non-external account is chosen, even without a token.
    if (!m_list.isEmpty()) {
        const auto cur = current();
        if (!cur->isExt() && cur->token)
            return cur;
    }
    for (const auto &a : m_list)
        if (!a->isExt())
            return a;
    return nullptr;
}

QString Accounts::normalAddress(const QString &email)
{
    return email.trimmed().toLower();
}

bool Accounts::sameAddress(const QString &a, const QString &b)
{
    return normalAddress(a) == normalAddress(b);
}

std::shared_ptr<Api> Accounts::byEmail(const QString &email) const
{
    // A blank address never matches, even an account whose own address is blank.
    if (normalAddress(email).isEmpty())
        return nullptr;
    for (const auto &a : m_list)
        if (sameAddress(a->email, email))
            return a;
    return nullptr;
}

// Only the address, kind and provider of each account go into the hint, never the token, so
// preferences hold no secret.
void Accounts::writeHint()
{
    QJsonArray hint;
    for (const auto &a : m_list)
        hint << QJsonObject{{QStringLiteral("email"), a->email},
                            {QStringLiteral("kind"), a->kind},
                            {QStringLiteral("provider"), a->provider}};
    Prefs::instance().setValue(
        kHint, QString::fromUtf8(QJsonDocument(hint).toJson(QJsonDocument::Compact)));
}

void Accounts::readHint()
{
    // A missing or unparsable hint gives an empty array, and nothing is added.
    const QJsonArray hint
        = QJsonDocument::fromJson(Prefs::instance().value(kHint).toString().toUtf8()).array();
    for (const QJsonValue &v : hint) {
        const QJsonObject o = v.toObject();
        if (!o.value(QStringLiteral("email")).isString())
            break; // a damaged hint: keep what was read so far
        m_lost << Lost{o.value(QStringLiteral("email")).toString(),
                       textOr(o.value(QStringLiteral("kind")), QStringLiteral("dunmere")),
                       textOr(o.value(QStringLiteral("provider")), QString())};
    }
}

QCoro::Task<> Accounts::load()
{
    SecureStore &store = SecureStore::instance();
    std::optional<QString> stored;
    try {
        // On Unavailable the list is emptied, but m_lost and m_loaded keep their values, and
        // m_unavailable makes save do nothing until a later load succeeds.
        stored = co_await store.read(kAccounts);
    } catch (const SecureStore::Unavailable &e) {
        qCDebug(lcAccounts) << "secure storage unavailable:" << e.what();
        m_unavailable = true;
        m_list.clear();
        co_return;
    }
    m_unavailable = false;
    m_list.clear();
    m_lost.clear();
    m_loaded = true;

    // No list is stored. A token and email pair under the older keys becomes one account and is
    // saved, and the old keys are removed whether or not a pair was found.
    if (!stored) {
        try {
            const auto legacyToken = co_await store.read(QStringLiteral("token"));
            const auto legacyEmail = co_await store.read(QStringLiteral("email"));
            if (legacyToken && legacyEmail) {
                m_list << std::make_shared<Api>(*legacyEmail, *legacyToken);
                m_current = 0;
                co_await save();
            }
            co_await store.remove(QStringLiteral("token"));
            co_await store.remove(QStringLiteral("email"));
        } catch (const SecureStore::Unavailable &e) {
            qCDebug(lcAccounts) << "the old single-account record could not be converted:"
                                << e.what();
        }
        // The hint is offered only when no account could be recovered.
        if (m_list.isEmpty())
            readHint();
        co_return;
    }

    const QJsonDocument doc = QJsonDocument::fromJson(stored->toUtf8());
    if (!doc.isArray()) {
        // Not a list: nothing can be restored from it. The hint stays, so that the accounts it
        // names can be offered again.
        readHint();
        co_return;
    }
    for (const QJsonValue &v : doc.array()) {
        const QJsonObject o = v.toObject();
        // Entries without a string address are skipped. A missing kind becomes "dunmere" and a
        // missing provider becomes empty.
        if (!o.value(QStringLiteral("email")).isString())
            continue;
        const QJsonValue token = o.value(QStringLiteral("token"));
        auto api = std::make_shared<Api>(
            o.value(QStringLiteral("email")).toString(),
            token.isString() ? std::optional<QString>(token.toString()) : std::nullopt,
            textOr(o.value(QStringLiteral("kind")), QStringLiteral("dunmere")),
            textOr(o.value(QStringLiteral("provider")), QString()));
        // Only a stored JSON true marks the account for a new sign-in.
        api->relogin = o.value(QStringLiteral("relogin")) == QJsonValue(true);
        m_list << api;
    }
    std::optional<QString> current;
    try {
        // A failed read keeps the accounts already restored. A missing or non-numeric index gives
        // 0, and an out-of-range one is clamped later by currentIndex.
        current = co_await store.read(kCurrent);
    } catch (const SecureStore::Unavailable &) {}
    bool ok = false;
    const int index = current ? current->toInt(&ok) : 0;
    m_current = ok ? index : 0;
    writeHint();
}

QCoro::Task<> Accounts::retryLoad()
{
    // Retries only after a failed read. Subscribers are told only when this load succeeded.
    if (!m_unavailable)
        co_return;
    co_await load();
    if (m_unavailable)
        co_return;
    if (onAccountsChanged)
        onAccountsChanged();
    notify();
}

QCoro::Task<> Accounts::save()
{
    // While storage is unreadable, nothing is written, so an empty list never overwrites the
    // stored accounts.
    if (m_unavailable)
        co_return;
    QJsonArray list;
    for (const auto &a : std::as_const(m_list))
        list << record(*a);
    SecureStore &store = SecureStore::instance();
    co_await store.write(kAccounts,
                         QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact)));
    co_await store.write(kCurrent, QString::number(currentIndex()));
    writeHint();
}

QCoro::Task<> Accounts::add(std::shared_ptr<Api> api)
{
    if (m_unavailable)
        co_await load();
    if (m_unavailable)
        throw ApiError(kStorageMessage);

    // Snapshot of the list and current index, restored below if the new list cannot be stored.
    const auto before = m_list;
    const int beforeCurrent = m_current;
    // Re-adding an address takes it off the list of lost accounts.
    m_lost.removeIf([&](const Lost &l) { return sameAddress(l.email, api->email); });
    api->relogin = false;
    const qsizetype same
        = std::find_if(m_list.cbegin(), m_list.cend(),
                       [&](const auto &a) { return sameAddress(a->email, api->email); })
        - m_list.cbegin();
    if (same < m_list.size()) {
        const auto old = m_list.at(same);
        // A service-side external account is being replaced by a direct mailbox. The
        // revokeReplaced hook is used when set and the old client has a token; otherwise a logout
        // is fired and its result and errors are discarded.
        if (old->isServerExt() && api->isLocal()) {
            // The service stops watching the mailbox that this device now serves itself.
            if (revokeReplaced && old->token)
                (void)revokeReplaced(old->email, *old->token);
            else
                (void)old->postDirect(QStringLiteral("/auth/logout"), {})
                    .then([](const QJsonObject &) {}, [](const std::exception &) {});
        }
        // The replacement keeps the old account's position in the list.
        m_list[same] = api;
        m_current = int(same);
    } else {
        m_list << api;
        m_current = int(m_list.size()) - 1;
    }

    bool saved = true;
    try {
        co_await save();
    } catch (const SecureStore::Unavailable &e) {
        qCDebug(lcAccounts) << "the new account could not be stored:" << e.what();
        saved = false;
    }
    if (!saved) {
        m_list = before;
        m_current = beforeCurrent;
        throw ApiError(kStorageMessage);
    }
    if (onAccountsChanged)
        onAccountsChanged();
    notify();
    // Runs after subscribers have seen the new list.
    if (api->isLocal() && localAdded)
        localAdded(api);
}

QCoro::Task<> Accounts::remove(std::shared_ptr<Api> api)
{
    // A direct mailbox is handed to forgetLocal. A service account with a token is logged out
    // first, and any failure of that logout is ignored.
    if (api->isLocal()) {
        if (forgetLocal)
            co_await forgetLocal(api);
    } else if (api->token) {
        try {
            co_await api->postDirect(QStringLiteral("/auth/logout"), {});
        } catch (...) {
            // Signed out here whatever the service says.
        }
    }
    // The current account is remembered by pointer so its index can be found again. With [A, B, C]
    // and C current, removing A gives index 1; removing C itself gives 0.
    const auto current = m_list.isEmpty() ? nullptr : m_list.at(currentIndex());
    m_list.removeIf([&](const auto &a) { return a == api; });
    // The token is cleared on the shared object, so any other holder of this client stops sending
    // it.
    api->token.reset();
    if (dropCache)
        dropCache(api->email);
    api->dropAvatars();
    // Per-account rules cache key, built from the address as stored.
    Prefs::instance().remove(QStringLiteral("rules_cache_") + api->email);
    const qsizetype kept = m_list.indexOf(current);
    m_current = current == api || kept < 0 ? 0 : int(kept);
    // A storage failure is only logged; the removal stands in memory and is announced.
    try {
        co_await save();
    } catch (const SecureStore::Unavailable &e) {
        qCDebug(lcAccounts) << "the removal could not be stored:" << e.what();
    }
    if (onAccountsChanged)
        onAccountsChanged();
    notify();
}

QCoro::Task<> Accounts::select(std::shared_ptr<Api> api)
{
    const qsizetype index = m_list.indexOf(api);
    // An account not in the list, or one already current, causes no write and no signal.
    if (index < 0 || index == currentIndex())
        co_return;
    m_current = int(index);
    try {
        co_await save();
    } catch (const SecureStore::Unavailable &e) {
        qCDebug(lcAccounts) << "the choice could not be stored:" << e.what();
    }
    notify();
}

QCoro::Task<> Accounts::move(int from, int to)
{
    // from must name an existing account; to is clamped afterwards. With [A, B, C], move(0, 5)
    // takes A, clamps 5 to 2 and gives [B, C, A].
    if (from == to || from < 0 || from >= m_list.size())
        co_return;
    // Safe to index because from < size means the list is not empty.
    const auto current = m_list.at(currentIndex());
    const auto moved = m_list.takeAt(from);
    m_list.insert(qBound(0, to, int(m_list.size())), moved);
    // The current account follows its pointer, so moving other rows never changes which account is
    // current. Subscribers are told before the write, which may still fail.
    m_current = qBound(0, int(m_list.indexOf(current)), int(m_list.size()) - 1);
    notify();
    try {
        co_await save();
    } catch (const SecureStore::Unavailable &e) {
        qCDebug(lcAccounts) << "the new order could not be stored:" << e.what();
    }
}

QCoro::Task<int> Accounts::pullLinked(std::shared_ptr<Api> api)
{
    // External accounts never pull linked accounts; the call returns 0 without a request.
    if (api->isExt())
        co_return 0;
    int added = 0;
    try {
        const QJsonObject reply
            = co_await api->post(QStringLiteral("/ext/linked"), linkedBody(m_list));
        for (const QJsonValue &v : reply.value(QStringLiteral("accounts")).toArray()) {
            const QJsonObject o = v.toObject();
            const QString email = jsonText(o.value(QStringLiteral("email")));
            const QJsonValue kind = o.value(QStringLiteral("kind"));
            // Skips entries with no address, with a non-string kind, with kind "ext", or with an
            // address already in the list, so a repeated pull adds nothing twice.
            if (email.isEmpty() || !kind.isString() || kind.toString() == QLatin1String("ext"))
                continue;
            if (std::any_of(m_list.cbegin(), m_list.cend(),
                            [&](const auto &a) { return sameAddress(a->email, email); }))
                continue;
            const QJsonValue token = o.value(QStringLiteral("token"));
            m_list << std::make_shared<Api>(
                email, token.isString() ? std::optional<QString>(token.toString()) : std::nullopt,
                kind.toString(), textOr(o.value(QStringLiteral("provider")), QString()));
            ++added;
        }
        // Saves and notifies only when something was added. Any failure, of the request or of the
        // save, returns 0.
        if (added > 0) {
            co_await save();
            notify();
        }
    } catch (...) {
        co_return 0;
    }
    co_return added;
}

QCoro::Task<std::shared_ptr<Api>> Accounts::aiApi()
{
    // Order: the owner, then the cached anonymous client if it has a token, then the stored
    // anonymous token, and only then a new one from the service.
    std::shared_ptr<Api> speaker = owner();
    if (speaker)
        co_return speaker;
    if (m_anon && m_anon->token) {
        speaker = m_anon;
        co_return speaker;
    }
    SecureStore &store = SecureStore::instance();
    std::optional<QString> token = co_await store.read(kAnonToken);
    if (!token || token->isEmpty()) {
        Api blank;
        // Sent through a tokenless blank client.
        const QJsonObject reply
            = co_await blank.postDirect(QStringLiteral("/device/anon"), anonBody());
        const QString issued = jsonText(reply.value(QStringLiteral("token")));
        // A reply without a token is an error carrying status 200 and the reply.
        if (issued.isEmpty())
            throw ApiError(QStringLiteral("Ошибка"), QStringLiteral("error"), 200, reply);
        // Stored before use, so the next start reads the same device token.
        co_await store.write(kAnonToken, issued);
        token = issued;
    }
    m_anon = std::make_shared<AnonApi>(*token);
    speaker = m_anon; // returned through a local: GCC 12 would move from the member
    co_return speaker;
}

void Accounts::forgetLost()
{
    m_lost.clear();
    Prefs::instance().remove(kHint);
    notify();
}

void Accounts::unauthorized(const std::shared_ptr<Api> &api)
{
    // A refused anonymous client is dropped and its stored token removed, so the next aiApi asks
    // for a new one. Errors from the removal are swallowed.
    if (api->isAnonymous()) {
        if (m_anon == api)
            m_anon.reset();
        (void)SecureStore::instance().remove(kAnonToken).then([] {}, [](const std::exception &) {});
        return;
    }
    // Ignored when the account is already marked, a check is already running, or the client is no
    // longer in the list. checking is set before the check starts, so further 401s meanwhile start
    // no second check.
    if (api->relogin || api->checking || !m_list.contains(api))
        return;
    api->checking = true;
    (void)check(api);
}

QCoro::Task<> Accounts::check(std::shared_ptr<Api> api)
{
    QTimer pause;
    pause.setSingleShot(true);
    pause.start(checkDelay);
    // Waits checkDelay before asking "/me".
    co_await pause;
    try {
        const auto response = co_await Http::send(
            api->request(Api::routeUrl(QStringLiteral("/me"))), "GET", {}, 20s);
        // Only a 401 from "/me" marks the account. Any other status leaves it unchanged, and so
        // does an exception, caught below.
        if (response.status == 401) {
            api->relogin = true;
            try {
                co_await save();
            } catch (const SecureStore::Unavailable &e) {
                qCDebug(lcAccounts) << "the sign-in mark could not be stored:" << e.what();
            }
            notify();
        }
    } catch (...) {
        // Could not check (no network): the account stays as it is.
    }
    // Reset on every path that reaches it, so a later 401 can start a new check.
    api->checking = false;
}
