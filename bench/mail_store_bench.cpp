// Figures of the mail cache at 100,000 summaries: writing a page, searching, reading the
// page that paints the list at start. Prints medians and 95th percentiles.
#include "store/mail_store.h"

#include "core/accounts.h"
#include "core/api.h"
#include "core/prefs.h"

#include <sqlite3.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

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

// Draws `words` words uniformly, with repeats, from kWords and joins them with single spaces; each
// word advances the generator once, so the same seed gives the same text only if every call comes
// in the same order.
QString sentence(QRandomGenerator &rng, int words)
{
    QStringList out;
    for (int i = 0; i < words; ++i)
        out << QLatin1String(kWords[rng.bounded(kWordCount)]);
    return out.join(QLatin1Char(' '));
}

// Words of a realistic spread: "zephyrine" in 1 of 5,000 summaries, "lighthouse" in 1 of 400,
// while each word of the common list is in most of them.
QString rareWords(int n)
{
    QString out;
    // Fixed residues instead of random draws keep these counts apart from the random stream: over
    // n = 0 to 99,999, n % 5000 == 17 holds for 17, 5017, …, 95017 (20 summaries) and n % 400 == 3
    // holds for 250, the counts the search labels in main name.
    if (n % 5000 == 17)
        out += QStringLiteral(" zephyrine");
    if (n % 400 == 3)
        out += QStringLiteral(" lighthouse");
    return out;
}

// The id is the decimal n, and every tenth n (n % 10 == 0) goes to "archive", the same rule main
// uses when it saves the bodies. Dates step back 40 seconds per n from `now`, so a larger n is
// older; every third summary is seen.
QJsonObject summary(QRandomGenerator &rng, int n, const QDateTime &now)
{
    return QJsonObject{
        {QStringLiteral("id"), QString::number(n)},
        {QStringLiteral("folder"), n % 10 ? QStringLiteral("inbox") : QStringLiteral("archive")},
        {QStringLiteral("subject"), sentence(rng, 5) + rareWords(n)},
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

// Sorts its own copy; the median is the element at size/2 (the upper middle for even counts, index
// 20 of 40) and p95 the one at floor(0.95 × size) clamped to the last, e.g. index 38 of 40, or 14
// of 15, which is the slowest run. Every caller passes at least one run, since an empty vector has
// no element to index.
Figures figures(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, size_t(double(ms.size()) * 0.95))]};
}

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
        // The run index lets the work vary per run, as the two-word search does.
        work(i);
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    return figures(std::move(ms));
}

void print(const char *what, const Figures &f)
{
    std::printf("%-58s median %8.2f ms   p95 %8.2f ms\n", what, f.median, f.p95);
}

} // namespace

// `tervan-cli search` of a rare word, a process per call as a person runs it, against the same
// query from a minimal script (Python's sqlite3), taking turns. Only inside a test session's
// own keyring (the account is registered there), never a person's real one.
void cliSearch(const QString &address, const QString &storeDir)
{
    // Registering the account below writes to the keyring, so without this variable the whole
    // comparison is skipped.
    if (qEnvironmentVariableIsEmpty("TERVAN_TEST_KEYRING_PASSWORD")) {
        std::printf("tervan-cli search: skipped (run inside a test keyring session, as "
                    "scripts/test sets one up)\n");
        return;
    }
    QTemporaryDir home;
    // The copy goes under the folder that the child processes get as XDG_CACHE_HOME further down.
    const QString cache = home.filePath(QStringLiteral("cache/Tervan/tervan/mailstore"));
    QDir().mkpath(cache);
    QDir().mkpath(home.filePath(QStringLiteral("config")));
    MailStore::init(storeDir); // closes the store, so that its file is whole
    const QString file = MailStore::fileFor(address);
    const QString copy = cache + QLatin1Char('/') + QFileInfo(file).fileName();
    // QFile::copy does not overwrite; the temporary directory is fresh, so a failure ends the
    // comparison with a message.
    if (!QFile::copy(file, copy)) {
        std::printf("tervan-cli search: the store could not be copied\n");
        return;
    }
    // The account is registered before any child runs so the CLI finds it; it is removed again at
    // the end.
    auto api = std::make_shared<Api>(address, QStringLiteral("tok"));
    QCoro::waitFor(Accounts::instance().load());
    QCoro::waitFor(Accounts::instance().add(api));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    // The same prefix MATCH on "zephyrine", newest first and at most 60 rows, printed inside an
    // "items" object so both outputs can be counted the same way.
    const QString script = QStringLiteral(
        "import json, sqlite3, sys\n"
        "db = sqlite3.connect(sys.argv[1])\n"
        "rows = db.execute('SELECT msgs.json FROM fts JOIN msgs ON msgs.rowid = fts.rowid'\n"
        "                  ' WHERE fts MATCH ? ORDER BY msgs.date DESC LIMIT 60',\n"
        "                  ('\"zephyrine\"*',)).fetchall()\n"
        "print(json.dumps({'items': [json.loads(r[0]) for r in rows]}))\n");
    // Times the whole process, its start-up included, waiting up to 60 seconds; the row count is
    // the number of quoted "id" keys in standard output.
    const auto timedRun = [&](const QString &program, const QStringList &args) {
        QProcess p;
        p.setProcessEnvironment(env);
        QElapsedTimer t;
        t.start();
        p.start(program, args);
        p.waitForFinished(60000);
        return std::pair{double(t.nsecsElapsed()) / 1e6, p.readAllStandardOutput().count("\"id\"")};
    };
    // The CLI is found relative to this benchmark's own directory.
    const QString cli
        = QCoreApplication::applicationDirPath() + QStringLiteral("/../cli/tervan-cli");
    std::vector<double> ours, floor;
    int rows = 0, floorRows = 0;
    // The two programs take turns each round so both see similar caching and load; the row counts
    // kept are those of the last round.
    for (int i = 0; i < 15; ++i) {
        const auto [a, n] = timedRun(cli, {QStringLiteral("search"), QStringLiteral("zephyrine")});
        const auto [b, m]
            = timedRun(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, copy});
        ours.push_back(a);
        floor.push_back(b);
        rows = int(n);
        floorRows = int(m);
    }
    const Figures a = figures(ours), b = figures(floor);
    std::printf("tervan-cli search, rare word (%d rows)  median %7.2f ms p95 %7.2f   "
                "python3 sqlite3 (%d rows) %7.2f ms p95 %7.2f   ratio %.2f\n",
                rows, a.median, a.p95, floorRows, b.median, b.p95, a.median / b.median);
    qputenv("TERVAN_ENDPOINT", "https://127.0.0.1:9"); // signing out needs no service here
    QCoro::waitFor(Accounts::instance().remove(api));
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // A missing or non-numeric argument gives 0 through atoi and is raised to the floor of 1000.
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

    // A fixed seed makes the generated text the same on every run with the same total.
    QRandomGenerator rng(4711);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QElapsedTimer setup;
    setup.start();
    for (int n = 0; n < total; ++n) {
        const QString folder = n % 10 ? QStringLiteral("inbox") : QStringLiteral("archive");
        store->saveBody(folder, QString::number(n),
                        QJsonObject{{QStringLiteral("body_text"), sentence(rng, 80)}});
    }
    // restart returns the elapsed time and restarts the timer, so setup.elapsed() below covers
    // only the summaries.
    const qint64 bodiesMs = setup.restart();
    // Batches of 1000; the last is cut short by min, e.g. a total of 2500 gives 1000, 1000 and
    // 500.
    for (int start = 0; start < total; start += 1000) {
        QJsonArray batch;
        for (int n = start; n < std::min(total, start + 1000); ++n)
            batch << summary(rng, n, now);
        store->saveItems(batch);
    }
    std::printf("setup: %d bodies in %lld ms, %d summaries in %lld ms; cache %.1f MB\n", total,
                static_cast<long long>(bodiesMs), total, static_cast<long long>(setup.elapsed()),
                double(MailStore::sizeBytes()) / 1048576.0);

    // Ids go on from total, so each savePage run adds 50 summaries whose ids clash with none
    // already stored.
    int next = total;
    print("savePage, 50 new summaries", measure(50, [&](int) {
              QJsonArray items;
              for (int i = 0; i < 50; ++i)
                  items << summary(rng, next++, now);
              store->savePage(QStringLiteral("inbox"),
                              QJsonObject{{QStringLiteral("items"), items},
                                          {QStringLiteral("state"), QStringLiteral("s")}});
          }));
    // Every read adds its row count here and the sum is printed at the end, so no search result
    // goes unused.
    int found = 0;
    // Searches against the same statement through the SQLite C API (rows read as text, no
    // JSON), taking turns, for queries that match few, some and most summaries.
    sqlite3 *raw = nullptr;
    // A second, read-only connection to the file the store itself uses.
    sqlite3_open_v2(
        QFile::encodeName(MailStore::fileFor(QStringLiteral("bench@example.test"))).constData(),
        &raw, SQLITE_OPEN_READONLY, nullptr);
    // The statement is prepared anew on each call, inside the timing, and the query goes through
    // MailStore::matchExpression so both sides run the same MATCH; rows are only counted and their
    // text sizes summed, never parsed.
    const auto rawSearch = [&](const QString &query) {
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(raw,
                           "SELECT msgs.json FROM fts JOIN msgs ON msgs.rowid = fts.rowid"
                           " WHERE fts MATCH ?1 ORDER BY msgs.date DESC LIMIT ?2",
                           -1, &st, nullptr);
        const QByteArray expression = MailStore::matchExpression(query).toUtf8();
        // SQLITE_STATIC is enough because `expression` outlives the statement, which is finalized
        // before the lambda returns.
        sqlite3_bind_text(st, 1, expression.constData(), int(expression.size()), SQLITE_STATIC);
        sqlite3_bind_int(st, 2, 60);
        size_t bytes = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            bytes += size_t(sqlite3_column_bytes(st, 0));
            ++found;
        }
        sqlite3_finalize(st);
        return bytes;
    };
    const struct
    {
        const char *name;
        const char *query;
    } queries[] = {{"search, rare word (about 20 matches)", "zephyrine"},
                   {"search, uncommon word (about 250 matches)", "lighthouse"},
                   {"search, common word (most summaries)", "invoice"},
                   {"search, two common words", "harbour garden"}};
    for (const auto &q : queries) {
        std::vector<double> ours, floor;
        // Forty alternating pairs, so the store and the raw connection see the same cache state.
        for (int i = 0; i < 40; ++i) {
            QElapsedTimer t;
            t.start();
            found += int(store->search(QLatin1String(q.query)).size());
            ours.push_back(double(t.nsecsElapsed()) / 1e6);
            t.restart();
            rawSearch(QLatin1String(q.query));
            floor.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        const Figures a = figures(ours), b = figures(floor);
        // A ratio above 1 means the store's search is slower than the bare C API.
        std::printf("%-44s median %7.2f ms p95 %7.2f   C API %7.2f ms p95 %7.2f   ratio %.2f\n",
                    q.name, a.median, a.p95, b.median, b.p95, a.median / b.median);
    }
    sqlite3_close(raw);
    print("search, two words, one folder", measure(100, [&](int i) {
              // Run i pairs word i % 24 with word (5i + 1) % 24, e.g. i = 3 gives "travel
              // harbour"; the folder holds only every tenth summary.
              const QString q = QLatin1String(kWords[i % kWordCount]) + QLatin1Char(' ')
                  + QLatin1String(kWords[(i * 5 + 1) % kWordCount]);
              found += int(store->search(q, QStringLiteral("archive")).size());
          }));
    print("page of a cached folder (50 items)", measure(200, [&](int) {
              // Reads back the inbox page that the savePage runs last wrote.
              found += int(store->page(QStringLiteral("inbox"))
                               ->value(QStringLiteral("items"))
                               .toArray()
                               .size());
          }));

    // Opening: what every start of the window and every tervan-cli command pays.
    const QString address = QStringLiteral("bench@example.test");
    const QString storeDir = dir.filePath(QStringLiteral("mailstore"));
    // Per the note on init above, init closes the store before each run, so each timed
    // MailStore::of opens it again.
    print("open the store, file in the page cache",
          measure(
              50, [&](int) { found += MailStore::of(address) ? 1 : 0; },
              [&] { MailStore::init(storeDir); }));
#if defined(Q_OS_UNIX)
    // The same with the database dropped from the page cache, as after a reboot.
    const auto dropCached = [&] {
        // Files that do not exist are skipped; fdatasync writes dirty pages first, since
        // POSIX_FADV_DONTNEED drops only clean ones, and an offset and length of 0 cover the whole
        // file.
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
    // Each run first closes the store and then drops its files from the cache, so the timed open
    // reads from disk.
    print("open the store, file dropped from the page cache",
          measure(
              20, [&](int) { found += MailStore::of(address) ? 1 : 0; },
              [&] {
                  MailStore::init(storeDir);
                  dropCached();
              }));
#endif
    std::printf("(rows read in all: %d)\n", found);
    // Runs last: it closes the store and registers, then removes, an account.
    cliSearch(address, storeDir);
    return 0;
}
