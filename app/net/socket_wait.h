#pragma once

#include <QAbstractSocket>
#include <QObject>
#include <QTimer>

#include <QCoroSignal>
#include <QCoroTask>

#include <chrono>

// Waiting on a socket without blocking: for one signal of it, for the connection to end, or
// for the time to run out, whichever comes first.
namespace SocketWait {

enum class Woke { Ready, Closed, Timeout };

// Fires once, for the first of the events it was told of.
class Alarm : public QObject
{
    Q_OBJECT
public:
    Woke woke = Woke::Timeout;
    bool rung = false;
    void ring(Woke why)
    {
        if (rung)
            return;
        rung = true;
        woke = why;
        Q_EMIT fired();
    }
Q_SIGNALS:
    void fired();
};

template<typename Socket, typename Signal>
QCoro::Task<Woke> until(Socket &socket, Signal signal, std::chrono::milliseconds timeout)
{
    Alarm alarm;
    QTimer timer;
    timer.setSingleShot(true);
    // Never early: a coarse timer may fire up to 5% before its time, and a wait that was cut
    // to a deadline must find that deadline passed when it ends.
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&socket, signal, &alarm, [&alarm] { alarm.ring(Woke::Ready); });
    QObject::connect(&socket, &QAbstractSocket::disconnected, &alarm,
                     [&alarm] { alarm.ring(Woke::Closed); });
    QObject::connect(&socket, &QAbstractSocket::errorOccurred, &alarm,
                     [&alarm] { alarm.ring(Woke::Closed); });
    QObject::connect(&timer, &QTimer::timeout, &alarm, [&alarm] { alarm.ring(Woke::Timeout); });
    timer.start(timeout);
    co_await qCoro(&alarm, &Alarm::fired);
    co_return alarm.woke;
}

} // namespace SocketWait
