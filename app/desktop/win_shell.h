#pragma once

#include "desktop/method_channel.h"

#include <QObject>

#include <functional>

// The application's end of the window channel: the tray icon's tooltip and menu, balloons,
// showing the window and quitting; the runner reports the window's visibility, a hide to the
// tray, tray menu commands and balloon clicks.
class WinShell : public QObject
{
    Q_OBJECT
public:
    static WinShell &instance();

    explicit WinShell(QObject *parent = nullptr);
    ~WinShell() override;

    // Once per process: installs the handler for the runner's calls, then sends the tray.
    QCoro::Task<> init();
    bool started() const { return m_started; }

    // Whether the main window is shown; the mail view hides while it is false.
    bool visible() const { return m_visible; }
    int unread() const { return m_unread; }

    // Sends the tray again when the unread total changed.
    QCoro::Task<> setUnread(int n);
    // True only when the runner showed the balloon; any failure gives false.
    QCoro::Task<bool> balloon(QString title, QString body, QString payload, bool sound);
    QCoro::Task<> show();
    QCoro::Task<> quit();

    // Hooks of services that may not run yet; an empty hook is skipped.
    // Menu commands of the tray; when empty they go to the MenuCommandHandler.
    std::function<void(const QString &command)> menuCommand;
    std::function<void()> firstHideHint; // notifications: the first hide
    std::function<void(const QString &payload)> balloonClicked;

    // The tray's tooltip for an unread total, in the given language.
    static QString tooltip(int unread, const QString &language);
    // The system's user-interface language, with deprecated codes mapped to current ones.
    static QString systemLanguage();

    static constexpr const char *kChannel = "tervan/window";

Q_SIGNALS:
    void visibleChanged(bool visible);

private:
    QCoro::Task<QVariant> _handle(QString method, QVariant args);
    QCoro::Task<> _sendTray();

    MethodChannel m_channel;
    bool m_started = false;
    bool m_visible = true;
    int m_unread = 0;
    QString m_lastTray;
};
