/*
 * Keeps, per normalized mailbox address, whether the service watches that mailbox, together with
 * the watch tokens and the service-side handles built from them. The state is a JSON object in
 * preferences. Tokens are in secure storage, one key per address. Handles live in memory and are
 * rebuilt by loadHandles at init, and again when the account registry changes while some token
 * could not be read. enable sends the mailbox settings to the service, stores the issued token and
 * uploads local rules; disable copies the service's rules back first, while forget only logs out.
 * A logout that fails with anything other than 401 joins a pending list kept in secure storage and
 * retried on a single-shot timer.
 */
#include "ext/server_watch.h"

#include "core/accounts.h"
#include "core/api.h"
#include "core/api_error.h"
#include "core/l10n_system.h"
#include "core/prefs.h"
#include "core/secure_store.h"
#include "ext/ext_config.h"
#include "ext/ext_rules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSet>

Q_LOGGING_CATEGORY(lcServerWatch, "tervan.serverwatch")

namespace {

const QString kStateKey = QStringLiteral("ext_server_watch");
const QString kConsentKey = QStringLiteral("ext_server_watch_asked");
// Holds a JSON array of {email, token} objects for logouts still to be done.
const QString kPendingKey = QStringLiteral("extwatch_revoke");

QString tokenKey(const QString &address)
{
    return QStringLiteral("extwatch:") + address;
}

QString norm(const QString &address)
{
    return Accounts::normalAddress(address);
}

// What a failure says: the service's own message, else the error's text.
QString textOf(const std::exception_ptr &error)
{
    // Rethrows to dispatch on type: an ApiError gives its message, another std::exception gives
    // what() as UTF-8, and anything else gives a fixed bilingual text.
    try {
        std::rethrow_exception(error);
    } catch (const ApiError &e) {
        return e.message;
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return ruEn("Неизвестная ошибка", "Unknown error");
    }
}

// A rule as the service and the device both name it: field, text and folder.
QString ruleKey(const QJsonObject &rule)
{
    // folder_slug wins over folder, a missing field counts as "from", and the text is trimmed and
    // lower-cased. For example, {field "subject", contains " Sale ", folder_slug "promo"} gives
    // "subject|sale|promo".
    QString folder = rule.value(QStringLiteral("folder_slug")).toString();
    if (folder.isEmpty())
        folder = rule.value(QStringLiteral("folder")).toString();
    return rule.value(QStringLiteral("field")).toString(QStringLiteral("from")) + u'|'
        + rule.value(QStringLiteral("contains")).toString().trimmed().toLower() + u'|' + folder;
}

// The slug is sent under both folder_slug and folder; the text goes as stored, not normalized.
QJsonObject ruleUpload(const QJsonObject &rule)
{
    const QString slug = rule.value(QStringLiteral("folder_slug")).toString();
    QJsonObject o;
    o.insert(QStringLiteral("action"), QStringLiteral("add"));
    o.insert(QStringLiteral("type"), QStringLiteral("sort"));
    o.insert(QStringLiteral("field"), rule.value(QStringLiteral("field")).toString());
    o.insert(QStringLiteral("contains"), rule.value(QStringLiteral("contains")).toString());
    o.insert(QStringLiteral("folder_slug"), slug);
    o.insert(QStringLiteral("folder"), slug);
    return o;
}

QJsonObject blockedUpload(const QString &entry)
{
    QJsonObject o;
    o.insert(QStringLiteral("action"), QStringLiteral("add"));
    o.insert(QStringLiteral("email"), entry);
    return o;
}

// The mailbox credentials and server settings posted to /ext/watch.
QJsonObject watchBody(const ExtConfig &c)
{
    QJsonObject o;
    o.insert(QStringLiteral("email"), c.email);
    o.insert(QStringLiteral("password"), c.password);
    o.insert(QStringLiteral("provider"), c.provider);
    o.insert(QStringLiteral("imap_host"), c.imapHost);
    o.insert(QStringLiteral("imap_port"), c.imapPort);
    o.insert(QStringLiteral("imap_tls"), c.imapTls);
    o.insert(QStringLiteral("smtp_host"), c.smtpHost);
    o.insert(QStringLiteral("smtp_port"), c.smtpPort);
    o.insert(QStringLiteral("smtp_tls"), c.smtpTls);
    o.insert(QStringLiteral("username"), c.username);
    return o;
}

// The service's sorting rules as the device keeps them (a missing type counts as sorting).
QList<QJsonObject> sortRulesOf(const QJsonArray &rules)
{
    QList<QJsonObject> out;
    for (const QJsonValue &v : rules) {
        const QJsonObject r = v.toObject();
        // Rules of any other type are skipped. Each kept rule is reshaped as an "add" action that
        // ExtRules::save accepts.
        if (r.value(QStringLiteral("type")).toString(QStringLiteral("sort"))
            != QLatin1String("sort"))
            continue;
        QString folder = r.value(QStringLiteral("folder_slug")).toString();
        if (folder.isEmpty())
            folder = r.value(QStringLiteral("folder")).toString();
        QJsonObject add;
        add.insert(QStringLiteral("action"), QStringLiteral("add"));
        add.insert(QStringLiteral("type"), QStringLiteral("sort"));
        add.insert(QStringLiteral("field"), r.value(QStringLiteral("field")).toString());
        add.insert(QStringLiteral("contains"), r.value(QStringLiteral("contains")).toString());
        add.insert(QStringLiteral("folder_slug"), folder);
        out << add;
    }
    return out;
}

// The device's sorting rules become exactly the service's: rules deleted while the service
// watched stay deleted, and nothing is added twice.
void replaceLocalRules(const QString &address, const QList<QJsonObject> &rules)
{
    // Every local rule is deleted by id before the service's rules are added, so a rule the
    // service no longer has does not survive. Duplicates are detected with ruleKey.
    for (const QJsonValue &v : ExtRules::list(address)) {
        QJsonObject del;
        del.insert(QStringLiteral("action"), QStringLiteral("delete"));
        del.insert(QStringLiteral("id"), v.toObject().value(QStringLiteral("id")));
        ExtRules::save(address, del);
    }
    QSet<QString> seen;
    for (const QJsonObject &r : rules) {
        const QString key = ruleKey(r);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        try {
            ExtRules::save(address, r);
        } catch (const std::exception &) {
            // A rule the device cannot keep (no text, no folder, over the limit) is left out.
        }
    }
}

// Accepts either a plain string or an object with "email"; the result is trimmed and lower-cased.
QString entryOf(const QJsonValue &v)
{
    const QString text
        = v.isObject() ? v.toObject().value(QStringLiteral("email")).toString() : v.toString();
    return text.trimmed().toLower();
}

QString missingTokenText()
{
    return ruEn("Ключ слежения пропал из защищённого хранилища — включите снова",
                "The watch key is missing from secure storage; turn it on again");
}

QString storageText()
{
    return ruEn("Защищённое хранилище недоступно", "Secure storage is unavailable");
}

} // namespace

ServerWatch &ServerWatch::instance()
{
    // Created on first use with no parent and never destroyed.
    static ServerWatch *watch = new ServerWatch();
    return *watch;
}

ServerWatch::ServerWatch(QObject *parent) : QObject(parent)
{
    m_retry.setSingleShot(true);
    // Each timeout runs one retry pass, and that pass restarts the timer itself while logouts
    // remain. The task is not awaited.
    connect(&m_retry, &QTimer::timeout, this, [this] { (void)retryRevocations(); });
}

void ServerWatch::reset()
{
    // Stored preferences and secrets are untouched. m_listening is kept, so an init after reset
    // does not connect to the registry twice.
    m_state = {};
    m_handles.clear();
    m_unusable.clear();
    m_pending.clear();
    m_loaded = false;
    m_retrying = false;
    m_retry.stop();
}

QCoro::Task<> ServerWatch::init()
{
    // Clearing first keeps a repeated init from duplicating the pending logouts.
    reset();
    // Malformed or missing JSON gives an empty object, meaning every address counts as never
    // asked.
    m_state
        = QJsonDocument::fromJson(Prefs::instance().value(kStateKey).toString().toUtf8()).object();
    try {
        // If secure storage is unavailable, the pending list stays empty for this run.
        const std::optional<QString> kept = co_await SecureStore::instance().read(kPendingKey);
        for (const QJsonValue &v :
             QJsonDocument::fromJson(kept.value_or(QString()).toUtf8()).array()) {
            const QJsonObject o = v.toObject();
            m_pending << qMakePair(o.value(QStringLiteral("email")).toString(),
                                   o.value(QStringLiteral("token")).toString());
        }
    } catch (const SecureStore::Unavailable &) {
        // Read again at the next start.
    }
    co_await loadHandles();
    // Secure storage may come back later (the registry waits for it): read the tokens again.
    if (!m_listening) {
        m_listening = true;
        // Reloads only when some "on" mailbox had an unreadable token; loadHandles skips mailboxes
        // that already have a handle.
        connect(&Accounts::instance(), &AccountState::changed, this, [this] {
            if (!m_unusable.isEmpty())
                (void)loadHandles();
        });
    }
    // In the background: start-up does not wait for the service.
    (void)retryRevocations();
}

QCoro::Task<> ServerWatch::loadHandles()
{
    // The unusable reasons are recollected on each pass. The keys are copied first because
    // setState can change m_state across the awaits below.
    m_unusable.clear();
    const QStringList addresses = m_state.keys();
    bool changedAny = false;
    for (const QString &address : addresses) {
        if (!isOn(address) || m_handles.contains(address))
            continue;
        std::optional<QString> token;
        try {
            token = co_await SecureStore::instance().read(tokenKey(address));
        } catch (const SecureStore::Unavailable &) {
            // The state stays "on"; only the reason reported by error() is set.
            m_unusable.insert(address, storageText());
            Q_EMIT changed(address);
            continue;
        }
        if (!token || token->isEmpty()) {
            // Without its token the handle is gone: the device watches and sorts again, and
            // the tile says why.
            setState(address, QStringLiteral("error:") + missingTokenText());
            continue;
        }
        m_handles.insert(address, std::make_shared<Api>(address, *token, QStringLiteral("ext")));
        changedAny = true;
    }
    // Loading counts as done even when some mailboxes failed. handlesChanged fires only if a new
    // handle was added.
    m_loaded = true;
    if (changedAny)
        handlesDone();
}

QString ServerWatch::state(const QString &address) const
{
    return m_state.value(norm(address)).toString();
}

bool ServerWatch::isOn(const QString &address) const
{
    return state(address) == QLatin1String("on");
}

bool ServerWatch::isOff(const QString &address) const
{
    return state(address) == QLatin1String("off");
}

std::optional<QString> ServerWatch::error(const QString &address) const
{
    const QString s = state(address);
    // "error:" is six characters, so "error:timeout" gives "timeout". A stored error takes
    // precedence over an unusable reason.
    if (s.startsWith(QLatin1String("error:")))
        return s.mid(6);
    if (m_unusable.contains(norm(address)))
        return m_unusable.value(norm(address));
    return std::nullopt;
}

QCoro::Task<bool> ServerWatch::supported(std::shared_ptr<Api> account)
{
    if (!account || !account->isLocal())
        co_return false;
    const std::optional<ExtConfig> config = co_await ExtConfig::load(account->email);
    co_return config && !config->isOAuth() && !config->password.isEmpty();
}

std::shared_ptr<Api> ServerWatch::apiFor(const QString &address) const
{
    const QString a = norm(address);
    // Requires both the "on" state and a handle with a non-empty token.
    if (!isOn(a))
        return nullptr;
    const std::shared_ptr<Api> handle = m_handles.value(a);
    return handle && handle->token && !handle->token->isEmpty() ? handle : nullptr;
}

std::optional<bool> ServerWatch::consented() const
{
    // Any other value, including unset, means never asked.
    const QString v = Prefs::instance().value(kConsentKey).toString();
    if (v == QLatin1String("yes"))
        return true;
    if (v == QLatin1String("no"))
        return false;
    return std::nullopt;
}

void ServerWatch::setConsent(bool yes)
{
    Prefs::instance().setValue(kConsentKey, yes ? QStringLiteral("yes") : QStringLiteral("no"));
}

void ServerWatch::setState(const QString &address, const QString &value)
{
    // An empty value removes the address, making it "never asked" again. Each call persists and
    // emits, even when nothing changed.
    if (value.isEmpty())
        m_state.remove(address);
    else
        m_state.insert(address, value);
    // Only an "on" mailbox can have an unusable token, so any other state drops the reason.
    if (value != QLatin1String("on"))
        m_unusable.remove(address);
    saveState();
    Q_EMIT changed(address);
}

void ServerWatch::saveState()
{
    Prefs::instance().setValue(
        kStateKey, QString::fromUtf8(QJsonDocument(m_state).toJson(QJsonDocument::Compact)));
}

void ServerWatch::handlesDone()
{
    // Nothing happens until the push layer sets the callback.
    if (handlesChanged)
        handlesChanged();
}

QCoro::Task<std::optional<QString>> ServerWatch::storedToken(QString address)
{
    // The in-memory handle is tried first, then secure storage. Unavailable storage or an empty
    // token gives none.
    if (const std::shared_ptr<Api> handle = m_handles.value(address); handle && handle->token)
        co_return *handle->token;
    try {
        std::optional<QString> token = co_await SecureStore::instance().read(tokenKey(address));
        if (token && !token->isEmpty())
            co_return token;
    } catch (const SecureStore::Unavailable &) {}
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> ServerWatch::enable(std::shared_ptr<Api> account)
{
    const QString address = norm(account->email);
    const std::optional<ExtConfig> config = co_await ExtConfig::load(address);
    // These codes return without touching the state.
    if (!config)
        co_return QStringLiteral("no_config");
    if (config->isOAuth() || config->password.isEmpty())
        co_return QStringLiteral("oauth");

    std::optional<QString> issued;
    std::exception_ptr failure;
    try {
        // Steps in order: get a token, log out the token it replaces, store the new one, upload
        // rules, and only then publish the handle. apiFor therefore never returns a handle whose
        // rules are not yet on the service.
        const std::shared_ptr<Api> speaker = co_await Accounts::instance().aiApi();
        const QJsonObject body = watchBody(*config);
        const QJsonObject reply = co_await speaker->postDirect(QStringLiteral("/ext/watch"), body);
        const QJsonValue token = reply.value(QStringLiteral("token"));
        const QString text = token.isString() ? token.toString() : QString();
        // A reply without a string token is handled like any other failure.
        if (text.isEmpty())
            throw ApiError(QStringLiteral("no_token"), QStringLiteral("no_token"));
        issued = text;
        // The handle this one replaces is logged out, not merely forgotten.
        const std::optional<QString> old = co_await storedToken(address);
        m_handles.remove(address);
        if (old && *old != text)
            co_await revoke(address, *old);
        co_await SecureStore::instance().write(tokenKey(address), text);
        const auto handle
            = std::make_shared<Api>(address, text, QStringLiteral("ext"), config->provider);
        co_await uploadRules(handle);
        m_handles.insert(address, handle);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const QString text = textOf(failure);
        // The issued token is removed from storage and logged out. The state becomes the error,
        // and handlesChanged fires because an old handle may already be gone.
        if (issued) {
            // A handle that is not used must not stay alive on the service.
            m_handles.remove(address);
            try {
                co_await SecureStore::instance().remove(tokenKey(address));
            } catch (const SecureStore::Unavailable &) {}
            co_await revoke(address, *issued);
        }
        setState(address, QStringLiteral("error:") + text);
        handlesDone();
        co_return text;
    }
    setState(address, QStringLiteral("on"));
    handlesDone();
    co_return std::nullopt;
}

QCoro::Task<> ServerWatch::uploadRules(std::shared_ptr<Api> handle)
{
    // Local rules already on the service, by ruleKey, are skipped, and each upload adds its key so
    // local duplicates go once. Blocked senders are all posted. Any failure propagates to enable,
    // which logs out the new token.
    const QJsonObject reply = co_await handle->get(QStringLiteral("/rules"));
    QSet<QString> have;
    for (const QJsonValue &v : reply.value(QStringLiteral("rules")).toArray())
        have.insert(ruleKey(v.toObject()));
    const QJsonArray local = ExtRules::list(handle->email);
    for (const QJsonValue &v : local) {
        const QJsonObject rule = v.toObject();
        const QString key = ruleKey(rule);
        if (have.contains(key))
            continue;
        have.insert(key);
        const QJsonObject body = ruleUpload(rule);
        co_await handle->postDirect(QStringLiteral("/rules"), body);
    }
    const QStringList blocked = ExtRules::blocked(handle->email);
    for (const QString &entry : blocked) {
        const QJsonObject body = blockedUpload(entry);
        co_await handle->postDirect(QStringLiteral("/blocked"), body);
    }
}

QCoro::Task<> ServerWatch::copyRulesBack(std::shared_ptr<Api> handle, QString address)
{
    // The two copies are independent: a failure in one leaves the other to run. Blocked senders
    // are only added locally, never removed.
    try {
        const QJsonObject reply = co_await handle->get(QStringLiteral("/rules"));
        replaceLocalRules(address, sortRulesOf(reply.value(QStringLiteral("rules")).toArray()));
    } catch (const std::exception &e) {
        // The device keeps its own rules as they were.
        qCDebug(lcServerWatch) << "watch rules not copied back:" << e.what();
    }
    try {
        const QJsonObject reply = co_await handle->get(QStringLiteral("/blocked"));
        for (const QJsonValue &v : reply.value(QStringLiteral("senders")).toArray())
            ExtRules::setBlocked(address, entryOf(v), true);
    } catch (const std::exception &e) {
        qCDebug(lcServerWatch) << "watch blocked senders not copied back:" << e.what();
    }
}

QCoro::Task<> ServerWatch::disable(QString address)
{
    address = norm(address);
    const std::optional<QString> token = co_await storedToken(address);
    // The service's rules are read before the logout, while the token still works. Without a token
    // nothing is copied, and the state still becomes "off".
    if (token) {
        const auto handle = std::make_shared<Api>(address, *token, QStringLiteral("ext"));
        co_await copyRulesBack(handle, address);
        co_await revoke(address, *token);
    }
    m_handles.remove(address);
    try {
        co_await SecureStore::instance().remove(tokenKey(address));
    } catch (const SecureStore::Unavailable &) {}
    setState(address, QStringLiteral("off"));
    handlesDone();
}

QCoro::Task<> ServerWatch::forget(QString address)
{
    address = norm(address);
    // Unlike disable, nothing is copied back, and the address returns to never asked.
    const std::optional<QString> token = co_await storedToken(address);
    if (token)
        co_await revoke(address, *token);
    m_handles.remove(address);
    try {
        co_await SecureStore::instance().remove(tokenKey(address));
    } catch (const SecureStore::Unavailable &) {}
    setState(address, QString());
    if (token)
        handlesDone();
}

QCoro::Task<> ServerWatch::onAdded(std::shared_ptr<Api> account)
{
    if (!account || !account->isLocal())
        co_return;
    const QString s = state(account->email);
    // Consent given for other mailboxes is not consent for this one: a mailbox never asked
    // about is offered by the sheet, not enabled here.
    if (s.isEmpty() || s == QLatin1String("off"))
        co_return;
    const bool can = co_await supported(account);
    if (can)
        (void)co_await enable(account);
}

QCoro::Task<QList<std::shared_ptr<Api>>> ServerWatch::candidates()
{
    const QList<std::shared_ptr<Api>> all = Accounts::instance().list();
    QList<std::shared_ptr<Api>> out;
    for (const std::shared_ptr<Api> &api : all) {
        // Mailboxes that are never asked or in error are both offered.
        if (isOn(api->email) || isOff(api->email))
            continue;
        const bool can = co_await supported(api);
        if (can)
            out << api;
    }
    co_return out;
}

QCoro::Task<QMap<QString, QString>> ServerWatch::enableAll(QList<std::shared_ptr<Api>> accounts)
{
    QMap<QString, QString> failed;
    // One enable at a time; failures are keyed by normalized address.
    for (const std::shared_ptr<Api> &api : accounts) {
        const std::optional<QString> error = co_await enable(api);
        if (error)
            failed.insert(norm(api->email), *error);
    }
    co_return failed;
}

void ServerWatch::declineAll(const QList<std::shared_ptr<Api>> &accounts)
{
    // Writes "off" directly instead of through setState, so preferences are saved once before the
    // per-account signals. Tokens and handles are untouched.
    for (const std::shared_ptr<Api> &api : accounts)
        m_state.insert(norm(api->email), QStringLiteral("off"));
    saveState();
    for (const std::shared_ptr<Api> &api : accounts)
        Q_EMIT changed(norm(api->email));
}

QList<std::shared_ptr<Api>> ServerWatch::pushApis() const
{
    QList<std::shared_ptr<Api>> out;
    for (const std::shared_ptr<Api> &api : Accounts::instance().list())
        if (api->token && !api->isExt() && !api->relogin)
            out << api;
    // Handles are sorted by address so they come after the registry accounts in a stable order.
    QStringList addresses = m_handles.keys();
    addresses.sort();
    for (const QString &address : std::as_const(addresses))
        if (const std::shared_ptr<Api> handle = apiFor(address))
            out << handle;
    return out;
}

QCoro::Task<> ServerWatch::revoke(QString address, QString token)
{
    // A throwaway handle carries the token. A 401 counts as done, while any other failure keeps
    // the logout, once per token.
    if (token.isEmpty())
        co_return;
    const auto handle = std::make_shared<Api>(address, token, QStringLiteral("ext"));
    bool done = false;
    try {
        co_await handle->postDirect(QStringLiteral("/auth/logout"), QJsonObject());
        done = true;
    } catch (const ApiError &e) {
        // The service no longer knows the token: nothing is left to log out.
        done = e.status == 401;
    } catch (const std::exception &) {}
    if (done)
        co_return;
    for (const auto &p : std::as_const(m_pending))
        if (p.second == token)
            co_return;
    m_pending << qMakePair(address, token);
    co_await savePending();
    if (!m_retry.isActive())
        m_retry.start(retryInterval);
}

QCoro::Task<> ServerWatch::retryRevocations()
{
    // The guard stops a timer pass and an init pass from running at the same time across awaits.
    // The pass works on a snapshot, and finished entries are removed by token afterwards, so
    // logouts added by revoke during the pass stay.
    if (m_retrying || m_pending.isEmpty())
        co_return;
    m_retrying = true;
    const QList<QPair<QString, QString>> before = m_pending;
    QSet<QString> finished;
    for (const auto &p : before) {
        const auto handle = std::make_shared<Api>(p.first, p.second, QStringLiteral("ext"));
        try {
            co_await handle->postDirect(QStringLiteral("/auth/logout"), QJsonObject());
            finished.insert(p.second);
        } catch (const ApiError &e) {
            if (e.status == 401)
                finished.insert(p.second);
        } catch (const std::exception &) {}
    }
    m_retrying = false;
    if (!finished.isEmpty()) {
        m_pending.removeIf([&](const auto &p) { return finished.contains(p.second); });
        co_await savePending();
    }
    if (!m_pending.isEmpty() && !m_retry.isActive())
        m_retry.start(retryInterval);
}

QCoro::Task<> ServerWatch::savePending()
{
    QJsonArray list;
    for (const auto &p : std::as_const(m_pending)) {
        QJsonObject o;
        o.insert(QStringLiteral("email"), p.first);
        o.insert(QStringLiteral("token"), p.second);
        list.append(o);
    }
    try {
        // An empty list removes the key rather than writing "[]".
        if (list.isEmpty())
            co_await SecureStore::instance().remove(kPendingKey);
        else
            co_await SecureStore::instance().write(
                kPendingKey, QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact)));
    } catch (const SecureStore::Unavailable &) {
        // Kept in memory; written with the next change.
    }
}
