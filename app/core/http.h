#pragma once

#include <QByteArray>
#include <QNetworkRequest>

#include <QCoroTask>

#include <chrono>

class QHttpMultiPart;
class QNetworkAccessManager;

// The process's one HTTP client and the waiting rules every caller shares.
namespace Http {

// The shared client, made on first use with the trusted authorities in place.
QNetworkAccessManager &manager();

// Adds the authorities of the PEM file named by TERVAN_CA_FILE to the process's default TLS
// configuration, once; every later TLS connection (HTTP, IMAP, SMTP) trusts them too.
void trustExtraAuthorities();

struct Response
{
    int status = 0;
    QByteArray body;
    // False when the status line arrived but the transfer broke off before the body ended.
    bool complete = true;
};

// Sends a request and waits for the whole reply for at most `limit`. Any HTTP status is a
// Response; a failure before a status arrived, or the limit running out, raises NetworkError.
QCoro::Task<Response> send(QNetworkRequest request, QByteArray verb, QByteArray body,
                           std::chrono::milliseconds limit);
// The same for a multipart POST; the parts are owned by the call.
QCoro::Task<Response> sendMultipart(QNetworkRequest request, QHttpMultiPart *parts,
                                    std::chrono::milliseconds limit);

} // namespace Http
