#pragma once

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

// Whom the user wants to hear about: the server-synced "notify" settings ("mode": "all" when
// missing, "off" or "vip"; "preview": mailbox address → "full", "none", …) and the VIP list
// (lower-cased addresses, or "@" and a domain).
struct NotifyPolicy
{
    QJsonObject notify;
    QStringList vip;

    bool wants(const QString &address) const;
    // The preview mode of a mailbox: "full" unless the settings say otherwise.
    QString preview(const QString &mailbox) const;
};

// Hands new-mail notifications of direct mailboxes to the desktop's notification layer.
class Notifier
{
public:
    // The policy copy kept on the device ("ext_notify_policy"); an unreadable or missing copy
    // gives one that notifies everything.
    static NotifyPolicy policy();
    static void show(const QString &body, const QJsonObject &data, const QString &title);

    // The notification layer (title, body, payload); filled at start-up.
    static std::function<void(const QString &title, const QString &body, const QJsonObject &data)>
        onShow;
};

// One new-mail check in progress, shared by everyone who asks for the same mailbox meanwhile:
// a task can be awaited only once, so joiners wait for `finished` and read the outcome here.
class CheckRun : public QObject
{
    Q_OBJECT
public:
    bool done = false;
    int result = 0;
    std::exception_ptr error;
Q_SIGNALS:
    void finished();
};

// The new-mail check of a direct mailbox: the inbox mail above the last handled UID is sorted
// by the mailbox's rules, what stays in the inbox is announced as the policy asks, and the
// position moves on. The first check only notes where the inbox stands.
class ExtCheck
{
public:
    // The number of notified messages. With `emit`, the application hears that mail arrived.
    // A check already running for the mailbox is joined, not repeated.
    static QCoro::Task<int> run(QString email, bool emit);

    // Tells the running application that new mail may have arrived; filled at start-up.
    static std::function<void()> onReceived;
    // Whether the service watches the mailbox (then it sorts and notifies); none: never.
    static std::function<bool(const QString &email)> serverWatching;

    // Texts of the notifications, in the system's language.
    static QString newEmailText();
    static QString manyText(int count);

private:
    static QCoro::Task<int> check(QString email, bool emit);
    static QCoro::Task<> drive(std::shared_ptr<CheckRun> run, QString email, bool emit);
};
