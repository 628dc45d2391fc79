/*
 * Client of one account. It builds service URLs and authorized requests, sends them through Http
 * with a time limit for each kind of call, and turns replies into JSON objects or ApiError. For a
 * direct mailbox it passes calls to a LocalBackend made on first use through ApiLinks. post sends
 * queueable "/actions" through a local apply and an offline queue. postDirect drops saved page
 * states for calls that may change the mailbox. Profile, avatar and attachment calls are built on
 * these, with the profile cached in cachedProfile and avatar loads shared through m_avatars.
 */
#include "core/api.h"

#include "core/action_table.h"
#include "core/api_error.h"
#include "core/api_links.h"
#include "core/l10n_system.h"
#include "core/local_backend.h"
#include "core/models.h"
#include "core/platform_info.h"
#include "core/safe_file.h"

#include <QFile>
#include <QJsonDocument>
#include <QSet>

using namespace std::chrono_literals;

namespace {

constexpr auto kGetLimit = 40s;
constexpr auto kPostLimit = 90s;
constexpr auto kBytesLimit = 60s;
constexpr auto kAttachmentLimit = 300s;
constexpr auto kDownloadLimit = 120s;
constexpr auto kAvatarLimit = 20s;

// Calls that cannot change the mailbox keep the saved page states.
bool keepsPageStates(const QString &path)
{
    // Every other path drops the saved page states before it is sent.
    static const QSet<QString> paths{QStringLiteral("/actions"), QStringLiteral("/translate"),
                                     QStringLiteral("/summary"), QStringLiteral("/push/register"),
                                     QStringLiteral("/ext/watch")};
    return paths.contains(path);
}

QJsonObject okReply()
{
    return QJsonObject{{QStringLiteral("ok"), true}};
}

QJsonObject queuedReply()
{
    return QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("queued"), true}};
}

QString attachmentPath(const QString &folder, const QString &id, int n)
{
    // Folder and id are inserted as given, so ("INBOX", "42", 0) gives
    // "/messages/INBOX/42/attachments/0".
    return QStringLiteral("/messages/%1/%2/attachments/%3").arg(folder, id).arg(n);
}

} // namespace

Api::Api(QString email_, std::optional<QString> token_, QString kind_, QString provider_)
    : email(std::move(email_)),
      token(std::move(token_)),
      kind(std::move(kind_)),
      provider(std::move(provider_))
{}

Api::~Api() = default;

QUrl Api::routeUrl(const QString &path, const Query &query)
{
    // The path is appended to the endpoint and "/api/v1" as given.
    QUrl url(PlatformInfo::serviceEndpoint() + QStringLiteral("/api/v1") + path);
    if (!query.isEmpty()) {
        // Every key and value fully percent-encoded, so that "&", "=", "+" and "#" in a
        // search text stay part of it.
        QStringList pairs;
        // Each key and value is encoded on its own, so {"q": "a&b c"} becomes "q=a%26b%20c".
        for (auto it = query.cbegin(); it != query.cend(); ++it)
            pairs << QString::fromLatin1(QUrl::toPercentEncoding(it.key()) + '='
                                         + QUrl::toPercentEncoding(it.value()));
        url.setQuery(pairs.join(QLatin1Char('&')), QUrl::StrictMode);
    }
    return url;
}

QNetworkRequest Api::request(const QUrl &url) const
{
    QNetworkRequest req(url);
    // A redirect stays within the service's origin: the token, and a password being posted,
    // never go to another host, port or scheme.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                     QNetworkRequest::SameOriginRedirectPolicy);
    req.setRawHeader("User-Agent", PlatformInfo::userAgent().toLatin1());
    req.setRawHeader("Accept", "application/json");
    // A client without a token sends no Authorization header, as a blank client does for login and
    // the anonymous-device call.
    if (token)
        req.setRawHeader("Authorization", "Bearer " + token->toUtf8());
    return req;
}

LocalBackend &Api::backend()
{
    // A factory that is unset or returns null leads to the error below, and the next call tries
    // again.
    if (!m_backend) {
        auto &make = ApiLinks::instance().makeLocalBackend;
        if (make)
            m_backend = make(*this);
        if (!m_backend)
            throw ApiError(QStringLiteral("Direct mailboxes are not available"),
                           QStringLiteral("unsupported"));
    }
    return *m_backend;
}

QJsonObject Api::decode(const Http::Response &response)
{
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(response.body, &parseError);
    // The message depends on the failure. A body cut short is reported first, then status 5xx or
    // 0, then any other status whose body is not a JSON object.
    if (!response.complete || parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        // Not the service's answer: an overloaded server or proxy, a captive portal's page,
        // a transfer cut short. Worth trying again later, never a refusal.
        QString message;
        if (!response.complete)
            message = QStringLiteral("Ответ сервера оборвался (%1)").arg(response.status);
        else if (response.status >= 500 || response.status == 0)
            message = QStringLiteral("Сервер недоступен (%1)").arg(response.status);
        else
            message = QStringLiteral("Непонятный ответ сервера (HTTP %1)").arg(response.status);
        ApiError e(message, QStringLiteral("error"), response.status);
        e.transient = true;
        throw e;
    }
    const QJsonObject object = doc.object();
    // Success needs both a status below 400 and "ok": true. A 200 without it falls through to an
    // error with status 200.
    if (response.status < 400 && object.value(QStringLiteral("ok")) == QJsonValue(true))
        return object;
    // A 401 is reported only for a client with a token and no check running. weak_from_this yields
    // nothing for a client not owned by a shared_ptr, such as a stack blank, so such clients
    // report nothing.
    if (response.status == 401 && token && !checking) {
        auto &report = ApiLinks::instance().unauthorized;
        if (auto self = weak_from_this().lock(); self && report)
            report(self);
    }
    const QJsonValue message = object.value(QStringLiteral("message"));
    const QJsonValue error = object.value(QStringLiteral("error"));
    // A missing or null "message" or "error" gets a default. A 404 with {"error":"not_found"}
    // gives code "not_found" and is not transient.
    ApiError e(message.isUndefined() || message.isNull() ? QStringLiteral("Ошибка")
                                                         : jsonText(message),
               error.isUndefined() || error.isNull() ? QStringLiteral("error") : jsonText(error),
               response.status, object);
    // The service's own words, but about itself (or a server behind it), not about the call.
    e.transient = response.status >= 500;
    throw e;
}

QCoro::Task<QJsonObject> Api::get(QString path, Query query)
{
    // Direct mailboxes never touch the network here.
    if (isLocal())
        co_return co_await backend().get(path, query);
    const auto response = co_await Http::send(request(routeUrl(path, query)), "GET", {}, kGetLimit);
    co_return decode(response);
}

QCoro::Task<QJsonObject> Api::post(QString path, QJsonObject body)
{
    const QString action = jsonText(body.value(QStringLiteral("action")));
    // Only "/actions" with a name from ActionTable goes through the local apply and the queue;
    // every other call is sent as is.
    if (path != QLatin1String("/actions") || !ActionTable::isQueueable(action))
        co_return co_await postDirect(path, body);

    // A direct mailbox's ids hold only while its folder keeps its numbering: the action
    // carries the numbering they were listed under, so that a late replay cannot reach
    // other messages.
    if (isLocal())
        body = backend().stampAction(body);
    const ApiLinks &links = ApiLinks::instance();
    // Applied to the cache before sending, so the change shows at once.
    if (links.applyLocal)
        links.applyLocal(email, body);
    std::exception_ptr failure;
    try {
        co_return co_await postDirect(path, body);
    } catch (...) {
        failure = std::current_exception();
    }
    // Three outcomes. Offline with a queue hook goes on to enqueue. A refusal drops the states and
    // rethrows. Offline without a hook rethrows and keeps the states.
    if (!isOffline(failure) || !links.enqueue) {
        // Refused: the change applied above stays in the cache until the next full load, so the
        // saved states must not let that load answer "not modified".
        if (!isOffline(failure) && links.dropStates)
            links.dropStates(email);
        std::rethrow_exception(failure);
    }
    if (!links.enqueue(email, body)) {
        // Not queued (the queue could not be written): the caller learns that it did not
        // reach the server.
        if (links.dropStates)
            links.dropStates(email);
        std::rethrow_exception(failure);
    }
    // The caller gets success, with "queued": true telling it the action waits in the outbox.
    co_return queuedReply();
}

QCoro::Task<QJsonObject> Api::postDirect(QString path, QJsonObject body, QString idempotencyKey)
{
    const ApiLinks &links = ApiLinks::instance();
    // States are dropped before sending, even when the call then fails.
    if (!keepsPageStates(path) && links.dropStates)
        links.dropStates(email);
    if (isLocal())
        co_return co_await backend().post(path, body);
    QNetworkRequest req = request(routeUrl(path));
    req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // The header is sent only when a key is given.
    if (!idempotencyKey.isEmpty())
        req.setRawHeader("Idempotency-Key", idempotencyKey.toUtf8());
    const auto response = co_await Http::send(
        req, "POST", QJsonDocument(body).toJson(QJsonDocument::Compact), kPostLimit);
    co_return decode(response);
}

QCoro::Task<QJsonObject> Api::put(QJsonObject body)
{
    // For a direct mailbox, preference writes and avatar deletion succeed without doing anything.
    if (isLocal())
        co_return okReply();
    QNetworkRequest req = request(routeUrl(QStringLiteral("/prefs")));
    req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    const auto response = co_await Http::send(
        req, "PUT", QJsonDocument(body).toJson(QJsonDocument::Compact), kGetLimit);
    co_return decode(response);
}

QCoro::Task<QJsonObject> Api::del()
{
    if (isLocal())
        co_return okReply();
    const auto response = co_await Http::send(request(routeUrl(QStringLiteral("/profile/avatar"))),
                                              "DELETE", {}, kGetLimit);
    co_return decode(response);
}

QCoro::Task<QByteArray> Api::fetchBytes(QString path, std::chrono::milliseconds limit,
                                        QString failure, Http::CancelHandle cancel)
{
    if (isLocal())
        co_return co_await backend().bytes(path);
    const auto response = co_await Http::send(request(routeUrl(path)), "GET", {}, limit,
                                              Http::caps().file, std::move(cancel));
    // The failure text gets the status in its %1, such as "(404)". The body is returned as raw
    // bytes, never decoded as JSON.
    if (response.status != 200 || !response.complete)
        throw ApiError(failure.arg(response.status), QStringLiteral("error"), response.status);
    co_return response.body;
}

QCoro::Task<QByteArray> Api::bytes(QString path)
{
    co_return co_await fetchBytes(path, kBytesLimit, QStringLiteral("Не загружено (%1)"));
}

QCoro::Task<QByteArray> Api::attachmentBytes(QString folder, QString id, int n,
                                             Http::CancelHandle cancel)
{
    co_return co_await fetchBytes(attachmentPath(folder, id, n), kAttachmentLimit,
                                  QStringLiteral("Вложение не загружено (%1)"), std::move(cancel));
}

QCoro::Task<QString> Api::download(QString folder, QString id, int n, QString name,
                                   QString directory)
{
    if (isLocal()) {
        // A direct mailbox yields the whole attachment in memory, which is then written in one go;
        // an empty path means the write failed.
        const QByteArray data = co_await attachmentBytes(folder, id, n);
        const QString path = SafeFile::writeNew(directory, name, data);
        if (path.isEmpty())
            throw ApiError(QStringLiteral("Вложение не загружено"));
        co_return path;
    }
    // The bytes go straight to the file as they arrive; a failed transfer leaves no file.
    const std::unique_ptr<QFile> file = SafeFile::createNew(directory, name);
    if (!file)
        throw ApiError(QStringLiteral("Вложение не загружено"));
    Http::Response response;
    try {
        response = co_await Http::receive(request(routeUrl(attachmentPath(folder, id, n))),
                                          file.get(), kDownloadLimit, Http::caps().file);
    } catch (...) {
        file->remove();
        throw;
    }
    // A failed flush counts as a failed transfer, so the file is removed as well.
    if (response.status != 200 || !response.complete || !file->flush()) {
        file->remove();
        throw ApiError(QStringLiteral("Вложение не загружено"));
    }
    file->close();
    co_return file->fileName();
}

QCoro::Task<QJsonArray> Api::attachments(QString folder, QString id)
{
    const QJsonObject reply
        = co_await get(QStringLiteral("/messages/%1/%2/attachments").arg(folder, id));
    co_return reply.value(QStringLiteral("attachments")).toArray();
}

QCoro::Task<QJsonObject> Api::profile(bool refresh)
{
    // refresh forces a new read. The cache is assigned only after the read succeeds, so a failed
    // read keeps the old profile.
    if (cachedProfile && !refresh)
        co_return QJsonObject(*cachedProfile); // a copy: GCC 12 would move from the member
    cachedProfile = co_await get(QStringLiteral("/profile"));
    co_return QJsonObject(*cachedProfile); // a copy: GCC 12 would move from the member
}

QCoro::Task<QJsonObject> Api::saveProfile(QJsonObject fields)
{
    // "/profile" is not an action, so this goes directly and drops page states; the service's
    // reply becomes the cached profile.
    cachedProfile = co_await post(QStringLiteral("/profile"), fields);
    co_return QJsonObject(*cachedProfile); // a copy: GCC 12 would move from the member
}

QCoro::Task<QString> Api::signature()
{
    // Any error gives an empty signature. The text is used only when "signature_enabled" is
    // exactly true.
    try {
        const QJsonObject p = co_await profile();
        if (p.value(QStringLiteral("signature_enabled")) == QJsonValue(true))
            co_return jsonText(p.value(QStringLiteral("signature_text")));
    } catch (...) {}
    co_return QString();
}

QCoro::Task<QJsonObject> Api::deleteAvatar()
{
    // The reply to the DELETE becomes the cached profile.
    cachedProfile = co_await del();
    co_return QJsonObject(*cachedProfile); // a copy: GCC 12 would move from the member
}

QCoro::Task<std::optional<QByteArray>> Api::avatar(QString path)
{
    // A direct mailbox, a client without a token or an empty path gives none without a request.
    if (isLocal() || !token || path.isEmpty())
        co_return std::nullopt;
    // Keeps this client alive while a shared load runs.
    auto keep = weak_from_this().lock();
    // A named function object: GCC 12 destroys a lambda converted in a co_awaited call twice.
    const AvatarCache::Fetch fetch = [this](QString p) { return fetchAvatar(p); };
    co_return co_await m_avatars.load(path, fetch);
}

QCoro::Task<std::optional<QByteArray>> Api::fetchAvatar(QString path)
{
    // The path is appended to the endpoint directly, not under "/api/v1".
    const auto response = co_await Http::send(request(QUrl(PlatformInfo::serviceEndpoint() + path)),
                                              "GET", {}, kAvatarLimit);
    // A non-200 status, a cut-short transfer or an empty body all give none.
    if (response.status == 200 && response.complete && !response.body.isEmpty())
        co_return response.body;
    co_return std::nullopt;
}

std::optional<QByteArray> Api::avatarNow(const QString &path) const
{
    // Answers from the cache only, without starting a load.
    return m_avatars.now(path);
}

void Api::dropAvatars()
{
    m_avatars.clear();
}

// Built outside the coroutine: GCC 12 mis-compiles braced JSON initialisers inside one.
static QJsonObject loginBody(const QString &email, const QString &password, const QString &lang)
{
    // The address is trimmed and lower-cased the same way Accounts::normalAddress does it.
    return QJsonObject{{QStringLiteral("email"), email.trimmed().toLower()},
                       {QStringLiteral("password"), password},
                       {QStringLiteral("platform"), PlatformInfo::platformName()},
                       {QStringLiteral("device_name"), PlatformInfo::deviceName()},
                       {QStringLiteral("lang"), lang},
                       {QStringLiteral("app_version"), QLatin1String(PlatformInfo::kAppVersion)}};
}

QCoro::Task<std::shared_ptr<Api>> Api::login(QString email, QString password, QString lang)
{
    Api blank;
    // The blank client has no token and is not owned by a shared_ptr, so a refused password is
    // never reported as an unauthorized account.
    const QJsonObject reply = co_await blank.postDirect(QStringLiteral("/auth/login"),
                                                        loginBody(email, password, lang));
    const QJsonValue signedIn = reply.value(QStringLiteral("email"));
    const QJsonValue newToken = reply.value(QStringLiteral("token"));
    // Requires a string address and a non-empty token; otherwise it fails with status 200 and the
    // reply attached.
    if (!signedIn.isString() || !newToken.isString() || newToken.toString().isEmpty())
        throw ApiError(QStringLiteral("Ошибка"), QStringLiteral("error"), 200, reply);
    // The account takes the address as the service spells it, not as it was typed.
    co_return std::make_shared<Api>(signedIn.toString(), newToken.toString());
}

QString Api::providerName(const QString &tag, bool russian)
{
    // Known tags map to display names, and for two of them `russian` picks the Cyrillic spelling.
    // An unknown tag, including "", gives "IMAP".
    if (tag == QLatin1String("gmail"))
        return QStringLiteral("Gmail");
    if (tag == QLatin1String("yandex"))
        return russian ? QStringLiteral("Яндекс") : QStringLiteral("Yandex");
    if (tag == QLatin1String("mailru"))
        return QStringLiteral("Mail.ru");
    if (tag == QLatin1String("icloud"))
        return QStringLiteral("iCloud");
    if (tag == QLatin1String("outlook"))
        return QStringLiteral("Outlook");
    if (tag == QLatin1String("rambler"))
        return russian ? QStringLiteral("Рамблер") : QStringLiteral("Rambler");
    if (tag == QLatin1String("yahoo"))
        return QStringLiteral("Yahoo");
    if (tag == QLatin1String("gmx"))
        return QStringLiteral("GMX");
    if (tag == QLatin1String("zoho"))
        return QStringLiteral("Zoho");
    if (tag == QLatin1String("fastmail"))
        return QStringLiteral("Fastmail");
    return QStringLiteral("IMAP");
}

QString Api::providerName(const QString &tag)
{
    // The system language decides which spelling is used.
    return providerName(tag, systemIsRussian());
}
