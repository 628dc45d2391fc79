/*
 * Turns a user's sign-in into a saved direct-mailbox configuration and an Api for it.
 * connectExternal takes the servers and login the settings name, lets ExtDetect::probe fill in and
 * prove the rest, and builds the record from what worked. connectOAuth builds the record from the
 * provider sign-in and proves it with ExtMail::verify. Both convert their known error types into
 * ApiError, save the record, then call ExtMail::forget for the address before returning the Api.
 */
#include "ext/ext_connect.h"

#include "core/api.h"
#include "core/api_error.h"
#include "ext/ext_config.h"
#include "ext/ext_detect.h"
#include "ext/ext_error.h"
#include "ext/ext_mail.h"
#include "ext/ext_oauth.h"
#include "net/imap_connection.h"

namespace ExtConnect {

namespace {

// The endpoint that the settings name for a protocol; none when they name no host.
std::optional<ExtDetect::Endpoint> endpointOf(const QJsonObject &settings, const QString &protocol,
                                              int defaultPort)
{
    // A blank or missing host leaves the side to detection. A blank TLS mode falls back to "ssl",
    // and the port falls back through settingsPort to the given default.
    const QString host = settings.value(protocol + QStringLiteral("_host")).toString().trimmed();
    if (host.isEmpty())
        return std::nullopt;
    QString tls = settings.value(protocol + QStringLiteral("_tls")).toString().trimmed();
    if (tls.isEmpty())
        tls = QStringLiteral("ssl");
    return ExtDetect::Endpoint{
        host, settingsPort(settings, protocol + QStringLiteral("_port"), defaultPort), tls};
}

ApiError apiError(const ExtDetect::ConnectError &e)
{
    // The best settings the probe found travel in the error body for the caller to show; the
    // status is 0.
    QJsonObject body;
    body.insert(QStringLiteral("settings"), e.settings);
    return ApiError(e.message, e.code, 0, body);
}

// The configuration of a mailbox signed in with OAuth: no password, the token set instead.
ExtConfig oauthConfig(const OAuthResult &r)
{
    ExtConfig config;
    config.email = r.email;
    config.provider = r.tag;
    config.imapHost = r.imap.host;
    config.imapPort = r.imap.port;
    config.imapTls = r.imap.tls;
    config.smtpHost = r.smtp.host;
    config.smtpPort = r.smtp.port;
    config.smtpTls = r.smtp.tls;
    // The login is always the address; the password and display name stay empty and the token set
    // takes their place.
    config.username = r.email;
    config.auth = QStringLiteral("oauth");
    config.password.clear();
    config.displayName.clear();
    config.oauth = r.token;
    return config;
}

} // namespace

QCoro::Task<std::shared_ptr<Api>> connectExternal(QString email, QString password,
                                                  QJsonObject settings)
{
    const auto imap = endpointOf(settings, QStringLiteral("imap"), 993);
    const auto smtp = endpointOf(settings, QStringLiteral("smtp"), 465);
    // A blank username leaves the choice of login to probe.
    const QString login = settings.value(QStringLiteral("username")).toString().trimmed();
    std::optional<ExtDetect::Probed> probed;
    try {
        probed = co_await ExtDetect::probe(email, password, imap, smtp, login);
    } catch (const ExtDetect::ConnectError &e) {
        // Only ConnectError is converted; since probe raises nothing else, probed is set whenever
        // execution continues.
        throw apiError(e);
    }
    ExtConfig config;
    config.email = email;
    config.provider = probed->detected.provider;
    config.imapHost = probed->imap.host;
    config.imapPort = probed->imap.port;
    config.imapTls = probed->imap.tls;
    config.smtpHost = probed->smtp.host;
    config.smtpPort = probed->smtp.port;
    config.smtpTls = probed->smtp.tls;
    config.username = probed->login;
    config.auth = QStringLiteral("password");
    config.password = password;
    co_await config.save();
    ExtMail::forget(email);
    co_return std::make_shared<Api>(email, QStringLiteral("device"), QStringLiteral("ext"),
                                    config.provider);
}

QCoro::Task<std::shared_ptr<Api>> connectOAuth(QString provider, QString hint)
{
    std::optional<ApiError> failure;
    std::optional<OAuthResult> signedIn;
    try {
        // Only OAuthError is converted. It is recorded and thrown once the handler has ended;
        // because failure is then set, the empty signedIn is never read.
        signedIn = co_await ExtOAuth::signIn(std::move(provider), std::move(hint));
    } catch (const OAuthError &e) {
        failure = ApiError(e.message, e.code);
    }
    if (failure)
        throw *failure;
    const ExtConfig config = oauthConfig(*signedIn);
    try {
        // The record is proved before it is saved, so a failed proof stores nothing; errors of
        // types other than these two propagate unchanged.
        co_await ExtMail::verify(config);
    } catch (const ExtError &e) {
        failure = ApiError(e.message, e.code, e.status);
    } catch (const Imap::Error &e) {
        failure = ApiError(QString::fromUtf8(e.what()), QStringLiteral("imap"));
    }
    if (failure)
        throw *failure;
    co_await config.save();
    // Runs after the save, so the stored record is in place when the address's open connection is
    // dropped.
    ExtMail::forget(config.email);
    co_return std::make_shared<Api>(config.email, QStringLiteral("device"), QStringLiteral("ext"),
                                    config.provider);
}

} // namespace ExtConnect
