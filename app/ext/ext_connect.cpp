#include "ext/ext_connect.h"

#include "core/api.h"
#include "core/api_error.h"
#include "ext/ext_config.h"
#include "ext/ext_detect.h"
#include "ext/ext_mail.h"

namespace ExtConnect {

namespace {

// The endpoint that the settings name for a protocol; none when they name no host.
std::optional<ExtDetect::Endpoint> endpointOf(const QJsonObject &settings, const QString &protocol,
                                              int defaultPort)
{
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
    QJsonObject body;
    body.insert(QStringLiteral("settings"), e.settings);
    return ApiError(e.message, e.code, 0, body);
}

} // namespace

QCoro::Task<std::shared_ptr<Api>> connectExternal(QString email, QString password,
                                                  QJsonObject settings)
{
    const auto imap = endpointOf(settings, QStringLiteral("imap"), 993);
    const auto smtp = endpointOf(settings, QStringLiteral("smtp"), 465);
    const QString login = settings.value(QStringLiteral("username")).toString().trimmed();
    std::optional<ExtDetect::Probed> probed;
    try {
        probed = co_await ExtDetect::probe(email, password, imap, smtp, login);
    } catch (const ExtDetect::ConnectError &e) {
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

} // namespace ExtConnect
