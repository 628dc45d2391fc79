/*
 * Parses the tervan-cli arguments, finds the named command in a table and runs it as a coroutine
 * whose integer result becomes the exit code. dispatch strips an optional leading "--account
 * ADDRESS" and looks up the command. A command needing nothing runs at once on its raw arguments.
 * Any other command has "--folder SLUG" taken out and its argument count checked, then the mail
 * store, services, outbox and accounts are brought up in that order before an account is chosen.
 * run wraps dispatch so that a thrown ApiError, NetworkError or other std::exception becomes one
 * compact JSON line on standard error with exit code 1.
 */
#include "commands.h"

#include "connect_command.h"
#include "send_command.h"

#include "server_checks.h"

#include "core/accounts.h"
#include "core/api.h"
#include "core/api_error.h"
#include "core/l10n.h"
#include "ext/ext_detect.h"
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

// Takes an explicit byte count, so raw replies from byte routes are written whole, zero bytes
// included; the flush puts each reply out at once.
void out(const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void printJson(const QJsonObject &o)
{
    out(QJsonDocument(o).toJson(QJsonDocument::Indented));
}

// Writes one compact JSON line per failure and always returns 1, so a command can co_return it
// directly as its exit code.
int failure(const QJsonObject &error)
{
    const QByteArray text = QJsonDocument(error).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
    return 1;
}

// Goes through ApiError so that errors made here have the same JSON shape as the ones the API
// throws.
int failure(const QString &message, const QString &code)
{
    return failure(ApiError(message, code).toJson());
}

// Printed to standard error, with exit code 2, when no command is given, the name is unknown or
// the argument count is out of range.
const char *kUsage
    = "usage: tervan-cli [--account ADDRESS] COMMAND\n"
      "  accounts                   list the signed-in accounts\n"
      "  get PATH [key=value ...]   GET an API route and print the reply\n"
      "  post PATH JSON             POST a JSON body to an API route\n"
      "  bytes PATH                 GET a byte route; the bytes go to standard output\n"
      "  login EMAIL                sign in to the service (password on standard input)\n"
      "  detect EMAIL               print the server settings found for a mail address\n"
      "  connect EMAIL [--imap HOST:PORT:ssl|starttls] [--smtp HOST:PORT:ssl|starttls]\n"
      "        [--user NAME]        add a mailbox the app serves itself (password on standard\n"
      "                             input); servers not named are found, every one is proved\n"
      "  send --to ADDRESSES [--cc ADDRESSES] --subject TEXT (--text FILE | --html FILE)\n"
      "       [--attach FILE]... [--draft]\n"
      "                             send a message (or save it as a draft)\n"
      "  remove ADDRESS             sign out of an account\n";

// "current" is true for the entry equal to accounts.current(), so at most one entry is marked when
// the list holds no duplicates.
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

// Only the first line of standard input is read. All trailing newline and carriage-return
// characters are stripped, so "secret\r\n" becomes "secret". A failed open or empty input gives an
// empty string, which login and connect reject as no password.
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
    // Reached only for a value outside the three cases, giving an empty name.
    return "";
}

// "--folder SLUG" anywhere in the arguments: taken out, its value returned ("" when absent).
QString takeFolder(QStringList &args)
{
    // Only the first "--folder" is taken. If it is the last argument, nothing is removed and "" is
    // returned, so the lone flag stays and counts toward the argument limits. For example, ["q",
    // "--folder", "work"] becomes ["q"] and gives "work".
    const qsizetype at = args.indexOf(QStringLiteral("--folder"));
    if (at < 0 || at + 1 >= args.size())
        return {};
    const QString folder = args.at(at + 1);
    args.remove(at, 2);
    return folder;
}

QJsonObject folderSummary(const QJsonObject &page)
{
    // Each row keeps only id, from, subject and seen. A missing seen field becomes false through
    // toBool.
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

// What a command is given: its arguments (without "--folder SLUG"), that folder, and the
// account it works on.
struct Call
{
    QStringList args;
    QString folder;
    std::shared_ptr<Api> api; // only for commands that need an account
};

// What a command needs before it runs.
enum class Needs {
    Nothing, // runs at once, on its arguments as given
    Accounts, // the store, the services and the accounts loaded
    Account, // and the account chosen with --account, else the current one
};

struct Command
{
    const char *name;
    Needs needs;
    qsizetype minArgs; // after "--folder SLUG" is taken out
    qsizetype maxArgs; // -1: no limit
    // Takes the Call by value; the int it yields is the process's exit code.
    QCoro::Task<int> (*run)(Call);
};

// Lets a command end with co_await printed(...): the object is printed indented and the exit code
// is 0.
QCoro::Task<int> printed(QJsonObject o)
{
    printJson(o);
    co_return 0;
}

// Replies built outside the coroutines: GCC 12 mis-compiles braced JSON initialisers inside
// coroutine lambdas.
QJsonObject signedIn(const QString &email)
{
    return QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("email"), email}};
}

QJsonObject flushed(int delivered, const QJsonArray &refused, const QJsonArray &queued)
{
    // "queued" is the outbox's queue as read after the flush, that is, what is still waiting.
    return QJsonObject{{QStringLiteral("delivered"), delivered},
                       {QStringLiteral("refused"), refused},
                       {QStringLiteral("queued"), queued}};
}

void addRefused(QJsonArray &refused, const QString &email, const QString &message)
{
    refused << QJsonObject{{QStringLiteral("email"), email}, {QStringLiteral("message"), message}};
}

QJsonObject found(const QJsonArray &items)
{
    // Wraps bare search results as a page with only items, so they get the same row shape as
    // sync's summary.
    return folderSummary(QJsonObject{{QStringLiteral("items"), items}});
}

// Every command, one entry each: adding a command is adding an entry.
const Command kCommands[] = {
    {"imap-check", Needs::Nothing, 0, -1, [](Call c) { return imapCheck(c.args, readPassword()); }},
    {"smtp-check", Needs::Nothing, 0, -1, [](Call c) { return smtpCheck(c.args, readPassword()); }},
    {"detect", Needs::Nothing, 1, 1,
     [](Call c) -> QCoro::Task<int> {
         // Needs::Nothing commands skip dispatch's count check, so the count is checked here.
         if (c.args.size() != 1)
             co_return failure(QStringLiteral("detect EMAIL"), QStringLiteral("usage"));
         const ExtDetect::Detected found
             = co_await ExtDetect::detect(c.args.first().trimmed().toLower());
         co_return co_await printed(found.toJson());
     }},
    {"accounts", Needs::Accounts, 0, 0,
     [](Call) -> QCoro::Task<int> {
         // The reply is a JSON array, not an object, so it is written without printed().
         out(QJsonDocument(accountList()).toJson(QJsonDocument::Indented));
         co_return 0;
     }},
    {"flush", Needs::Accounts, 0, 0,
     [](Call) -> QCoro::Task<int> {
         QJsonArray refused;
         Outbox &outbox = Outbox::instance();
         // Each refusal reported during the flush is added to refused, which goes into the reply.
         outbox.onFailed = [&refused](const QString &email, const QString &message) {
             addRefused(refused, email, message);
         };
         co_await outbox.flush();
         co_return co_await printed(flushed(outbox.lastDelivered(), refused, outbox.queue()));
     }},
    {"login", Needs::Accounts, 1, 1,
     [](Call c) -> QCoro::Task<int> {
         // The password is read before any network call; an empty one ends with bad_password and
         // exit code 1.
         const QString password = readPassword();
         if (password.isEmpty())
             co_return failure(QStringLiteral("No password on standard input"),
                               QStringLiteral("bad_password"));
         // A failed login throws out to run. The account is added only after the login succeeds.
         const auto api = co_await Api::login(c.args.first(), password, L::system().language());
         co_await Accounts::instance().add(api);
         co_return co_await printed(signedIn(api->email));
     }},
    {"connect", Needs::Accounts, 1, -1,
     [](Call c) -> QCoro::Task<int> {
         // connectMailbox parses its own options and throws usage errors, so minArgs only ensures
         // an address follows.
         const auto api = co_await connectMailbox(c.args, readPassword());
         co_await Accounts::instance().add(api);
         co_return co_await printed(signedIn(api->email));
     }},
    {"remove", Needs::Accounts, 1, 1,
     [](Call c) -> QCoro::Task<int> {
         // The address is looked up exactly as typed; unlike detect, it is not lowercased.
         const auto api = Accounts::instance().byEmail(c.args.first());
         if (!api)
             co_return failure(QStringLiteral("No such account: ") + c.args.first(),
                               QStringLiteral("not_found"));
         co_await Accounts::instance().remove(api);
         // Built with insert rather than a braced initialiser, for the reason given above the
         // helpers.
         QJsonObject done;
         done.insert(QStringLiteral("ok"), true);
         co_return co_await printed(done);
     }},
    {"get", Needs::Account, 1, -1,
     [](Call c) -> QCoro::Task<int> {
         Api::Query query;
         // Every argument after the path must contain '=' after at least one character. "a=b=c"
         // gives key "a" and value "b=c", and "k=" gives an empty value. "=x" and "x" are refused.
         for (const QString &pair : c.args.mid(1)) {
             const qsizetype eq = pair.indexOf(QLatin1Char('='));
             if (eq <= 0)
                 co_return failure(QStringLiteral("Not a key=value pair: ") + pair,
                                   QStringLiteral("usage"));
             query.insert(pair.left(eq), pair.mid(eq + 1));
         }
         co_return co_await printed(co_await c.api->get(c.args.first(), query));
     }},
    {"post", Needs::Account, 2, 2,
     [](Call c) -> QCoro::Task<int> {
         QJsonParseError error{};
         const QJsonDocument body = QJsonDocument::fromJson(c.args.at(1).toUtf8(), &error);
         // Only the object test decides: unparsable text, an array or a scalar are all refused
         // alike.
         if (!body.isObject())
             co_return failure(QStringLiteral("The body is not a JSON object"),
                               QStringLiteral("usage"));
         co_return co_await printed(co_await c.api->post(c.args.first(), body.object()));
     }},
    {"bytes", Needs::Account, 1, 1,
     [](Call c) -> QCoro::Task<int> {
         // The bytes go out unchanged, with no newline added.
         out(co_await c.api->bytes(c.args.first()));
         co_return 0;
     }},
    {"send", Needs::Account, 1, -1,
     [](Call c) -> QCoro::Task<int> {
         co_return co_await printed(co_await sendMessage(*c.api, c.args));
     }},
    {"search", Needs::Account, 1, 1,
     [](Call c) -> QCoro::Task<int> {
         // When MailStore::of gives null, the reply is an empty item list rather than an error.
         MailStore *store = MailStore::of(c.api->email);
         co_return co_await printed(
             found(store ? store->search(c.args.first(), c.folder) : QJsonArray()));
     }},
    {"sync", Needs::Account, 0, 0,
     [](Call c) -> QCoro::Task<int> {
         // Both sources are overwritten through the pointers by the loads, which report whether
         // the data came from the network or the cache.
         Sync::Source foldersFrom = Sync::Source::Network;
         Sync::Source pageFrom = Sync::Source::Network;
         const QJsonObject folders = co_await Sync::loadFolders(c.api, &foldersFrom);
         // Without --folder the inbox is used, and only its first page is loaded.
         const QString slug = c.folder.isEmpty() ? QStringLiteral("inbox") : c.folder;
         const QJsonObject page = co_await Sync::loadPage(c.api, slug, 1, &pageFrom);
         QJsonObject summary = folderSummary(page);
         summary.insert(QStringLiteral("folder"), slug);
         summary.insert(QStringLiteral("page_from"), QLatin1String(sourceName(pageFrom)));
         summary.insert(QStringLiteral("folders_from"), QLatin1String(sourceName(foldersFrom)));
         // Counts system and other folders together, e.g. 5 system and 3 others gives 8.
         summary.insert(QStringLiteral("folders"),
                        QJsonValue(folders.value(QStringLiteral("system")).toArray().size()
                                   + folders.value(QStringLiteral("folders")).toArray().size()));
         co_return co_await printed(summary);
     }},
};

const Command *commandNamed(const QString &name)
{
    // Names are compared exactly and case-sensitively; the first matching entry wins.
    for (const Command &c : kCommands) {
        if (name == QLatin1String(c.name))
            return &c;
    }
    return nullptr;
}

QCoro::Task<int> dispatch(QStringList args)
{
    QString account;
    // "--account" is recognised only as the very first argument; anywhere else it stays among the
    // command's arguments.
    if (args.size() >= 2 && args.first() == QLatin1String("--account")) {
        account = args.at(1);
        args = args.mid(2);
    }
    if (args.isEmpty()) {
        std::fputs(kUsage, stderr);
        co_return 2;
    }
    const Command *command = commandNamed(args.takeFirst());
    Call call;
    call.args = args;
    // These commands get their arguments exactly as given, "--folder" included, and nothing is
    // initialised for them.
    if (command && command->needs == Needs::Nothing)
        co_return co_await command->run(call);
    call.folder = takeFolder(call.args);
    // An unknown name also ends here, with the usage text and exit code 2.
    if (!command || call.args.size() < command->minArgs
        || (command->maxArgs >= 0 && call.args.size() > command->maxArgs)) {
        std::fputs(kUsage, stderr);
        co_return 2;
    }

    // The storage check can only follow the load, which is what detects whether storage is
    // unavailable.
    MailStore::init();
    wireServices();
    Outbox::instance().init();
    Accounts &accounts = Accounts::instance();
    co_await accounts.load();
    if (accounts.storageUnavailable())
        co_return failure(Accounts::kStorageMessage, QStringLiteral("storage_unavailable"));
    if (command->needs == Needs::Account) {
        // Without --account the current account is used, if there is one; with it, the account
        // with that email. Either way, none found gives no_account and exit code 1.
        call.api = account.isEmpty() ? (accounts.isEmpty() ? nullptr : accounts.current())
                                     : accounts.byEmail(account);
        if (!call.api)
            co_return failure(account.isEmpty() ? QStringLiteral("No account is signed in")
                                                : QStringLiteral("No such account: ") + account,
                              QStringLiteral("no_account"));
    }
    co_return co_await command->run(call);
}

} // namespace

QCoro::Task<int> run(QStringList args)
{
    // An exception from dispatch is held here and rethrown below to be sorted by type. An
    // exception of any other type leaves the task uncaught.
    std::exception_ptr error;
    try {
        co_return co_await dispatch(args);
    } catch (...) {
        error = std::current_exception();
    }
    try {
        // ApiError keeps its own JSON, NetworkError gets the code "network", and any other
        // std::exception gets "error".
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
