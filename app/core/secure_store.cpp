#include "core/secure_store.h"

#include "core/plain_file_store.h"

#include <QCoroSignal>
#include <QPointer>

#include <qt6keychain/keychain.h>

namespace {

std::unique_ptr<SecureStore> &slot()
{
    static std::unique_ptr<SecureStore> store;
    return store;
}

// How long a request may wait for the store. A locked keyring may wait for a password
// prompt that no one answers; the caller then treats the store as unavailable, and the job
// goes on by itself (a later call may find the store unlocked).
constexpr std::chrono::seconds kLimit{5};

// Jobs that outlived their caller's wait; while one runs, no new request is started, so that
// retries do not stack prompts.
int &straggling()
{
    static int count = 0;
    return count;
}

// Runs a job to its end; the job deletes itself once it has finished.
QCoro::Task<QKeychain::Error> run(QKeychain::Job *job, QString *text = nullptr)
{
    if (straggling() > 0) {
        job->deleteLater();
        if (text)
            *text = QStringLiteral("an earlier request is still waiting for the store");
        co_return QKeychain::OtherError;
    }
    job->setAutoDelete(true);
    bool finished = false;
    QObject::connect(job, &QKeychain::Job::finished, job, [&finished] { finished = true; });
    job->start();
    const auto done = co_await qCoro(job, &QKeychain::Job::finished, kLimit);
    if (!done && !finished) {
        ++straggling();
        QObject::disconnect(job, &QKeychain::Job::finished, nullptr, nullptr);
        QObject::connect(job, &QKeychain::Job::finished, [] { --straggling(); });
        if (text)
            *text = QStringLiteral("no answer from secure storage");
        co_return QKeychain::OtherError;
    }
    if (text)
        *text = job->errorString();
    co_return job->error();
}

[[noreturn]] void fail(const char *what, QKeychain::Error error, const QString &text)
{
    throw SecureStore::Unavailable(std::string(what) + " failed (" + std::to_string(int(error))
                                   + "): " + text.toStdString());
}

} // namespace

SecureStore &SecureStore::instance()
{
    if (!slot()) {
        // TERVAN_SECRETS_FILE (the demo, tests) names a plain file instead; it never falls
        // back to the system's storage.
        slot() = PlainFileStore::fromEnvironment();
        if (!slot())
            slot() = std::make_unique<KeychainStore>();
    }
    return *slot();
}

void SecureStore::setInstance(std::unique_ptr<SecureStore> store)
{
    slot() = std::move(store);
}

KeychainStore::KeychainStore(QString service) : m_service(std::move(service)) {}

QCoro::Task<std::optional<QString>> KeychainStore::read(QString key)
{
    auto *job = new QKeychain::ReadPasswordJob(m_service);
    job->setKey(key);
    QString text;
    std::optional<QString> value;
    // Take the value before the job goes.
    QObject::connect(job, &QKeychain::Job::finished, job, [job, &value] {
        if (job->error() == QKeychain::NoError)
            value = job->textData();
    });
    const QKeychain::Error error = co_await run(job, &text);
    if (error == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (error != QKeychain::NoError)
        fail("reading secure storage", error, text);
    co_return value;
}

QCoro::Task<> KeychainStore::write(QString key, QString value)
{
    auto *job = new QKeychain::WritePasswordJob(m_service);
    job->setKey(key);
    job->setTextData(value);
    QString text;
    const QKeychain::Error error = co_await run(job, &text);
    if (error != QKeychain::NoError)
        fail("writing secure storage", error, text);
}

QCoro::Task<> KeychainStore::remove(QString key)
{
    auto *job = new QKeychain::DeletePasswordJob(m_service);
    job->setKey(key);
    QString text;
    const QKeychain::Error error = co_await run(job, &text);
    if (error != QKeychain::NoError && error != QKeychain::EntryNotFound)
        fail("deleting from secure storage", error, text);
}

void MemoryStore::check() const
{
    if (unavailable)
        throw Unavailable("secure storage is locked");
}

QCoro::Task<std::optional<QString>> MemoryStore::read(QString key)
{
    check();
    const auto it = m_values.constFind(key);
    co_return it == m_values.constEnd() ? std::nullopt : std::optional<QString>(*it);
}

QCoro::Task<> MemoryStore::write(QString key, QString value)
{
    check();
    m_values.insert(key, value);
    co_return;
}

QCoro::Task<> MemoryStore::remove(QString key)
{
    check();
    m_values.remove(key);
    co_return;
}
