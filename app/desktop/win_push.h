#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class Api;

// Desktop notifications: new mail from the direct-mailbox watcher and the service's queued
// notifications, shown through the desktop's notification server (org.freedesktop.Notifications)
// or, when there is none, as a balloon of the tray icon. A click on a notification shows the
// window and opens what the notification points at.
class WinPush : public QObject
{
    Q_OBJECT
public:
    static WinPush &instance();
    explicit WinPush(QObject *parent = nullptr);
    ~WinPush() override;

    // The bus of the notification server; the session bus unless set before init().
    void setBus(const QDBusConnection &bus) { m_bus = bus; }

    // Once: finds the notification server, listens for clicks, takes the tray's hooks, makes
    // the device token, registers and starts polling the service.
    QCoro::Task<> init();
    bool available() const { return m_available; }
    bool started() const { return m_started; }
    bool markup() const { return m_markup; }

    // One notification item: "title" ("Терван" when missing), "body" (lines), "sound" (false:
    // silent), "data" (the payload of a click).
    QCoro::Task<> show(QJsonObject item);
    QCoro::Task<> showLocal(QString title, QString body, QJsonObject data);
    // One poll of the service's queued notifications; does nothing while one runs.
    QCoro::Task<> poll();
    QCoro::Task<> registerDevice();
    // A click with its payload text: shows the window and opens the payload.
    void clicked(const QString &payload);
    // The runner says the window went to the tray: the first time, a hint.
    QCoro::Task<> firstHide();

    // The accounts that receive the service's notifications; without a hook, every signed-in
    // service account that is not waiting to sign in again.
    std::function<QList<std::shared_ptr<Api>>()> pushApis;
    // Between polls.
    std::chrono::milliseconds pollInterval{std::chrono::seconds(20)};
    // How many shown notifications are remembered for their clicks.
    static constexpr qsizetype kRemembered = 64;
    qsizetype remembered() const { return m_payloads.size(); }

    // Shown text: the first line, then the other lines joined by blanks.
    static QString bodyText(const QString &body);
    // Text made safe for a server that reads markup in the body.
    static QString escape(const QString &text);
    // The log beside the other temporary files; replaced once it passes 256 KiB.
    static QString logPath();
    static void log(const QString &line);

Q_SIGNALS:
    // A notification was handed to the server (true) or to the tray (false).
    void shown(const QString &title, const QString &body, bool server);

private Q_SLOTS:
    void actionInvoked(uint id, const QString &key);
    void notificationClosed(uint id, uint reason);

private:
    // The id the server gave, or none when it failed.
    QCoro::Task<std::optional<uint>> notify(QString title, QString body, bool silent);
    QDBusConnection bus() const;
    QList<std::shared_ptr<Api>> apis() const;

    std::optional<QDBusConnection> m_bus;
    bool m_started = false;
    bool m_available = false;
    bool m_markup = false;
    bool m_polling = false;
    QString m_device;
    QHash<uint, QString> m_payloads;
    QList<uint> m_order; // oldest first
    QTimer m_pollTimer;
};
