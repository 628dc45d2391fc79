#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QTimer>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <vector>

class Accounts;
class Api;

// Mailbox actions that could not reach the server wait here, persisted in the preferences,
// and are replayed in order later. Until then every page handed to the screens has them laid
// over it; the cache has them applied at once.
class Outbox : public QObject
{
    Q_OBJECT
public:
    static Outbox &instance();
    // The registry whose accounts the queued actions belong to; the process's own by default.
    explicit Outbox(Accounts *accounts = nullptr);
    ~Outbox() override;

    // Reads the queue; schedules a flush when something waits.
    void init();
    void add(const QString &email, const QJsonObject &body);
    // Applies an action to the account's cache at once.
    static void applyLocal(const QString &email, const QJsonObject &body);
    // Lays the account's queued actions over a page or list object ("items").
    void overlay(const QString &email, QJsonObject &object) const;
    // Replays the queue; a call while one runs returns at once.
    QCoro::Task<> flush();
    // A flush after the retry interval (the previous one cancelled).
    void schedule();

    QJsonArray queue() const { return m_mem; }
    bool running() const { return m_running; }
    bool retryPending() const { return m_retry.isActive(); }
    // Entries the last flush delivered.
    int lastDelivered() const { return m_lastDelivered; }

    // An action was refused and dropped: the account, and the refusal's message.
    std::function<void(const QString &email, const QString &message)> onFailed;
    // At least one queued action was delivered.
    std::function<void()> onFlushed;

    std::chrono::milliseconds retryInterval{20000};

private:
    QJsonArray read() const;
    void write(const QJsonArray &queue);
    void dropFirst();
    bool held(const std::shared_ptr<Api> &api) const;
    void finish(int delivered);

    Accounts *m_accounts;
    QJsonArray m_mem;
    bool m_running = false;
    int m_lastDelivered = 0;
    QTimer m_retry;
    // Direct mailboxes whose saved password was refused: their actions wait until the mailbox
    // is connected again (a new client replaces this one).
    std::vector<std::weak_ptr<Api>> m_held;
};
