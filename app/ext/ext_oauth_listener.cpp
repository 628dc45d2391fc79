/*
 * Accepts loopback connections, buffers each one's bytes until its request head is complete, and
 * judges only the request line. accept registers sockets in m_buffers and readFrom parses them,
 * calling finish with the redirect address; the timer and cancel call finish with none. finish
 * acts only on its first call: it closes the server, aborts every connection still being read, and
 * then emits finished.
 */
#include "ext/ext_oauth_listener.h"

#include "core/l10n_system.h"

#include <QHostAddress>
#include <QTcpSocket>

namespace {

// A request head larger than this is no browser's redirect.
constexpr qsizetype kMaxHead = 16 * 1024;

// The page sent back to the browser for the accepted redirect, with its text chosen by the system
// language.
QByteArray page()
{
    const QByteArray text = ruEn("Вход выполнен. Эту вкладку можно закрыть и вернуться в Tervan.",
                                 "Signed in. You can close this tab and return to Tervan.")
                                .toUtf8();
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>Tervan</title></head>"
           "<body style=\"font-family:sans-serif;margin:3em\"><p>"
        + text + "</p></body></html>";
}

// Writes a complete HTTP/1.1 reply with Content-Length and "Connection: close"; any status other
// than 200 is labelled "Not Found". disconnectFromHost closes the connection only after the
// written bytes have gone out.
void answer(QTcpSocket *socket, int status, const QByteArray &body)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status)
        + (status == 200 ? " OK" : " Not Found") + "\r\nContent-Type: text/html; charset=utf-8"
        + "\r\nContent-Length: " + QByteArray::number(body.size())
        + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
    socket->write(out);
    socket->disconnectFromHost();
}

} // namespace

RedirectListener::RedirectListener(std::chrono::milliseconds wait)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(wait);
    // Running out of time ends the wait the same way as cancel.
    connect(&m_timer, &QTimer::timeout, this, [this] { finish(std::nullopt); });
    connect(&m_server, &QTcpServer::newConnection, this, &RedirectListener::accept);
}

RedirectListener::~RedirectListener()
{
    m_server.close();
}

bool RedirectListener::listen(quint16 port, QString *error)
{
    // Binds only the IPv4 loopback address, so the redirect can only come from this machine.
    if (!m_server.listen(QHostAddress::LocalHost, port)) {
        if (error)
            *error = m_server.errorString();
        return false;
    }
    // The port is kept so readFrom can rebuild the full redirect address.
    m_port = port;
    // The wait starts only once listening has succeeded.
    m_timer.start();
    return true;
}

void RedirectListener::cancel()
{
    finish(std::nullopt);
}

void RedirectListener::accept()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        // Connections that arrive after the redirect has been taken are dropped at once.
        if (m_done) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        m_buffers.insert(socket, {});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_buffers.remove(socket);
            socket->deleteLater();
        });
        // Data that arrived before readyRead was connected would not signal again, so it is read
        // now.
        if (socket->bytesAvailable())
            readFrom(socket);
    }
}

void RedirectListener::readFrom(QTcpSocket *socket)
{
    auto it = m_buffers.find(socket);
    // A socket no longer in the hash has already been answered, dropped, or aborted by finish.
    if (it == m_buffers.end())
        return;
    *it += socket->readAll();
    const qsizetype headEnd = it->indexOf("\r\n\r\n");
    if (headEnd < 0) {
        // A head larger than 16 KiB without its blank line is aborted with no answer.
        if (it->size() > kMaxHead) {
            m_buffers.erase(it);
            socket->abort();
        }
        return;
    }
    // Only the first line is parsed. "GET /?code=x&state=y HTTP/1.1" splits into the method "GET"
    // and the target "/?code=x&state=y"; a missing word reads as empty.
    const QList<QByteArray> requestLine = it->left(it->indexOf('\n')).trimmed().split(' ');
    m_buffers.erase(it);
    const QByteArray method = requestLine.value(0);
    const QByteArray target = requestLine.value(1);
    // A favicon request, a bare "/?", or any request after the first redirect gets the 404 page
    // and leaves the wait running.
    if (m_done || method != "GET" || !target.startsWith("/?") || target.size() <= 2) {
        answer(socket, 404, "<!doctype html><title>404</title>");
        return;
    }
    // The answered connection outlives the listener until its page has gone out.
    socket->disconnect(this);
    // Sockets from nextPendingConnection are children of m_server, so without this the listener's
    // destruction would delete the socket before its page was sent. The 10-second timer below
    // bounds its life instead.
    socket->setParent(nullptr);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(std::chrono::seconds(10), socket, [socket] { socket->abort(); });
    answer(socket, 200, page());
    // The target is appended to the loopback origin so exchange can read the query from a full
    // URL.
    finish(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port) + QString::fromLatin1(target)));
}

void RedirectListener::finish(std::optional<QUrl> redirect)
{
    if (m_done)
        return;
    // Setting done first makes finish run once: a time-out after a redirect, or a cancel after
    // either, does nothing.
    m_done = true;
    m_redirect = std::move(redirect);
    m_timer.stop();
    m_server.close();
    // The keys are copied and the hash cleared before aborting, so handlers that run during abort
    // find nothing to remove from a hash that is being walked.
    const QList<QTcpSocket *> waiting = m_buffers.keys();
    m_buffers.clear();
    for (QTcpSocket *socket : waiting)
        socket->abort();
    // Emitted last, once done and the redirect are set, so the awaiting signIn reads the final
    // state.
    Q_EMIT finished();
}
