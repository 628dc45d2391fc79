// A direct mailbox's first page and a text search over a 100,000-message folder (Dovecot,
// mdbox), through the local API in-process and through tervan-cli. Page 1 is measured against
// an independent minimal client (bench/raw_imap.h) sending the commands the engine sends for
// it, the two taking turns; the cost of a new connection (TLS and LOGIN) apart from the page's
// own work. The search is measured against the same commands on a bare connection of our own
// protocol layer.
#include "cli_runner.h"
#include "dovecot_server.h"
#include "raw_imap.h"
#include "temp_profile.h"
#include "test_cert.h"
#include "wait.h"

#include "core/api.h"
#include "core/secure_store.h"
#include "ext/ext_config.h"
#include "ext/ext_mail.h"
#include "ext/ext_rows.h"
#include "net/imap_connection.h"
#include "net/tls_trust.h"
#include "wiring/links.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <QCoroTask>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kRuns = 15;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double p95(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(double(v.size()) * 0.95))];
}

double msSince(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

template<typename F> QCoro::Task<double> timed(F f)
{
    std::vector<double> ms;
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer t;
        t.start();
        co_await f();
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    co_return median(ms);
}

Imap::Connection::Options options(const DovecotServer &server)
{
    Imap::Connection::Options o;
    o.host = server.host();
    o.port = server.tlsPort();
    return o;
}

QCoro::Task<> floorSearch(Imap::Connection &c)
{
    co_await c.select(QStringLiteral("INBOX"));
    QList<std::pair<QByteArray, QString>> criteria;
    criteria.append({QByteArray("TEXT"), QStringLiteral("quarterly")});
    QList<quint64> uids = co_await c.uidSearch(criteria);
    std::sort(uids.begin(), uids.end());
    const Imap::UidSet last
        = Imap::UidSet::fromNumbers(uids.mid(std::max<qsizetype>(0, uids.size() - 60)));
    co_await c.uidFetch(last, ExtRows::kListItems);
}

// What the engine sends for page 1 of a folder of plain messages, on a connection that knows
// the folder map: SELECT, the flags of the page (its state), the list items, and the previews
// (one part of each message, cut at 1,600 bytes).
void rawPage(RawImap &c, int total)
{
    c.run("SELECT \"INBOX\"");
    const QByteArray range
        = QByteArray::number(std::max(1, total - 49)) + ':' + QByteArray::number(total);
    c.run("FETCH " + range + " (UID FLAGS)");
    c.run("FETCH " + range + " " + ExtRows::kListItems);
    c.run("UID FETCH " + range + " (UID BODY.PEEK[1]<0.1600>)");
}

QCoro::Task<> comparePages(const DovecotServer &server, int total)
{
    const auto api = std::make_shared<Api>(DovecotServer::alice.name, QStringLiteral("device"),
                                           QStringLiteral("ext"), QStringLiteral("imap"));
    co_await api->get(QStringLiteral("/messages")); // the folder map, as after the first start
    std::vector<double> oursCold, oursPage, rawConnect, rawPageMs;
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer t;
        t.start();
        ExtMail::forget(api->email);
        co_await api->get(QStringLiteral("/messages"));
        oursCold.push_back(msSince(t));

        t.restart();
        // No state: the whole page again (the previews stay known, as they do in the client).
        co_await api->get(QStringLiteral("/messages"));
        oursPage.push_back(msSince(t));

        RawImap raw;
        t.restart();
        raw.open(server.host(), server.tlsPort(), DovecotServer::alice.name.toUtf8(),
                 DovecotServer::alice.password.toUtf8());
        rawConnect.push_back(msSince(t));
        t.restart();
        rawPage(raw, total);
        rawPageMs.push_back(msSince(t));
        raw.close();
    }
    std::vector<double> rawCold;
    for (size_t i = 0; i < rawConnect.size(); ++i)
        rawCold.push_back(rawConnect[i] + rawPageMs[i]);
    std::printf("get /messages page 1 (50 rows), %d runs taking turns with a minimal client:\n",
                kRuns);
    std::printf("  new connection (TLS, LOGIN), minimal client   median %8.2f ms  p95 %8.2f\n",
                median(rawConnect), p95(rawConnect));
    std::printf("  page on an open connection   ours %8.2f ms (p95 %8.2f)  minimal %8.2f ms "
                "(p95 %8.2f)  ratio %.2f\n",
                median(oursPage), p95(oursPage), median(rawPageMs), p95(rawPageMs),
                median(oursPage) / median(rawPageMs));
    std::printf("  with a new connection        ours %8.2f ms (p95 %8.2f)  minimal %8.2f ms "
                "(p95 %8.2f)  ratio %.2f\n",
                median(oursCold), p95(oursCold), median(rawCold), p95(rawCold),
                median(oursCold) / median(rawCold));
}

QCoro::Task<> run(const DovecotServer &server, int total)
{
    co_await comparePages(server, total);
    const auto api = std::make_shared<Api>(DovecotServer::alice.name, QStringLiteral("device"),
                                           QStringLiteral("ext"), QStringLiteral("imap"));
    const QString state = (co_await api->get(QStringLiteral("/messages")))
                              .value(QStringLiteral("state"))
                              .toString();
    Api::Query same;
    same.insert(QStringLiteral("state"), state);
    const double warm = co_await timed(
        [&]() -> QCoro::Task<> { co_await api->get(QStringLiteral("/messages"), same); });

    Imap::Connection bare;
    co_await bare.open(options(server));
    co_await bare.login(DovecotServer::alice.name, DovecotServer::alice.password);
    const double floorWarm = co_await timed([&]() -> QCoro::Task<> {
        const Imap::SelectInfo s = co_await bare.select(QStringLiteral("INBOX"));
        co_await bare.fetch(QByteArray::number(s.exists - 49) + ':' + QByteArray::number(s.exists),
                            "(UID FLAGS)");
    });
    Api::Query text;
    text.insert(QStringLiteral("q"), QStringLiteral("quarterly"));
    const double search = co_await timed(
        [&]() -> QCoro::Task<> { co_await api->get(QStringLiteral("/search"), text); });
    const double floorText = co_await timed([&] { return floorSearch(bare); });

    std::printf("get /messages page 1 unchanged, median of %d:\n", kRuns);
    std::printf("  warm (not_modified)    %8.2f ms   floor %8.2f ms   ratio %.2f\n", warm,
                floorWarm, warm / floorWarm);
    std::printf("get /search TEXT (60 newest of the matches):\n");
    std::printf("  in-process             %8.2f ms   floor %8.2f ms   ratio %.2f\n", search,
                floorText, search / floorText);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int total = argc > 1 ? std::max(100, atoi(argv[1])) : 100000;
    TestCert::trustInThisProcess();
    TlsTrust::addExtraAuthorities();
    TempProfile profile;
    wireExtEngine();
    DovecotServer server(DovecotServer::Variant::SpecialUse, DovecotServer::Storage::Mdbox);
    server.importIntoInbox(DovecotServer::alice, total, [](int i) {
        SeedMessage m;
        m.subject = QStringLiteral("Message %1 about the quarterly numbers").arg(i);
        m.body = QStringLiteral("Body of message %1").arg(i);
        m.flags = i % 4 ? QStringLiteral("S") : QString();
        return m;
    });
    ExtConfig c;
    c.email = DovecotServer::alice.name;
    c.imapHost = server.host();
    c.imapPort = server.tlsPort();
    c.password = DovecotServer::alice.password;
    wait(c.save());
    std::printf("%d messages\n", total);
    try {
        wait(run(server, total));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "failed: %s\n", e.what());
        return 1;
    }

    // Through tervan-cli, a process per call, as a person would: only inside the test session's
    // own keyring, never a person's real one.
    if (qEnvironmentVariableIsEmpty("TERVAN_TEST_KEYRING_PASSWORD")) {
        std::printf("tervan-cli: skipped (run under scripts/test's keyring session)\n");
        return 0;
    }
    QTemporaryDir home;
    QProcessEnvironment env = profileEnvironment(home.path());
    env.insert(QStringLiteral("TERVAN_CA_FILE"), TestCert::files().certificate);
    const QString imap = QStringLiteral("%1:%2:ssl").arg(server.host()).arg(server.tlsPort());
    runCli({"connect", c.email, "--imap", imap, "--smtp", imap}, env, c.password.toUtf8() + "\n");
    std::vector<double> ms;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer t;
        t.start();
        runCli({"get", "/messages"}, env);
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::printf("tervan-cli get /messages (process start, keyring, connect, page): %.2f ms\n",
                median(ms));
    runCli({"remove", c.email}, env);
    return 0;
}
