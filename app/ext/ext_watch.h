#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

class Api;

namespace Imap {
class Connection;
}

// The wake-up of one watching loop: fired by the server's news, a lost connection or a stop.
// It latches, so that news that comes while nobody waits is not lost; the loop clears the
// latch just before each check.
class Wake : public QObject
{
    Q_OBJECT
public:
    bool pending = false;
    void fire()
    {
        pending = true;
        Q_EMIT fired();
    }
Q_SIGNALS:
    void fired();
};

// Watches every direct mailbox while the application runs: one loop per mailbox holds its own
// IMAP connection on the inbox, waits in IDLE (or polls with NOOP where the server has no IDLE)
// and runs the new-mail check whenever mail may have come.
class ExtWatch : public QObject
{
    Q_OBJECT
public:
    using ms = std::chrono::milliseconds;
    struct Timings
    {
        ms idle = std::chrono::seconds(540); // one IDLE at most
        ms poll = std::chrono::seconds(90); // between NOOPs without IDLE
        ms period = std::chrono::minutes(45); // a connection's age before it is renewed
        ms pause = std::chrono::seconds(15); // after a period that ended normally
        ms backoffMin = std::chrono::seconds(15);
        ms backoffMax = std::chrono::seconds(600);
    };

    // One mailbox's loop.
    class IdleLoop : public std::enable_shared_from_this<IdleLoop>
    {
    public:
        IdleLoop(QString email, Timings timings);
        void start();
        // Ends the current wait at once and closes the connection.
        void stop();

        const QString email;
        const Timings timings;
        bool stopped = false;
        bool ended = false;
        std::unique_ptr<Imap::Connection> connection;
        Wake wake;
        // The account the loop was started for: connecting the mailbox again makes a new one.
        std::weak_ptr<Api> api;
        // Called once when the loop has ended.
        std::function<void()> onEnded;

        // What the loop did, for tests: the pauses between periods, and counts.
        QList<ms> pauses;
        int periods = 0;
        int idles = 0;
        int noops = 0;
        int checks = 0;

        // The back-off after a pause of `pause`.
        static ms nextBackoff(ms pause, const Timings &timings);

    private:
        enum class End { Normal, Failed, Final };
        QCoro::Task<> run(std::shared_ptr<IdleLoop> self);
        QCoro::Task<End> period();
        // Waits for the wake-up or the time, whichever comes first.
        QCoro::Task<> waitWake(ms limit);
        QCoro::Task<> check();
        ms m_backoff;
    };

    static ExtWatch &instance();
    ExtWatch();
    explicit ExtWatch(Timings timings);
    ~ExtWatch() override;

    // Once: follows the account registry and the server-synced settings, and starts the loops.
    void start();
    bool started() const { return m_started; }
    // Starts a loop for every direct mailbox that has none and stops the loops of mailboxes
    // that are gone.
    void _sync();
    // Keeps a copy of the notification settings for checks made without the service.
    void _snapshot();
    // Asks a system scheduler for background checks: the desktop has none.
    void _schedule() {}

    std::shared_ptr<IdleLoop> loop(const QString &email) const;
    void stopAll();

    Timings timings;

private:
    QHash<QString, std::shared_ptr<IdleLoop>> m_loops;
    bool m_started = false;
};

// What a system scheduler would run in the background: every direct mailbox checked at once,
// without announcing, for at most 25 seconds. Always reports success. Nothing schedules it here.
QCoro::Task<bool> extCallbackDispatcher();
