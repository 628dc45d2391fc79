/*
 * Runs a direct mailbox's IMAP work: a registry holds one ExtMail per lowercased address, and each
 * keeps one reusable connection made by its Connector. Operations go through perform/run onto the
 * mailbox's OpChain, ask connection() for a live connection, load the folder map with map(), and
 * select folders through select(), which also tracks UIDVALIDITY in Prefs. doFolders turns a fresh
 * discovery plus STATUS counts into the folder reply with a tree of custom folders. Failures
 * become ExtError with a code and an HTTP-like status.
 */
#include "ext/ext_mail.h"

#include "core/api_links.h"
#include "core/prefs.h"
#include "ext/ext_mail_run.h"
#include "ext/ext_oauth.h"
#include "net/imap_fetch.h"

#include <QHash>
#include <QJsonDocument>

#include <algorithm>
#include <utility>

using namespace std::chrono_literals;

namespace {

// Keyed by the lowercased address, so differently cased spellings share one ExtMail.
QHash<QString, std::shared_ptr<ExtMail>> &registry()
{
    static QHash<QString, std::shared_ptr<ExtMail>> r;
    return r;
}

// Owns the connection to the end. The deadline is lifted so an expired operation deadline cannot
// stop the LOGOUT, while 3-second limits keep a dead server from holding it long.
QCoro::Task<> farewell(std::unique_ptr<Imap::Connection> c)
{
    c->setDeadline(QDeadlineTimer(QDeadlineTimer::Forever));
    c->setResponseTimeout(3s);
    c->setCommandTimeout(3s);
    co_await c->logout();
    c->close();
}

QJsonObject systemEntry(const QString &role, quint64 total, quint64 unread)
{
    QJsonObject o;
    o.insert(QStringLiteral("slug"), role);
    o.insert(QStringLiteral("name"), roleName(role));
    o.insert(QStringLiteral("total"), qint64(total));
    o.insert(QStringLiteral("unread"), qint64(unread));
    o.insert(QStringLiteral("system"), true);
    return o;
}

// The custom folders as a tree: a folder goes under the folder named by its path up to the
// last delimiter when that one was placed before it.
struct TreeNode
{
    // The JSON shown for the folder, without its "children" key yet.
    QJsonObject entry;
    // Indexes into the same node list, each greater than this node's own index.
    QList<int> children;
};

// The nodes' JSON, built from the last node to the first: a child always comes after its
// parent, so its JSON is ready when the parent's is made. No recursion: a chain of folders
// thousands deep is a loop, not a stack of calls.
QJsonArray treeJson(const QList<TreeNode> &nodes, const QList<int> &top)
{
    // Each child has exactly one parent, so std::exchange moves its JSON out once. For nodes "A"
    // (0) and "A/B" (1), node 1 is built first and then moved into node 0's children.
    QList<QJsonObject> built(nodes.size());
    for (qsizetype i = nodes.size() - 1; i >= 0; --i) {
        QJsonArray children;
        for (int c : nodes.at(i).children)
            children << std::exchange(built[c], QJsonObject());
        built[i] = nodes.at(i).entry;
        built[i].insert(QStringLiteral("children"), children);
    }
    QJsonArray tree;
    // Top-level indexes are never anyone's child, so their built entries are still intact.
    for (int i : top)
        tree << built.at(i);
    return tree;
}

// The name shown for a folder: the last non-empty piece of its path. (A leading INBOX or
// [Gmail] piece is only ever dropped when another piece follows, so it is never the last.)
QString treeName(const QString &decoded, const QString &delim)
{
    // With no delimiter, the decoded path is the name.
    if (delim.isEmpty())
        return decoded;
    QStringView rest(decoded);
    // Trailing delimiters are ignored: "Work/Old/" gives "Old". A path made only of delimiters
    // comes back unchanged.
    while (rest.endsWith(delim))
        rest.chop(delim.size());
    if (rest.isEmpty())
        return decoded;
    const qsizetype cut = rest.lastIndexOf(delim);
    return rest.mid(cut < 0 ? 0 : cut + delim.size()).toString();
}

// A connection signed in with the mailbox's saved configuration.
QCoro::Task<std::unique_ptr<Imap::Connection>> openSaved(QString address, QDeadlineTimer deadline)
{
    const std::optional<ExtConfig> config = co_await ExtConfig::load(address);
    // A missing saved configuration is a sign-in failure (401 "ext_auth"), not a server error.
    if (!config)
        throw ExtError(ruEn("Нет данных для входа в ящик — подключите его заново",
                            "No sign-in data for this mailbox — connect it again"),
                       QStringLiteral("ext_auth"), 401);
    co_return co_await ExtMail::open(*config, ExtMail::SignIn::Saved, deadline);
}

} // namespace

namespace ExtRun {

// Shared by IMAP and SMTP. Only the value "ssl" means TLS from the start; any other value means
// STARTTLS. All time limits come from ExtMail::limits, and the whole connection is bounded by
// `deadline`.
Net::ConnectOptions connectOptions(const ExtConfig &config, Server server, QDeadlineTimer deadline)
{
    const bool imap = server == Server::Imap;
    Net::ConnectOptions o;
    o.host = imap ? config.imapHost : config.smtpHost;
    o.port = quint16(imap ? config.imapPort : config.smtpPort);
    o.security = (imap ? config.imapTls : config.smtpTls) == QLatin1String("ssl")
        ? Net::Security::Tls
        : Net::Security::StartTls;
    o.connectTimeout = ExtMail::limits.connect;
    o.responseTimeout = ExtMail::limits.response;
    o.writeTimeout = ExtMail::limits.write;
    o.commandTimeout = ExtMail::limits.command;
    o.deadline = deadline;
    return o;
}

// With no separate user name, the mailbox address is the login.
QString loginName(const ExtConfig &config)
{
    return config.username.isEmpty() ? config.email : config.username;
}

// Both cases are 502 and name the host that could not be reached.
ExtError unreachable(const ExtConfig &config, Server server)
{
    if (server == Server::Smtp)
        return ExtError(ruEn("Не удалось подключиться к серверу отправки ",
                             "Could not connect to the outgoing server ")
                            + config.smtpHost,
                        QStringLiteral("smtp_unreachable"), 502);
    return ExtError(ruEn("Не удалось подключиться к ", "Could not connect to ") + config.imapHost,
                    QStringLiteral("imap_unreachable"), 502);
}

ExtError notFound()
{
    return ExtError(ruEn("Папка не найдена", "Folder not found"), QStringLiteral("not_found"), 404);
}

ExtError messageNotFound()
{
    return ExtError(ruEn("Письмо не найдено", "Message not found"), QStringLiteral("not_found"),
                    404);
}

// Keeps only the fetch responses for this UID; a server may send untagged FETCH data for other
// messages too.
QList<Imap::Response> withUid(const QList<Imap::Response> &fetched, Imap::Uid uid)
{
    QList<Imap::Response> out;
    for (const Imap::Response &r : fetched)
        if (Imap::uidOf(r) == uid.value())
            out << r;
    return out;
}

// Network faults and time-outs are worth a retry. A refusal counts only when its text speaks of
// the connection, e.g. "Connection lost"; any other refusal is final.
bool retryable(const Imap::Error &e)
{
    using K = Imap::Error::Kind;
    if (e.kind == K::Network || e.kind == K::Timeout)
        return true;
    const QString text = e.message.toLower();
    return e.kind == K::Refused
        && (text.contains(QLatin1String("connection"))
            || text.contains(QLatin1String("disconnected")));
}

ExtError serverError(const QString &text)
{
    return ExtError(ruEn("Ошибка почтового сервера: ", "Mail server error: ") + text,
                    QStringLiteral("imap"), 502);
}

} // namespace ExtRun

Imap::Uid ExtMail::messageUid(const QString &id)
{
    if (const std::optional<Imap::Uid> uid = Imap::Uid::parse(id))
        return *uid;
    // Any id that does not parse as a UID is a 400.
    throw ExtError(QStringLiteral("bad id"), QStringLiteral("bad_request"), 400);
}

ExtMail::Limits ExtMail::limits;

// Replaceable at run time because it is a std::function. Only OAuthError is converted here; other
// exceptions pass through unchanged.
std::function<QCoro::Task<QString>(ExtConfig)> ExtMail::accessToken
    = [](ExtConfig config) -> QCoro::Task<QString> {
    // A refused or impossible refresh means the mailbox must be connected again; a token
    // endpoint out of reach stays NetworkError (offline).
    std::optional<OAuthError> refused;
    try {
        co_return co_await ExtOAuth::accessToken(std::move(config));
    } catch (const OAuthError &e) {
        refused = e;
    }
    // `refused` is always set here: the try either returns or lands in the catch.
    if (refused->code == QLatin1String("oauth_revoked"))
        throw ExtError(ruEn("Вход через сервис больше не действует — подключите ящик заново",
                            "Sign-in with the service expired — connect the mailbox again"),
                       QStringLiteral("ext_auth"), 401);
    throw ExtError(refused->message, QStringLiteral("ext_auth"), 401);
};

// Creates the mailbox on first request, with connections from savedServer.
std::shared_ptr<ExtMail> ExtMail::of(const QString &email)
{
    const QString key = email.toLower();
    auto &r = registry();
    auto it = r.find(key);
    if (it == r.end())
        it = r.insert(key, std::make_shared<ExtMail>(key));
    return *it;
}

void ExtMail::forget(const QString &email)
{
    // take() removes the entry first, so a later of() builds a new ExtMail with freshly loaded
    // data. Holders of the old one keep using it.
    const auto mail = registry().take(email.toLower());
    if (!mail)
        return;
    // While an operation runs, the connection is only closed, so that operation fails; when idle,
    // drop() logs out in the background.
    if (mail->m_chain.busy()) {
        // The running operation owns the connection: closing it ends that operation.
        if (mail->m_conn)
            mail->m_conn->close();
    } else {
        mail->drop();
    }
}

// m_address is declared before m_connect, so savedServer gets the lowercased address. The epoch
// start makes a reused connection count as idle until m_lastUse is updated.
ExtMail::ExtMail(QString address, Connector connect)
    : m_address(address.toLower()),
      m_connect(connect ? std::move(connect) : savedServer(m_address)),
      m_lastUse(QDateTime::fromSecsSinceEpoch(0, Qt::UTC))
{}

ExtMail::~ExtMail() = default;

QCoro::Task<std::unique_ptr<Imap::Connection>> ExtMail::open(ExtConfig config, SignIn signIn,
                                                             QDeadlineTimer deadline)
{
    auto c = std::make_unique<Imap::Connection>();
    Imap::Connection::Options o(ExtRun::connectOptions(config, ExtRun::Server::Imap, deadline));
    o.caps = limits.caps;
    // With default limits, 20 s, 60 s and 5 min become 10 s, 15 s and 15 s.
    if (signIn == SignIn::Typed) {
        // A connection check: 10 seconds to connect, 15 for each answer as a whole.
        o.connectTimeout = std::min(o.connectTimeout, std::chrono::milliseconds(10s));
        o.responseTimeout = std::min(o.responseTimeout, std::chrono::milliseconds(15s));
        o.commandTimeout = o.responseTimeout;
    }
    bool opened = false;
    try {
        co_await c->open(o);
        opened = true;
    } catch (const Imap::Error &) {}
    // Any IMAP error while connecting or greeting is reported as an unreachable server (502).
    if (!opened) {
        c->close();
        throw ExtRun::unreachable(config, ExtRun::Server::Imap);
    }
    const QString user = ExtRun::loginName(config);
    std::optional<Imap::Error> failure;
    try {
        if (config.isOAuth()) {
            const QString token = co_await accessToken(config);
            co_await c->authenticateXOAuth2(user, token);
        } else {
            co_await c->login(user, config.password);
        }
    } catch (const Imap::Error &e) {
        failure = e;
    } catch (const ExtError &) {
        c->close();
        throw;
    }
    if (failure) {
        c->close();
        // Only a refusal is a sign-in problem, worded by whose data was tried. Any other failure
        // during sign-in counts as an unreachable server.
        if (failure->kind == Imap::Error::Kind::Refused && signIn == SignIn::Typed)
            throw ExtError(ruEn("Ящик не принял вход: неверное имя пользователя или пароль",
                                "The mailbox refused the sign-in: the user name or password is "
                                "wrong"),
                           QStringLiteral("ext_auth"), 401);
        if (failure->kind == Imap::Error::Kind::Refused)
            throw ExtError(ruEn("Ящик не принял сохранённый пароль — подключите его заново",
                                "The mailbox rejected the saved password — connect it again"),
                           QStringLiteral("ext_auth"), 401);
        throw ExtRun::unreachable(config, ExtRun::Server::Imap);
    }
    co_return c;
}

ExtMail::Connector ExtMail::savedServer(const QString &address)
{
    // Captures the address by value, so the connector outlives the call that made it.
    return [address](QDeadlineTimer deadline) { return openSaved(address, deadline); };
}

QCoro::Task<Imap::Connection *> ExtMail::connection(QDeadlineTimer deadline)
{
    // An open connection is reused under the new deadline. One used less than 60 s ago is trusted
    // as is; an older one must first answer a NOOP.
    if (m_conn && m_conn->isOpen()) {
        m_conn->setDeadline(deadline);
        if (m_lastUse.secsTo(QDateTime::currentDateTimeUtc()) < 60)
            co_return m_conn.get();
        // An idle connection is checked with a NOOP that must be answered in 10 seconds.
        bool alive = false;
        const auto silence = m_conn->responseTimeout();
        const auto whole = m_conn->commandTimeout();
        m_conn->setResponseTimeout(std::min(silence, std::chrono::milliseconds(10s)));
        m_conn->setCommandTimeout(std::min(whole, std::chrono::milliseconds(10s)));
        try {
            co_await m_conn->noop();
            alive = true;
        } catch (const std::exception &) {}
        if (alive) {
            // The shortened limits are restored so the operation gets its normal time-outs.
            m_conn->setResponseTimeout(silence);
            m_conn->setCommandTimeout(whole);
            co_return m_conn.get();
        }
        // A connection that fails the NOOP is logged out in the background and replaced.
        drop();
    }
    m_conn.reset();
    // If the connector throws, m_conn stays empty and the next call connects again.
    m_conn = co_await m_connect(deadline);
    // A new connection has no folder selected, so the next ensureSelected must SELECT.
    m_selected.reset();
    co_return m_conn.get();
}

void ExtMail::drop()
{
    // The selection is forgotten even when there is no connection.
    m_selected.reset();
    if (!m_conn)
        return;
    // m_conn is empty as soon as this returns; the LOGOUT runs detached and its errors are
    // swallowed.
    std::unique_ptr<Imap::Connection> c = std::move(m_conn);
    if (c->isOpen())
        farewell(std::move(c)).then([] {}, [](const std::exception &) {});
}

// Always asks the server, then keeps the map both in memory and in Prefs as compact JSON, where
// map() and knownUidValidity find it later.
QCoro::Task<ExtFolders> ExtMail::discover(Imap::Connection &c)
{
    const QList<Imap::Mailbox> listing = co_await c.list();
    ExtFolders folders = ExtFolders::discover(listing);
    m_folders = folders;
    Prefs::instance().setValue(
        extPrefKey(QStringLiteral("folders"), m_address),
        QString::fromUtf8(QJsonDocument(folders.toJson()).toJson(QJsonDocument::Compact)));
    co_return folders;
}

QCoro::Task<ExtFolders> ExtMail::map(Imap::Connection &c)
{
    if (m_folders) {
        ExtFolders known = *m_folders;
        co_return known;
    }
    const QString saved
        = Prefs::instance().value(extPrefKey(QStringLiteral("folders"), m_address)).toString();
    // A missing or corrupt saved value is not an object and leads to a fresh discovery.
    const QJsonDocument doc = QJsonDocument::fromJson(saved.toUtf8());
    if (doc.isObject()) {
        ExtFolders loaded = ExtFolders::fromJson(doc.object());
        m_folders = loaded;
        co_return loaded;
    }
    co_return co_await discover(c);
}

QString ExtMail::pathOf(const ExtFolders &folders, const QString &slug) const
{
    const std::optional<QString> path = folders.pathOf(slug);
    // A path containing a NUL character is treated as no folder at all.
    if (!path || path->contains(QChar(0)))
        throw ExtRun::notFound();
    return *path;
}

QCoro::Task<Imap::SelectInfo> ExtMail::select(Imap::Connection &c, QString path, QString slug)
{
    // Cleared first, so a failed SELECT leaves no folder counted as selected.
    m_selected.reset();
    m_renumbered = false;
    Imap::SelectInfo info;
    try {
        info = co_await c.select(decodePath(path));
    } catch (const Imap::Error &e) {
        // A folder that no longer exists is "not found", not a server failure.
        if (e.kind == Imap::Error::Kind::Refused
            && (e.response.code == "NONEXISTENT"
                || e.message.contains(QLatin1String("exist"), Qt::CaseInsensitive)))
            throw ExtRun::notFound();
        throw;
    }
    m_selected = path;
    // A server that reports no UIDVALIDITY (0) skips the renumbering check.
    if (info.uidValidity != 0) {
        const QString key = extPrefKey(QStringLiteral("uidvalidity"), m_address);
        QJsonObject known
            = QJsonDocument::fromJson(Prefs::instance().value(key).toString().toUtf8()).object();
        const QJsonValue before = known.value(path);
        const QString now = QString::number(info.uidValidity);
        // Values are kept as decimal strings per encoded path. The first value seen is only
        // recorded. A different one later, e.g. "5" then 7, marks the folder renumbered, clears
        // its state, and stores "7".
        if (before.toString() != now) {
            if (before.isString()) {
                m_renumbered = true;
                uidValidityChanged(slug);
            }
            known.insert(path, now);
            Prefs::instance().setValue(
                key, QString::fromUtf8(QJsonDocument(known).toJson(QJsonDocument::Compact)));
        }
    }
    co_return info;
}

// Reads only memory and Prefs, never the server. Returns none when the folder map is unknown, the
// slug names no folder, or the stored value is missing, not a number or zero.
std::optional<quint64> ExtMail::knownUidValidity(const QString &slug) const
{
    std::optional<ExtFolders> folders = m_folders;
    if (!folders) {
        const QJsonDocument doc
            = QJsonDocument::fromJson(Prefs::instance()
                                          .value(extPrefKey(QStringLiteral("folders"), m_address))
                                          .toString()
                                          .toUtf8());
        if (!doc.isObject())
            return std::nullopt;
        folders = ExtFolders::fromJson(doc.object());
    }
    const std::optional<QString> path = folders->pathOf(slug);
    if (!path)
        return std::nullopt;
    const QJsonObject known
        = QJsonDocument::fromJson(Prefs::instance()
                                      .value(extPrefKey(QStringLiteral("uidvalidity"), m_address))
                                      .toString()
                                      .toUtf8())
              .object();
    bool ok = false;
    const quint64 n = known.value(*path).toString().toULongLong(&ok);
    return ok && n > 0 ? std::optional<quint64>(n) : std::nullopt;
}

void ExtMail::uidValidityChanged(const QString &slug)
{
    // The folder was recreated or renumbered: its ids now name other messages.
    const QString prefix = m_address + QLatin1Char('|') + slug + QLatin1Char('|');
    for (auto it = m_previews.begin(); it != m_previews.end();) {
        if (it.key().startsWith(prefix))
            it = m_previews.erase(it);
        else
            ++it;
    }
    m_previewOrder.removeIf([&](const QString &k) { return k.startsWith(prefix); });
    // The hook is optional; when set, whatever it holds for the folder is dropped too.
    if (const auto &dropFolder = ApiLinks::instance().dropFolder)
        dropFolder(m_address, slug);
}

QCoro::Task<> ExtMail::ensureSelected(Imap::Connection &c, QString path, QString slug)
{
    // An unset selection never equals a path, so the first call always selects.
    if (m_selected != path)
        co_await select(c, path, slug);
}

// A folder that refuses STATUS (e.g. one that cannot be opened) shows 0 and 0; any other error
// ends the whole operation.
QCoro::Task<std::pair<quint64, quint64>> ExtMail::counts(Imap::Connection &c, QString path)
{
    std::pair<quint64, quint64> result{0, 0};
    try {
        const auto s = co_await c.status(decodePath(path), "(MESSAGES UNSEEN)");
        result = {s.value("MESSAGES"), s.value("UNSEEN")};
    } catch (const Imap::Error &e) {
        if (e.kind != Imap::Error::Kind::Refused)
            throw;
    }
    co_return result;
}

// Folders.

QCoro::Task<QJsonObject> ExtMail::folders()
{
    return perform(&ExtMail::doFolders);
}

QCoro::Task<QJsonObject> ExtMail::doFolders(Imap::Connection &c)
{
    // Rediscovers rather than using map(), so every folder listing also refreshes the saved map.
    const ExtFolders f = co_await discover(c);
    QJsonArray system;
    static const QStringList roles{QStringLiteral("inbox"), QStringLiteral("drafts"),
                                   QStringLiteral("sent"), QStringLiteral("junk"),
                                   QStringLiteral("trash")};
    for (const QString &role : roles) {
        if (!f.system.contains(role))
            continue;
        const auto [total, unread] = co_await counts(c, f.system.value(role));
        // Only inbox and junk report unread messages; the other roles always show 0.
        const bool countUnread = role == QLatin1String("inbox") || role == QLatin1String("junk");
        system << systemEntry(role, total, countUnread ? unread : 0);
    }
    QList<TreeNode> nodes;
    QHash<QString, int> placed;
    QList<int> top;
    for (const ExtFolders::Custom &folder : f.custom) {
        // One STATUS per custom folder, in listing order.
        const auto [total, unread] = co_await counts(c, folder.path);
        TreeNode node;
        node.entry.insert(QStringLiteral("slug"), customSlug(folder.path));
        node.entry.insert(QStringLiteral("name"), treeName(decodePath(folder.path), folder.delim));
        node.entry.insert(QStringLiteral("total"), qint64(total));
        node.entry.insert(QStringLiteral("unread"), qint64(unread));
        const int index = int(nodes.size());
        nodes << node;
        const qsizetype cut = folder.delim.isEmpty() ? -1 : folder.path.lastIndexOf(folder.delim);
        // cut > 0, so a path that starts with its delimiter gets no parent. For "Work/Old" the cut
        // is 4 and the parent is "Work".
        const QString parent = cut > 0 ? folder.path.left(cut) : QString();
        // A parent listed after its child is not yet placed, so the child goes to the top level.
        // This keeps every child's index above its parent's, which treeJson relies on.
        if (!parent.isEmpty() && placed.contains(parent))
            nodes[placed.value(parent)].children << index;
        else
            top << index;
        // Placed after the lookup, so a folder is never taken as its own parent.
        placed.insert(folder.path, index);
    }
    const QJsonArray tree = treeJson(nodes, top);
    QJsonObject reply;
    reply.insert(QStringLiteral("ok"), true);
    reply.insert(QStringLiteral("system"), system);
    reply.insert(QStringLiteral("folders"), tree);
    co_return reply;
}
