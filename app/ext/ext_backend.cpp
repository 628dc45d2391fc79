/*
 * Answers the service's request paths for a mailbox that the app reaches directly. get(), post()
 * and bytes() look the path up in one static route table. Each route calls ExtMail for this
 * account's mailbox, ExtRules for settings kept on the device, or the user's service account and
 * assistant. Engine failures pass through translated() and reach callers as ApiError. While the
 * watchApi hook returns a handle, the rule paths go to the service instead. A path with no route
 * fails with unsupported().
 */
#include "ext/ext_backend.h"

#include "core/accounts.h"
#include "core/api.h"
#include "core/api_error.h"
#include "core/prefs.h"
#include "ext/ext_check.h"
#include "ext/ext_error.h"
#include "ext/ext_mail.h"
#include "ext/ext_rules.h"
#include "net/imap_connection.h"

#include <QJsonDocument>
#include <QRegularExpression>

#include <variant>

namespace {

// Rethrows a failure of the engine as the service's kind of error.
[[noreturn]] void translate(const std::exception_ptr &failure)
{
    // Exceptions other than the two caught below leave this block unchanged, so callers see them
    // as they were thrown.
    try {
        std::rethrow_exception(failure);
    } catch (const ExtError &e) {
        // An ExtError keeps its own message, code and status.
        throw ApiError(e.message, e.code, e.status, {});
    } catch (const Imap::Error &e) {
        using K = Imap::Error::Kind;
        // Network, timeout and TLS failures become one "unreachable" code; every other IMAP
        // failure becomes the generic "imap" code. Both carry status 502.
        if (e.kind == K::Network || e.kind == K::Timeout || e.kind == K::Tls)
            throw ApiError(
                ruEn("Нет связи с почтовым сервером: ", "No connection to the mail server: ")
                    + e.message,
                ApiErrorCode::kImapUnreachable, 502, {});
        throw ApiError(ruEn("Ошибка почтового сервера: ", "Mail server error: ") + e.message,
                       QStringLiteral("imap"), 502, {});
    }
}

QJsonObject okMessage(const QString &text)
{
    QJsonObject o;
    o.insert(QStringLiteral("ok"), true);
    o.insert(QStringLiteral("message"), text);
    return o;
}

template<typename T> QCoro::Task<T> translated(QCoro::Task<T> task)
{
    // The failure is kept and translated once the handler has ended. translate() never returns, so
    // control cannot fall off the end of this coroutine.
    std::exception_ptr failure;
    try {
        T result = co_await std::move(task);
        co_return result;
    } catch (...) {
        failure = std::current_exception();
    }
    translate(failure);
}

int intParam(const QMap<QString, QString> &query, const char *key, int fallback)
{
    bool ok = false;
    // " 12 " gives 12. A missing, blank or non-numeric value gives the fallback.
    const int n = query.value(QLatin1String(key)).trimmed().toInt(&ok);
    return ok ? n : fallback;
}

QJsonObject okWith(const char *key, const QJsonValue &value)
{
    QJsonObject o;
    o.insert(QStringLiteral("ok"), true);
    o.insert(QLatin1String(key), value);
    return o;
}

QJsonArray storedList(const QString &key)
{
    const QVariant v = Prefs::instance().value(key);
    if (v.typeId() == QMetaType::QStringList || v.typeId() == QMetaType::QVariantList)
        return QJsonArray::fromStringList(v.toStringList());
    return QJsonDocument::fromJson(v.toString().toUtf8()).array();
}

// A folder's new name from a request; a blank name is refused.
QString folderName(const QJsonObject &body)
{
    // The name is trimmed first, so a name of blanks alone is refused as well.
    const QString name = body.value(QStringLiteral("name")).toString().trimmed();
    if (name.isEmpty())
        throw ExtBackend::badRequest(ruEn("Введите имя папки", "Enter a folder name"));
    return name;
}

// What the user's service account keeps (contacts, address book, preferences, calendar,
// categories): asked of that account when there is one; without it, empty preferences and
// contacts, and nothing else.
QCoro::Task<QJsonObject> ownerGet(QString path, QMap<QString, QString> query)
{
    if (const auto owner = Accounts::instance().owner())
        co_return co_await owner->get(path, query);
    if (path == QLatin1String("/prefs"))
        co_return okWith("prefs", QJsonObject());
    if (path == QLatin1String("/contacts"))
        co_return okWith("items", QJsonArray());
    // Every other owner path fails with the default "not available" error.
    throw ExtBackend::unsupported();
}

} // namespace

ExtBackend::ExtBackend(Api &api) : m_api(api) {}

ApiError ExtBackend::badRequest(const QString &message)
{
    return ApiError(message, QStringLiteral("bad_request"), 400, {});
}

ApiError ExtBackend::unsupported(const QString &message)
{
    return ApiError(message.isEmpty()
                        ? ruEn("Для этого ящика функция недоступна: приложение работает с ним "
                               "напрямую, без сервера dunmere",
                               "Not available for this mailbox: the app works with it directly, "
                               "without the dunmere server")
                        : message,
                    QStringLiteral("ext_unsupported"), 400, {});
}

// What a matched route is given: the path match with its captures, plus the query for GET or the
// body for POST. A bytes call gets neither.
struct ExtBackend::Call
{
    QRegularExpressionMatch match;
    QMap<QString, QString> query;
    QJsonObject body;

    QString path() const { return match.captured(0); }
    QString piece(int n) const { return match.captured(n); }
    // The message id of the path, as its UID.
    Imap::Uid uid(int n) const { return ExtMail::messageUid(match.captured(n)); }
    QString text(const char *key) const { return body.value(QLatin1String(key)).toString(); }
};

struct ExtBackend::Route
{
    using Json = QCoro::Task<QJsonObject> (*)(ExtBackend &, Call);
    using Bytes = QCoro::Task<QByteArray> (*)(ExtBackend &, Call);

    Route(Method method, const char *pattern, Json json)
        : method(method), pattern(anchored(pattern)), handler(json)
    {}
    Route(Method method, const char *pattern, Bytes bytes)
        : method(method), pattern(anchored(pattern)), handler(bytes)
    {}

    Method method;
    QRegularExpression pattern; // the whole path
    std::variant<Json, Bytes> handler;

private:
    // anchoredPattern wraps the whole pattern, alternatives included.
    // "/push/register|/auth/logout" therefore matches just those two paths, and neither as a
    // prefix.
    static QRegularExpression anchored(const char *pattern)
    {
        return QRegularExpression(QRegularExpression::anchoredPattern(QLatin1String(pattern)));
    }
};

namespace {

using Reply = QCoro::Task<QJsonObject>;

} // namespace

// Every route a direct mailbox answers on the device, one entry each; patterns match the whole
// path, and the first route of the method whose pattern matches serves it. A path without a
// route is "not available for this mailbox".
const QList<ExtBackend::Route> &ExtBackend::routes()
{
    using M = Method;
    using C = Call;
    using B = ExtBackend;
    // "(.+)" may span slashes, and the UID is the last run of digits before the suffix.
    // "/messages/Work/Old/17" gives the folder "Work/Old" and UID 17, and
    // "/messages/inbox/5/thread" cannot match the plain message route because it does not end in
    // digits. GET and POST routes must hold Json handlers and Bytes routes must hold Bytes
    // handlers, since get(), post() and bytes() pick the variant by method.
    static const QList<Route> table{
        // Reading.
        {M::Get, "/sync",
         [](B &b, C) -> Reply {
             const qint64 version = co_await b.mail()->syncVersion();
             co_return okWith("version", version);
         }},
        {M::Get, "/folders", [](B &b, C) -> Reply { co_return co_await b.mail()->folders(); }},
        {M::Get, "/messages", [](B &b, C c) -> Reply { co_return co_await b.listPage(c.query); }},
        {M::Get, "/search", [](B &b, C c) -> Reply { co_return co_await b.search(c.query); }},
        {M::Get, "/messages/(.+)/(\\d+)",
         [](B &b, C c) -> Reply {
             // Images load only for images=1. The message is marked seen unless mark_seen is
             // exactly "0".
             co_return co_await b.message(
                 c.piece(1), c.uid(2),
                 c.query.value(QStringLiteral("images")) == QLatin1String("1"),
                 c.query.value(QStringLiteral("mark_seen")) != QLatin1String("0"));
         }},
        {M::Get, "/messages/(.+)/(\\d+)/thread",
         [](B &, C) -> Reply { co_return okWith("items", QJsonArray()); }},
        {M::Get, "/messages/(.+)/(\\d+)/attachments",
         [](B &b, C c) -> Reply {
             const Imap::Uid uid = c.uid(2);
             const QJsonArray list = co_await b.mail()->attachments(c.piece(1), uid);
             // The id is sent back as the UID's decimal text, beside the folder as it came in the
             // path.
             QJsonObject o = okWith("id", QString::number(uid.value()));
             o.insert(QStringLiteral("folder"), c.piece(1));
             o.insert(QStringLiteral("attachments"), list);
             co_return o;
         }},
        {M::Bytes, "/messages/(.+)/(\\d+)/raw",
         [](B &b, C c) -> QCoro::Task<QByteArray> {
             co_return co_await b.mail()->raw(c.piece(1), c.uid(2));
         }},
        {M::Bytes, "/messages/(.+)/(\\d+)/attachments/(\\d+)",
         [](B &b, C c) -> QCoro::Task<QByteArray> {
             // The third capture is the attachment's 1-based part_id, as attachmentList numbers
             // it.
             co_return co_await b.mail()->attachment(c.piece(1), c.uid(2), c.piece(3).toInt());
         }},

        // Changes.
        {M::Post, "/actions", [](B &b, C c) -> Reply { co_return co_await b.act(c.body); }},
        {M::Post, "/folders/create",
         [](B &b, C c) -> Reply {
             const QString slug
                 = co_await b.mail()->createFolder(folderName(c.body), c.text("parent"));
             co_return okWith("slug", slug);
         }},
        {M::Post, "/folders/rename",
         [](B &b, C c) -> Reply { co_return co_await b.renameFolder(c.body); }},
        {M::Post, "/folders/delete",
         [](B &b, C c) -> Reply {
             // The reply carries the count that deleteFolder reports as moved.
             const int moved = co_await b.mail()->deleteFolder(c.text("slug"));
             co_return okWith("moved", moved);
         }},
        {M::Post, "/messages/(.+)/(\\d+)/unsubscribe",
         [](B &b, C c) -> Reply {
             co_return okMessage(co_await b.mail()->unsubscribe(c.piece(1), c.uid(2)));
         }},
        {M::Post, "/sender/move",
         [](B &b, C c) -> Reply { co_return co_await b.senderMove(c.body); }},
        {M::Post, "/push/register|/auth/logout",
         [](B &, C) -> Reply {
             // Push registration and logout have nothing to do on the device, so both report
             // success.
             QJsonObject done;
             done.insert(QStringLiteral("ok"), true);
             co_return done;
         }},

        // The account's settings kept on the device.
        {M::Get, "/profile", [](B &b, C) -> Reply { co_return b.profile(); }},
        {M::Post, "/profile",
         [](B &b, C c) -> Reply {
             // The signature is saved only when the body names it; every reply carries the stored
             // profile.
             if (c.body.contains(QStringLiteral("signature_text")))
                 b.saveSignature(c.text("signature_text"));
             co_return b.profile();
         }},
        {M::Get, "/me", [](B &b, C) -> Reply { co_return co_await b.me(); }},
        {M::Get, "/rules",
         [](B &b, C) -> Reply { co_return okWith("rules", ExtRules::list(b.m_api.email)); }},
        {M::Post, "/rules",
         [](B &b, C c) -> Reply {
             co_return okWith("rules", ExtRules::save(b.m_api.email, c.body));
         }},
        {M::Get, "/blocked",
         [](B &b, C) -> Reply {
             co_return okWith("senders",
                              QJsonArray::fromStringList(ExtRules::blocked(b.m_api.email)));
         }},
        {M::Post, "/blocked",
         [](B &b, C c) -> Reply {
             // The address is trimmed and lowercased before it is stored. Only the action "add"
             // passes true; any other action passes false.
             ExtRules::setBlocked(b.m_api.email, c.text("email").trimmed().toLower(),
                                  c.text("action") == QLatin1String("add"));
             co_return okWith("senders",
                              QJsonArray::fromStringList(ExtRules::blocked(b.m_api.email)));
         }},
        {M::Get, "/autoreply",
         [](B &, C) -> Reply {
             QJsonObject o = okWith("locked", true);
             o.insert(QStringLiteral("device"), true);
             o.insert(QStringLiteral("enabled"), false);
             co_return o;
         }},
        {M::Post, "/autoreply",
         [](B &, C) -> Reply {
             // Auto-reply cannot be switched on for a direct mailbox; the GET route above reports
             // it as locked and off.
             throw unsupported(ruEn("Автоответ и пересылку для этого ящика включите в настройках "
                                    "самого почтового сервиса: приложение работает с ящиком "
                                    "напрямую и не может отвечать, пока закрыто",
                                    "Turn on auto-reply and forwarding in the mail service "
                                    "settings: the app works with this mailbox directly and "
                                    "cannot reply while closed"));
             // This co_return makes the lambda a coroutine, so the throw above reaches the caller
             // when the task is awaited.
             co_return QJsonObject();
         }},

        // What the user's service account keeps, when there is one.
        {M::Get, "(/contacts|/book|/prefs|/categories).*|/calendar/.*",
         [](B &, C c) -> Reply { co_return co_await ownerGet(c.path(), c.query); }},
        {M::Post, "/book|/categories|/calendar/events",
         [](B &, C c) -> Reply {
             // Writes go only to the owner account; without one the call is refused.
             const auto owner = Accounts::instance().owner();
             if (!owner)
                 throw unsupported();
             co_return co_await owner->post(c.path(), c.body);
         }},
        {M::Post, "/translate|/summary",
         [](B &, C c) -> Reply {
             const std::shared_ptr<Api> assistant = co_await Accounts::instance().aiApi();
             if (!assistant)
                 throw unsupported();
             // The assistant gets a copy of the body with "inline" set to true; the call's own
             // body stays as it was.
             QJsonObject copy = c.body;
             copy.insert(QStringLiteral("inline"), true);
             co_return co_await assistant->post(c.path(), copy);
         }},
    };
    return table;
}

// Walks the table in order and returns the first route whose method is equal and whose pattern
// matches the whole path. The match is stored in call for the handler's captures. The pointer
// refers to the static table, so it stays valid.
const ExtBackend::Route *ExtBackend::routeFor(Method method, const QString &path, Call &call)
{
    for (const Route &r : routes()) {
        if (r.method != method)
            continue;
        QRegularExpressionMatch m = r.pattern.match(path);
        if (m.hasMatch()) {
            call.match = std::move(m);
            return &r;
        }
    }
    return nullptr;
}

std::function<std::shared_ptr<Api>(const QString &)> ExtBackend::watchApi;

// Only the exact paths count: "/rules" is handed over, "/rules/1" is not. A missing hook, or a
// hook that returns null, leaves the request to the local routes.
std::shared_ptr<Api> ExtBackend::watchingHandle(const QString &path) const
{
    static const QStringList routes{QStringLiteral("/rules"), QStringLiteral("/blocked"),
                                    QStringLiteral("/autoreply")};
    if (!watchApi || !routes.contains(path))
        return nullptr;
    return watchApi(m_api.email);
}

// The query is stored only after the watching check, because a handed-over request reaches the
// service as it came. The handler's failures are translated; the unsupported error is thrown as it
// is.
QCoro::Task<QJsonObject> ExtBackend::get(QString path, QMap<QString, QString> query)
{
    // While the service watches the mailbox, its rules are the service's.
    if (const std::shared_ptr<Api> handle = watchingHandle(path))
        co_return co_await handle->get(path, query);
    Call call;
    call.query = query;
    const Route *r = routeFor(Method::Get, path, call);
    if (!r)
        throw unsupported();
    co_return co_await translated(std::get<Route::Json>(r->handler)(*this, call));
}

QCoro::Task<QJsonObject> ExtBackend::post(QString path, QJsonObject body)
{
    // Handed-over posts use postDirect; local ones are matched against the POST routes.
    if (const std::shared_ptr<Api> handle = watchingHandle(path))
        co_return co_await handle->postDirect(path, body);
    Call call;
    call.body = body;
    const Route *r = routeFor(Method::Post, path, call);
    if (!r)
        throw unsupported();
    co_return co_await translated(std::get<Route::Json>(r->handler)(*this, call));
}

QCoro::Task<QByteArray> ExtBackend::bytes(QString path)
{
    Call call;
    const Route *r = routeFor(Method::Bytes, path, call);
    if (!r)
        throw unsupported();
    // Bytes routes get no query or body, only the path's captures.
    co_return co_await translated(std::get<Route::Bytes>(r->handler)(*this, call));
}

QCoro::Task<QJsonObject> ExtBackend::send(SendRequest request)
{
    co_return co_await translated(sendMail(request));
}

std::shared_ptr<ExtMail> ExtBackend::mail() const
{
    // Each call looks the mailbox up again by the account's address.
    return ExtMail::of(m_api.email);
}

Imap::UidSet ExtBackend::uidsOf(const QStringList &ids)
{
    Imap::UidSet uids;
    // An id that does not parse as a UID is dropped, so a list of bad ids gives an empty set.
    for (const QString &id : ids) {
        // Ids in a body may come padded with blanks.
        if (const std::optional<Imap::Uid> uid = Imap::Uid::parse(id.trimmed()))
            uids.add(*uid);
    }
    return uids;
}

QCoro::Task<QJsonObject> ExtBackend::listPage(QMap<QString, QString> query)
{
    const QString folder = query.value(QStringLiteral("folder"), QStringLiteral("inbox"));
    // The page is at least 1. The size is clamped to 10..100, so "5" gives 10, "500" gives 100,
    // and a missing size gives 50.
    const int page = std::max(1, intParam(query, "page", 1));
    const int size = std::clamp(intParam(query, "page_size", 50), 10, 100);
    std::optional<QString> state;
    // A state key that is present but empty is still passed on; only a missing key leaves the
    // state unset.
    if (query.contains(QStringLiteral("state")))
        state = query.value(QStringLiteral("state"));
    QJsonObject reply = co_await mail()->listMessages(folder, page, size, state);
    // The mailbox's own rules sort the first inbox page as it is listed, unless the service
    // watches the mailbox and sorts it there.
    if (reply.value(QStringLiteral("not_modified")).toBool()
        || (ExtCheck::serverWatching && ExtCheck::serverWatching(m_api.email)))
        co_return reply;
    co_return co_await ExtRules::applyToList(mail(), reply);
}

QCoro::Task<QJsonObject> ExtBackend::search(QMap<QString, QString> query)
{
    const QString q = query.value(QStringLiteral("q")).trimmed();
    // A blank query answers with an empty list and a total of 0 without reaching the mailbox.
    if (q.isEmpty()) {
        QJsonObject none = okWith("items", QJsonArray());
        none.insert(QStringLiteral("total"), 0);
        co_return none;
    }
    co_return co_await mail()->search(query.value(QStringLiteral("folder")), q);
}

QCoro::Task<QJsonObject> ExtBackend::act(QJsonObject body)
{
    QStringList ids;
    for (const QJsonValue &v : body.value(QStringLiteral("ids")).toArray())
        ids << (v.isDouble() ? QString::number(qint64(v.toDouble())) : v.toString());
    std::optional<quint64> numbering;
    // Only a string uidvalidity is read, as stampAction writes it. A number, zero or unparsable
    // text leaves the numbering unset.
    if (const QJsonValue v = body.value(QStringLiteral("uidvalidity")); v.isString()) {
        bool ok = false;
        const quint64 n = v.toString().toULongLong(&ok);
        if (ok && n > 0)
            numbering = n;
    }
    // The folder defaults to the inbox. The action and destination go through as given, empty when
    // missing.
    const QString text = co_await mail()->action(
        body.value(QStringLiteral("folder")).toString(QStringLiteral("inbox")), uidsOf(ids),
        body.value(QStringLiteral("action")).toString(),
        body.value(QStringLiteral("dest")).toString(), numbering);
    QJsonObject o = okMessage(text);
    o.insert(QStringLiteral("level"), QStringLiteral("success"));
    co_return o;
}

QCoro::Task<QJsonObject> ExtBackend::renameFolder(QJsonObject body)
{
    const ExtMail::Renamed renamed = co_await mail()->renameFolder(
        body.value(QStringLiteral("slug")).toString(), folderName(body));
    // The rules kept on the device receive the same mapping that is returned to the caller.
    ExtRules::remapFolders(m_api.email, renamed.mapping);
    QJsonObject mapping;
    for (auto it = renamed.mapping.cbegin(); it != renamed.mapping.cend(); ++it)
        mapping.insert(it.key(), it.value());
    QJsonObject o = okWith("slug", renamed.slug);
    o.insert(QStringLiteral("mapping"), mapping);
    co_return o;
}

QJsonObject ExtBackend::stampAction(QJsonObject body)
{
    const QString folder = body.value(QStringLiteral("folder")).toString(QStringLiteral("inbox"));
    // The value is stored as a decimal string, the only form act() accepts back. An unknown value
    // leaves the body unchanged.
    if (const std::optional<quint64> n = mail()->knownUidValidity(folder))
        body.insert(QStringLiteral("uidvalidity"), QString::number(*n));
    return body;
}

QJsonObject ExtBackend::profile() const
{
    const QString signature
        = Prefs::instance().value(extPrefKey(QStringLiteral("signature"), m_api.email)).toString();
    QJsonObject o;
    o.insert(QStringLiteral("ok"), true);
    o.insert(QStringLiteral("email"), m_api.email);
    o.insert(QStringLiteral("signature_text"), signature);
    // The signature counts as enabled exactly when it has text other than blanks.
    o.insert(QStringLiteral("signature_enabled"), !signature.trimmed().isEmpty());
    o.insert(QStringLiteral("threads_supported"), false);
    o.insert(QStringLiteral("threads"), false);
    o.insert(QStringLiteral("can_change_password"), false);
    o.insert(QStringLiteral("avatar"), QString());
    o.insert(QStringLiteral("device"), true);
    return o;
}

void ExtBackend::saveSignature(const QString &text) const
{
    // CRLF line ends become LF before trimming.
    QString signature
        = QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).trimmed();
    // Cut to 4000 UTF-16 units, so a 4100-unit signature keeps its first 4000.
    if (signature.size() > 4000)
        signature.truncate(4000);
    Prefs::instance().setValue(extPrefKey(QStringLiteral("signature"), m_api.email), signature);
}

QCoro::Task<QJsonObject> ExtBackend::me()
{
    QJsonObject reply;
    reply.insert(QStringLiteral("ok"), true);
    const auto owner = Accounts::instance().owner();
    if (owner) {
        QJsonObject theirs;
        try {
            // A failed owner request is ignored, and the reply is built without the owner's
            // fields.
            theirs = co_await owner->get(QStringLiteral("/me"));
        } catch (const std::exception &) {}
        for (auto it = theirs.constBegin(); it != theirs.constEnd(); ++it)
            reply.insert(it.key(), it.value());
    }
    // The owner's fields are copied first, so the fields below replace any of the same name
    // (email, kind, provider).
    reply.insert(QStringLiteral("email"), m_api.email);
    reply.insert(QStringLiteral("kind"), QStringLiteral("ext"));
    reply.insert(QStringLiteral("provider"), m_api.provider);
    reply.insert(QStringLiteral("owner"), owner ? owner->email : QString());
    reply.insert(QStringLiteral("device"), true);
    reply.insert(QStringLiteral("translate_available"), false);
    co_return reply;
}
