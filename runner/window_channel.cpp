/*
 * Implements the runner side of the "tervan/window" channel. Calls from the application arrive in
 * _handle: "tray" sets the labels, rebuilds the menu and shows the icon; "balloon", "show" and
 * "quit" act on the tray and the window. Toward the application, m_channel.send reports "visible",
 * "hidden", "command" and "balloon". Once the icon is in the tray, the window's close hook hides
 * the window instead of letting it close.
 */
#include "window_channel.h"

#include "main_window.h"

#include <QAction>
#include <QFont>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QVariantMap>

namespace {

// A missing or non-string value gives an empty string, e.g. a number 5 becomes "".
QString text(const QVariantMap &map, const char *key)
{
    const QVariant v = map.value(QLatin1String(key));
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

// The program's icon: a white envelope on the brand's blue.
QIcon programIcon()
{
    // Drawn at 64×64 on a transparent pixmap; the rounded square leaves a 2-pixel margin.
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x2f, 0x6b, 0xff));
    p.drawRoundedRect(QRectF(2, 2, 60, 60), 14, 14);
    p.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(13, 19, 38, 26));
    p.drawPolyline(QPolygonF({QPointF(13, 19), QPointF(32, 35), QPointF(51, 19)}));
    return QIcon(pixmap);
}

} // namespace

WindowChannelHost::WindowChannelHost(MainWindow *window, QObject *parent)
    : QObject(parent),
      m_window(window),
      m_channel(QString::fromLatin1(kChannel), MethodChannel::End::Runner),
      m_icon(new QSystemTrayIcon(programIcon(), this)),
      m_menu(new QMenu)
{
    trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    window->setWindowIcon(m_icon->icon());
    m_icon->setContextMenu(m_menu);
    connect(m_icon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) { trayActivated(reason); });
    connect(m_icon, &QSystemTrayIcon::messageClicked, this, &WindowChannelHost::balloonClicked);
    connect(window, &MainWindow::shownChanged, this, &WindowChannelHost::_report);
    // The hook captures this; the destructor clears it while the window still exists.
    window->interceptClose = [this] { return _hideToTray(); };
    m_channel.setHandler([this](QString method, QVariant args) {
        return _handle(std::move(method), std::move(args));
    });
}

WindowChannelHost::~WindowChannelHost()
{
    // The handler is cleared first so no channel call reaches an object being destroyed.
    m_channel.setHandler({});
    removeTray();
    if (m_window)
        m_window->interceptClose = nullptr;
    delete m_menu;
}

void WindowChannelHost::removeTray()
{
    m_icon->hide();
    // With m_added false, _hideToTray declines, so a later close really closes the window.
    m_added = false;
}

QCoro::Task<QVariant> WindowChannelHost::_handle(QString method, QVariant args)
{
    const QVariantMap map = args.toMap();
    if (method == QLatin1String("tray")) {
        // Each "tray" call replaces all four texts; a key left out blanks its label.
        m_tooltip = text(map, "tooltip");
        m_openLabel = text(map, "open");
        m_composeLabel = text(map, "compose");
        m_quitLabel = text(map, "quit");
        _addOrUpdate();
        co_return QVariant();
    }
    if (method == QLatin1String("balloon"))
        co_return _balloon(map);
    if (method == QLatin1String("show")) {
        if (m_window)
            m_window->showWindow();
        co_return QVariant();
    }
    // requestQuit only schedules the close, so this reply is sent before the window goes.
    if (method == QLatin1String("quit")) {
        // The reply goes out first; the close follows on a later turn.
        if (m_window)
            m_window->requestQuit();
        co_return QVariant();
    }
    channelNotImplemented(QString::fromLatin1(kChannel), method);
}

void WindowChannelHost::_addOrUpdate()
{
    // Once the window is gone, neither the menu nor the icon changes.
    if (!m_window)
        return;
    _rebuildMenu();
    // Tooltip cut to its first 127 characters.
    m_icon->setToolTip(m_tooltip.left(127));
    if (m_added)
        return;
    // The icon is shown only once; m_added follows isVisible, so a desktop that did not show it
    // leaves m_added false and a later call tries again.
    if (!trayAvailable())
        return;
    m_icon->show();
    m_added = m_icon->isVisible();
}

void WindowChannelHost::_rebuildMenu()
{
    // Clearing first keeps repeated "tray" calls from piling up entries.
    m_menu->clear();
    QAction *open = m_menu->addAction(m_openLabel);
    QFont bold = open->font();
    bold.setBold(true);
    open->setFont(bold);
    m_menu->setDefaultAction(open);
    connect(open, &QAction::triggered, this, [this] {
        if (m_window)
            m_window->showWindow();
    });
    // The compose entry appears only with a nonempty label; it shows the window and sends
    // "command" with "compose".
    if (!m_composeLabel.isEmpty()) {
        QAction *compose = m_menu->addAction(m_composeLabel);
        connect(compose, &QAction::triggered, this, [this] {
            if (m_window)
                m_window->showWindow();
            m_channel.send(QStringLiteral("command"), QStringLiteral("compose"));
        });
    }
    m_menu->addSeparator();
    QAction *quit = m_menu->addAction(m_quitLabel);
    connect(quit, &QAction::triggered, this, [this] {
        if (m_window)
            m_window->requestQuit();
    });
}

bool WindowChannelHost::_balloon(const QVariantMap &args)
{
    // A balloon before any "tray" call first tries to add the icon with the current texts.
    if (!m_added)
        _addOrUpdate();
    if (!m_added || !QSystemTrayIcon::supportsMessages())
        return false;
    // The title is cut to 63 characters and the body to 255; an empty body becomes one space.
    const QString title = text(args, "title").left(63);
    QString body = text(args, "body").left(255);
    if (body.isEmpty())
        body = QStringLiteral(" ");
    // The desktop decides about sound; "silent" has no counterpart here.
    m_pendingBalloon = text(args, "payload");
    m_icon->showMessage(title, body, m_icon->icon());
    return true;
}

void WindowChannelHost::trayActivated(int reason)
{
    switch (reason) {
    case QSystemTrayIcon::Trigger:
    case QSystemTrayIcon::DoubleClick:
        if (m_window)
            m_window->showWindow();
        break;
    default:
        break; // the context menu opens by itself
    }
}

void WindowChannelHost::balloonClicked()
{
    if (m_window)
        m_window->showWindow();
    // Taken and cleared, so a second click on the same balloon sends an empty payload.
    const QString payload = m_pendingBalloon;
    m_pendingBalloon.clear();
    m_channel.send(QStringLiteral("balloon"), payload);
}

void WindowChannelHost::_report(bool shown)
{
    // m_lastReported starts true, so a first report of true is dropped while a first false is
    // sent.
    if (shown == m_lastReported)
        return;
    m_lastReported = shown;
    m_channel.send(QStringLiteral("visible"), shown ? QStringLiteral("1") : QStringLiteral("0"));
}

bool WindowChannelHost::_hideToTray()
{
    // Declining lets closeEvent accept, which emits closed and ends the program.
    if (!m_added || !m_window)
        return false;
    m_window->hide();
    // Any repeat, such as from the hide event, is dropped by _report.
    _report(false);
    m_channel.send(QStringLiteral("hidden"), QString());
    return true;
}
