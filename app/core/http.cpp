#include "core/http.h"

#include "core/api_error.h"
#include "net/host_map.h"
#include "net/tls_trust.h"

#include <QFile>
#include <QHttpMultiPart>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

#include <QCoroNetworkReply>

namespace Http {

void trustExtraAuthorities()
{
    TlsTrust::addExtraAuthorities();
}

namespace {

// Sends a request for a host that TERVAN_HOST_MAP maps to the mapped address, with the
// certificate checked against the logical name and the logical name in the Host header.
class MappedAccessManager : public QNetworkAccessManager
{
protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &original,
                                 QIODevice *outgoingData) override
    {
        const QUrl url = original.url();
        const bool https = url.scheme() == QLatin1String("https");
        const int port = url.port(https ? 443 : 80);
        const auto mapped = (https || url.scheme() == QLatin1String("http"))
            ? HostMap::lookup(url.host(), quint16(port))
            : std::nullopt;
        if (!mapped)
            return QNetworkAccessManager::createRequest(op, original, outgoingData);
        QNetworkRequest request = original;
        QUrl target = url;
        target.setHost(mapped->host);
        target.setPort(mapped->port);
        request.setUrl(target);
        request.setPeerVerifyName(url.host());
        if (!request.hasRawHeader("Host"))
            request.setRawHeader(
                "Host",
                (url.host(QUrl::FullyEncoded)
                 + (url.port() < 0 ? QString() : QLatin1Char(':') + QString::number(url.port())))
                    .toUtf8());
        return QNetworkAccessManager::createRequest(op, request, outgoingData);
    }
};

} // namespace

QNetworkAccessManager &manager()
{
    static QNetworkAccessManager *instance = [] {
        trustExtraAuthorities();
        auto *nam = new MappedAccessManager();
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

namespace {

// What a reply's body delivered so far, and why the transfer was cut short.
struct Transfer
{
    qint64 maxBody = 0;
    bool toSink = false; // the body goes to the sink instead of being kept
    QPointer<QIODevice> sink; // gone when its owner gave up waiting
    QByteArray body;
    qint64 received = 0;
    bool tooLarge = false;
    bool sinkFailed = false;
    bool timedOut = false;

    bool stopped() const { return tooLarge || sinkFailed || timedOut; }

    // Takes what the reply holds; aborts it past the cap (a declared length past it ends the
    // transfer before any body is read) or when the sink cannot take a chunk.
    void take(QNetworkReply *reply)
    {
        if (stopped())
            return;
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > maxBody) {
            tooLarge = true;
            reply->abort();
            return;
        }
        while (reply->bytesAvailable() > 0) {
            const QByteArray chunk = reply->read(std::min(reply->bytesAvailable(), kReadBuffer));
            if (chunk.isEmpty())
                return;
            received += chunk.size();
            if (received > maxBody) {
                tooLarge = true;
                reply->abort();
                return;
            }
            if (!toSink) {
                body += chunk;
            } else if (!sink || sink->write(chunk) != chunk.size()) {
                sinkFailed = true;
                reply->abort();
                return;
            }
        }
    }
};

// Credentials never leave their origin: a request that carries them follows a redirect only to
// the same scheme, host and port (a request that follows none stays so).
void keepCredentialsHome(QNetworkRequest &request)
{
    if (!request.hasRawHeader("Authorization"))
        return;
    const QVariant policy = request.attribute(QNetworkRequest::RedirectPolicyAttribute);
    if (policy.isValid() && policy.toInt() == QNetworkRequest::ManualRedirectPolicy)
        return;
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::SameOriginRedirectPolicy);
}

} // namespace

Caps &caps()
{
    static Caps instance;
    return instance;
}

void Cancel::cancel()
{
    m_cancelled = true;
    if (onCancel)
        onCancel();
}

static QCoro::Task<Response> finish(QNetworkReply *reply, std::chrono::milliseconds limit,
                                    qint64 maxBody, QIODevice *sink, CancelHandle cancel = {})
{
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owner(
        reply, [](QNetworkReply *r) { r->deleteLater(); });
    // The body is taken as it arrives, so that the network never runs far ahead of the cap.
    reply->setReadBufferSize(kReadBuffer);
    auto transfer = std::make_shared<Transfer>();
    transfer->maxBody = maxBody < 0 ? caps().reply : maxBody;
    transfer->toSink = sink != nullptr;
    transfer->sink = sink;
    const auto take = [reply, transfer] { transfer->take(reply); };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, take);
    QObject::connect(reply, &QIODevice::readyRead, reply, take);
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, reply, [reply, transfer] {
        transfer->timedOut = true;
        reply->abort();
    });
    deadline.start(limit);
    bool cancelled = false;
    if (cancel) {
        QPointer<QNetworkReply> guarded(reply);
        cancel->onCancel = [guarded, &cancelled] {
            cancelled = true;
            if (guarded)
                guarded->abort();
        };
        if (cancel->cancelled())
            cancel->onCancel();
    }

    if (!reply->isFinished())
        co_await qCoro(reply).waitForFinished(std::chrono::milliseconds(-1));
    deadline.stop();
    if (cancel)
        cancel->onCancel = nullptr;
    if (cancelled)
        throw NetworkError(NetworkError::Kind::Http, QStringLiteral("cancelled"));
    transfer->take(reply); // what came with the end

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (transfer->tooLarge)
        throw ApiError(QStringLiteral("Ответ сервера слишком велик"), QStringLiteral("too_large"),
                       status.isValid() ? status.toInt() : 0,
                       QJsonObject{{QStringLiteral("limit"), transfer->maxBody},
                                   {QStringLiteral("received"), transfer->received}});
    if (transfer->timedOut)
        throw NetworkError(NetworkError::Kind::Timeout,
                           QStringLiteral("no reply within %1 s").arg(limit.count() / 1000.0));
    // A redirect that the policy refused: whatever answered there is not our peer's reply.
    if (reply->error() == QNetworkReply::InsecureRedirectError
        || reply->error() == QNetworkReply::TooManyRedirectsError)
        throw NetworkError(NetworkError::Kind::Http,
                           QStringLiteral("redirect not followed: %1").arg(reply->errorString()));
    if (!status.isValid())
        throw NetworkError(transportKind(reply->error()), reply->errorString());
    Response response;
    response.status = status.toInt();
    response.body = std::move(transfer->body);
    response.contentType = reply->rawHeader("Content-Type");
    response.complete = isStatusError(reply->error()) && !transfer->sinkFailed;
    co_return response;
}

QCoro::Task<Response> send(QNetworkRequest request, QByteArray verb, QByteArray body,
                           std::chrono::milliseconds limit, qint64 maxBody, CancelHandle cancel)
{
    keepCredentialsHome(request);
    QNetworkReply *reply = body.isEmpty() && verb != "POST" && verb != "PUT"
        ? manager().sendCustomRequest(request, verb)
        : manager().sendCustomRequest(request, verb, body);
    co_return co_await finish(reply, limit, maxBody, nullptr, std::move(cancel));
}

QCoro::Task<Response> receive(QNetworkRequest request, QIODevice *sink,
                              std::chrono::milliseconds limit, qint64 maxBody)
{
    keepCredentialsHome(request);
    co_return co_await finish(manager().get(request), limit, maxBody, sink);
}

QCoro::Task<Response> sendMultipart(QNetworkRequest request, QHttpMultiPart *parts,
                                    std::chrono::milliseconds limit)
{
    keepCredentialsHome(request);
    QNetworkReply *reply = manager().post(request, parts);
    parts->setParent(reply);
    co_return co_await finish(reply, limit, -1, nullptr);
}

} // namespace Http
