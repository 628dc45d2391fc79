/*
 * Runs the imap-check and smtp-check commands. Each parses HOST:PORT, a security mode and a user
 * into a Target, then connects with implicit TLS or STARTTLS and signs in with the given password.
 * What the server reports is printed as indented JSON on standard output. Errors thrown by the
 * IMAP or SMTP layer become one compact JSON line on standard error. The return value is 0 on
 * success, 1 on a server or network failure and 2 on bad arguments.
 */
#include "server_checks.h"

#include "net/imap_connection.h"
#include "net/smtp_client.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace Cli {

namespace {

struct Target
{
    QString host;
    quint16 port = 0;
    // True for "ssl" (TLS from the first byte); false for "starttls".
    bool implicitTls = true;
    QString user;
};

// Needs exactly three arguments. The port is split at the last colon, so "host:993" gives host
// "host" and port 993, and "[::1]:993" gives host "[::1]".
std::optional<Target> parseTarget(const QStringList &args)
{
    if (args.size() != 3)
        return std::nullopt;
    const qsizetype colon = args[0].lastIndexOf(QLatin1Char(':'));
    bool ok = false;
    // colon > 0 requires a non-empty host. With no colon or a leading one, ok stays false and the
    // target is refused, as are non-digit ports, 0 and anything above 65535.
    const uint port = colon > 0 ? args[0].mid(colon + 1).toUInt(&ok) : 0;
    if (!ok || port == 0 || port > 65535)
        return std::nullopt;
    if (args[1] != QLatin1String("ssl") && args[1] != QLatin1String("starttls"))
        return std::nullopt;
    return Target{args[0].left(colon), quint16(port), args[1] == QLatin1String("ssl"), args[2]};
}

// Indented output is meant for reading. The compact form has no trailing newline, so one is added
// to keep each error on its own line.
void print(const QJsonObject &o, FILE *to)
{
    const QByteArray text
        = QJsonDocument(o).toJson(to == stdout ? QJsonDocument::Indented : QJsonDocument::Compact);
    std::fwrite(text.constData(), 1, size_t(text.size()), to);
    if (to != stdout)
        std::fputc('\n', to);
}

// A zero code is left out, so only errors that pass a non-zero code carry a "code" key.
QJsonObject failure(const char *kind, const QString &message, int code = 0)
{
    QJsonObject o{{QStringLiteral("error"), QLatin1String(kind)},
                  {QStringLiteral("message"), message}};
    if (code)
        o.insert(QStringLiteral("code"), code);
    return o;
}

// QSet order is unspecified. Sorting bytewise makes the printed list the same from run to run.
QJsonArray sorted(const QSet<QByteArray> &set)
{
    QList<QByteArray> list(set.cbegin(), set.cend());
    std::sort(list.begin(), list.end());
    QJsonArray out;
    for (const QByteArray &b : list)
        out << QString::fromLatin1(b);
    return out;
}

} // namespace

QCoro::Task<int> imapCheck(QStringList args, QString password)
{
    const std::optional<Target> target = parseTarget(args);
    if (!target) {
        std::fputs("usage: tervan-cli imap-check HOST:PORT ssl|starttls USER (password on standard "
                   "input)\n",
                   stderr);
        co_return 2;
    }
    Imap::Connection connection;
    Imap::Connection::Options options;
    options.host = target->host;
    options.port = target->port;
    options.security = target->implicitTls ? Imap::Security::Tls : Imap::Security::StartTls;
    QJsonObject error;
    try {
        co_await connection.open(options);
        co_await connection.login(target->user, password);
        // The order open, login, list matters: the folder list is only available after a
        // successful login.
        const QList<Imap::Mailbox> boxes = co_await connection.list();
        QJsonArray folders;
        for (const Imap::Mailbox &m : boxes) {
            QJsonArray attributes;
            for (const QByteArray &a : m.attributes)
                attributes << QString::fromLatin1(a);
            folders << QJsonObject{{QStringLiteral("name"), m.name},
                                   {QStringLiteral("delimiter"),
                                    m.delimiter.isNull() ? QString() : QString(m.delimiter)},
                                   {QStringLiteral("attributes"), attributes}};
        }
        print(QJsonObject{{QStringLiteral("capabilities"), sorted(connection.capabilities())},
                          {QStringLiteral("folders"), folders}},
              stdout);
        // The result is printed before logout. If logout throws, stdout already holds the result,
        // stderr then gets the error, and the command returns 1.
        co_await connection.logout();
        co_return 0;
    } catch (const Imap::Error &e) {
        error = failure(Net::kindName(e.kind), e.message);
    }
    print(error, stderr);
    co_return 1;
}

QCoro::Task<int> smtpCheck(QStringList args, QString password)
{
    const std::optional<Target> target = parseTarget(args);
    if (!target) {
        std::fputs("usage: tervan-cli smtp-check HOST:PORT ssl|starttls USER (password on standard "
                   "input)\n",
                   stderr);
        co_return 2;
    }
    Smtp::Client client;
    Smtp::Client::Options options;
    options.host = target->host;
    options.port = target->port;
    options.security = target->implicitTls ? Smtp::Security::Tls : Smtp::Security::StartTls;
    QJsonObject error;
    try {
        co_await client.open(options);
        const QSet<QByteArray> mechanisms = client.authMechanisms();
        // PLAIN is used when offered, and also when neither PLAIN nor LOGIN is advertised
        // (including an empty set). LOGIN is used only when it is offered without PLAIN, e.g.
        // {"LOGIN", "CRAM-MD5"} takes authLogin.
        if (mechanisms.contains("PLAIN") || !mechanisms.contains("LOGIN"))
            co_await client.authPlain(target->user, password);
        else
            co_await client.authLogin(target->user, password);
        // The mechanisms are the ones the server advertised before signing in.
        print(QJsonObject{{QStringLiteral("auth"), sorted(mechanisms)},
                          {QStringLiteral("signed_in"), true}},
              stdout);
        co_await client.quit();
        co_return 0;
    } catch (const Smtp::Error &e) {
        // The server's reply code is included when non-zero.
        error = failure(Net::kindName(e.kind), e.message, e.code);
    }
    print(error, stderr);
    co_return 1;
}

} // namespace Cli
