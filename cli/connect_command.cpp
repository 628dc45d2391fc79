/*
 * Turns the connect command's arguments into a settings object and proves the mailbox through
 * Api::connectExternal. option pulls each flag and its value out of a copy of the arguments,
 * endpoint splits a HOST:PORT:TLS text, and putEndpoint writes the imap_ or smtp_ host, port and
 * tls keys only for the flags that were given. Whatever is left must be exactly the address.
 */
#include "connect_command.h"

#include "core/api.h"
#include "core/api_error.h"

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
    // Splitting from the right lets a host keep its own colons: "::1:993:ssl" gives host "::1",
    // port 993 and tls "ssl".
    const qsizetype tlsAt = text.lastIndexOf(QLatin1Char(':'));
    const qsizetype portAt = tlsAt > 0 ? text.lastIndexOf(QLatin1Char(':'), tlsAt - 1) : -1;
    Endpoint e;
    bool ok = false;
    if (portAt > 0) {
        e.host = text.left(portAt);
        e.port = text.mid(portAt + 1, tlsAt - portAt - 1).toInt(&ok);
        e.tls = text.mid(tlsAt + 1);
    }
    // A missing part, a port outside 1 to 65535, or a tls word other than lowercase "ssl" or
    // "starttls" throws a usage error. The host is never empty here, since portAt is above zero.
    if (!ok || e.port < 1 || e.port > 65535
        || (e.tls != QLatin1String("ssl") && e.tls != QLatin1String("starttls")))
        throw ApiError(QStringLiteral("Not HOST:PORT:ssl or HOST:PORT:starttls: ") + text,
                       QStringLiteral("usage"));
    return e;
}

QString option(QStringList &args, const QString &name)
{
    // Only the first occurrence is taken. An absent flag gives "", and a flag with no value after
    // it throws.
    const qsizetype at = args.indexOf(name);
    if (at < 0)
        return {};
    if (at + 1 >= args.size())
        throw ApiError(name + QStringLiteral(" needs a value"), QStringLiteral("usage"));
    const QString value = args.at(at + 1);
    args.remove(at, 2);
    return value;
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
    // For example, "a@b --imap h:993:ssl" leaves only ["a@b"]; any leftover word fails here.
    if (rest.size() != 1)
        throw ApiError(QStringLiteral("connect EMAIL [--imap HOST:PORT:ssl|starttls] "
                                      "[--smtp HOST:PORT:ssl|starttls] [--user NAME]"),
                       QStringLiteral("usage"));
    QJsonObject settings;
    putEndpoint(settings, QStringLiteral("imap"), imap);
    putEndpoint(settings, QStringLiteral("smtp"), smtp);
    if (!user.isEmpty())
        settings.insert(QStringLiteral("username"), user);
    // The password is checked after the arguments, so a usage error is reported first.
    if (password.isEmpty())
        throw ApiError(QStringLiteral("No password on standard input"),
                       QStringLiteral("bad_password"));
    co_return co_await Api::connectExternal(rest.first(), password, settings);
}

} // namespace Cli
