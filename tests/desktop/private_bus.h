#pragma once

// A private D-Bus session for one test, and a notification server of the test's own on it: a
// real peer on the bus, answering the freedesktop Notifications interface.

#include "fake_notifications.h"
#include "fixture_process.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

// A session bus for one test, with nothing started on demand.
class PrivateBus
{
public:
    PrivateBus()
    {
        QFile config(m_dir.filePath(QStringLiteral("bus.conf")));
        if (!config.open(QIODevice::WriteOnly))
            return;
        config.write(
            QStringLiteral(
                R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:dir=%1</listen>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>)")
                .arg(m_dir.path())
                .toUtf8());
        config.close();
        FixtureProcess::endWithTheTest(m_bus);
        m_bus.start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--config-file=") + config.fileName(),
                     QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (m_bus.waitForReadyRead(10000))
            address = QString::fromUtf8(m_bus.readLine().trimmed());
    }
    ~PrivateBus()
    {
        for (const QString &name : std::as_const(m_names))
            QDBusConnection::disconnectFromBus(name);
        m_bus.kill();
        m_bus.waitForFinished();
    }
    // A new connection of its own to the bus.
    QDBusConnection connect()
    {
        const QString name = QStringLiteral("test-%1").arg(m_names.size());
        m_names << name;
        return QDBusConnection::connectToBus(address, name);
    }
    QString address;

private:
    QTemporaryDir m_dir;
    QProcess m_bus;
    QStringList m_names;
};

// The bus with the notification server registered on it.
struct Served
{
    PrivateBus bus;
    QDBusConnection server = bus.connect();
    FakeNotifications fake;
    Served()
    {
        server.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &fake,
                              QDBusConnection::ExportAllSlots);
        server.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }
};

// A signal of the notification server ("ActionInvoked", "NotificationClosed").
inline void sendSignal(QDBusConnection &bus, const char *name, const QVariantList &args)
{
    QDBusMessage signal = QDBusMessage::createSignal(
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QLatin1String(name));
    signal.setArguments(args);
    bus.send(signal);
}
