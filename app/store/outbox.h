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
//
// The window and any number of tervan-cli processes share one profile, and so one queue: every
// change re-reads the persisted queue and writes it back under a lock file, and only one
// process replays it at a time.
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
    // False when the queue could not be written (its lock stayed taken): the action is not queued.
    bool add(const QString &email, const QJsonObject &body);
    // Applies an action to the account's cache at once.
    static void applyLocal(const QString &email, const QJsonObject &body);
    // Lays the account's queued actions over a page or list object ("items").
    void overlay(const QString &email, QJsonObject &object) const;
    // Replays the queue; a call while one runs returns at once.
    QCoro::Task<> flush();
    // A flush after the retry interval (the previous one cancelled).
    void schedule();
    // The key sent with an entry's replay, so that the service can tell a repeated delivery
    // (after a crash between its answer and the entry's removal) from a new action.
    static QString idempotencyKey(const QJsonObject &entry);

    QJsonArray queue() const { return m_mem; }
    // How long an edit of the queue waits for another process's edit to end.
    std::chrono::milliseconds lockWait{3000};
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
    // The persisted queue as another process may have left it; refreshes the memory copy.
    QJsonArray read();
    void write(const QJsonArray &queue);
    // Removes the entry that was replayed, wherever other processes' changes put it; false
    // when the queue stayed locked.
    bool drop(const QJsonObject &entry);
    // The lock files of the queue and of the replay, beside the preferences file.
    QString lockPath(const char *suffix) const;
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
