#include "ext/ext_watch.h"

#include "core/accounts.h"
#include "core/api.h"
#include "core/prefs.h"
#include "core/server_prefs.h"
#include "ext/ext_check.h"
#include "ext/ext_config.h"
#include "ext/ext_mail.h"
#include "net/imap_connection.h"
#include "net/socket_wait.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QCoroTimer>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <utility>

using ms = std::chrono::milliseconds;

Q_LOGGING_CATEGORY(lcWatch, "tervan.watch")

ExtWatch::IdleLoop::IdleLoop(QString email_, Timings timings_)
    : email(std::move(email_)), timings(timings_), m_backoff(timings_.backoffMin)
{}

void ExtWatch::IdleLoop::start()
{
    // The frame keeps the loop alive until it ends.
    (void)run(shared_from_this());
}

void ExtWatch::IdleLoop::stop()
{
    stopped = true;
    wake.fire();
    if (connection)
        connection->close();
}

ms ExtWatch::IdleLoop::nextBackoff(ms pause, const Timings &t)
{
    return std::clamp(2 * pause, t.backoffMin, t.backoffMax);
}

QCoro::Task<> ExtWatch::IdleLoop::waitWake(ms limit)
{
    if (wake.pending || stopped)
        co_return;
    // The wake may fire several times before this resumes: an alarm that rings once stands
    // between it and the await (a signal awaited with a time-out must be emitted only once).
    SocketWait::Alarm alarm;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&wake, &Wake::fired, &alarm,
                     [&alarm] { alarm.ring(SocketWait::Woke::Ready); });
    QObject::connect(&timer, &QTimer::timeout, &alarm,
                     [&alarm] { alarm.ring(SocketWait::Woke::Timeout); });
    timer.start(limit);
    co_await qCoro(&alarm, &SocketWait::Alarm::fired);
}

QCoro::Task<> ExtWatch::IdleLoop::check()
{
    wake.pending = false; // news from here on leads to another check
    ++checks;
    co_await ExtCheck::run(email, true);
}

QCoro::Task<> ExtWatch::IdleLoop::run(std::shared_ptr<IdleLoop> self)
{
    while (!stopped) {
        ++periods;
        End end = End::Failed;
        try {
            end = co_await period();
        } catch (const std::exception &e) {
            qCDebug(lcWatch) << "watch" << email << e.what();
        } catch (...) {
            qCDebug(lcWatch) << "watch" << email << "failed";
        }
        if (connection) {
            connection->disconnect(&wake);
            connection->close();
            connection.reset();
        }
        if (stopped || end == End::Final)
            break;
        const ms pause = end == End::Normal ? timings.pause : m_backoff;
        pauses << pause;
        // Only a stop ends a pause early.
        wake.pending = false;
        co_await waitWake(pause);
        m_backoff = nextBackoff(pause, timings);
    }
    ended = true;
    if (onEnded)
        onEnded();
    (void)self;
}

QCoro::Task<ExtWatch::IdleLoop::End> ExtWatch::IdleLoop::period()
{
    const std::optional<ExtConfig> config = co_await ExtConfig::load(email);
    if (!config || stopped)
        co_return End::Final; // connected again later, the registry starts a new loop
    std::unique_ptr<Imap::Connection> opened = co_await ExtMail::open(*config);
    connection = std::move(opened);
    if (stopped)
        co_return End::Final;
    Imap::Connection &c = *connection;
    co_await c.select(QStringLiteral("INBOX"));
    m_backoff = timings.backoffMin;
    const bool idle = c.hasCapability("IDLE");
    QObject::connect(&c, &Imap::Connection::exists, &wake, [this] { wake.fire(); });
    QObject::connect(&c, &Imap::Connection::bye, &wake, [this] { wake.fire(); });
    QObject::connect(&c, &Imap::Connection::closed, &wake, [this] { wake.fire(); });
    const QDeadlineTimer age(timings.period);
    // The period's first check comes after the SELECT: mail that arrives from here on raises
    // an EXISTS, and mail that came before is found by the check, so nothing waits for the
    // next period.
    co_await check();
    while (!stopped && !age.hasExpired()) {
        if (idle) {
            ++idles;
            co_await c.idle();
            co_await waitWake(timings.idle);
            if (stopped)
                break;
            if (c.isOpen())
                co_await c.done();
        } else {
            co_await waitWake(timings.poll);
            if (stopped)
                break;
            ++noops;
            co_await c.noop();
        }
        if (!c.isOpen())
            break;
        co_await check();
    }
    co_return End::Normal;
}

ExtWatch &ExtWatch::instance()
{
    static ExtWatch *watch = new ExtWatch();
    return *watch;
}

ExtWatch::ExtWatch() : ExtWatch(Timings()) {}

ExtWatch::ExtWatch(Timings timings_) : timings(timings_) {}

ExtWatch::~ExtWatch()
{
    stopAll();
}

void ExtWatch::start()
{
    if (m_started)
        return;
    m_started = true;
    connect(&Accounts::instance(), &AccountState::changed, this, &ExtWatch::_sync);
    connect(&ServerPrefs::instance(), &ServerPrefs::changed, this, &ExtWatch::_snapshot);
    _snapshot();
    _sync();
}

void ExtWatch::_sync()
{
    QHash<QString, std::shared_ptr<Api>> wanted;
    for (const std::shared_ptr<Api> &api : Accounts::instance().list())
        if (api->isLocal())
            wanted.insert(Accounts::normalAddress(api->email), api);
    for (auto it = m_loops.begin(); it != m_loops.end();) {
        // A mailbox connected again (a new account object) starts anew at once, also when
        // its loop ended for want of a configuration or waits out a long back-off.
        const std::shared_ptr<Api> api = wanted.value(it.key());
        if (!api || it.value()->ended || it.value()->api.lock() != api) {
            it.value()->onEnded = nullptr;
            it.value()->stop();
            it = m_loops.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = wanted.cbegin(); it != wanted.cend(); ++it) {
        const QString email = it.key();
        if (m_loops.contains(email))
            continue;
        auto loop = std::make_shared<IdleLoop>(email, timings);
        loop->api = it.value();
        // An ended loop leaves the map, so that the next change of the registry starts one.
        // Queued: a stop may end the loop at once, while the map is being walked.
        std::weak_ptr<IdleLoop> weak = loop;
        loop->onEnded = [this, email, weak] {
            QMetaObject::invokeMethod(
                this,
                [this, email, weak] {
                    const std::shared_ptr<IdleLoop> ended = weak.lock();
                    if (ended && m_loops.value(email) == ended)
                        m_loops.remove(email);
                },
                Qt::QueuedConnection);
        };
        m_loops.insert(email, loop);
        loop->start();
    }
    if (!wanted.isEmpty())
        _schedule();
}

void ExtWatch::_snapshot()
{
    const ServerPrefs &prefs = ServerPrefs::instance();
    if (!prefs.loaded)
        return;
    QJsonObject policy;
    policy.insert(QStringLiteral("notify"), prefs.map(QStringLiteral("notify")));
    policy.insert(QStringLiteral("vip"), QJsonArray::fromStringList(prefs.vip()));
    Prefs::instance().setValue(
        QStringLiteral("ext_notify_policy"),
        QString::fromUtf8(QJsonDocument(policy).toJson(QJsonDocument::Compact)));
}

std::shared_ptr<ExtWatch::IdleLoop> ExtWatch::loop(const QString &email) const
{
    return m_loops.value(Accounts::normalAddress(email));
}

void ExtWatch::stopAll()
{
    const QHash<QString, std::shared_ptr<IdleLoop>> loops = std::exchange(m_loops, {});
    for (const auto &loop : loops) {
        loop->onEnded = nullptr;
        loop->stop();
    }
}

namespace {

QCoro::Task<> checkQuietly(QString email, std::shared_ptr<int> left, QObject *done)
{
    try {
        co_await ExtCheck::run(email, false);
    } catch (...) {
        // counts as nothing found
    }
    if (--*left == 0)
        QMetaObject::invokeMethod(done, "deleteLater");
}

} // namespace

QCoro::Task<bool> extCallbackDispatcher()
{
    Prefs::instance().reload();
    const QStringList emails = ExtConfig::localEmails();
    if (emails.isEmpty())
        co_return true;
    auto left = std::make_shared<int>(int(emails.size()));
    QPointer<QObject> done = new QObject();
    for (const QString &email : emails)
        (void)checkQuietly(email, left, done);
    if (done) {
        QObject *watched = done;
        co_await qCoro(watched, &QObject::destroyed, std::chrono::seconds(25));
    }
    co_return true;
}
