#pragma once

#include "core/api_error.h"
#include "core/local_backend.h"
#include "net/imap_uid.h"

#include <QStringList>

#include <functional>

#include <memory>

class Api;
class ExtMail;

// Answers a direct mailbox's service routes on the device: each route runs the matching
// mailbox operation and shapes the result like the service's reply, so that no screen needs to
// know which kind of account it shows. Engine failures become ApiError values. The routes are
// one table (method, path pattern, handler) in ext_backend.cpp; message ids become UIDs there.
class ExtBackend : public LocalBackend
{
public:
    explicit ExtBackend(Api &api);

    QCoro::Task<QJsonObject> get(QString path, QMap<QString, QString> query) override;
    QCoro::Task<QJsonObject> post(QString path, QJsonObject body) override;
    QCoro::Task<QByteArray> bytes(QString path) override;
    QCoro::Task<QJsonObject> send(SendRequest request) override;
    // Adds "uidvalidity": the numbering of the action's folder that its ids were listed under.
    QJsonObject stampAction(QJsonObject body) override;

    // The message reply: the whole message, cleaned for the view, with what the screens show.
    QCoro::Task<QJsonObject> message(QString folder, Imap::Uid uid, bool showImages, bool markSeen);

    // Whether a sender's remote images load without asking: the allow list, the mailbox's own
    // domain (unless it is a public provider's), and the user's own folders.
    static bool imagesKnown(const QString &sender, const QString &folder, const QString &mailbox);

    // The service-side handle of a mailbox the service watches, which then answers its rules,
    // blocked senders and auto-reply; filled at start-up.
    static std::function<std::shared_ptr<Api>(const QString &email)> watchApi;

    // The error of a request that cannot be served as it stands.
    static ApiError badRequest(const QString &message);
    // The error of the routes only the service can serve.
    static ApiError unsupported(const QString &message = {});
    // The message ids of a request's list: those that are not UIDs are left out, since an
    // action on them can change nothing.
    static Imap::UidSet uidsOf(const QStringList &ids);

private:
    enum class Method { Get, Post, Bytes };
    struct Call; // what a handler gets: the path's pieces, the query, the body
    struct Route;
    static const QList<Route> &routes();
    // The first route of `method` whose pattern matches the whole path, its pieces put in
    // `call`; none when no route serves the path.
    static const Route *routeFor(Method method, const QString &path, Call &call);
    std::shared_ptr<ExtMail> mail() const;
    std::shared_ptr<Api> watchingHandle(const QString &path) const;
    QCoro::Task<QJsonObject> listPage(QMap<QString, QString> query);
    QCoro::Task<QJsonObject> search(QMap<QString, QString> query);
    QCoro::Task<QJsonObject> act(QJsonObject body);
    QCoro::Task<QJsonObject> renameFolder(QJsonObject body);
    QCoro::Task<QJsonObject> me();
    QJsonObject profile() const;
    void saveSignature(const QString &text) const;
    QCoro::Task<QJsonObject> sendMail(SendRequest request);
    QCoro::Task<QJsonObject> senderMove(QJsonObject body);

    Api &m_api;
};
