#include "single_instance.h"

#include <QDir>
#include <QLocalSocket>

#include <QCoroLocalSocket>
#include <QCoroSignal>
#include <QStandardPaths>

#include <algorithm>
#include <chrono>

using namespace std::chrono_literals;

SingleInstance::SingleInstance(QString name, QObject *parent)
    : QObject(parent), m_name(name.isEmpty() ? defaultName() : std::move(name))
{}

QString SingleInstance::defaultName()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("TervanQZT.SingleInstance");
#else
    // A bare name would be a socket in /tmp shared by every user.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return QDir(runtime).filePath(QStringLiteral("TervanQZT.SingleInstance"));
#endif
}

QCoro::Task<bool> SingleInstance::claim()
{
    QLocalSocket other;
    other.connectToServer(m_name);
    // The wait ends with the first answer either way: when nothing listens (the usual case at
    // a first start) the connect fails at once, and the start goes on without delay.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (other.state() == QLocalSocket::ConnectingState) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0
            || !co_await qCoro(&other, &QLocalSocket::stateChanged, std::max(left, 1ms)))
            break;
    }
    if (other.state() == QLocalSocket::ConnectedState) {
        other.write("show\n");
        co_await qCoro(other).waitForBytesWritten(std::chrono::milliseconds(1000));
        other.disconnectFromServer();
        co_return false;
    }
    // No one answers: a socket left by a crashed instance is removed.
    QLocalServer::removeServer(m_name);
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server.listen(m_name))
        co_return true; // run without the guard rather than not at all
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *client = m_server.nextPendingConnection()) {
            connect(client, &QLocalSocket::readyRead, this, [this, client] {
                if (client->readAll().startsWith("show"))
                    Q_EMIT showRequested();
            });
            connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        }
    });
    co_return true;
}
