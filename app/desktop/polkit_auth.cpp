/*
 * Asks polkit's authority on the system bus whether this process may perform the app's unlock
 * action, letting the authentication agent prompt the user. supported() lists the authority's
 * actions and looks for the action id. authenticate() sends CheckAuthorization with a per-call
 * cancellation id that stays in m_pending while the call is in flight. cancel(), also run by the
 * destructor, sends CancelCheckAuthorization for each id still pending.
 */
#include "desktop/polkit_auth.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QPointer>
#include <QVariantMap>

#include <QCoroSignal>

#include <memory>

namespace {

const QString kService = QStringLiteral("org.freedesktop.PolicyKit1");
const QString kPath = QStringLiteral("/org/freedesktop/PolicyKit1/Authority");
const QString kInterface = QStringLiteral("org.freedesktop.PolicyKit1.Authority");
// Flag value passed with CheckAuthorization that lets the agent show a prompt rather than answer
// only from existing authorisations.
constexpr quint32 kAllowUserInteraction = 1;

// polkit's subject: (sa{sv}), a kind and its details.
struct Subject
{
    QString kind;
    QVariantMap details;
};

QDBusArgument &operator<<(QDBusArgument &arg, const Subject &s)
{
    arg.beginStructure();
    arg << s.kind << s.details;
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(const QDBusArgument &arg, Subject &s)
{
    arg.beginStructure();
    arg >> s.kind >> s.details;
    arg.endStructure();
    return arg;
}

QDBusMessage authorityCall(const QString &method)
{
    return QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
}

// Sends the call and waits for its reply without blocking; an error is an error reply.
QCoro::Task<QDBusMessage> callAsync(QDBusMessage message, int timeoutMs)
{
    // The watcher is owned by the coroutine frame and is deleted when the task ends or is
    // destroyed.
    auto watcher = std::make_unique<QDBusPendingCallWatcher>(
        QDBusConnection::systemBus().asyncCall(message, timeoutMs));
    // A call that has already finished would never emit finished again, so the await is skipped
    // for it.
    if (!watcher->isFinished())
        co_await qCoro(watcher.get(), &QDBusPendingCallWatcher::finished);
    co_return watcher->reply();
}

// The ids of the actions the authority knows: a(ssssssuuua{ss}), the id first.
QStringList actionIds(const QDBusArgument &arg)
{
    QStringList ids;
    arg.beginArray();
    while (!arg.atEnd()) {
        // Every field of the structure must be read to move the argument past it, even though only
        // the id is kept.
        QString id, description, message, vendor, vendorUrl, icon;
        quint32 any = 0, inactive = 0, active = 0;
        QMap<QString, QString> annotations;
        arg.beginStructure();
        arg >> id >> description >> message >> vendor >> vendorUrl >> icon >> any >> inactive
            >> active >> annotations;
        arg.endStructure();
        ids << id;
    }
    arg.endArray();
    return ids;
}

} // namespace

Q_DECLARE_METATYPE(Subject)

PolkitAuth::PolkitAuth()
{
    qDBusRegisterMetaType<Subject>();
    qDBusRegisterMetaType<QMap<QString, QString>>();
}

PolkitAuth::~PolkitAuth()
{
    cancel();
}

void PolkitAuth::cancel()
{
    // Nothing to withdraw, or the application is already gone (the process is ending).
    if (m_pending.isEmpty() || !QCoreApplication::instance())
        return;
    // Each cancellation is sent without waiting for a reply; m_pending is then emptied, so a
    // second cancel() sends nothing.
    QDBusConnection bus = QDBusConnection::systemBus();
    for (const QString &id : std::as_const(m_pending)) {
        QDBusMessage cancel = authorityCall(QStringLiteral("CancelCheckAuthorization"));
        cancel << id;
        bus.send(cancel);
    }
    m_pending.clear();
}

QCoro::Task<bool> PolkitAuth::supported()
{
    if (!QDBusConnection::systemBus().isConnected())
        co_return false;
    QDBusMessage list = authorityCall(QStringLiteral("EnumerateActions"));
    list << QString();
    const QDBusMessage reply = co_await callAsync(list, kQueryTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        co_return false;
    const QVariant first = reply.arguments().constFirst();
    if (!first.canConvert<QDBusArgument>())
        co_return false;
    co_return actionIds(first.value<QDBusArgument>()).contains(QLatin1String(kAction));
}

QCoro::Task<bool> PolkitAuth::authenticate(QString reason)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        co_return false;
    QVariantMap name;
    // The subject is this connection's unique bus name, so the authority checks this process
    // rather than a user or session.
    name.insert(QStringLiteral("name"), bus.baseService());
    const Subject subject{QStringLiteral("system-bus-name"), name};
    // Only privileged callers may pass details (a custom message among them): the agent
    // shows the action's own message, which the policy file translates.
    Q_UNUSED(reason);
    const QMap<QString, QString> details;
    // The pid and a per-object counter make the id unique among this process's checks, so cancel()
    // can name each one separately.
    const QString cancelId
        = QStringLiteral("tervan-%1-%2").arg(QCoreApplication::applicationPid()).arg(++m_next);
    QDBusMessage check = authorityCall(QStringLiteral("CheckAuthorization"));
    check << QVariant::fromValue(subject) << QString::fromLatin1(kAction)
          << QVariant::fromValue(details) << kAllowUserInteraction << cancelId;
    // The id is listed only while the call is in flight, which lets cancel() withdraw this prompt
    // from elsewhere.
    m_pending.insert(cancelId);
    const QDBusMessage reply = co_await callAsync(check, kPromptTimeoutMs);
    m_pending.remove(cancelId);
    // A timeout, error reply or empty reply counts as not authorised.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        co_return false;
    const QVariant first = reply.arguments().constFirst();
    if (!first.canConvert<QDBusArgument>())
        co_return false;
    // (bba{ss}): authorised, a challenge would follow, details.
    const QDBusArgument result = first.value<QDBusArgument>();
    bool authorized = false, challenge = false;
    QMap<QString, QString> resultDetails;
    result.beginStructure();
    // The challenge flag and the details are read so that the structure is fully consumed, but
    // only the authorised flag is returned.
    result >> authorized >> challenge >> resultDetails;
    result.endStructure();
    co_return authorized;
}
