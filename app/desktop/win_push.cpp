/*
 * Shows new-mail notifications through the desktop notification service over D-Bus, with the
 * shell's tray balloon as fallback, and turns clicks on either into opened payloads. init runs
 * once: it probes the service, connects its click and close signals, registers this device with
 * each account, and starts the poll timer. Each poll asks every account for items after its stored
 * cursor, shows them, then saves the new cursor. A bounded set of recent notification ids maps to
 * payloads so a click can be resolved, and a size-capped log in the user's folder records each
 * step.
 */
#include "desktop/win_push.h"

#include "core/accounts.h"
#include "core/api.h"
#include "core/api_error.h"
#include "core/l10n.h"
#include "core/prefs.h"
#include "core/private_files.h"
#include "desktop/push.h"
#include "desktop/win_shell.h"

#include <QCoroSignal>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSysInfo>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kAppName = QStringLiteral("Терван");

// Notify arguments in the specification's order: app name, replaces-id 0 for a new notification,
// icon, summary, body, actions as key/label pairs, hints, and expire timeout -1, which leaves the
// timeout to the server. A click on the notification sends back the "default" action.
QDBusMessage notifyCall(const QString &title, const QString &body, bool silent)
{
    QDBusMessage call
        = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    const L l = L::system();
    QVariantMap hints;
    // Silent items ask the server to skip sound; the others name a sound from the freedesktop
    // sound theme.
    if (silent)
        hints.insert(QStringLiteral("suppress-sound"), true);
    else
        hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-email"));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("tervan"));
    hints.insert(QStringLiteral("category"), QStringLiteral("email.arrived"));
    const QStringList actions{QStringLiteral("default"), l.t(QStringLiteral("open"))};
    call << kAppName << uint(0) << QStringLiteral("tervan") << title << body << actions << hints
         << int(-1);
    return call;
}

QDBusMessage plainCall(const char *method)
{
    return QDBusMessage::createMethodCall(kService, kPath, kInterface, QLatin1String(method));
}

// The payload of a click as the mailbox reads it: every key and value as text.
Push::Payload payloadOf(const QJsonObject &data)
{
    Push::Payload out;
    // Non-string values go through QVariant; for example, the number 42 becomes "42".
    for (auto it = data.constBegin(); it != data.constEnd(); ++it)
        out.insert(it.key(),
                   it.value().isString() ? it.value().toString()
                                         : it.value().toVariant().toString());
    return out;
}

// Made once and kept in preferences, so the device registers under the same token on every start.
// The token is "win-" followed by 32 hex digits from 16 bytes of the system random generator.
QString deviceToken()
{
    QString token = Prefs::instance().value(QStringLiteral("win_push_device")).toString();
    if (!token.isEmpty())
        return token;
    QByteArray bytes(16, Qt::Uninitialized);
    for (char &b : bytes)
        b = char(QRandomGenerator::system()->bounded(256));
    token = QStringLiteral("win-") + QString::fromLatin1(bytes.toHex());
    Prefs::instance().setValue(QStringLiteral("win_push_device"), token);
    return token;
}

} // namespace

WinPush &WinPush::instance()
{
    static WinPush *push = new WinPush();
    return *push;
}

WinPush::WinPush(QObject *parent) : QObject(parent)
{
    connect(&m_pollTimer, &QTimer::timeout, this, [this] { (void)poll(); });
}

WinPush::~WinPush() = default;

// m_bus, when set, replaces the session bus.
QDBusConnection WinPush::bus() const
{
    return m_bus ? *m_bus : QDBusConnection::sessionBus();
}

// m_started is set before any await, so a second call returns even while the first is still
// waiting. With no bus, or no reply to GetServerInformation within 5 s, notifications stay
// unavailable and every item goes to the balloon. Markup support decides later whether bodies are
// escaped.
QCoro::Task<> WinPush::init()
{
    if (m_started)
        co_return;
    m_started = true;
    const QDBusConnection b = bus();
    if (b.isConnected()) {
        QDBusPendingCallWatcher info(b.asyncCall(plainCall("GetServerInformation"), 5000));
        co_await qCoro(&info, &QDBusPendingCallWatcher::finished);
        m_available = !info.isError();
        if (m_available) {
            QDBusPendingCallWatcher caps(b.asyncCall(plainCall("GetCapabilities"), 5000));
            co_await qCoro(&caps, &QDBusPendingCallWatcher::finished);
            const QDBusPendingReply<QStringList> reply = caps;
            m_markup = !caps.isError() && reply.value().contains(QStringLiteral("body-markup"));
            QDBusConnection listen = bus();
            listen.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                           SLOT(actionInvoked(uint, QString)));
            listen.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                           SLOT(notificationClosed(uint, uint)));
        } else {
            log(QStringLiteral("toasts init: ") + info.error().message());
        }
    }
    log(QStringLiteral("init: toasts=%1 %2")
            .arg(m_available ? QStringLiteral("true") : QStringLiteral("false"),
                 QSysInfo::prettyProductName()));
    // These hooks are set even without the notification service, so balloon clicks and the
    // first-hide hint work either way.
    WinShell::instance().balloonClicked = [this](const QString &payload) { clicked(payload); };
    WinShell::instance().firstHideHint = [this] { (void)firstHide(); };
    m_device = deviceToken();
    // Re-registers whenever the accounts change, so new accounts get the token. The first poll
    // runs right away rather than after one interval.
    Accounts::instance().onAccountsChanged = [this] { (void)registerDevice(); };
    (void)registerDevice();
    m_pollTimer.start(pollInterval);
    (void)poll();
}

// pushApis, when set, replaces the account list. Otherwise only accounts that have a token, are
// not external and are not waiting for relogin are used.
QList<std::shared_ptr<Api>> WinPush::apis() const
{
    if (pushApis)
        return pushApis();
    QList<std::shared_ptr<Api>> out;
    for (const std::shared_ptr<Api> &api : Accounts::instance().list())
        if (api->token && !api->isExt() && !api->relogin)
            out << api;
    return out;
}

// Failures are handled per account, so one failing account does not stop the others. The language
// falls back to "und" when the system reports none.
QCoro::Task<> WinPush::registerDevice()
{
    QString lang = WinShell::systemLanguage();
    if (lang.isEmpty())
        lang = QStringLiteral("und");
    QJsonObject body;
    body.insert(QStringLiteral("token"), m_device);
    body.insert(QStringLiteral("env"), QStringLiteral("production"));
    body.insert(QStringLiteral("platform"), QStringLiteral("windows"));
    body.insert(QStringLiteral("lang"), lang);
    const QList<std::shared_ptr<Api>> list = apis();
    for (const std::shared_ptr<Api> &api : list) {
        try {
            co_await api->post(QStringLiteral("/push/register"), body);
        } catch (const std::exception &) {
            // this account registers next time
        }
    }
}

// m_polling stops a timer tick from starting a second poll while one is still awaiting. Each
// account keeps its own cursor in preferences under its email, and -1 is sent when none is stored.
// A failed account is logged and skipped with its cursor unchanged. Items are shown one at a time
// in reply order, and received is emitted once per poll if any were shown.
QCoro::Task<> WinPush::poll()
{
    if (m_polling)
        co_return;
    m_polling = true;
    int handled = 0;
    const QList<std::shared_ptr<Api>> list = apis();
    for (const std::shared_ptr<Api> &api : list) {
        const QString key = QStringLiteral("win_push_after_") + api->email;
        const QVariant stored = Prefs::instance().value(key);
        const qint64 after = stored.isValid() ? stored.toLongLong() : -1;
        Api::Query query;
        query.insert(QStringLiteral("after"), QString::number(after));
        QJsonObject reply;
        bool ok = true;
        try {
            reply = co_await api->get(QStringLiteral("/push/poll"), query);
        } catch (const ApiError &e) {
            // A reply without the usual success flag still counts when it carries its number.
            if (e.status == 200 && e.body.value(QStringLiteral("last")).isDouble()) {
                reply = e.body;
            } else {
                ok = false;
                log(QStringLiteral("poll %1: %2").arg(api->email, e.message));
            }
        } catch (const std::exception &e) {
            ok = false;
            log(QStringLiteral("poll %1: %2").arg(api->email, QString::fromUtf8(e.what())));
        }
        if (!ok)
            continue;
        const QJsonArray items = reply.value(QStringLiteral("items")).toArray();
        const QJsonValue last = reply.value(QStringLiteral("last"));
        if (after == -1 || !items.isEmpty())
            log(QStringLiteral("poll %1 after=%2 items=%3 last=%4")
                    .arg(api->email)
                    .arg(after)
                    .arg(items.size())
                    .arg(last.toVariant().toString()));
        for (const QJsonValue &item : items) {
            co_await show(item.toObject());
            ++handled;
        }
        // The cursor is saved only when last is a whole number: 1520 is kept, while 1520.5 or a
        // string leaves the old cursor in place.
        if (last.isDouble() && last.toDouble() == double(qint64(last.toDouble())))
            Prefs::instance().setValue(key, qint64(last.toDouble()));
    }
    if (handled > 0)
        Push::instance().emitReceived();
    m_polling = false;
}

// Keeps the first line and joins the rest with spaces, so "From\nline a\nline b" becomes
// "From\nline a line b". A body with no newline comes back unchanged.
QString WinPush::bodyText(const QString &body)
{
    const QStringList lines = body.split(u'\n');
    if (lines.size() < 2)
        return body;
    return lines.first() + u'\n' + lines.mid(1).join(u' ');
}

// The ampersand is replaced first, so the entities added for < and > are not escaped again.
QString WinPush::escape(const QString &text)
{
    QString out = text;
    out.replace(u'&', QStringLiteral("&amp;"));
    out.replace(u'<', QStringLiteral("&lt;"));
    out.replace(u'>', QStringLiteral("&gt;"));
    return out;
}

// Returns the server's notification id, or nullopt when the call fails, which sends show to the
// balloon. Bodies are escaped only when the server renders markup.
QCoro::Task<std::optional<uint>> WinPush::notify(QString title, QString body, bool silent)
{
    const QDBusMessage call = notifyCall(title, m_markup ? escape(body) : body, silent);
    QDBusPendingCallWatcher watcher(bus().asyncCall(call));
    co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    const QDBusPendingReply<uint> reply = watcher;
    if (watcher.isError()) {
        log(QStringLiteral("toast failed, balloon: ") + watcher.error().message());
        co_return std::nullopt;
    }
    co_return reply.value();
}

// The item's data object, as compact JSON, becomes the click payload. An empty title falls back to
// the app name, and sound is suppressed only when the field is exactly false, so a missing field
// still plays. Payloads are remembered by id in m_order from oldest to newest: beyond kRemembered
// the oldest are dropped, and a repeated id moves to the end.
QCoro::Task<> WinPush::show(QJsonObject item)
{
    const QString payload
        = QString::fromUtf8(QJsonDocument(item.value(QStringLiteral("data")).toObject())
                                .toJson(QJsonDocument::Compact));
    QString title = item.value(QStringLiteral("title")).toString();
    if (title.isEmpty())
        title = kAppName;
    const QString body = item.value(QStringLiteral("body")).toString();
    const bool silent = item.value(QStringLiteral("sound")) == QJsonValue(false);
    if (m_available) {
        const std::optional<uint> id = co_await notify(title, bodyText(body), silent);
        if (id) {
            m_payloads.insert(*id, payload);
            m_order.removeAll(*id);
            m_order.append(*id);
            while (m_order.size() > kRemembered)
                m_payloads.remove(m_order.takeFirst());
            log(QStringLiteral("toast: ") + title);
            Q_EMIT shown(title, bodyText(body), true);
            co_return;
        }
    }
    // Reached when the service is unavailable or the call failed; the balloon gets the full body
    // rather than bodyText.
    const bool done = co_await WinShell::instance().balloon(title, body, payload, !silent);
    log(QStringLiteral("balloon: %1 (%2)")
            .arg(title, done ? QStringLiteral("true") : QStringLiteral("false")));
    Q_EMIT shown(title, body, false);
}

QCoro::Task<> WinPush::showLocal(QString title, QString body, QJsonObject data)
{
    QJsonObject item;
    item.insert(QStringLiteral("title"), title);
    item.insert(QStringLiteral("body"), body);
    item.insert(QStringLiteral("data"), data);
    co_await show(item);
}

// Only the default action of a notification that is still remembered opens anything; other actions
// and forgotten ids are ignored.
void WinPush::actionInvoked(uint id, const QString &key)
{
    if (key != QLatin1String("default") || !m_payloads.contains(id))
        return;
    clicked(m_payloads.value(id));
}

// The close reason is not used; a closed notification's payload and its place in the order are
// dropped.
void WinPush::notificationClosed(uint id, uint)
{
    m_payloads.remove(id);
    m_order.removeAll(id);
}

// The window is shown on every click, even one with an empty or unreadable payload; opened is
// emitted only for a JSON object with at least one key.
void WinPush::clicked(const QString &payload)
{
    (void)WinShell::instance().show();
    if (payload.isEmpty())
        return;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(payload.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return;
    const Push::Payload opened = payloadOf(doc.object());
    if (!opened.isEmpty())
        Push::instance().emitOpened(opened);
}

// Shown at most once: the preference is set before showing, so a failed attempt is not repeated on
// a later hide. The balloon is used when no notification id comes back.
QCoro::Task<> WinPush::firstHide()
{
    if (Prefs::instance().value(QStringLiteral("win_tray_hint")).toBool())
        co_return;
    Prefs::instance().setValue(QStringLiteral("win_tray_hint"), true);
    const QString text
        = L(L::resolve({WinShell::systemLanguage()})).t(QStringLiteral("tray_hidden"));
    if (m_available && co_await notify(kAppName, text, false))
        co_return;
    (void)co_await WinShell::instance().balloon(kAppName, text, QString(), false);
}

QString WinPush::logPath()
{
    // The user's own folder rather than the shared temporary one, where another user could
    // put a link in the log's place.
    const QString folder = PrivateFiles::userFolder();
    return folder.isEmpty() ? QString() : QDir(folder).filePath(QStringLiteral("tervan_push.log"));
}

// Before each write, a regular file over 262144 bytes (256 KiB) is deleted so the log starts over;
// a symlink is not removed. Each line begins with the local time in ISO format.
void WinPush::log(const QString &line)
{
    const QString path = logPath();
    if (path.isEmpty())
        return;
    QFile file(path);
    const QFileInfo info(path);
    if (info.isFile() && !info.isSymLink() && info.size() > 262144)
        file.remove();
    if (!PrivateFiles::openAppend(file))
        return;
    file.write((QDateTime::currentDateTime().toString(Qt::ISODate) + u' ' + line + u'\n').toUtf8());
    file.flush();
}
