/*
 * Runs the browser sign-in and keeps its tokens usable. signIn makes a PKCE verifier and a random
 * state, opens the provider's authorisation address and waits on a RedirectListener for the
 * loopback redirect. exchange then checks the state, trades the code at the token endpoint through
 * post, and reads the mailbox address from the id token's claims. accessToken later reuses the
 * stored access token until its saved "expires" second, and otherwise refreshes it and saves the
 * record. pending() is the only state shared between sign-ins, and limits() supplies the clock and
 * the time-outs to every step.
 */
#include "ext/ext_oauth.h"

#include "core/api_error.h"
#include "core/http.h"
#include "core/l10n_system.h"
#include "ext/ext_config.h"
#include "ext/ext_oauth_listener.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QPointer>
#include <QRandomGenerator>
#include <QUrlQuery>

#include <QCoroSignal>

#include <memory>

namespace ExtOAuth {

namespace {

using Fields = QList<QPair<QString, QString>>;

// The fixed provider list, built once on first use. provider() returns pointers into it, and these
// stay valid because the list is a function-local static that is never changed.
const QList<Provider> &table()
{
    static const QList<Provider> providers{
        {QStringLiteral("google"),
         QUrl(QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth")),
         QUrl(QStringLiteral("https://oauth2.googleapis.com/token")),
         QStringLiteral("openid email https://mail.google.com/"),
         {{QStringLiteral("access_type"), QStringLiteral("offline")},
          {QStringLiteral("prompt"), QStringLiteral("consent")}},
         QStringLiteral("gmail"),
         {QStringLiteral("imap.gmail.com"), 993, QStringLiteral("ssl")},
         {QStringLiteral("smtp.gmail.com"), 465, QStringLiteral("ssl")}},
        {QStringLiteral("microsoft"),
         QUrl(QStringLiteral("https://login.microsoftonline.com/common/oauth2/v2.0/authorize")),
         QUrl(QStringLiteral("https://login.microsoftonline.com/common/oauth2/v2.0/token")),
         QStringLiteral("openid email profile offline_access "
                        "https://outlook.office.com/IMAP.AccessAsUser.All "
                        "https://outlook.office.com/SMTP.Send"),
         {{QStringLiteral("prompt"), QStringLiteral("select_account")}},
         QStringLiteral("outlook"),
         {QStringLiteral("outlook.office365.com"), 993, QStringLiteral("ssl")},
         {QStringLiteral("smtp.office365.com"), 587, QStringLiteral("starttls")}},
    };
    return providers;
}

// The sign-in waiting for its redirect, if any.
QPointer<RedirectListener> &pending()
{
    // A QPointer, so it reads as null once the listener owned by signIn is destroyed on any path;
    // cancelPending and signInPending then do nothing.
    static QPointer<RedirectListener> p;
    return p;
}

// Thrown by both signIn and accessToken when the key has no table entry or OAuthClients reports no
// client for it.
OAuthError notConfigured()
{
    return OAuthError(ruEn("Вход через этого провайдера не настроен в этой сборке",
                           "Sign-in with this provider is not configured in this build"),
                      QStringLiteral("oauth_not_configured"));
}

// A message from the provider's error redirect is kept as it is; only an empty one falls back to
// the generic text, and both carry the code "cancelled".
OAuthError cancelled(const QString &message = {})
{
    return OAuthError(message.isEmpty() ? ruEn("Вход отменён", "Sign-in cancelled") : message,
                      QStringLiteral("cancelled"));
}

// Builds an application/x-www-form-urlencoded body: each name and value is percent-encoded and the
// pairs are joined by "&". A space becomes "%20", so "openid email" is sent as "openid%20email";
// an empty list gives an empty body.
QByteArray form(const Fields &fields)
{
    QByteArray out;
    for (const auto &[name, value] : fields) {
        if (!out.isEmpty())
            out += '&';
        out += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    return out;
}

QUrl authorizationUrl(const Provider &p, const OAuthClient &client, const QString &state,
                      const QString &challenge, const QString &hint)
{
    Fields fields{{QStringLiteral("client_id"), client.clientId},
                  {QStringLiteral("redirect_uri"), client.redirect},
                  {QStringLiteral("response_type"), QStringLiteral("code")},
                  {QStringLiteral("scope"), p.scope},
                  {QStringLiteral("state"), state},
                  {QStringLiteral("code_challenge"), challenge},
                  {QStringLiteral("code_challenge_method"), QStringLiteral("S256")}};
    // An empty hint adds no login_hint parameter at all, rather than an empty one.
    if (!hint.isEmpty())
        fields.append({QStringLiteral("login_hint"), hint});
    fields.append(p.extras);
    QUrl url = p.authorize;
    // form() has already percent-encoded every value, so the query is handed over as that encoded
    // text and parsed strictly.
    url.setQuery(QString::fromLatin1(form(fields)), QUrl::StrictMode);
    return url;
}

// The parameters of the redirect's query; "+" is a space there, as in any form.
QUrlQuery redirectQuery(const QUrl &redirect)
{
    QString query = redirect.query(QUrl::FullyEncoded);
    // The query is read FullyEncoded, so a literal plus sent as "%2B" stays escaped and is not
    // turned into a space. Only bare "+" characters become "%20" here, because QUrlQuery would
    // otherwise keep them as plus signs.
    query.replace(QLatin1Char('+'), QStringLiteral("%20"));
    return QUrlQuery(query);
}

// Gives an empty string when the parameter is missing, and callers treat that like an absent code
// or description.
QString param(const QUrlQuery &query, const char *name)
{
    return query.queryItemValue(QLatin1String(name), QUrl::FullyDecoded);
}

// The claims of an id token: its second piece, base64url with the padding restored; none when
// anything is wrong with it.
QJsonObject claimsOf(const QString &idToken)
{
    const QStringList pieces = idToken.split(QLatin1Char('.'));
    // A token without a dot yields no claims rather than an error; exchange then fails on the
    // missing address.
    if (pieces.size() < 2)
        return {};
    QByteArray payload = pieces[1].toLatin1();
    // Restores the padding that base64url drops: a 22-character payload gets two "=" to reach 24.
    // A length of 4n+1 still fails to decode below.
    while (payload.size() % 4)
        payload += '=';
    const auto decoded = QByteArray::fromBase64Encoding(
        payload, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    // Any character outside the base64url alphabet aborts the decoding, and a payload that is not
    // a JSON object also gives an empty object.
    if (!decoded)
        return {};
    return QJsonDocument::fromJson(*decoded).object();
}

// Reads a count of seconds sent either as a JSON number or as a numeric string. Both 3599 and
// "3599" give 3599, a fraction is cut towards zero, and anything else gives the fallback.
qint64 seconds(const QJsonValue &v, qint64 fallback)
{
    if (v.isDouble())
        return qint64(v.toDouble());
    bool ok = false;
    const qint64 n = v.toString().toLongLong(&ok);
    return ok ? n : fallback;
}

// When a token given now runs out, two minutes early.
qint64 expiresAt(const QJsonObject &reply)
{
    // With now at 1000 and expires_in 3600, this gives 1000 + 3600 − 120 = 4480. A reply without
    // expires_in counts as 3000 seconds, giving 3880.
    return limits().now() + seconds(reply.value(QLatin1String("expires_in")), 3000) - 120;
}

Fields clientFields(const OAuthClient &client)
{
    Fields fields{{QStringLiteral("client_id"), client.clientId}};
    // The secret is sent only when the client has one, so a client without a secret posts only
    // client_id.
    if (!client.clientSecret.isEmpty())
        fields.append({QStringLiteral("client_secret"), client.clientSecret});
    return fields;
}

// The code exchange (the redirect address byte for byte as in the authorisation request).
Fields codeFields(const OAuthClient &client, const QString &code, const QString &verifier)
{
    Fields fields = clientFields(client);
    fields.append({QStringLiteral("grant_type"), QStringLiteral("authorization_code")});
    fields.append({QStringLiteral("code"), code});
    fields.append({QStringLiteral("redirect_uri"), client.redirect});
    fields.append({QStringLiteral("code_verifier"), verifier});
    return fields;
}

// A refresh; only Microsoft wants the scope again.
Fields refreshFields(const Provider &p, const QJsonObject &token)
{
    Fields fields = clientFields(OAuthClients::of(p.key));
    fields.append({QStringLiteral("grant_type"), QStringLiteral("refresh_token")});
    fields.append(
        {QStringLiteral("refresh_token"), token.value(QLatin1String("refresh_token")).toString()});
    if (p.key == QLatin1String("microsoft"))
        fields.append({QStringLiteral("scope"), p.scope});
    return fields;
}

// Runs once the listener has delivered a redirect. Every sign-in failure here throws OAuthError,
// while a transport failure inside post passes through as NetworkError.
QCoro::Task<OAuthResult> exchange(const Provider &p, OAuthClient client, QUrl redirect,
                                  QString state, QString verifier)
{
    const QUrlQuery query = redirectQuery(redirect);
    // The state is checked before the error parameters, so a redirect that does not belong to this
    // sign-in is reported as a mismatch even when it carries an error.
    if (param(query, "state") != state)
        throw OAuthError(ruEn("Ответ на вход не совпал с запросом — попробуйте ещё раз",
                              "The sign-in answer did not match the request — try again"),
                         QStringLiteral("oauth_state"));
    const QString code = param(query, "code");
    // A provider error or a missing code counts as the person cancelling. The message is
    // error_description, or the bare error code when there is no description.
    if (query.hasQueryItem(QStringLiteral("error")) || code.isEmpty()) {
        QString message = param(query, "error_description");
        if (message.isEmpty())
            message = param(query, "error");
        throw cancelled(message);
    }
    const Fields fields = codeFields(client, code, verifier);
    const QJsonObject reply = co_await post(p.token, fields);

    const QJsonObject claims = claimsOf(reply.value(QLatin1String("id_token")).toString());
    QString email = claims.value(QLatin1String("email")).toString().trimmed();
    if (email.isEmpty())
        email = claims.value(QLatin1String("preferred_username")).toString().trimmed();
    email = email.toLower();
    if (!email.contains(QLatin1Char('@')))
        throw OAuthError(ruEn("Провайдер не сообщил адрес почты",
                              "The provider did not give the mailbox address"),
                         QStringLiteral("oauth_email"));
    const QString refresh = reply.value(QLatin1String("refresh_token")).toString();
    // Without a refresh token, accessToken could never renew access, so the sign-in fails here
    // instead of saving a record that will run out.
    if (refresh.isEmpty())
        throw OAuthError(ruEn("Провайдер не выдал долговременный доступ",
                              "The provider gave no lasting access (no refresh token)"),
                         QStringLiteral("oauth_token"));
    OAuthResult result;
    result.email = email;
    result.tag = p.tag;
    result.imap = p.imap;
    result.smtp = p.smtp;
    // The token object carries its provider key, so accessToken can later find the token endpoint
    // from the token alone.
    result.token.insert(QStringLiteral("provider"), p.key);
    result.token.insert(QStringLiteral("refresh_token"), refresh);
    result.token.insert(QStringLiteral("access_token"),
                        reply.value(QLatin1String("access_token")).toString());
    result.token.insert(QStringLiteral("expires"), expiresAt(reply));
    co_return result;
}

} // namespace

// Empty until the application sets it; while it is unset, signIn fails with "oauth_failed".
std::function<bool(const QUrl &)> openBrowser;

Limits &limits()
{
    // Only the clock is set here; the waits keep their defaults from Limits.
    static Limits l{.now = [] { return QDateTime::currentSecsSinceEpoch(); }};
    return l;
}

const Provider *provider(const QString &key)
{
    for (const Provider &p : table())
        if (p.key == key)
            return &p;
    return nullptr;
}

QString randomToken(int bytes)
{
    // Each byte comes from the system's secure generator. 48 bytes give 64 base64url characters
    // and 12 bytes give 16; neither needs padding, since both are multiples of three.
    QByteArray raw(bytes, Qt::Uninitialized);
    for (char &c : raw)
        c = char(QRandomGenerator::system()->bounded(256));
    return QString::fromLatin1(
        raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString challengeOf(const QString &verifier)
{
    // SHA-256 of the verifier's Latin-1 bytes in base64url without padding, so the 32-byte digest
    // always gives 43 characters.
    return QString::fromLatin1(
        QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

void cancelPending()
{
    // cancel() makes that listener finish with no address, so the earlier signIn wakes and throws
    // "cancelled".
    if (RedirectListener *l = pending())
        l->cancel();
}

bool signInPending()
{
    const RedirectListener *l = pending();
    // A listener that has finished but is not yet destroyed does not count as pending.
    return l && !l->done();
}

QCoro::Task<OAuthResult> signIn(QString providerKey, QString hint)
{
    const Provider *p = provider(providerKey);
    // Checked before any listener starts, so an unconfigured provider never touches the port.
    if (!p || !OAuthClients::available(providerKey))
        throw notConfigured();
    const OAuthClient client = OAuthClients::of(providerKey);
    // 48 bytes: a 64-character verifier, within RFC 7636's 43 to 128.
    const QString verifier = randomToken(48);
    // The state is 12 random bytes, compared in exchange against the state the redirect brings
    // back.
    const QString state = randomToken(12);
    const QUrl url = authorizationUrl(*p, client, state, challengeOf(verifier), hint.trimmed());

    // One sign-in at a time: the one before ends here and frees the port.
    cancelPending();
    // The earlier listener closes its server in finish, so the port is free before this one tries
    // to listen on it.
    auto listener = std::make_unique<RedirectListener>(limits().redirectWait);
    QString why;
    if (!listener->listen(kRedirectPort, &why))
        throw OAuthError(
            ruEn("Не удалось принять ответ браузера: ", "Could not receive the browser's answer: ")
                + why,
            QStringLiteral("oauth_failed"));
    // Set only after listen succeeds; from this point cancelPending reaches this sign-in.
    pending() = listener.get();
    // If no browser can be opened, this throws and the unique_ptr destroys the listener. That
    // closes the port and leaves pending() null.
    if (!openBrowser || !openBrowser(url))
        throw OAuthError(ruEn("Не удалось открыть браузер", "Could not open the browser"),
                         QStringLiteral("oauth_failed"));
    // The listener may already have finished, and a signal emitted before the await would never be
    // seen, so the wait happens only while it is still running.
    if (!listener->done())
        co_await qCoro(listener.get(), &RedirectListener::finished);
    const std::optional<QUrl> redirect = listener->redirect();
    // Destroying the listener before the token exchange frees the port for a next sign-in while
    // the network call is still under way.
    listener.reset();
    if (!redirect)
        throw cancelled();
    co_return co_await exchange(*p, client, *redirect, state, verifier);
}

QCoro::Task<QString> accessToken(ExtConfig config)
{
    // A record without stored sign-in data is treated like a revoked sign-in.
    if (!config.oauth)
        throw OAuthError(ruEn("Нет данных входа", "No sign-in token"),
                         QStringLiteral("oauth_revoked"));
    const QJsonObject token = *config.oauth;
    const QString access = token.value(QLatin1String("access_token")).toString();
    // The stored access token is reused only while now is strictly before "expires". A missing or
    // unreadable "expires" reads as 0, so the token is refreshed in that case.
    if (!access.isEmpty() && limits().now() < seconds(token.value(QLatin1String("expires")), 0))
        co_return access;
    const QString key = token.value(QLatin1String("provider")).toString();
    const Provider *p = provider(key);
    if (!p || !OAuthClients::available(key))
        throw notConfigured();
    // A refresh token the provider rejects comes out of post as "oauth_revoked".
    const Fields fields = refreshFields(*p, token);
    const QJsonObject reply = co_await post(p->token, fields);
    QJsonObject renewed = token;
    const QString fresh = reply.value(QLatin1String("access_token")).toString();
    renewed.insert(QStringLiteral("access_token"), fresh);
    renewed.insert(QStringLiteral("expires"), expiresAt(reply));
    // The provider may send a new refresh token; when it does not, the old one is kept.
    const QString refresh = reply.value(QLatin1String("refresh_token")).toString();
    if (!refresh.isEmpty())
        renewed.insert(QStringLiteral("refresh_token"), refresh);
    // config is a copy passed by value, so the renewed token reaches storage only through save().
    config.oauth = renewed;
    co_await config.save();
    co_return fresh;
}

QCoro::Task<QJsonObject> post(QUrl endpoint, QList<QPair<QString, QString>> fields)
{
    QNetworkRequest request(endpoint);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setRawHeader("Accept", "application/json");
    // Redirects are not followed, so a 3xx answer is handled like any other non-200 status below.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    // A transport failure (refused, name not found, time-out, TLS) stays NetworkError.
    const Http::Response r = co_await Http::send(request, "POST", form(fields), limits().post);
    // A reply that broke off is treated as a transport failure, not as a sign-in failure.
    if (!r.complete)
        throw NetworkError(NetworkError::Kind::Http,
                           QStringLiteral("the token endpoint's reply broke off"));
    const QString status = QStringLiteral("HTTP ") + QString::number(r.status);
    const QJsonDocument doc = QJsonDocument::fromJson(r.body);
    // A body that is not a JSON object fails with the bare status line, for example "HTTP 502",
    // even when the status is 200.
    if (!doc.isObject())
        throw OAuthError(status, QStringLiteral("oauth_token"));
    const QJsonObject reply = doc.object();
    if (r.status == 200)
        co_return reply;
    const QString error = reply.value(QLatin1String("error")).toString();
    QString message = reply.value(QLatin1String("error_description")).toString();
    // The message falls back from error_description to error to the status line. A body of only
    // {"error":"invalid_grant"} gives the message "invalid_grant" and the code "oauth_revoked".
    if (message.isEmpty())
        message = error.isEmpty() ? status : error;
    throw OAuthError(message,
                     error == QLatin1String("invalid_grant") ? QStringLiteral("oauth_revoked")
                                                             : QStringLiteral("oauth_token"));
}

} // namespace ExtOAuth
