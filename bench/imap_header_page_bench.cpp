// The header page of the newest 50 messages of a 100,000-message folder (Dovecot, mdbox): the
// FETCH the client sends for a page (its sequence range and its items), by our protocol layer
// against the same command sent by Python's imaplib in the same run.
#include "dovecot_server.h"
#include "test_cert.h"

#include "ext/ext_rows.h"
#include "net/imap_connection.h"
#include "net/tls_trust.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <QCoroTask>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Number of timed FETCHes; main also passes it to the Python script, so both clients run the same
// count.
constexpr int kRuns = 30;

// Connects, logs in and selects once, then times only the repeated FETCH, and returns the run
// times sorted so main can index them.
QCoro::Task<std::vector<double>> ours(const DovecotServer &server)
{
    Imap::Connection c;
    Imap::Connection::Options o;
    o.host = server.host();
    o.port = server.tlsPort();
    co_await c.open(o);
    co_await c.login(DovecotServer::alice.name, DovecotServer::alice.password);
    const Imap::SelectInfo inbox = co_await c.select(QStringLiteral("INBOX"));
    // With exists at 100000 the range is 99951:100000, fifty messages; main imports at least 100
    // messages, so the range holds fifty.
    const QByteArray newest = QByteArray::number(std::max<quint64>(1, inbox.exists - 49)) + ':'
        + QByteArray::number(inbox.exists);
    std::vector<double> ms;
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer t;
        t.start();
        const QList<Imap::Response> page = co_await c.fetch(newest, ExtRows::kListItems);
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
        // A short page is reported but still timed.
        if (page.size() != 50)
            std::fprintf(stderr, "expected 50 messages, got %lld\n",
                         static_cast<long long>(page.size()));
    }
    co_await c.logout();
    std::sort(ms.begin(), ms.end());
    co_return ms;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // An argument under 100, or one atoi cannot read (0), becomes 100.
    const int total = argc > 1 ? std::max(100, atoi(argv[1])) : 100000;
    TestCert::trustInThisProcess();
    TlsTrust::addExtraAuthorities();
    DovecotServer server(DovecotServer::Variant::SpecialUse, DovecotServer::Storage::Mdbox);
    QElapsedTimer setup;
    setup.start();
    server.importIntoInbox(DovecotServer::alice, total, [](int i) {
        SeedMessage m;
        m.subject = QStringLiteral("Message %1 about the quarterly numbers").arg(i);
        m.body = QStringLiteral("Body of message %1").arg(i);
        // Three of every four messages get the flags "S"; those whose number is a multiple of 4
        // get none.
        m.flags = i % 4 ? QStringLiteral("S") : QString();
        return m;
    });
    std::printf("cores: %d; %d messages imported in %lld ms\n", QThread::idealThreadCount(), total,
                static_cast<long long>(setup.elapsed()));

    // Our runs finish before the Python client starts, so the two never load the server at once.
    const std::vector<double> mine = QCoro::waitFor(ours(server));
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(TERVAN_BENCH_DIR "/imaplib_floor.py"), server.host(),
                  QString::number(server.tlsPort()), TestCert::files().certificate,
                  DovecotServer::alice.name, DovecotServer::alice.password, QString::number(kRuns),
                  QString::fromLatin1(ExtRows::kListItems)});
    python.waitForFinished(600000);
    // The script's stdout is read as median, p95 and folder size separated by spaces; a missing
    // field reads as 0 or empty.
    const QList<QByteArray> floor = python.readAllStandardOutput().trimmed().split(' ');
    const double floorMedian = floor.value(0).toDouble();
    const double mineMedian = mine[mine.size() / 2];
    std::printf("FETCH of the newest 50 with the page's items, %d runs:\n", kRuns);
    // Of 30 sorted runs, the median is index 15; for the p95, 28.5 is cut to 28, minus 1, giving
    // index 27.
    std::printf("  tervan  median %7.2f ms  p95 %7.2f ms\n", mineMedian,
                mine[size_t(mine.size() * 0.95) - 1]);
    std::printf("  imaplib median %7.2f ms  p95 %7.2f ms  (folder of %s messages)\n", floorMedian,
                floor.value(1).toDouble(), floor.value(2).constData());
    // No ratio is printed when the script gave no median, as when it failed.
    if (floorMedian > 0)
        std::printf("  ratio (tervan / imaplib): %.2f\n", mineMedian / floorMedian);
    if (python.exitCode() != 0)
        std::fprintf(stderr, "imaplib failed: %s\n", python.readAllStandardError().constData());
    return 0;
}
