// Proving a direct mailbox's settings with real sign-ins: the reachability test, one try per
// protocol, the pick loop with its cap on password attempts, and the probe that ties them to
// detection and turns failures into ConnectError.
#include "ext/ext_detect.h"

#include "core/l10n_system.h"
#include "net/host_map.h"
#include "net/imap_connection.h"
#include "net/smtp_client.h"
#include "net/socket_wait.h"

#include <QTcpSocket>

namespace ExtDetect {

namespace {

// Password answers ("ok" or "auth") allowed per pick.
constexpr int kMaxAnswers = 3;

// Only "ssl" means TLS from the first byte; every other value, including an empty one, selects
// STARTTLS.
Net::Security security(const Endpoint &e)
{
    return e.tls == QLatin1String("ssl") ? Net::Security::Tls : Net::Security::StartTls;
}

// Fills the fields that the IMAP and SMTP option types share, taking the time-outs from limits().
template<typename Options> Options optionsFor(const Endpoint &e)
{
    Options o;
    o.host = e.host;
    o.port = quint16(e.port);
    o.security = security(e);
    o.connectTimeout = limits().connect;
    o.responseTimeout = limits().response;
    return o;
}

QCoro::Task<bool> reachableOne(Endpoint e)
{
    // An endpoint with no host, or with a port outside 1–65535, counts as unreachable without
    // opening a socket.
    if (e.host.isEmpty() || e.port <= 0 || e.port > 65535)
        co_return false;
    QTcpSocket socket;
    HostMap::connect(socket, e.host, quint16(e.port));
    const SocketWait::Woke woke
        = co_await SocketWait::until(socket, &QAbstractSocket::connected, limits().reach);
    socket.abort();
    co_return woke == SocketWait::Woke::Ready;
}

// Writes "<side>_host", "<side>_port" and "<side>_tls", for example "imap_host"; a missing
// endpoint adds nothing.
void putEndpoint(QJsonObject &o, const char *side, const std::optional<Endpoint> &e)
{
    if (!e)
        return;
    const QString p = QLatin1String(side);
    o.insert(p + QStringLiteral("_host"), e->host);
    o.insert(p + QStringLiteral("_port"), e->port);
    o.insert(p + QStringLiteral("_tls"), e->tls);
}

QJsonObject settings(const std::optional<Endpoint> &imap, const std::optional<Endpoint> &smtp,
                     const QString &login)
{
    QJsonObject o;
    putEndpoint(o, "imap", imap);
    putEndpoint(o, "smtp", smtp);
    // The "username" key is present only when a login is known.
    if (!login.isEmpty())
        o.insert(QStringLiteral("username"), login);
    return o;
}

} // namespace

QCoro::Task<TryResult> imapTry(Endpoint endpoint, QString login, QString password)
{
    Imap::Connection connection;
    try {
        // During the connect, a TLS failure means Cert; every other failure means the server was
        // not reached (Net).
        co_await connection.open(optionsFor<Imap::Connection::Options>(endpoint));
    } catch (const Net::TransportError &e) {
        co_return e.kind == Net::TransportError::Kind::Tls ? TryResult::Cert : TryResult::Net;
    } catch (const std::exception &) {
        co_return TryResult::Net;
    }
    try {
        co_await connection.login(login, password);
    } catch (const Net::TransportError &e) {
        // Once connected, only a refused login counts as a password answer (Auth). A dropped
        // connection or a time-out stays Net, so pick does not count it.
        co_return e.kind == Net::TransportError::Kind::Refused ? TryResult::Auth : TryResult::Net;
    } catch (const std::exception &) {
        co_return TryResult::Net;
    }
    try {
        // The login has already succeeded, so errors while logging out do not change the result.
        co_await connection.logout();
    } catch (const std::exception &) {}
    connection.close();
    co_return TryResult::Ok;
}

QCoro::Task<TryResult> smtpTry(Endpoint endpoint, QString login, QString password)
{
    Smtp::Client client;
    auto options = optionsFor<Smtp::Client::Options>(endpoint);
    options.heloName = limits().ehloName;
    try {
        co_await client.open(options);
    } catch (const Net::TransportError &e) {
        co_return e.kind == Net::TransportError::Kind::Tls ? TryResult::Cert : TryResult::Net;
    } catch (const std::exception &) {
        co_return TryResult::Net;
    }
    // One password answer per try: LOGIN only when PLAIN is not offered or not implemented
    // (504), so that a refused password is not sent a second time.
    TryResult result = TryResult::Net;
    // PLAIN is tried only when the server advertises it.
    bool useLogin = !client.authMechanisms().contains("PLAIN");
    if (!useLogin) {
        try {
            co_await client.authPlain(login, password);
            result = TryResult::Ok;
        } catch (const Smtp::Error &e) {
            // For example, a 535 refusal counts as Auth, while a 4xx refusal or a transport error
            // leaves the result Net.
            if (e.kind == Net::TransportError::Kind::Refused && e.code == 504)
                useLogin = true;
            else if (e.kind == Net::TransportError::Kind::Refused && e.code >= 500)
                result = TryResult::Auth;
        } catch (const std::exception &) {}
    }
    if (useLogin) {
        try {
            co_await client.authLogin(login, password);
            result = TryResult::Ok;
        } catch (const Smtp::Error &e) {
            if (e.kind == Net::TransportError::Kind::Refused && e.code >= 500)
                result = TryResult::Auth;
        } catch (const std::exception &) {}
    }
    try {
        // The result is already decided, so errors during quit are ignored.
        co_await client.quit();
    } catch (const std::exception &) {}
    co_return result;
}

QCoro::Task<QList<bool>> reachable(QList<Endpoint> candidates)
{
    // Started together (tasks run until their first wait at once), awaited in order.
    std::vector<QCoro::Task<bool>> tests;
    for (const Endpoint &e : candidates)
        tests.push_back(reachableOne(e));
    QList<bool> answers;
    for (auto &test : tests)
        answers << co_await test;
    co_return answers;
}

// Tests reachability first and makes attempts only at reachable candidates, trying every login
// against every open endpoint in order and stopping at the first Ok.
QCoro::Task<Pick> pick(QList<Endpoint> candidates, QStringList logins, Attempt attempt, Reach reach)
{
    Pick result;
    const QList<bool> up = co_await reach(candidates);
    QList<Endpoint> open;
    for (qsizetype i = 0; i < candidates.size(); ++i)
        if (i < up.size() && up.at(i))
            open << candidates.at(i);
    // With nothing reachable, no attempt is made, and best is the first candidate so the failure
    // settings still name a server.
    if (open.isEmpty()) {
        if (!candidates.isEmpty())
            result.best = candidates.first();
        co_return result;
    }
    result.best = open.first();
    int answers = 0;
    for (const QString &login : logins) {
        for (const Endpoint &e : open) {
            // Checked before each attempt. With two logins and two open endpoints that all answer
            // Auth, the third Auth stops the loop and the fourth pair is never tried, so the
            // password is refused at most three times per pick.
            if (answers >= kMaxAnswers)
                co_return result;
            const TryResult r = co_await attempt(e, login);
            switch (r) {
            case TryResult::Ok:
                result.ok = true;
                result.best = e;
                result.status = TryResult::Ok;
                result.login = login;
                co_return result;
            case TryResult::Auth:
                ++answers;
                result.best = e;
                result.status = TryResult::Auth;
                break;
            case TryResult::Cert:
                // A Cert result is recorded only while the status is not Auth, so a recorded Auth
                // is never replaced by Cert.
                if (result.status != TryResult::Auth) {
                    result.best = e;
                    result.status = TryResult::Cert;
                }
                break;
            // A Net result neither counts towards the cap nor changes best or status.
            case TryResult::Net:
                break;
            }
        }
    }
    co_return result;
}

namespace {

// The candidates of one side: the given endpoint alone, else the detected one when found, else
// the guesses.
QList<Endpoint> candidates(const std::optional<Endpoint> &given, const Endpoint &detected,
                           bool found, const QList<Endpoint> &guesses)
{
    if (given)
        return {*given};
    if (found)
        return {detected};
    return guesses;
}

// The errors are made outside the coroutine: GCC 12 mis-compiles string literals handed on
// inside one.
[[noreturn]] void failIncoming(const Pick &in, const QString &help, const QJsonObject &best)
{
    switch (in.status) {
    case TryResult::Auth:
        // The provider's help text is appended only when there is one, as " <help>."
        throw ConnectError(
            ruEn("Ящик не принял пароль.", "The mailbox did not accept the password.")
                + (help.isEmpty() ? QString() : QLatin1Char(' ') + help + QLatin1Char('.')),
            QStringLiteral("bad_credentials"), best);
    case TryResult::Cert: {
        // The host is empty when pick never set best.
        const QString host = in.best ? in.best->host : QString();
        throw ConnectError(
            systemIsRussian()
                ? QStringLiteral("Сертификат сервера %1 не прошёл проверку").arg(host)
                : QStringLiteral("The certificate of %1 did not pass verification").arg(host),
            QStringLiteral("imap_cert"), best);
    }
    // Net, and any other status, reports the incoming server as not found.
    default:
        throw ConnectError(
            ruEn("Не удалось найти сервер входящей почты (IMAP). Укажите его в настройках "
                 "сервера — он есть в справке вашего почтового сервиса",
                 "Could not find the incoming mail server (IMAP). Enter it in server settings "
                 "— see your mail service help"),
            QStringLiteral("imap_unreachable"), best);
    }
}

[[noreturn]] void failOutgoing(const Pick &out, const QJsonObject &best)
{
    if (out.status == TryResult::Auth)
        throw ConnectError(ruEn("Вход в IMAP прошёл, но сервер отправки (SMTP) не принял пароль",
                                "IMAP sign-in worked, but the outgoing server (SMTP) rejected "
                                "the password"),
                           QStringLiteral("smtp_auth"), best);
    // A failed SMTP certificate gives "smtp_cert"; every other non-Auth status gives
    // "smtp_unreachable".
    throw ConnectError(ruEn("Входящая почта подключена, но не удалось найти сервер отправки "
                            "(SMTP). Укажите его в настройках сервера",
                            "Incoming mail works, but the outgoing server (SMTP) was not found. "
                            "Enter it in server settings"),
                       out.status == TryResult::Cert ? QStringLiteral("smtp_cert")
                                                     : QStringLiteral("smtp_unreachable"),
                       best);
}

Attempt imapAttempt(const QString &password)
{
    // The password is captured by value, so the Attempt does not depend on the caller's string;
    // pick passes each endpoint and login.
    return [password](Endpoint e, QString name) {
        return imapTry(std::move(e), std::move(name), password);
    };
}

Attempt smtpAttempt(const QString &password)
{
    return [password](Endpoint e, QString name) {
        return smtpTry(std::move(e), std::move(name), password);
    };
}

// The settings of an address whose servers were both named: those servers, with the provider
// and help of the table when it knows the domain. Counts as found: no login is guessed.
Detected named(const QString &email, const Endpoint &imap, const Endpoint &smtp)
{
    // An unknown domain starts from a default Detected, and its provider then falls back to
    // "imap".
    Detected d = fromTable(email).value_or(Detected());
    if (d.provider.isEmpty())
        d.provider = QStringLiteral("imap");
    d.imap = imap;
    d.smtp = smtp;
    d.found = true;
    return d;
}

} // namespace

QCoro::Task<Probed> probe(QString email, QString password, std::optional<Endpoint> imap,
                          std::optional<Endpoint> smtp, QString login)
{
    Detected detected;
    // When both servers are named, detection is skipped and the named servers are used as found.
    if (imap && smtp)
        detected = named(email, *imap, *smtp);
    else
        detected = co_await detect(email);
    const QStringList logins = loginNames(email, login, detected.found);
    // The domain is whatever follows the last "@". For an address without one, lastIndexOf gives
    // −1 and the whole string is taken.
    const QString domain = email.mid(email.lastIndexOf(QLatin1Char('@')) + 1);
    const QList<Endpoint> imapCandidates
        = candidates(imap, detected.imap, detected.found, imapGuesses(domain));
    const QList<Endpoint> smtpCandidates
        = candidates(smtp, detected.smtp, detected.found, smtpGuesses(domain));

    // SMTP is probed only after IMAP has accepted a login.
    const Pick in = co_await pick(imapCandidates, logins, imapAttempt(password));
    if (!in.ok)
        failIncoming(in, detected.help, settings(in.best, smtpCandidates.value(0), {}));
    // SMTP tries only the login that IMAP accepted, and the cap on password answers starts again
    // for this pick.
    const Pick out = co_await pick(smtpCandidates, QStringList(in.login), smtpAttempt(password));
    if (!out.ok)
        failOutgoing(out, settings(in.best, out.best, in.login));
    Probed probed;
    probed.detected = detected;
    // In pick, ok is set only together with best, so both dereferences follow a success.
    probed.imap = *in.best;
    probed.smtp = *out.best;
    probed.login = in.login;
    co_return probed;
}

} // namespace ExtDetect
