#pragma once

#include <QByteArray>
#include <QNetworkRequest>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

class QHttpMultiPart;
class QIODevice;
class QNetworkAccessManager;

// The process's one HTTP client and the waiting rules every caller shares.
namespace Http {

// The shared client, made on first use with the trusted authorities in place.
QNetworkAccessManager &manager();

// Adds the authorities of the PEM file named by TERVAN_CA_FILE to the process's default TLS
// configuration, once; every later TLS connection (HTTP, IMAP, SMTP) trusts them too.
void trustExtraAuthorities();

// The largest reply bodies taken. Past a cap the transfer is aborted and ApiError "too_large"
// raised, with {"limit", "received"} in its body. Tests lower them.
struct Caps
{
    // JSON and other small replies. The largest real one is a message record whose HTML keeps
    // inline pictures of up to 3 MiB each; a page of summaries is a few hundred KiB. 32 MiB
    // leaves ample room and keeps a hostile reply from costing more than that (and its parse).
    qint64 reply = qint64(32) << 20;
    // Byte routes (attachments, message sources, downloads): as large as the biggest literal
    // the IMAP layer takes, so that a mailbox served by the device and one served by the
    // service accept the same attachments.
    qint64 file = qint64(512) << 20;
};
Caps &caps();

// Bytes the client buffers at most between the network and the reader of a reply.
inline constexpr qint64 kReadBuffer = qint64(1) << 20;

// Lets whoever started a request end it early: cancel() aborts the transfer in flight, and a
// request started with a cancelled handle is aborted at once. The waiting call then raises
// NetworkError.
class Cancel
{
public:
    void cancel();
    bool cancelled() const { return m_cancelled; }

    // Called by the transfer that the handle ends (empty when none runs).
    std::function<void()> onCancel;

private:
    bool m_cancelled = false;
};
using CancelHandle = std::shared_ptr<Cancel>;

struct Response
{
    int status = 0;
    QByteArray body; // empty when the body went to a sink
    QByteArray contentType; // the Content-Type header as sent, empty when none
    // False when the status line arrived but the transfer broke off before the body ended (or
    // before all of it was written to the sink).
    bool complete = true;
};

// Sends a request and waits for the whole reply for at most `limit`, taking at most `maxBody`
// bytes of body (the reply cap when negative). Any HTTP status is a Response; a failure before
// a status arrived, the limit running out, or a redirect that the request's policy refuses
// raises NetworkError. A request that carries credentials follows redirects only within its
// origin (scheme, host and port).
QCoro::Task<Response> send(QNetworkRequest request, QByteArray verb, QByteArray body,
                           std::chrono::milliseconds limit, qint64 maxBody = -1,
                           CancelHandle cancel = {});
// A GET whose body is written to `sink` as it arrives instead of being kept; a failed write
// ends the transfer, which is then not complete.
QCoro::Task<Response> receive(QNetworkRequest request, QIODevice *sink,
                              std::chrono::milliseconds limit, qint64 maxBody);
// The same as `send` for a multipart POST; the parts are owned by the call.
QCoro::Task<Response> sendMultipart(QNetworkRequest request, QHttpMultiPart *parts,
                                    std::chrono::milliseconds limit);

} // namespace Http
