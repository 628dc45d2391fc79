// A direct mailbox's first page and a text search over a 100,000-message folder (Dovecot,
// mdbox), through the local API in-process and through tervan-cli, against the protocol
// layer's floor: the same commands on a bare connection.
#include "cli_runner.h"
#include "dovecot_server.h"
#include "temp_profile.h"
#include "test_cert.h"
#include "wait.h"

#include "core/api.h"
#include "core/secure_store.h"
#include "ext/ext_config.h"
#include "ext/ext_mail.h"
#include "ext/ext_rows.h"
#include "ext/ext_wiring.h"
#include "net/imap_connection.h"
#include "net/tls_trust.h"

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

// The floor: connect, sign in, select, then the page's two FETCHes on a bare connection.
QCoro::Task<> floorPage(const DovecotServer &server)
{
    Imap::Connection c;
    co_await c.open(options(server));
    co_await c.login(DovecotServer::alice.name, DovecotServer::alice.password);
    const Imap::SelectInfo s = co_await c.select(QStringLiteral("INBOX"));
    const QByteArray range = QByteArray::number(s.exists - 49) + ':' + QByteArray::number(s.exists);
    co_await c.fetch(range, "(UID FLAGS)");
    co_await c.fetch(range, ExtRows::kListItems);
    co_await c.logout();
}

QCoro::Task<> floorSearch(Imap::Connection &c)
{
    co_await c.select(QStringLiteral("INBOX"));
    QList<std::pair<QByteArray, QString>> criteria;
    criteria.append({QByteArray("TEXT"), QStringLiteral("quarterly")});
    QList<quint64> uids = co_await c.uidSearch(criteria);
    std::sort(uids.begin(), uids.end());
    QByteArrayList last;
    for (quint64 u : uids.mid(std::max<qsizetype>(0, uids.size() - 60)))
        last << QByteArray::number(u);
    co_await c.uidFetch(last.join(','), ExtRows::kListItems);
}

QCoro::Task<> run(const DovecotServer &server)
{
    const auto api = std::make_shared<Api>(DovecotServer::alice.name, QStringLiteral("device"),
                                           QStringLiteral("ext"), QStringLiteral("imap"));
    const double floorCold = co_await timed([&] { return floorPage(server); });
    const double cold = co_await timed([&]() -> QCoro::Task<> {
        ExtMail::forget(api->email);
        co_await api->get(QStringLiteral("/messages"));
    });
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

    std::printf("get /messages page 1 (50 rows), median of %d:\n", kRuns);
    std::printf("  cold (new connection)  %8.2f ms   floor %8.2f ms   ratio %.2f\n", cold,
                floorCold, cold / floorCold);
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
        wait(run(server));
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
