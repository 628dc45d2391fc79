#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <optional>

// Everything the engine needs to reach one direct mailbox. The whole record, password and
// tokens included, lives in secure storage only.
struct ExtConfig
{
    QString email;
    QString provider = QStringLiteral("imap");
    QString imapHost;
    int imapPort = 993;
    QString imapTls = QStringLiteral("ssl"); // "ssl", "starttls", anything else: plain
    QString smtpHost;
    int smtpPort = 465;
    QString smtpTls = QStringLiteral("ssl");
    QString username;
    QString auth = QStringLiteral("password"); // "password" or "oauth"
    QString password;
    std::optional<QJsonObject> oauth; // provider, refresh_token, access_token, expires
    QString displayName;

    bool isOAuth() const { return auth == QLatin1String("oauth"); }

    QJsonObject toJson() const;
    static ExtConfig fromJson(const QJsonObject &o);

    // From the process cache, else from secure storage; none when absent or unreadable.
    static QCoro::Task<std::optional<ExtConfig>> load(QString email);
    // Caches, stores and lists the mailbox. Secure-storage failures reach the caller.
    QCoro::Task<> save() const;
    // Forgets the record, its secure-storage entry, its place in the list and its keys.
    static QCoro::Task<> remove(QString email);
    static QStringList localEmails();
    // Empties the process cache (tests that switch stores).
    static void clearCache();
};

// The preference key of one of a mailbox's own values: "ext_" + name + "|" + address.
QString extPrefKey(const QString &name, const QString &email);

// A port of a settings object: a number, or a string of digits; `fallback` otherwise.
int settingsPort(const QJsonObject &settings, const QString &key, int fallback);

// The OAuth clients of this build, by provider key ("google", "microsoft"); TERVAN_OAUTH_GOOGLE
// and TERVAN_OAUTH_MICROSOFT ("id[:secret]", empty for none) override them.
struct OAuthClient
{
    QString clientId;
    QString clientSecret; // may be empty: then left out of token requests
    QString redirect = QStringLiteral("http://127.0.0.1:43823");
};

class OAuthClients
{
public:
    static bool available(const QString &provider);
    // The client of a provider; an empty id when none is configured.
    static OAuthClient of(const QString &provider);
};
