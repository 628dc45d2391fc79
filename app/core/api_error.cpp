/*
 * Builds the two error types of API calls and sorts caught failures: isOffline tells errors worth
 * retrying later from refusals, and errorMessage picks the text a person is shown. Both rethrow
 * the stored exception_ptr and decide by which catch clause takes it.
 */
#include "core/api_error.h"

// The what() text is built once here so that the pointer it returns stays valid; message "Denied",
// error "auth" and status 403 give "Denied (auth, 403)".
ApiError::ApiError(QString message_, QString error_, int status_, QJsonObject body_)
    : message(std::move(message_)),
      error(std::move(error_)),
      status(status_),
      body(std::move(body_)),
      m_what(QStringLiteral("%1 (%2, %3)").arg(message, error).arg(status).toStdString())
{}

QJsonObject ApiError::toJson() const
{
    return QJsonObject{{QStringLiteral("message"), message},
                       {QStringLiteral("error"), error},
                       {QStringLiteral("status"), status},
                       {QStringLiteral("body"), body}};
}

static const char *kindName(NetworkError::Kind kind)
{
    switch (kind) {
    case NetworkError::Kind::Refused:
        return "connection refused";
    case NetworkError::Kind::Timeout:
        return "timed out";
    case NetworkError::Kind::Tls:
        return "TLS handshake failed";
    case NetworkError::Kind::Socket:
        return "socket error";
    case NetworkError::Kind::Http:
        return "HTTP error";
    }
    return "network error";
}

NetworkError::NetworkError(Kind kind_, QString detail_)
    : kind(kind_),
      detail(std::move(detail_)),
      m_what(std::string(kindName(kind)) + ": " + detail.toStdString())
{}

bool isOffline(const std::exception_ptr &error)
{
    // An empty pointer counts as not offline, and it is not rethrown.
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const NetworkError &) {
        return true;
    } catch (const ApiError &e) {
        return e.transient || e.error == ApiErrorCode::kImapUnreachable;
    } catch (...) {
        return false;
    }
}

QString errorMessage(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ApiError &e) {
        return e.message;
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("error");
    }
}
