#pragma once

#include <QJsonObject>
#include <QString>

#include <exception>
#include <string>

// The one error of API calls: a refusal or a reply that could not be understood.
// Screens show `message`; logic tests `error`.
class ApiError : public std::exception
{
public:
    ApiError(QString message, QString error = QStringLiteral("error"), int status = 0,
             QJsonObject body = {});

    QString message;
    QString error;
    int status = 0;
    QJsonObject body;
    // The service could not answer now (a 5xx, an answer that is not its JSON, a transfer cut
    // short): not a refusal, so the call is worth making again later.
    bool transient = false;

    const char *what() const noexcept override { return m_what.c_str(); }
    // The error as the JSON object that command-line tools print.
    QJsonObject toJson() const;

private:
    std::string m_what;
};

// The codes of ApiError (and of the direct mailbox's ExtError) that another layer acts on.
namespace ApiErrorCode {
// A direct mailbox's sign-in data is missing or refused: the mailbox must be connected again
// before its queued actions are replayed.
inline constexpr QLatin1String kExtAuth("ext_auth");
// A direct mailbox's server could not be reached: counts as offline.
inline constexpr QLatin1String kImapUnreachable("imap_unreachable");
} // namespace ApiErrorCode

// A transport failure: nothing usable came back from the peer (refused connection, socket
// error, time-out, TLS handshake, HTTP layer). One type, so that telling "offline" from
// "refused" is one test.
class NetworkError : public std::exception
{
public:
    enum class Kind { Refused, Timeout, Tls, Socket, Http };

    NetworkError(Kind kind, QString detail);

    Kind kind;
    QString detail;

    const char *what() const noexcept override { return m_what.c_str(); }

private:
    std::string m_what;
};

// True when the error means the network, the service or the mailbox server could not be
// reached or could not answer now, as opposed to a refusal: the outbox queues such actions
// and the caches answer instead.
bool isOffline(const std::exception_ptr &error);

// What a person is shown of a failure: an ApiError's message, else the error's own text.
QString errorMessage(const std::exception_ptr &error);
