#pragma once

#include "core/avatar_cache.h"
#include "core/http.h"
#include "core/send_request.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

class LocalBackend;
class QHttpMultiPart;

// The client of the service's JSON API for one account. A direct mailbox that the device
// serves itself (kind "ext", token "device") gets every call answered by its LocalBackend
// instead, in the same shapes, so callers never need to know which kind they hold.
class Api : public std::enable_shared_from_this<Api>
{
public:
    using Query = QMap<QString, QString>;

    explicit Api(QString email = {}, std::optional<QString> token = std::nullopt,
                 QString kind = QStringLiteral("dunmere"), QString provider = {});
    virtual ~Api();

    QString email;
    std::optional<QString> token;
    QString kind;
    QString provider;
    bool checking = false; // a 401 of this client is being verified
    bool relogin = false; // the token was refused; the account must sign in again
    std::optional<QJsonObject> cachedProfile;

    bool isExt() const { return kind == QLatin1String("ext"); }
    bool isLocal() const { return isExt() && token == QStringLiteral("device"); }
    bool isServerExt() const { return isExt() && token && *token != QLatin1String("device"); }
    virtual bool isAnonymous() const { return false; }

    // The service's address of a route: endpoint + "/api/v1" + path.
    static QUrl routeUrl(const QString &path, const Query &query = {});

    QCoro::Task<QJsonObject> get(QString path, Query query = {});
    QCoro::Task<QJsonObject> post(QString path, QJsonObject body);
    // `idempotencyKey` goes with a replayed action, so that the service can recognise a
    // delivery it has already applied.
    QCoro::Task<QJsonObject> postDirect(QString path, QJsonObject body,
                                        QString idempotencyKey = {});
    QCoro::Task<QJsonObject> put(QJsonObject body);
    QCoro::Task<QJsonObject> del(); // DELETE "/profile/avatar"
    QCoro::Task<QByteArray> bytes(QString path);
    // `cancel` ends a transfer from the service early (a direct mailbox's fetch runs to its end).
    QCoro::Task<QByteArray> attachmentBytes(QString folder, QString id, int n,
                                            Http::CancelHandle cancel = {});
    // Writes attachment n into `directory` and returns the path; never overwrites a file.
    QCoro::Task<QString> download(QString folder, QString id, int n, QString name,
                                  QString directory);
    QCoro::Task<QJsonArray> attachments(QString folder, QString id);
    QCoro::Task<QJsonObject> profile(bool refresh = false);
    QCoro::Task<QJsonObject> saveProfile(QJsonObject fields);
    QCoro::Task<QString> signature();
    QCoro::Task<QJsonObject> uploadAvatar(QString file);
    QCoro::Task<QJsonObject> deleteAvatar();
    QCoro::Task<std::optional<QByteArray>> avatar(QString path);
    std::optional<QByteArray> avatarNow(const QString &path) const;
    void dropAvatars();
    QCoro::Task<QJsonObject> send(SendRequest request);

    // Signs in to the service; the caller adds the new client to the registry.
    static QCoro::Task<std::shared_ptr<Api>> login(QString email, QString password, QString lang);
    // Adds a direct mailbox that this device serves itself: finds and proves its servers
    // (`settings` may name them: "imap_host", "imap_port", "imap_tls", the same for "smtp", and
    // "username"), then saves its configuration. ApiError "bad_email" for an address that is not
    // whole; a failed check keeps its message and code, with {"settings"} in the body.
    static QCoro::Task<std::shared_ptr<Api>> connectExternal(QString email, QString password,
                                                             QJsonObject settings);
    // Adds a Google ("google") or Microsoft ("microsoft") mailbox through the provider's
    // sign-in in the browser, `hint` proposing the address ("" for none); the mailbox is
    // proved with a test sign-in before it is saved. Its failures are ApiError with the
    // sign-in's message and code ("cancelled" when the person gave up).
    static QCoro::Task<std::shared_ptr<Api>> connectOAuth(QString provider, QString hint);

    // Moves this service-handled foreign mailbox to the device: the service's copy of its
    // settings is proved and saved as a direct mailbox, whose new client is returned. ApiError
    // "oauth_reconnect" when the service holds it through OAuth (such tokens are not moved);
    // the mailbox's refusals keep their message and code.
    QCoro::Task<std::shared_ptr<Api>> exportToDevice();

    // Display name of a provider tag ("gmail" → "Gmail"; unknown tags "IMAP").
    static QString providerName(const QString &tag, bool russian);
    static QString providerName(const QString &tag);

    // The reply envelope: the object when the status is below 400 and "ok" is true, else
    // ApiError. A 401 is reported to the registry once while its check runs. A 5xx, a body
    // that is not a JSON object and a cut-off body are transient errors, not refusals.
    QJsonObject decode(const Http::Response &response);

    QNetworkRequest request(const QUrl &url) const;

private:
    LocalBackend &backend();
    QCoro::Task<std::optional<QByteArray>> fetchAvatar(QString path);
    QCoro::Task<QByteArray> fetchBytes(QString path, std::chrono::milliseconds limit,
                                       QString failure, Http::CancelHandle cancel = {});
    QCoro::Task<QJsonObject> multipartPost(QString path, QHttpMultiPart *parts,
                                           std::chrono::milliseconds limit);

    std::unique_ptr<LocalBackend> m_backend;
    AvatarCache m_avatars;
};

// The anonymous client: no address, a token the service issued to this device.
class AnonApi : public Api
{
public:
    explicit AnonApi(QString token) : Api({}, std::move(token)) {}
    bool isAnonymous() const override { return true; }
};
