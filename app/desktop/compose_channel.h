#pragma once

#include <QCoro/QCoroTask>
#include <QLocalServer>
#include <QLocalSocket>
#include <QObject>
#include <QPointer>
#include <QVariantMap>

#include <functional>
#include <memory>

class MethodChannel;

// The channel between a compose window and its host ("tervan/compose"): the window asks for its
// arguments ("args"), reports once when it closes ("close" {"sent"}), and the host may ask it to
// close ("requestClose").
class ComposeChannel : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *kName = "tervan/compose";

    using QObject::QObject;

    // "args": the compose arguments; a null reply, or none at all, reads as an empty map.
    virtual QCoro::Task<QVariantMap> args() = 0;
    // "close" {"sent"}; ends when the message has left this process.
    virtual QCoro::Task<> close(bool sent) = 0;

Q_SIGNALS:
    // The host asked the window to close.
    void closeRequested();
};

// The channel inside one process, over a MethodChannel whose runner end is the host (widget
// tests, or a host in the same process).
class InProcessComposeChannel : public ComposeChannel
{
    Q_OBJECT
public:
    explicit InProcessComposeChannel(QObject *parent = nullptr);
    ~InProcessComposeChannel() override;

    QCoro::Task<QVariantMap> args() override;
    QCoro::Task<> close(bool sent) override;

private:
    std::unique_ptr<MethodChannel> m_channel;
};

// One frame on the local socket: a 32-bit big-endian length, then a QVariantMap written with
// QDataStream. Calls are {"id", "method", "args"}, replies {"id", "reply"}.
namespace ComposeFrames {
QByteArray encode(const QVariantMap &message);
// Takes every whole frame from the front of `buffer`; a frame that does not read as a map is
// dropped. `ok` turns false on a length beyond the limit (the peer is then not to be trusted).
QList<QVariantMap> take(QByteArray &buffer, bool *ok);
} // namespace ComposeFrames

// The window's end over a local socket named by "--compose-channel=<name>".
class SocketComposeChannel : public ComposeChannel
{
    Q_OBJECT
public:
    explicit SocketComposeChannel(QString serverName, QObject *parent = nullptr);

    // Connects; false when the host is not there.
    QCoro::Task<bool> connectToHost();
    QCoro::Task<QVariantMap> args() override;
    QCoro::Task<> close(bool sent) override;

Q_SIGNALS:
    void replied(qint64 id, const QVariant &reply);

private:
    void readFrames();
    QCoro::Task<QVariant> call(QString method, QVariant args);

    QString m_name;
    QLocalSocket m_socket;
    QByteArray m_buffer;
    qint64 m_next = 0;
};

// The host's end: a local server that only the user can reach, answering "args" with
// `arguments` and reporting "close". One window at a time.
class ComposeChannelHost : public QObject
{
    Q_OBJECT
public:
    explicit ComposeChannelHost(QVariantMap arguments, QObject *parent = nullptr);

    // Listens under a new name; the name to pass as --compose-channel.
    bool listen(const QString &name);
    QString serverName() const { return m_server.fullServerName(); }
    // "requestClose" to the window.
    void requestClose();

Q_SIGNALS:
    void argsAsked();
    void closed(bool sent);

private:
    void readFrames();

    QVariantMap m_arguments;
    QLocalServer m_server;
    QPointer<QLocalSocket> m_peer;
    QByteArray m_buffer;
};
