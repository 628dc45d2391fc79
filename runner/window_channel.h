#pragma once

#include "desktop/method_channel.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class MainWindow;
class QMenu;
class QAction;
class QSystemTrayIcon;

// The runner's end of the window channel "tervan/window": the tray icon with its menu and
// balloons, showing the window and quitting for the application; visibility reports, the hide
// to the tray, tray menu commands and balloon clicks for the application.
class WindowChannelHost : public QObject
{
    Q_OBJECT
public:
    explicit WindowChannelHost(MainWindow *window, QObject *parent = nullptr);
    ~WindowChannelHost() override;

    // Whether the desktop has a tray; the platform's answer unless replaced.
    std::function<bool()> trayAvailable;

    // The icon is in the tray: it is then where a closed window goes.
    bool trayAdded() const { return m_added; }
    void removeTray();
    QMenu *menu() const { return m_menu; }
    QSystemTrayIcon *icon() const { return m_icon; }
    const QString &tooltip() const { return m_tooltip; }
    const QString &pendingBalloon() const { return m_pendingBalloon; }

    // The tray's events, as the desktop delivers them.
    void trayActivated(int reason);
    void balloonClicked();

    static constexpr const char *kChannel = "tervan/window";

private:
    QCoro::Task<QVariant> _handle(QString method, QVariant args);
    void _addOrUpdate();
    bool _balloon(const QVariantMap &args);
    void _rebuildMenu();
    void _report(bool shown);
    bool _hideToTray();

    QPointer<MainWindow> m_window;
    MethodChannel m_channel;
    QSystemTrayIcon *m_icon;
    QMenu *m_menu;
    bool m_added = false;
    bool m_lastReported = true;
    QString m_tooltip = QStringLiteral("Терван");
    QString m_openLabel, m_composeLabel, m_quitLabel;
    QString m_pendingBalloon;
};
