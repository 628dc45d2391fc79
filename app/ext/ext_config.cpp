/*
 * Stores the settings of direct mailboxes. Each record is JSON in secure storage under a key built
 * from the lower-cased address, mirrored in a per-process cache, while the preferences hold the
 * list of addresses. load reads the cache first and fills it from storage; save updates the cache,
 * then storage, then the list; remove undoes all three and also drops every preference key that
 * extPrefKey built for the address. fromJson reads stored values leniently, so a value of an
 * unexpected JSON type still yields a text or a port. OAuthClients takes a provider's client from
 * build constants, which an environment variable can override.
 */
#include "ext/ext_config.h"

#include "core/prefs.h"
#include "core/secure_store.h"

#include <QHash>
#include <QJsonDocument>

#include <cmath>

#ifndef TERVAN_GOOGLE_CLIENT_ID
#define TERVAN_GOOGLE_CLIENT_ID ""
#endif
#ifndef TERVAN_GOOGLE_CLIENT_SECRET
#define TERVAN_GOOGLE_CLIENT_SECRET ""
#endif
#ifndef TERVAN_MICROSOFT_CLIENT_ID
#define TERVAN_MICROSOFT_CLIENT_ID ""
#endif
#ifndef TERVAN_MICROSOFT_CLIENT_SECRET
#define TERVAN_MICROSOFT_CLIENT_SECRET ""
#endif

namespace {

const QString kListKey = QStringLiteral("ext_local_accounts");

// One map per process, keyed by the lower-cased address, so lookups ignore the case the address
// was typed in.
QHash<QString, ExtConfig> &cache()
{
    static QHash<QString, ExtConfig> c;
    return c;
}

QString secureKey(const QString &email)
{
    // The lower-cased address makes the storage key the same for every spelling of the address.
    return QStringLiteral("ext:") + email.toLower();
}

// A text key read leniently: a value of another type is taken by its text form.
QString text(const QJsonObject &o, const char *key, const QString &fallback)
{
    const QJsonValue v = o.value(QLatin1String(key));
    switch (v.type()) {
    case QJsonValue::String:
        return v.toString();
    case QJsonValue::Double: {
        const double d = v.toDouble();
        // Whole numbers print without a fraction: 993.0 gives "993", while 1.5 gives "1.5".
        return d == std::trunc(d) ? QString::number(qint64(d)) : QString::number(d);
    }
    case QJsonValue::Bool:
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return fallback;
    default:
        // Arrays and objects become their compact JSON text.
        return QString::fromUtf8(
            (v.isArray() ? QJsonDocument(v.toArray()) : QJsonDocument(v.toObject()))
                .toJson(QJsonDocument::Compact));
    }
}

QStringList storedList()
{
    return Prefs::instance().value(kListKey).toStringList();
}

} // namespace

QJsonObject ExtConfig::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("email"), email);
    o.insert(QStringLiteral("provider"), provider);
    o.insert(QStringLiteral("imap_host"), imapHost);
    o.insert(QStringLiteral("imap_port"), imapPort);
    o.insert(QStringLiteral("imap_tls"), imapTls);
    o.insert(QStringLiteral("smtp_host"), smtpHost);
    o.insert(QStringLiteral("smtp_port"), smtpPort);
    o.insert(QStringLiteral("smtp_tls"), smtpTls);
    o.insert(QStringLiteral("username"), username);
    o.insert(QStringLiteral("auth"), auth);
    o.insert(QStringLiteral("password"), password);
    if (oauth)
        o.insert(QStringLiteral("oauth"), *oauth);
    o.insert(QStringLiteral("display_name"), displayName);
    return o;
}

ExtConfig ExtConfig::fromJson(const QJsonObject &o)
{
    ExtConfig c;
    c.email = text(o, "email", {});
    c.provider = text(o, "provider", QStringLiteral("imap"));
    c.imapHost = text(o, "imap_host", {});
    c.imapPort = settingsPort(o, QStringLiteral("imap_port"), 993);
    c.imapTls = text(o, "imap_tls", QStringLiteral("ssl"));
    c.smtpHost = text(o, "smtp_host", {});
    c.smtpPort = settingsPort(o, QStringLiteral("smtp_port"), 465);
    c.smtpTls = text(o, "smtp_tls", QStringLiteral("ssl"));
    // Without a stored username, the login defaults to the address just read.
    c.username = text(o, "username", c.email);
    c.auth = text(o, "auth", QStringLiteral("password"));
    c.password = text(o, "password", {});
    const QJsonValue token = o.value(QLatin1String("oauth"));
    // A token set of any other JSON type leaves oauth empty.
    if (token.isObject())
        c.oauth = token.toObject();
    c.displayName = text(o, "display_name", {});
    return c;
}

QCoro::Task<std::optional<ExtConfig>> ExtConfig::load(QString email)
{
    const QString key = email.toLower();
    // A cached record is returned without touching secure storage.
    if (auto it = cache().constFind(key); it != cache().constEnd()) {
        std::optional<ExtConfig> found = *it;
        co_return found;
    }
    std::optional<QString> stored;
    try {
        stored = co_await SecureStore::instance().read(secureKey(key));
    } catch (const SecureStore::Unavailable &) {
        co_return std::nullopt;
    }
    if (!stored)
        co_return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(stored->toUtf8());
    if (!doc.isObject())
        co_return std::nullopt;
    std::optional<ExtConfig> config = fromJson(doc.object());
    cache().insert(key, *config);
    co_return config;
}

QCoro::Task<> ExtConfig::save() const
{
    // The copy is taken before the first co_await: after suspension only the copy is read, so the
    // caller's object need not outlive the write.
    const ExtConfig copy = *this;
    const QString key = copy.email.toLower();
    cache().insert(key, copy);
    const QString json
        = QString::fromUtf8(QJsonDocument(copy.toJson()).toJson(QJsonDocument::Compact));
    co_await SecureStore::instance().write(secureKey(key), json);
    // The list is touched only once the write has returned; it keeps the address as given and is
    // matched here with exact case.
    QStringList list = storedList();
    if (!list.contains(copy.email)) {
        list << copy.email;
        Prefs::instance().setValue(kListKey, list);
    }
}

QCoro::Task<> ExtConfig::remove(QString email)
{
    const QString key = email.toLower();
    cache().remove(key);
    co_await SecureStore::instance().remove(secureKey(key));
    QStringList list = storedList();
    // List entries are matched ignoring case.
    list.removeIf([&](const QString &e) { return e.compare(email, Qt::CaseInsensitive) == 0; });
    Prefs &prefs = Prefs::instance();
    prefs.setValue(kListKey, list);
    const QString suffix = QLatin1Char('|') + key;
    for (const QString &k : prefs.keys()) {
        if (k.startsWith(QLatin1String("ext_")) && k.endsWith(suffix))
            prefs.remove(k);
    }
}

QStringList ExtConfig::localEmails()
{
    return storedList();
}

void ExtConfig::clearCache()
{
    cache().clear();
}

QString extPrefKey(const QString &name, const QString &email)
{
    return QStringLiteral("ext_") + name + QLatin1Char('|') + email.toLower();
}

OAuthClient OAuthClients::of(const QString &provider)
{
    OAuthClient c;
    const char *variable = nullptr;
    if (provider == QLatin1String("google")) {
        c.clientId = QStringLiteral(TERVAN_GOOGLE_CLIENT_ID);
        c.clientSecret = QStringLiteral(TERVAN_GOOGLE_CLIENT_SECRET);
        variable = "TERVAN_OAUTH_GOOGLE";
    } else if (provider == QLatin1String("microsoft")) {
        c.clientId = QStringLiteral(TERVAN_MICROSOFT_CLIENT_ID);
        c.clientSecret = QStringLiteral(TERVAN_MICROSOFT_CLIENT_SECRET);
        variable = "TERVAN_OAUTH_MICROSOFT";
    }
    // "id[:secret]" from the environment overrides the build's client; empty: none.
    if (variable && qEnvironmentVariableIsSet(variable)) {
        const QString value = qEnvironmentVariable(variable).trimmed();
        const qsizetype colon = value.indexOf(QLatin1Char(':'));
        c.clientId = colon < 0 ? value : value.left(colon);
        c.clientSecret = colon < 0 ? QString() : value.mid(colon + 1);
    }
    return c;
}

bool OAuthClients::available(const QString &provider)
{
    return !of(provider).clientId.isEmpty();
}

int settingsPort(const QJsonObject &settings, const QString &key, int fallback)
{
    const QJsonValue v = settings.value(key);
    if (v.isDouble())
        return int(std::trunc(v.toDouble()));
    if (v.isString()) {
        bool ok = false;
        // Surrounding spaces are ignored, so " 587 " gives 587; "abc", a bool or a missing key
        // give the fallback.
        const int n = v.toString().trimmed().toInt(&ok);
        if (ok)
            return n;
    }
    return fallback;
}
