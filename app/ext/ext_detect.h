#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>

// Finding a direct mailbox's servers from its address (detect), and proving them with real
// sign-ins (probe): the provider table, the domain's autoconfiguration file, the public ISP
// settings database, else guessed host names; then the candidates in a fixed order, with at
// most three password attempts per side.
namespace ExtDetect {

struct Endpoint
{
    QString host;
    int port = 0;
    QString tls; // "ssl" (TLS from the start) or "starttls"

    bool operator==(const Endpoint &) const = default;
};

struct Detected
{
    QString provider;
    Endpoint imap;
    Endpoint smtp;
    QString help; // for the user; may be empty
    bool found = false; // false when the endpoints are mere guesses

    // {"ok": true, "provider", "imap_host", "imap_port", "imap_tls", "smtp_host", "smtp_port",
    // "smtp_tls", "help", "found"}
    QJsonObject toJson() const;
};

struct Probed
{
    Detected detected;
    Endpoint imap; // the endpoints that worked
    Endpoint smtp;
    QString login; // the login name that worked
};

// Why a probe failed, with the best settings found so far ("imap_host", "imap_port",
// "imap_tls", "smtp_host", "smtp_port", "smtp_tls", "username", each when known) for the
// screen's server fields.
class ConnectError : public std::exception
{
public:
    ConnectError(QString message, QString code, QJsonObject settings)
        : message(std::move(message)),
          code(std::move(code)),
          settings(std::move(settings)),
          m_what(this->message.toStdString())
    {}
    QString message;
    QString code;
    QJsonObject settings;
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    std::string m_what;
};

// One sign-in try: it worked, the server refused the login, the certificate was not
// accepted, or anything else went wrong.
enum class TryResult { Ok, Auth, Cert, Net };

// The waits of discovery and probing; tests shorten them.
struct Limits
{
    std::chrono::milliseconds autoconfig{6000}; // each autoconfiguration source
    std::chrono::milliseconds reach{4000}; // a TCP connection of the reachability test
    std::chrono::milliseconds connect{10000}; // a try's connection, TLS included
    std::chrono::milliseconds response{15000}; // each answer within a try
    QByteArray ehloName = "localhost"; // the name the SMTP tries greet with
};
Limits &limits();

// The provider tag of a domain (case ignored), from the built-in table; none for others.
std::optional<QString> providerForDomain(const QString &domain);

// The settings for an address; never fails (lookup failures end in guesses).
QCoro::Task<Detected> detect(QString email);
// The settings of an address from the provider table alone (no network); none for a domain
// that is not in it.
std::optional<Detected> fromTable(const QString &email);

// Finds the endpoints that accept the sign-in: the given endpoint of a side alone, else the
// detected one when found, else the guesses; the given login alone, else the address (then
// its local part when the settings were guessed). With both endpoints given it proves exactly
// those: no lookup runs and no login is guessed (the given one, else the address). Raises
// ConnectError only.
QCoro::Task<Probed> probe(QString email, QString password, std::optional<Endpoint> imap,
                          std::optional<Endpoint> smtp, QString login);

// One sign-in on an endpoint; every failure becomes a try result.
QCoro::Task<TryResult> imapTry(Endpoint endpoint, QString login, QString password);
QCoro::Task<TryResult> smtpTry(Endpoint endpoint, QString login, QString password);

// The parts of detection and probing, for their own tests.

// The endpoints of an autoconfiguration document (its body decoded by the Content-Type's
// charset): the first IMAP incoming server and the first outgoing server that yield one; none
// unless both do, or when the document is no well-formed XML.
std::optional<std::pair<Endpoint, Endpoint>>
parseAutoconfig(const QByteArray &body, const QByteArray &contentType, const QString &domain);

// The guessed endpoints of a domain, in the order they are tried.
QList<Endpoint> imapGuesses(const QString &domain);
QList<Endpoint> smtpGuesses(const QString &domain);

// The login names tried, in order.
QStringList loginNames(const QString &email, const QString &given, bool found);

// Which candidates accept a plain TCP connection, tested all at once; in the order given.
QCoro::Task<QList<bool>> reachable(QList<Endpoint> candidates);

struct Pick
{
    bool ok = false;
    std::optional<Endpoint> best; // the endpoint that worked, or the best one to show
    TryResult status = TryResult::Net;
    QString login; // the login that worked
};
using Attempt = std::function<QCoro::Task<TryResult>(Endpoint endpoint, QString login)>;
using Reach = std::function<QCoro::Task<QList<bool>>(QList<Endpoint> candidates)>;

// Tries the reachable candidates login by login (login-major) until one works; after three
// answers ("ok" or "auth") nothing more is tried.
QCoro::Task<Pick> pick(QList<Endpoint> candidates, QStringList logins, Attempt attempt,
                       Reach reach = reachable);

} // namespace ExtDetect
