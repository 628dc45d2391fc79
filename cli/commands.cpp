#include "commands.h"

#include "connect_command.h"
#include "send_command.h"

#include "server_checks.h"

#include "core/accounts.h"
#include "core/api.h"
#include "core/api_error.h"
#include "core/l10n.h"
#include "store/mail_store.h"
#include "store/outbox.h"
#include "store/sync.h"
#include "wiring/links.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTextStream>

#include <cstdio>

namespace Cli {

namespace {

void out(const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void printJson(const QJsonObject &o)
{
    out(QJsonDocument(o).toJson(QJsonDocument::Indented));
}

int failure(const QJsonObject &error)
{
    const QByteArray text = QJsonDocument(error).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
    return 1;
}

int failure(const QString &message, const QString &code)
{
    return failure(ApiError(message, code).toJson());
}

const char *kUsage
    = "usage: tervan-cli [--account ADDRESS] COMMAND\n"
      "  accounts                   list the signed-in accounts\n"
      "  get PATH [key=value ...]   GET an API route and print the reply\n"
      "  post PATH JSON             POST a JSON body to an API route\n"
      "  bytes PATH                 GET a byte route; the bytes go to standard output\n"
      "  login EMAIL                sign in to the service (password on standard input)\n"
      "  connect EMAIL --imap HOST:PORT:ssl|starttls --smtp HOST:PORT:ssl|starttls [--user NAME]\n"
      "                             add a mailbox the app serves itself (password on standard "
      "input)\n"
      "  send --to ADDRESSES [--cc ADDRESSES] --subject TEXT (--text FILE | --html FILE)\n"
      "       [--attach FILE]... [--draft]\n"
      "                             send a message (or save it as a draft)\n"
      "  remove ADDRESS             sign out of an account\n";

QJsonArray accountList()
{
    const Accounts &accounts = Accounts::instance();
    QJsonArray list;
    for (const auto &a : accounts.list())
        list << QJsonObject{{QStringLiteral("email"), a->email},
                            {QStringLiteral("kind"), a->kind},
                            {QStringLiteral("provider"), a->provider},
                            {QStringLiteral("current"), a == accounts.current()},
                            {QStringLiteral("relogin"), a->relogin}};
    return list;
}

QString readPassword()
{
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly))
        return {};
    QString line = QString::fromUtf8(in.readLine());
    while (line.endsWith(QLatin1Char('\n')) || line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    return line;
}

const char *sourceName(Sync::Source source)
{
    switch (source) {
    case Sync::Source::Network:
        return "network";
    case Sync::Source::Unchanged:
        return "cache (unchanged on the server)";
    case Sync::Source::Cache:
        return "cache (offline)";
    }
    return "";
}

// "--folder SLUG" anywhere in the arguments: taken out, its value returned ("" when absent).
QString takeFolder(QStringList &args)
{
    const qsizetype at = args.indexOf(QStringLiteral("--folder"));
    if (at < 0 || at + 1 >= args.size())
        return {};
    const QString folder = args.at(at + 1);
    args.remove(at, 2);
    return folder;
}

QJsonObject folderSummary(const QJsonObject &page)
{
    QJsonArray rows;
    for (const QJsonValue &v : page.value(QStringLiteral("items")).toArray()) {
        const QJsonObject o = v.toObject();
        rows << QJsonObject{{QStringLiteral("id"), o.value(QStringLiteral("id"))},
                            {QStringLiteral("from"), o.value(QStringLiteral("from"))},
                            {QStringLiteral("subject"), o.value(QStringLiteral("subject"))},
                            {QStringLiteral("seen"), o.value(QStringLiteral("seen")).toBool()}};
    }
    return QJsonObject{{QStringLiteral("total"), page.value(QStringLiteral("total"))},
                       {QStringLiteral("items"), rows}};
}

QCoro::Task<int> dispatch(QStringList args)
{
    QString account;
    if (args.size() >= 2 && args.first() == QLatin1String("--account")) {
        account = args.at(1);
        args = args.mid(2);
    }
    if (args.isEmpty()) {
        std::fputs(kUsage, stderr);
        co_return 2;
    }
    const QString command = args.takeFirst();
    if (command == QLatin1String("imap-check"))
        co_return co_await imapCheck(args, readPassword());
    if (command == QLatin1String("smtp-check"))
        co_return co_await smtpCheck(args, readPassword());
    const QString folder = takeFolder(args);
    const bool known = ((command == QLatin1String("accounts") || command == QLatin1String("sync")
                         || command == QLatin1String("flush"))
                        && args.isEmpty())
        || (command == QLatin1String("search") && args.size() == 1)
        || ((command == QLatin1String("login") || command == QLatin1String("remove")
             || command == QLatin1String("bytes"))
            && args.size() == 1)
        || (command == QLatin1String("get") && !args.isEmpty())
        || (command == QLatin1String("connect") && !args.isEmpty())
        || (command == QLatin1String("send") && !args.isEmpty())
        || (command == QLatin1String("post") && args.size() == 2);
    if (!known) {
        std::fputs(kUsage, stderr);
        co_return 2;
    }

    MailStore::init();
    wireServices();
    Outbox::instance().init();
    Accounts &accounts = Accounts::instance();
    co_await accounts.load();
    if (accounts.storageUnavailable())
        co_return failure(Accounts::kStorageMessage, QStringLiteral("storage_unavailable"));

    if (command == QLatin1String("flush")) {
        QJsonArray refused;
        Outbox &outbox = Outbox::instance();
        outbox.onFailed = [&refused](const QString &email, const QString &message) {
            refused << QJsonObject{{QStringLiteral("email"), email},
                                   {QStringLiteral("message"), message}};
        };
        co_await outbox.flush();
        printJson(QJsonObject{{QStringLiteral("delivered"), outbox.lastDelivered()},
                              {QStringLiteral("refused"), refused},
                              {QStringLiteral("queued"), outbox.queue()}});
        co_return 0;
    }
    if (command == QLatin1String("accounts")) {
        out(QJsonDocument(accountList()).toJson(QJsonDocument::Indented));
        co_return 0;
    }
    if (command == QLatin1String("login") && args.size() == 1) {
        const QString password = readPassword();
        if (password.isEmpty())
            co_return failure(QStringLiteral("No password on standard input"),
                              QStringLiteral("bad_password"));
        const auto api = co_await Api::login(args.first(), password, L::system().language());
        co_await accounts.add(api);
        printJson(QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("email"), api->email}});
        co_return 0;
    }
    if (command == QLatin1String("connect")) {
        const auto api = co_await connectDirect(args, readPassword());
        co_await accounts.add(api);
        printJson(QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("email"), api->email}});
        co_return 0;
    }
    if (command == QLatin1String("remove") && args.size() == 1) {
        const auto api = accounts.byEmail(args.first());
        if (!api)
            co_return failure(QStringLiteral("No such account: ") + args.first(),
                              QStringLiteral("not_found"));
        co_await accounts.remove(api);
        printJson(QJsonObject{{QStringLiteral("ok"), true}});
        co_return 0;
    }

    const auto api = account.isEmpty() ? (accounts.isEmpty() ? nullptr : accounts.current())
                                       : accounts.byEmail(account);
    if (!api)
        co_return failure(account.isEmpty() ? QStringLiteral("No account is signed in")
                                            : QStringLiteral("No such account: ") + account,
                          QStringLiteral("no_account"));
    if (command == QLatin1String("get") && !args.isEmpty()) {
        Api::Query query;
        for (const QString &pair : args.mid(1)) {
            const qsizetype eq = pair.indexOf(QLatin1Char('='));
            if (eq <= 0)
                co_return failure(QStringLiteral("Not a key=value pair: ") + pair,
                                  QStringLiteral("usage"));
            query.insert(pair.left(eq), pair.mid(eq + 1));
        }
        printJson(co_await api->get(args.first(), query));
        co_return 0;
    }
    if (command == QLatin1String("send")) {
        printJson(co_await sendMessage(*api, args));
        co_return 0;
    }
    if (command == QLatin1String("post") && args.size() == 2) {
        QJsonParseError error{};
        const QJsonDocument body = QJsonDocument::fromJson(args.at(1).toUtf8(), &error);
        if (!body.isObject())
            co_return failure(QStringLiteral("The body is not a JSON object"),
                              QStringLiteral("usage"));
        printJson(co_await api->post(args.first(), body.object()));
        co_return 0;
    }
    if (command == QLatin1String("search")) {
        MailStore *store = MailStore::of(api->email);
        const QJsonArray found = store ? store->search(args.first(), folder) : QJsonArray();
        printJson(folderSummary(QJsonObject{{QStringLiteral("items"), found}}));
        co_return 0;
    }
    if (command == QLatin1String("sync")) {
        Sync::Source foldersFrom = Sync::Source::Network;
        Sync::Source pageFrom = Sync::Source::Network;
        const QJsonObject folders = co_await Sync::loadFolders(api, &foldersFrom);
        const QString slug = folder.isEmpty() ? QStringLiteral("inbox") : folder;
        const QJsonObject page = co_await Sync::loadPage(api, slug, 1, &pageFrom);
        QJsonObject out = folderSummary(page);
        out.insert(QStringLiteral("folder"), slug);
        out.insert(QStringLiteral("page_from"), QLatin1String(sourceName(pageFrom)));
        out.insert(QStringLiteral("folders_from"), QLatin1String(sourceName(foldersFrom)));
        out.insert(QStringLiteral("folders"),
                   QJsonValue(folders.value(QStringLiteral("system")).toArray().size()
                              + folders.value(QStringLiteral("folders")).toArray().size()));
        printJson(out);
        co_return 0;
    }
    if (command == QLatin1String("bytes") && args.size() == 1) {
        out(co_await api->bytes(args.first()));
        co_return 0;
    }
    std::fputs(kUsage, stderr);
    co_return 2;
}

} // namespace

QCoro::Task<int> run(QStringList args)
{
    std::exception_ptr error;
    try {
        co_return co_await dispatch(args);
    } catch (...) {
        error = std::current_exception();
    }
    try {
        std::rethrow_exception(error);
    } catch (const ApiError &e) {
        co_return failure(e.toJson());
    } catch (const NetworkError &e) {
        co_return failure(QString::fromStdString(e.what()), QStringLiteral("network"));
    } catch (const std::exception &e) {
        co_return failure(QString::fromStdString(e.what()), QStringLiteral("error"));
    }
}

} // namespace Cli
