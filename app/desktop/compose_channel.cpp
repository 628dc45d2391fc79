/*
 * Carries the compose window's three messages between window and host, either through a
 * MethodChannel inside one process or over a local socket. On the socket, ComposeFrames turns maps
 * into length-prefixed frames and back. Each end appends incoming bytes to its buffer, takes whole
 * frames out of it, and dispatches each frame by its "method" or "reply" key. The window's `call`
 * numbers each request from a counter and waits on `replied` until its own id comes back or the
 * connection ends. The host answers "args" with its stored arguments and "close" with an empty
 * reply, and it holds at most one peer at a time.
 */
#include "desktop/compose_channel.h"

#include "desktop/method_channel.h"

#include <QCoroLocalSocket>
#include <QCoroSignal>
#include <QDataStream>
#include <QIODevice>
#include <QtEndian>

namespace {

// No frame of this channel comes near this; a longer one is garbage or hostile.
constexpr quint32 kMaxFrame = 16 * 1024 * 1024;

QVariantMap closeArgs(bool sent)
{
    QVariantMap map;
    map.insert(QStringLiteral("sent"), sent);
    return map;
}

QVariantMap callFrame(qint64 id, const QString &method, const QVariant &args)
{
    QVariantMap frame;
    frame.insert(QStringLiteral("id"), id);
    frame.insert(QStringLiteral("method"), method);
    frame.insert(QStringLiteral("args"), args);
    return frame;
}

QVariantMap replyFrame(const QVariant &id, const QVariant &reply)
{
    QVariantMap frame;
    frame.insert(QStringLiteral("id"), id);
    frame.insert(QStringLiteral("reply"), reply);
    return frame;
}

} // namespace

// ---- In one process

InProcessComposeChannel::InProcessComposeChannel(QObject *parent)
    : ComposeChannel(parent),
      m_channel(std::make_unique<MethodChannel>(QString::fromLatin1(kName),
                                                MethodChannel::End::Application))
{
    // The handler holds a QPointer rather than `this`, so a request that arrives once the object
    // is gone emits nothing.
    QPointer<InProcessComposeChannel> self(this);
    m_channel->setHandler([self](QString method, QVariant) -> QCoro::Task<QVariant> {
        if (method == QLatin1String("requestClose")) {
            if (self)
                Q_EMIT self->closeRequested();
            co_return QVariant();
        }
        channelNotImplemented(QString::fromLatin1(kName), method);
    });
}

InProcessComposeChannel::~InProcessComposeChannel()
{
    // The handler is cleared first, so no call reaches it while this object is being torn down.
    m_channel->setHandler({});
}

QCoro::Task<QVariantMap> InProcessComposeChannel::args()
{
    QVariant reply;
    try {
        auto asking = m_channel->invoke(QStringLiteral("args"));
        reply = co_await std::move(asking);
    } catch (const ChannelMissing &) {}
    co_return reply.toMap();
}

QCoro::Task<> InProcessComposeChannel::close(bool sent)
{
    // No reply is awaited, so the task ends as soon as the message is sent.
    m_channel->send(QStringLiteral("close"), closeArgs(sent));
    co_return;
}

// ---- Frames

QByteArray ComposeFrames::encode(const QVariantMap &message)
{
    QByteArray body;
    QDataStream out(&body, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    out << message;
    // The prefix holds the body length, big-endian; for example, a 300-byte body gets the four
    // bytes 00 00 01 2C.
    QByteArray frame(4, '\0');
    qToBigEndian(quint32(body.size()), frame.data());
    return frame + body;
}

QList<QVariantMap> ComposeFrames::take(QByteArray &buffer, bool *ok)
{
    QList<QVariantMap> out;
    *ok = true;
    while (buffer.size() >= 4) {
        const quint32 length = qFromBigEndian<quint32>(buffer.constData());
        // An oversized length also clears the buffer, because the later bytes can no longer be
        // aligned to frame boundaries.
        if (length > kMaxFrame) {
            *ok = false;
            buffer.clear();
            break;
        }
        // A partial frame stays in the buffer until more bytes arrive.
        if (quint32(buffer.size() - 4) < length)
            break;
        QDataStream in(buffer.mid(4, length));
        in.setVersion(QDataStream::Qt_6_0);
        QVariantMap message;
        in >> message;
        // A body that does not read as a map is still removed below, so one bad frame does not
        // stall the frames behind it.
        if (in.status() == QDataStream::Ok)
            out << message;
        buffer.remove(0, 4 + qsizetype(length));
    }
    return out;
}

// ---- The window's end

SocketComposeChannel::SocketComposeChannel(QString serverName, QObject *parent)
    : ComposeChannel(parent), m_name(std::move(serverName))
{
    connect(&m_socket, &QLocalSocket::readyRead, this, &SocketComposeChannel::readFrames);
    // The end of the connection wakes every call still waiting, with no reply.
    connect(&m_socket, &QLocalSocket::disconnected, this,
            [this] { Q_EMIT replied(-1, QVariant()); });
}

QCoro::Task<bool> SocketComposeChannel::connectToHost()
{
    m_socket.connectToServer(m_name);
    // Waits up to ten seconds, and the result is false on a timeout or a refusal.
    const bool connected = co_await qCoro(m_socket).waitForConnected(std::chrono::seconds(10));
    co_return connected;
}

void SocketComposeChannel::readFrames()
{
    m_buffer += m_socket.readAll();
    bool ok = true;
    const QList<QVariantMap> frames = ComposeFrames::take(m_buffer, &ok);
    for (const QVariantMap &frame : frames) {
        const QString method = frame.value(QStringLiteral("method")).toString();
        if (method == QLatin1String("requestClose")) {
            // The host's request is answered with an empty reply under its own id before the
            // signal goes out.
            m_socket.write(
                ComposeFrames::encode(replyFrame(frame.value(QStringLiteral("id")), {})));
            Q_EMIT closeRequested();
        } else if (frame.contains(QStringLiteral("reply"))) {
            Q_EMIT replied(frame.value(QStringLiteral("id")).toLongLong(),
                           frame.value(QStringLiteral("reply")));
        }
    }
    // The frames taken before the bad length have already been handled by this point; only then is
    // the connection dropped.
    if (!ok)
        m_socket.abort();
}

QCoro::Task<QVariant> SocketComposeChannel::call(QString method, QVariant args)
{
    if (m_socket.state() != QLocalSocket::ConnectedState)
        co_return QVariant();
    const qint64 id = ++m_next;
    m_socket.write(ComposeFrames::encode(callFrame(id, method, args)));
    QPointer<SocketComposeChannel> self(this);
    // Every reply wakes every waiting call, so each call loops and ignores other ids. The
    // disconnect's id -1 never matches, because the counter starts at 1, so the loop then finds
    // the socket unconnected and ends with a null reply.
    while (self && m_socket.state() == QLocalSocket::ConnectedState) {
        // Either a reply or the end of the connection.
        auto replyOrEnd = qCoro(this, &SocketComposeChannel::replied);
        const auto got = co_await std::move(replyOrEnd);
        if (std::get<0>(got) == id)
            co_return std::get<1>(got);
    }
    co_return QVariant();
}

QCoro::Task<QVariantMap> SocketComposeChannel::args()
{
    auto asking = call(QStringLiteral("args"), QVariant());
    const QVariant reply = co_await std::move(asking);
    co_return reply.toMap();
}

QCoro::Task<> SocketComposeChannel::close(bool sent)
{
    if (m_socket.state() != QLocalSocket::ConnectedState)
        co_return;
    // The reply to this call is never awaited; the id is taken only so the counter stays unique.
    m_socket.write(
        ComposeFrames::encode(callFrame(++m_next, QStringLiteral("close"), closeArgs(sent))));
    // Waits until the frame has left the socket's buffer, up to five seconds per wait, or until
    // the connection ends.
    while (m_socket.bytesToWrite() > 0 && m_socket.state() == QLocalSocket::ConnectedState)
        co_await qCoro(m_socket).waitForBytesWritten(std::chrono::seconds(5));
}

// ---- The host's end

ComposeChannelHost::ComposeChannelHost(QVariantMap arguments, QObject *parent)
    : QObject(parent), m_arguments(std::move(arguments))
{
    // Only the user who started the host may connect: the arguments hold mail.
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        QLocalSocket *socket = m_server.nextPendingConnection();
        if (!socket)
            return;
        // A second window is turned away while the first is connected. m_peer clears itself once
        // the first socket disconnects and is deleted, which frees the slot.
        if (m_peer) {
            socket->abort();
            socket->deleteLater();
            return;
        }
        m_peer = socket;
        connect(socket, &QLocalSocket::readyRead, this, &ComposeChannelHost::readFrames);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    });
}

bool ComposeChannelHost::listen(const QString &name)
{
    return m_server.listen(name);
}

void ComposeChannelHost::requestClose()
{
    if (m_peer)
        m_peer->write(ComposeFrames::encode(callFrame(0, QStringLiteral("requestClose"), {})));
}

void ComposeChannelHost::readFrames()
{
    if (!m_peer)
        return;
    m_buffer += m_peer->readAll();
    bool ok = true;
    const QList<QVariantMap> frames = ComposeFrames::take(m_buffer, &ok);
    for (const QVariantMap &frame : frames) {
        const QString method = frame.value(QStringLiteral("method")).toString();
        if (method == QLatin1String("args")) {
            Q_EMIT argsAsked();
            m_peer->write(
                ComposeFrames::encode(replyFrame(frame.value(QStringLiteral("id")), m_arguments)));
        } else if (method == QLatin1String("close")) {
            m_peer->write(ComposeFrames::encode(replyFrame(frame.value(QStringLiteral("id")), {})));
            Q_EMIT closed(
                frame.value(QStringLiteral("args")).toMap().value(QStringLiteral("sent")).toBool());
        }
    }
    if (!ok)
        m_peer->abort();
}
