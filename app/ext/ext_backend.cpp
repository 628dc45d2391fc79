#include "ext/ext_backend.h"

#include "core/accounts.h"
#include "core/api.h"
#include "core/api_error.h"
#include "core/prefs.h"
#include "ext/ext_error.h"
#include "ext/ext_mail.h"
#include "net/imap_connection.h"

#include <QJsonDocument>
#include <QRegularExpression>

namespace {

const QRegularExpression
    kMessagePath(QStringLiteral(R"(^/messages/(.+)/(\d+)(/thread|/attachments)?$)"));
const QRegularExpression kUnsubscribePath(QStringLiteral(R"(^/messages/(.+)/(\d+)/unsubscribe$)"));
const QRegularExpression
    kBytePath(QStringLiteral(R"(^/messages/(.+)/(\d+)/(raw|attachments/(\d+))$)"));

// Rethrows a failure of the engine as the service's kind of error.
[[noreturn]] void translate(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ExtError &e) {
        throw ApiError(e.message, e.code, e.status, {});
    } catch (const Imap::Error &e) {
        using K = Imap::Error::Kind;
        if (e.kind == K::Network || e.kind == K::Timeout || e.kind == K::Tls)
            throw ApiError(
                ruEn("Нет связи с почтовым сервером: ", "No connection to the mail server: ")
                    + e.message,
                QStringLiteral("imap_unreachable"), 502, {});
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

bool ownerPassOn(const QString &path)
{
    return path.startsWith(QLatin1String("/contacts")) || path.startsWith(QLatin1String("/book"))
        || path.startsWith(QLatin1String("/prefs")) || path.startsWith(QLatin1String("/calendar/"))
        || path.startsWith(QLatin1String("/categories"));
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

QCoro::Task<QJsonObject> ExtBackend::get(QString path, QMap<QString, QString> query)
{
    co_return co_await translated(route(path, query));
}

QCoro::Task<QJsonObject> ExtBackend::post(QString path, QJsonObject body)
{
    co_return co_await translated(postRoute(path, body));
}

QCoro::Task<QByteArray> ExtBackend::bytes(QString path)
{
    co_return co_await translated(byteRoute(path));
}

QCoro::Task<QJsonObject> ExtBackend::send(SendRequest request)
{
    co_return co_await translated(sendMail(request));
}

QCoro::Task<QJsonObject> ExtBackend::route(QString path, QMap<QString, QString> query)
{
    const auto mail = ExtMail::of(m_api.email);
    if (path == QLatin1String("/sync")) {
        const qint64 version = co_await mail->syncVersion();
        co_return okWith("version", version);
    }
    if (path == QLatin1String("/folders"))
        co_return co_await mail->folders();
    if (path == QLatin1String("/messages")) {
        const QString folder = query.value(QStringLiteral("folder"), QStringLiteral("inbox"));
        const int page = std::max(1, intParam(query, "page", 1));
        const int size = std::clamp(intParam(query, "page_size", 50), 10, 100);
        std::optional<QString> state;
        if (query.contains(QStringLiteral("state")))
            state = query.value(QStringLiteral("state"));
        co_return co_await mail->listMessages(folder, page, size, state);
    }
    if (path == QLatin1String("/search")) {
        const QString q = query.value(QStringLiteral("q")).trimmed();
        if (q.isEmpty()) {
            QJsonObject none = okWith("items", QJsonArray());
            none.insert(QStringLiteral("total"), 0);
            co_return none;
        }
        co_return co_await mail->search(query.value(QStringLiteral("folder")), q);
    }
    if (path == QLatin1String("/profile"))
        co_return profile();
    if (path == QLatin1String("/me"))
        co_return co_await me();
    if (path == QLatin1String("/rules"))
        co_return okWith("rules", storedList(extPrefKey(QStringLiteral("rules"), m_api.email)));
    if (path == QLatin1String("/blocked"))
        co_return okWith("senders", storedList(extPrefKey(QStringLiteral("blocked"), m_api.email)));
    if (path == QLatin1String("/autoreply")) {
        QJsonObject o = okWith("locked", true);
        o.insert(QStringLiteral("device"), true);
        o.insert(QStringLiteral("enabled"), false);
        co_return o;
    }
    if (const auto m = kMessagePath.match(path); m.hasMatch()) {
        const QString folder = m.captured(1);
        const QString id = m.captured(2);
        if (m.captured(3) == QLatin1String("/attachments")) {
            const QJsonArray list = co_await mail->attachments(folder, id);
            QJsonObject o = okWith("id", id);
            o.insert(QStringLiteral("folder"), folder);
            o.insert(QStringLiteral("attachments"), list);
            co_return o;
        }
        if (m.captured(3) == QLatin1String("/thread"))
            co_return okWith("items", QJsonArray());
        co_return co_await message(folder, id,
                                   query.value(QStringLiteral("images")) == QLatin1String("1"),
                                   query.value(QStringLiteral("mark_seen")) != QLatin1String("0"));
    }
    if (ownerPassOn(path)) {
        if (const auto owner = Accounts::instance().owner())
            co_return co_await owner->get(path, query);
    }
    if (path == QLatin1String("/prefs"))
        co_return okWith("prefs", QJsonObject());
    if (path == QLatin1String("/contacts"))
        co_return okWith("items", QJsonArray());
    throw unsupported();
}

QJsonObject ExtBackend::stampAction(QJsonObject body)
{
    const QString folder = body.value(QStringLiteral("folder")).toString(QStringLiteral("inbox"));
    if (const std::optional<quint64> n = ExtMail::of(m_api.email)->knownUidValidity(folder))
        body.insert(QStringLiteral("uidvalidity"), QString::number(*n));
    return body;
}

QCoro::Task<QJsonObject> ExtBackend::postRoute(QString path, QJsonObject body)
{
    if (path == QLatin1String("/push/register") || path == QLatin1String("/auth/logout")) {
        QJsonObject done;
        done.insert(QStringLiteral("ok"), true);
        co_return done;
    }
    const auto mail = ExtMail::of(m_api.email);
    if (path == QLatin1String("/actions")) {
        QStringList ids;
        for (const QJsonValue &v : body.value(QStringLiteral("ids")).toArray())
            ids << (v.isDouble() ? QString::number(qint64(v.toDouble())) : v.toString());
        std::optional<quint64> numbering;
        if (const QJsonValue v = body.value(QStringLiteral("uidvalidity")); v.isString()) {
            bool ok = false;
            const quint64 n = v.toString().toULongLong(&ok);
            if (ok && n > 0)
                numbering = n;
        }
        const QString text = co_await mail->action(
            body.value(QStringLiteral("folder")).toString(QStringLiteral("inbox")), ids,
            body.value(QStringLiteral("action")).toString(),
            body.value(QStringLiteral("dest")).toString(), numbering);
        QJsonObject o = okMessage(text);
        o.insert(QStringLiteral("level"), QStringLiteral("success"));
        co_return o;
    }
    if (path == QLatin1String("/folders/create")) {
        const QString name = body.value(QStringLiteral("name")).toString().trimmed();
        if (name.isEmpty())
            throw badRequest(ruEn("Введите имя папки", "Enter a folder name"));
        const QString slug
            = co_await mail->createFolder(name, body.value(QStringLiteral("parent")).toString());
        co_return okWith("slug", slug);
    }
    if (path == QLatin1String("/folders/rename")) {
        const QString name = body.value(QStringLiteral("name")).toString().trimmed();
        if (name.isEmpty())
            throw badRequest(ruEn("Введите имя папки", "Enter a folder name"));
        const ExtMail::Renamed renamed
            = co_await mail->renameFolder(body.value(QStringLiteral("slug")).toString(), name);
        QJsonObject mapping;
        for (auto it = renamed.mapping.cbegin(); it != renamed.mapping.cend(); ++it)
            mapping.insert(it.key(), it.value());
        QJsonObject o = okWith("slug", renamed.slug);
        o.insert(QStringLiteral("mapping"), mapping);
        co_return o;
    }
    if (path == QLatin1String("/folders/delete")) {
        const int moved
            = co_await mail->deleteFolder(body.value(QStringLiteral("slug")).toString());
        co_return okWith("moved", moved);
    }
    if (path == QLatin1String("/profile")) {
        if (body.contains(QStringLiteral("signature_text")))
            saveSignature(body.value(QStringLiteral("signature_text")).toString());
        co_return profile();
    }
    // No rules engine runs beside a direct mailbox: its rules and blocked senders stay with
    // the service's mailboxes.
    if (path == QLatin1String("/rules") || path == QLatin1String("/blocked"))
        throw unsupported();
    if (path == QLatin1String("/autoreply"))
        throw unsupported(ruEn("Автоответ и пересылку для этого ящика включите в настройках самого "
                               "почтового сервиса: приложение работает с ящиком напрямую и не "
                               "может отвечать, пока закрыто",
                               "Turn on auto-reply and forwarding in the mail service settings: "
                               "the app works with this mailbox directly and cannot reply while "
                               "closed"));
    if (path == QLatin1String("/sender/move"))
        co_return co_await senderMove(body);
    if (const auto m = kUnsubscribePath.match(path); m.hasMatch()) {
        const QString text = co_await mail->unsubscribe(m.captured(1), m.captured(2));
        co_return okMessage(text);
    }
    if (path == QLatin1String("/book") || path == QLatin1String("/categories")
        || path == QLatin1String("/calendar/events")) {
        if (const auto owner = Accounts::instance().owner())
            co_return co_await owner->post(path, body);
    }
    if (path == QLatin1String("/translate") || path == QLatin1String("/summary")) {
        const std::shared_ptr<Api> assistant = co_await Accounts::instance().aiApi();
        if (assistant) {
            QJsonObject copy = body;
            copy.insert(QStringLiteral("inline"), true);
            co_return co_await assistant->post(path, copy);
        }
    }
    throw unsupported();
}

QCoro::Task<QByteArray> ExtBackend::byteRoute(QString path)
{
    const auto m = kBytePath.match(path);
    if (!m.hasMatch())
        throw unsupported();
    const auto mail = ExtMail::of(m_api.email);
    if (m.captured(3) == QLatin1String("raw"))
        co_return co_await mail->raw(m.captured(1), m.captured(2));
    co_return co_await mail->attachment(m.captured(1), m.captured(2), m.captured(4).toInt());
}

QJsonObject ExtBackend::profile() const
{
    const QString signature
        = Prefs::instance().value(extPrefKey(QStringLiteral("signature"), m_api.email)).toString();
    QJsonObject o;
    o.insert(QStringLiteral("ok"), true);
    o.insert(QStringLiteral("email"), m_api.email);
    o.insert(QStringLiteral("signature_text"), signature);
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
    QString signature
        = QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).trimmed();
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
            theirs = co_await owner->get(QStringLiteral("/me"));
        } catch (const std::exception &) {}
        for (auto it = theirs.constBegin(); it != theirs.constEnd(); ++it)
            reply.insert(it.key(), it.value());
    }
    reply.insert(QStringLiteral("email"), m_api.email);
    reply.insert(QStringLiteral("kind"), QStringLiteral("ext"));
    reply.insert(QStringLiteral("provider"), m_api.provider);
    reply.insert(QStringLiteral("owner"), owner ? owner->email : QString());
    reply.insert(QStringLiteral("device"), true);
    reply.insert(QStringLiteral("translate_available"), false);
    co_return reply;
}
