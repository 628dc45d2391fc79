/*
 * Keeps the application's side of the window channel. init() installs _handle for the runner's
 * calls and sends the tray's tooltip and menu labels; setUnread() sends them again when the unread
 * total changes. Outgoing calls (tray, balloon, show, quit) absorb channel failures, so callers
 * never see a missing runner. Incoming calls go to the hooks, to MenuCommandHandler, or to
 * visibleChanged.
 */
#include "desktop/win_shell.h"

#include "core/l10n.h"
#include "desktop/menu_command.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QVariantMap>

WinShell &WinShell::instance()
{
    static WinShell shell;
    return shell;
}

WinShell::WinShell(QObject *parent)
    : QObject(parent), m_channel(QString::fromLatin1(kChannel), MethodChannel::End::Application)
{}

WinShell::~WinShell()
{
    // The handler captures this, so it is cleared only when init() installed it.
    if (m_started)
        m_channel.setHandler({});
}

QCoro::Task<> WinShell::init()
{
    if (m_started)
        co_return;
    // Set before the first co_await, so a second init() made while the first still waits on the
    // tray returns at once.
    m_started = true;
    m_channel.setHandler([this](QString method, QVariant args) {
        return _handle(std::move(method), std::move(args));
    });
    co_await _sendTray();
}

QCoro::Task<> WinShell::setUnread(int n)
{
    if (n == m_unread)
        co_return;
    m_unread = n;
    co_await _sendTray();
}

QString WinShell::systemLanguage()
{
    QString code = QLocale::system().uiLanguages().value(0, QLocale::system().name());
    // Keeps only the primary subtag: "pt-BR" gives "pt", and "iw_IL" gives "iw", which the table
    // below turns into "he".
    code = code.section(QLatin1Char('-'), 0, 0).section(QLatin1Char('_'), 0, 0).toLower();
    static const QHash<QString, QString> renamed{{QStringLiteral("iw"), QStringLiteral("he")},
                                                 {QStringLiteral("in"), QStringLiteral("id")},
                                                 {QStringLiteral("ji"), QStringLiteral("yi")},
                                                 {QStringLiteral("jw"), QStringLiteral("jv")},
                                                 {QStringLiteral("mo"), QStringLiteral("ro")}};
    return renamed.value(code, code);
}

QString WinShell::tooltip(int unread, const QString &language)
{
    const QString name = QStringLiteral("Терван");
    // Zero and negative totals both show the bare name.
    if (unread <= 0)
        return name;
    const L l(L::resolve({language}));
    return name + QStringLiteral(" — ")
        + l.t(QStringLiteral("tray_unread"), {{QStringLiteral("n"), QString::number(unread)}});
}

QCoro::Task<> WinShell::_sendTray()
{
    const QString language = systemLanguage();
    const L l(L::resolve({language}));
    QVariantMap map;
    map.insert(QStringLiteral("tooltip"), tooltip(m_unread, language));
    map.insert(QStringLiteral("open"), l.t(QStringLiteral("tray_open")));
    map.insert(QStringLiteral("compose"), l.t(QStringLiteral("compose")));
    map.insert(QStringLiteral("quit"), l.t(QStringLiteral("tray_quit")));
    const QString text = QString::fromUtf8(
        QJsonDocument(QJsonObject::fromVariantMap(map)).toJson(QJsonDocument::Compact));
    // The compact JSON text is compared with the last one sent, so identical labels and tooltip
    // are not sent twice. m_lastTray is set before the call, so a send that failed is not repeated
    // for the same text. Only the two caught errors are absorbed; any other reaches the caller.
    if (text == m_lastTray)
        co_return;
    m_lastTray = text;
    try {
        co_await m_channel.invoke(QStringLiteral("tray"), map);
    } catch (const ChannelMissing &) {
        // no runner: nothing to show the tray in
    } catch (const ChannelError &) {
        // the runner could not do it
    }
}

QCoro::Task<bool> WinShell::balloon(QString title, QString body, QString payload, bool sound)
{
    QVariantMap map;
    map.insert(QStringLiteral("title"), title);
    map.insert(QStringLiteral("body"), body);
    map.insert(QStringLiteral("payload"), payload);
    map.insert(QStringLiteral("silent"), !sound);
    try {
        const QVariant reply = co_await m_channel.invoke(QStringLiteral("balloon"), map);
        // Only a reply that is the boolean true counts as shown; no reply, or a string "true",
        // gives false.
        co_return reply.typeId() == QMetaType::Bool &&reply.toBool();
    } catch (const std::exception &) {
        co_return false;
    }
}

QCoro::Task<> WinShell::show()
{
    try {
        co_await m_channel.invoke(QStringLiteral("show"));
    } catch (const std::exception &) {}
}

QCoro::Task<> WinShell::quit()
{
    try {
        co_await m_channel.invoke(QStringLiteral("quit"));
    } catch (const std::exception &) {}
}

QCoro::Task<QVariant> WinShell::_handle(QString method, QVariant args)
{
    // Only a string argument is read; any other kind gives an empty text, which a "command" call
    // still dispatches.
    const QString text = args.typeId() == QMetaType::QString ? args.toString() : QString();
    if (method == QLatin1String("command")) {
        if (menuCommand)
            menuCommand(text);
        else
            MenuCommandHandler::instance().dispatch(text);
    } else if (method == QLatin1String("visible")) {
        // Any text but "1" means hidden. The signal fires only on a change from the last state,
        // which starts as visible.
        const bool shown = text == QLatin1String("1");
        if (shown != m_visible) {
            m_visible = shown;
            Q_EMIT visibleChanged(shown);
        }
    } else if (method == QLatin1String("hidden")) {
        if (firstHideHint)
            firstHideHint();
    } else if (method == QLatin1String("balloon")) {
        if (balloonClicked)
            balloonClicked(text);
    }
    // Every method, known or not, answers with an empty value.
    co_return QVariant();
}
