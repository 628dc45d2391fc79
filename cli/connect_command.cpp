#include "connect_command.h"

#include "core/api.h"
#include "core/api_error.h"
#include "ext/ext_config.h"
#include "ext/ext_error.h"
#include "ext/ext_mail.h"
#include "ext/ext_providers.h"

#include <QJsonObject>

namespace Cli {

namespace {

struct Endpoint
{
    QString host;
    int port = 0;
    QString tls;
};

// "HOST:PORT:ssl" or "HOST:PORT:starttls".
Endpoint endpoint(const QString &text)
{
    const qsizetype tlsAt = text.lastIndexOf(QLatin1Char(':'));
    const qsizetype portAt = tlsAt > 0 ? text.lastIndexOf(QLatin1Char(':'), tlsAt - 1) : -1;
    Endpoint e;
    bool ok = false;
    if (portAt > 0) {
        e.host = text.left(portAt);
        e.port = text.mid(portAt + 1, tlsAt - portAt - 1).toInt(&ok);
        e.tls = text.mid(tlsAt + 1);
    }
    if (!ok || e.port < 1 || e.port > 65535
        || (e.tls != QLatin1String("ssl") && e.tls != QLatin1String("starttls")))
        throw ApiError(QStringLiteral("Not HOST:PORT:ssl or HOST:PORT:starttls: ") + text,
                       QStringLiteral("usage"));
    return e;
}

QString option(QStringList &args, const QString &name)
{
    const qsizetype at = args.indexOf(name);
    if (at < 0)
        return {};
    if (at + 1 >= args.size())
        throw ApiError(name + QStringLiteral(" needs a value"), QStringLiteral("usage"));
    const QString value = args.at(at + 1);
    args.remove(at, 2);
    return value;
}

ExtConfig configFrom(QStringList args)
{
    const QString imap = option(args, QStringLiteral("--imap"));
    const QString smtp = option(args, QStringLiteral("--smtp"));
    const QString user = option(args, QStringLiteral("--user"));
    if (args.size() != 1 || imap.isEmpty() || smtp.isEmpty())
        throw ApiError(QStringLiteral("connect EMAIL --imap HOST:PORT:ssl|starttls "
                                      "--smtp HOST:PORT:ssl|starttls [--user NAME]"),
                       QStringLiteral("usage"));
    ExtConfig c;
    c.email = args.first().trimmed().toLower();
    const qsizetype at = c.email.lastIndexOf(QLatin1Char('@'));
    if (at <= 0 || at == c.email.size() - 1)
        throw ApiError(QStringLiteral("Not a mail address: ") + args.first(),
                       QStringLiteral("usage"));
    c.provider = ExtProviders::forDomain(c.email.mid(at + 1)).value_or(QStringLiteral("imap"));
    const Endpoint in = endpoint(imap);
    const Endpoint out = endpoint(smtp);
    c.imapHost = in.host;
    c.imapPort = in.port;
    c.imapTls = in.tls;
    c.smtpHost = out.host;
    c.smtpPort = out.port;
    c.smtpTls = out.tls;
    c.username = user.isEmpty() ? c.email : user;
    return c;
}

void putEndpoint(QJsonObject &settings, const QString &protocol, const QString &text)
{
    if (text.isEmpty())
        return;
    const Endpoint e = endpoint(text);
    settings.insert(protocol + QStringLiteral("_host"), e.host);
    settings.insert(protocol + QStringLiteral("_port"), e.port);
    settings.insert(protocol + QStringLiteral("_tls"), e.tls);
}

} // namespace

QCoro::Task<std::shared_ptr<Api>> connectMailbox(QStringList args, QString password)
{
    QStringList rest = args;
    const QString imap = option(rest, QStringLiteral("--imap"));
    const QString smtp = option(rest, QStringLiteral("--smtp"));
    const QString user = option(rest, QStringLiteral("--user"));
    if (!imap.isEmpty() && !smtp.isEmpty())
        co_return co_await connectDirect(args, password);
    if (rest.size() != 1)
        throw ApiError(QStringLiteral("connect EMAIL [--imap HOST:PORT:ssl|starttls] "
                                      "[--smtp HOST:PORT:ssl|starttls] [--user NAME]"),
                       QStringLiteral("usage"));
    QJsonObject settings;
    putEndpoint(settings, QStringLiteral("imap"), imap);
    putEndpoint(settings, QStringLiteral("smtp"), smtp);
    if (!user.isEmpty())
        settings.insert(QStringLiteral("username"), user);
    if (password.isEmpty())
        throw ApiError(QStringLiteral("No password on standard input"),
                       QStringLiteral("bad_password"));
    co_return co_await Api::connectExternal(rest.first(), password, settings);
}

QCoro::Task<std::shared_ptr<Api>> connectDirect(QStringList args, QString password)
{
    ExtConfig config = configFrom(args);
    if (password.isEmpty())
        throw ApiError(QStringLiteral("No password on standard input"),
                       QStringLiteral("bad_password"));
    config.password = password;
    std::unique_ptr<Imap::Connection> signedIn;
    try {
        signedIn = co_await ExtMail::open(config, ExtMail::SignIn::Typed);
    } catch (const ExtError &e) {
        throw ApiError(e.message, e.code, e.status);
    }
    co_await signedIn->logout();
    ExtMail::forget(config.email);
    co_await config.save();
    co_return std::make_shared<Api>(config.email, QStringLiteral("device"), QStringLiteral("ext"),
                                    config.provider);
}

} // namespace Cli
