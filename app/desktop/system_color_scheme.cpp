#include "desktop/system_color_scheme.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPalette>

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kGroup = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

// The portal wraps the value in one or two variants, depending on its version.
uint unwrap(QVariant v)
{
    while (v.canConvert<QDBusVariant>() && v.userType() == qMetaTypeId<QDBusVariant>())
        v = v.value<QDBusVariant>().variant();
    return v.toUInt();
}

} // namespace

// Receives the portal's change signal (the bus delivers it to a slot; the slot's D-Bus types
// stay out of the header).
class PortalListener : public QObject
{
    Q_OBJECT
public:
    explicit PortalListener(SystemColorScheme *scheme) : QObject(scheme), m_scheme(scheme) {}

public Q_SLOTS:
    void settingChanged(const QString &group, const QString &key, const QDBusVariant &value)
    {
        if (group == kGroup && key == kKey)
            m_scheme->setFromPortal(unwrap(value.variant()));
    }

private:
    SystemColorScheme *m_scheme;
};

SystemColorScheme &SystemColorScheme::instance()
{
    // Owned by the application: its bus connection ends before the application does.
    static SystemColorScheme *scheme = new SystemColorScheme(QCoreApplication::instance());
    return *scheme;
}

SystemColorScheme::SystemColorScheme(QObject *parent) : QObject(parent)
{
    // Before we restyle anything, the platform's own palette says what the desktop looks like.
    const QColor window = QGuiApplication::palette().color(QPalette::Window);
    m_dark = window.lightnessF() < 0.5;
}

void SystemColorScheme::start()
{
    if (m_started)
        return;
    m_started = true;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    bus.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"),
                new PortalListener(this), SLOT(settingChanged(QString, QString, QDBusVariant)));
    QDBusMessage read
        = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
    read << kGroup << kKey;
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(read, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        QDBusPendingReply<QVariant> reply = *w;
        if (!reply.isError())
            setFromPortal(unwrap(reply.value()));
    });
}

void SystemColorScheme::setFromPortal(uint value)
{
    // 0 means "no preference": the start palette keeps deciding.
    if (value == 1 || value == 2) {
        m_fromPortal = true;
        set(value == 1);
    }
}

void SystemColorScheme::set(bool dark)
{
    if (dark == m_dark)
        return;
    m_dark = dark;
    Q_EMIT changed();
}

#include "system_color_scheme.moc"
