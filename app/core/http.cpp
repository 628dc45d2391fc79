#include "core/http.h"

#include "core/api_error.h"
#include "net/tls_trust.h"

#include <QFile>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include <QCoroNetworkReply>

namespace Http {

void trustExtraAuthorities()
{
    TlsTrust::addExtraAuthorities();
}

QNetworkAccessManager &manager()
{
    static QNetworkAccessManager *instance = [] {
        trustExtraAuthorities();
        auto *nam = new QNetworkAccessManager();
        nam->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
        return nam;
    }();
    return *instance;
}

static NetworkError::Kind transportKind(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        return NetworkError::Kind::Refused;
    case QNetworkReply::TimeoutError:
        return NetworkError::Kind::Timeout;
    case QNetworkReply::SslHandshakeFailedError:
        return NetworkError::Kind::Tls;
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
        return NetworkError::Kind::Socket;
    default:
        return NetworkError::Kind::Http;
    }
}

// Errors that QNetworkReply raises for an HTTP status it received in full: the reply is an
// answer, not a transport failure.
static bool isStatusError(QNetworkReply::NetworkError error)
{
    const int code = int(error);
    return error == QNetworkReply::NoError || (code >= 201 && code <= 299)
        || (code >= 401 && code <= 499) || error == QNetworkReply::ProtocolInvalidOperationError;
}

static QCoro::Task<Response> finish(QNetworkReply *reply, std::chrono::milliseconds limit)
{
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owner(
        reply, [](QNetworkReply *r) { r->deleteLater(); });
    auto timedOut = std::make_shared<bool>(false);
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, reply, [reply, timedOut] {
        *timedOut = true;
        reply->abort();
    });
    deadline.start(limit);

    if (!reply->isFinished())
        co_await qCoro(reply).waitForFinished(std::chrono::milliseconds(-1));
    deadline.stop();

    if (*timedOut)
        throw NetworkError(NetworkError::Kind::Timeout,
                           QStringLiteral("no reply within %1 s").arg(limit.count() / 1000.0));
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        throw NetworkError(transportKind(reply->error()), reply->errorString());
    Response response;
    response.status = status.toInt();
    response.body = reply->readAll();
    response.complete = isStatusError(reply->error());
    co_return response;
}

QCoro::Task<Response> send(QNetworkRequest request, QByteArray verb, QByteArray body,
                           std::chrono::milliseconds limit)
{
    QNetworkReply *reply = body.isEmpty() && verb != "POST" && verb != "PUT"
        ? manager().sendCustomRequest(request, verb)
        : manager().sendCustomRequest(request, verb, body);
    co_return co_await finish(reply, limit);
}

QCoro::Task<Response> sendMultipart(QNetworkRequest request, QHttpMultiPart *parts,
                                    std::chrono::milliseconds limit)
{
    QNetworkReply *reply = manager().post(request, parts);
    parts->setParent(reply);
    co_return co_await finish(reply, limit);
}

} // namespace Http
