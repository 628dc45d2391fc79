// Prepares a throwaway profile for timing the window's start from a large cache: one service
// account whose inbox cache holds N summaries (100,000 unless given), the inbox's first page as
// the service last sent it, and the folder list. The service endpoint is a loopback port where
// nothing listens, so every request is refused at once and what the start shows comes from the
// cache. The account's token goes to a plain file inside the profile, never to a keyring.
//
//   make_cache_profile DIR [N]        then   . DIR/env && build/runner/tervan
//
// DIR is made (mode 0700) and must not hold a profile yet. DIR/env sets the variables that
// choose the profile (HOME, the XDG folders, the secrets file, the endpoint).

#include "core/accounts.h"
#include "core/api.h"
#include "core/prefs.h"
#include "store/mail_store.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTcpServer>

#include <QCoroTask>

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

namespace {

const char *kWords[]
    = {"invoice", "meeting",  "report",   "travel", "budget", "holiday",  "contract", "review",
       "project", "schedule", "delivery", "order",  "update", "question", "feedback", "launch",
       "harbour", "garden",   "concert",  "ticket", "museum", "library",  "bicycle",  "kitchen"};
constexpr int kWordCount = int(std::size(kWords));
constexpr int kPageSize = 50;
const QString kAddress = QStringLiteral("bench@start.test");

QString words(int seed, int count)
{
    QStringList out;
    for (int i = 0; i < count; ++i)
        out << QLatin1String(kWords[(seed * 7 + i * 13 + i * i) % kWordCount]);
    return out.join(QLatin1Char(' '));
}

// Newest first, spread over the last 60 days so that the cache's retention keeps every one.
QJsonObject summary(int n, int total, const QDateTime &now)
{
    const qint64 spacing = std::max<qint64>(1, 60LL * 86400 / total);
    const int sender = n % 700;
    return QJsonObject{
        {QStringLiteral("id"), QString::number(total - n)},
        {QStringLiteral("folder"), QStringLiteral("inbox")},
        {QStringLiteral("subject"), words(n, 4 + n % 5)},
        {QStringLiteral("from"), QStringLiteral("Sender %1").arg(sender)},
        {QStringLiteral("from_email"), QStringLiteral("s%1@example.test").arg(sender)},
        {QStringLiteral("to"), kAddress},
        {QStringLiteral("date"), now.addSecs(-qint64(n) * spacing).toString(Qt::ISODate)},
        {QStringLiteral("preview"), words(n + 3, 18)},
        {QStringLiteral("seen"), n % 4 != 0},
        {QStringLiteral("flagged"), n % 37 == 0},
        {QStringLiteral("has_attachment"), n % 11 == 0}};
}

QJsonObject folderList(int total)
{
    const auto folder = [](const char *slug, const char *name, int count, int unread) {
        return QJsonObject{{QStringLiteral("slug"), QLatin1String(slug)},
                           {QStringLiteral("name"), QLatin1String(name)},
                           {QStringLiteral("total"), count},
                           {QStringLiteral("unread"), unread}};
    };
    return QJsonObject{
        {QStringLiteral("system"),
         QJsonArray{folder("inbox", "Inbox", total, (total + 3) / 4), folder("sent", "Sent", 0, 0),
                    folder("drafts", "Drafts", 0, 0), folder("trash", "Trash", 0, 0)}},
        {QStringLiteral("folders"), QJsonArray{}}};
}

// A loopback port where nothing listens: one the system just handed out, closed again.
quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

bool makePrivate(const QString &path)
{
    return QDir().mkpath(path) && ::chmod(QFile::encodeName(path).constData(), 0700) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_cache_profile DIR [MESSAGES]\n");
        return 2;
    }
    const QString dir = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    const int total = argc > 2 ? std::max(kPageSize, std::atoi(argv[2])) : 100000;
    if (QFileInfo::exists(dir + QStringLiteral("/env"))) {
        std::fprintf(stderr, "make_cache_profile: %s holds a profile already\n", argv[1]);
        return 2;
    }
    const struct
    {
        const char *variable;
        const char *folder;
    } places[] = {{"HOME", ""},
                  {"XDG_CONFIG_HOME", "/config"},
                  {"XDG_CACHE_HOME", "/cache"},
                  {"XDG_DATA_HOME", "/data"},
                  {"XDG_RUNTIME_DIR", "/run"},
                  {"TMPDIR", "/tmp"},
                  {nullptr, "/secrets"}};
    QByteArray env;
    for (const auto &place : places) {
        const QString path = dir + QLatin1String(place.folder);
        if (!makePrivate(path)) {
            std::fprintf(stderr, "make_cache_profile: cannot make %s\n", qPrintable(path));
            return 1;
        }
        if (place.variable) {
            qputenv(place.variable, QFile::encodeName(path));
            env += QByteArray("export ") + place.variable + "='" + QFile::encodeName(path) + "'\n";
        }
    }
    const QByteArray secrets = QFile::encodeName(dir + QStringLiteral("/secrets/secrets.json"));
    const QByteArray endpoint = "https://127.0.0.1:" + QByteArray::number(closedPort());
    qputenv("TERVAN_SECRETS_FILE", secrets);
    qputenv("TERVAN_ENDPOINT", endpoint);
    env += "export TERVAN_SECRETS_FILE='" + secrets + "'\n";
    env += "export TERVAN_ENDPOINT='" + endpoint + "'\n";

    QCoreApplication app(argc, argv);
    // The names the client runs under choose the same folders inside the profile.
    QCoreApplication::setApplicationName(QStringLiteral("tervan"));
    QCoreApplication::setOrganizationName(QStringLiteral("Tervan"));
    Prefs::instance().load();
    MailStore::init();

    QElapsedTimer timer;
    timer.start();
    try {
        QCoro::waitFor(Accounts::instance().load());
        QCoro::waitFor(
            Accounts::instance().add(std::make_shared<Api>(kAddress, QStringLiteral("bench"))));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "make_cache_profile: the account was not saved: %s\n", e.what());
        return 1;
    }
    MailStore *store = MailStore::of(kAddress);
    if (!store) {
        std::fprintf(stderr, "make_cache_profile: no mail store\n");
        return 1;
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QJsonArray all, first;
    for (int n = 0; n < total; ++n) {
        const QJsonObject item = summary(n, total, now);
        all << item;
        if (n < kPageSize)
            first << item;
    }
    store->saveItems(all); // one transaction
    store->savePage(QStringLiteral("inbox"),
                    QJsonObject{{QStringLiteral("items"), first},
                                {QStringLiteral("state"), QStringLiteral("bench-1")},
                                {QStringLiteral("page_size"), kPageSize},
                                {QStringLiteral("total"), total}});
    store->putFolders(folderList(total));

    QFile envFile(dir + QStringLiteral("/env"));
    if (!envFile.open(QIODevice::WriteOnly | QIODevice::NewOnly) || envFile.write(env) < 0) {
        std::fprintf(stderr, "make_cache_profile: cannot write %s/env\n", argv[1]);
        return 1;
    }
    std::printf("profile %s: %d messages in the inbox of %s, written in %.1f s; cache %.1f MB\n",
                qPrintable(dir), total, qPrintable(kAddress), double(timer.elapsed()) / 1000.0,
                double(MailStore::sizeBytes()) / 1048576.0);
    return 0;
}
