// Figures of the mail cache at 100,000 summaries: writing a page, searching, reading the
// page that paints the list at start. Prints medians and 95th percentiles.
#include "store/mail_store.h"

#include "core/prefs.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <QFile>

#include <algorithm>
#include <cstdio>
#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <unistd.h>
#endif
#include <functional>
#include <vector>

namespace {

const char *kWords[]
    = {"invoice", "meeting",  "report",   "travel", "budget", "holiday",  "contract", "review",
       "project", "schedule", "delivery", "order",  "update", "question", "feedback", "launch",
       "harbour", "garden",   "concert",  "ticket", "museum", "library",  "bicycle",  "kitchen"};
constexpr int kWordCount = int(std::size(kWords));

QString sentence(QRandomGenerator &rng, int words)
{
    QStringList out;
    for (int i = 0; i < words; ++i)
        out << QLatin1String(kWords[rng.bounded(kWordCount)]);
    return out.join(QLatin1Char(' '));
}

QJsonObject summary(QRandomGenerator &rng, int n, const QDateTime &now)
{
    return QJsonObject{
        {QStringLiteral("id"), QString::number(n)},
        {QStringLiteral("folder"), n % 10 ? QStringLiteral("inbox") : QStringLiteral("archive")},
        {QStringLiteral("subject"), sentence(rng, 5)},
        {QStringLiteral("from"), QStringLiteral("Sender %1 <s%1@example.test>").arg(n % 500)},
        {QStringLiteral("to"), QStringLiteral("me@example.test")},
        {QStringLiteral("date"), now.addSecs(-qint64(n) * 40).toString(Qt::ISODate)},
        {QStringLiteral("preview"), sentence(rng, 20)},
        {QStringLiteral("seen"), n % 3 == 0}};
}

struct Figures
{
    double median = 0;
    double p95 = 0;
};

// `prepare` runs before each timed run, outside the timing.
Figures measure(int runs, const std::function<void(int)> &work,
                const std::function<void()> &prepare = {})
{
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        if (prepare)
            prepare();
        QElapsedTimer t;
        t.start();
        work(i);
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, size_t(double(ms.size()) * 0.95))]};
}

void print(const char *what, const Figures &f)
{
    std::printf("%-58s median %8.2f ms   p95 %8.2f ms\n", what, f.median, f.p95);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int total = argc > 1 ? std::max(1000, atoi(argv[1])) : 100000;
    QTemporaryDir dir;
    Prefs::instance().load(dir.filePath(QStringLiteral("tervan.ini")));
    MailStore::init(dir.filePath(QStringLiteral("mailstore")));
    MailStore *store = MailStore::of(QStringLiteral("bench@example.test"));
    if (!store) {
        std::fprintf(stderr, "no store\n");
        return 1;
    }
    std::printf("cores: %d; summaries: %d\n", QThread::idealThreadCount(), total);

    QRandomGenerator rng(4711);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QElapsedTimer setup;
    setup.start();
    for (int n = 0; n < total; ++n) {
        const QString folder = n % 10 ? QStringLiteral("inbox") : QStringLiteral("archive");
        store->saveBody(folder, QString::number(n),
                        QJsonObject{{QStringLiteral("body_text"), sentence(rng, 80)}});
    }
    const qint64 bodiesMs = setup.restart();
    for (int start = 0; start < total; start += 1000) {
        QJsonArray batch;
        for (int n = start; n < std::min(total, start + 1000); ++n)
            batch << summary(rng, n, now);
        store->saveItems(batch);
    }
    std::printf("setup: %d bodies in %lld ms, %d summaries in %lld ms; cache %.1f MB\n", total,
                static_cast<long long>(bodiesMs), total, static_cast<long long>(setup.elapsed()),
                double(MailStore::sizeBytes()) / 1048576.0);

    int next = total;
    print("savePage, 50 new summaries", measure(50, [&](int) {
              QJsonArray items;
              for (int i = 0; i < 50; ++i)
                  items << summary(rng, next++, now);
              store->savePage(QStringLiteral("inbox"),
                              QJsonObject{{QStringLiteral("items"), items},
                                          {QStringLiteral("state"), QStringLiteral("s")}});
          }));
    int found = 0;
    print("search, two words, all folders", measure(100, [&](int i) {
              const QString q = QLatin1String(kWords[i % kWordCount]) + QLatin1Char(' ')
                  + QLatin1String(kWords[(i * 7 + 3) % kWordCount]).left(4);
              found += int(store->search(q).size());
          }));
    print("search, two words, one folder", measure(100, [&](int i) {
              const QString q = QLatin1String(kWords[i % kWordCount]) + QLatin1Char(' ')
                  + QLatin1String(kWords[(i * 5 + 1) % kWordCount]);
              found += int(store->search(q, QStringLiteral("archive")).size());
          }));
    print("page of a cached folder (50 items)", measure(200, [&](int) {
              found += int(store->page(QStringLiteral("inbox"))
                               ->value(QStringLiteral("items"))
                               .toArray()
                               .size());
          }));

    // Opening: what every start of the window and every tervan-cli command pays.
    const QString address = QStringLiteral("bench@example.test");
    const QString storeDir = dir.filePath(QStringLiteral("mailstore"));
    print("open the store, file in the page cache",
          measure(
              50, [&](int) { found += MailStore::of(address) ? 1 : 0; },
              [&] { MailStore::init(storeDir); }));
#if defined(Q_OS_UNIX)
    // The same with the database dropped from the page cache, as after a reboot.
    const auto dropCached = [&] {
        for (const char *suffix : {"", "-wal", "-shm"}) {
            const QByteArray path = QFile::encodeName(MailStore::fileFor(address) + suffix);
            const int fd = ::open(path.constData(), O_RDONLY);
            if (fd < 0)
                continue;
            ::fdatasync(fd);
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            ::close(fd);
        }
    };
    print("open the store, file dropped from the page cache",
          measure(
              20, [&](int) { found += MailStore::of(address) ? 1 : 0; },
              [&] {
                  MailStore::init(storeDir);
                  dropCached();
              }));
#endif
    std::printf("(rows read in all: %d)\n", found);
    return 0;
}
