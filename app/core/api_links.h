#pragma once

#include <QJsonObject>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>

class Api;
class LocalBackend;

// Where the API client reaches the registries that sit above it (the account registry, the
// mail store, the outbox, the direct mailbox engine). Each owner fills its entries when it
// starts; an empty entry means its owner is not running, and the client leaves that step out.
struct ApiLinks
{
    // The outbox: apply a queueable action to the account's cache at once, and queue it
    // (false when it could not be queued).
    std::function<void(const QString &email, const QJsonObject &action)> applyLocal;
    std::function<bool(const QString &email, const QJsonObject &action)> enqueue;
    // The mail store: forget the saved page states of an account.
    std::function<void(const QString &email)> dropStates;
    // The mail store: forget everything cached of one folder of an account.
    std::function<void(const QString &email, const QString &folder)> dropFolder;
    // The account registry: a 401 reply reached a client that has a token.
    std::function<void(const std::shared_ptr<Api> &client)> unauthorized;
    // The account registry: the registered account with this address (case ignored), or none.
    std::function<std::shared_ptr<Api>(const QString &email)> accountByEmail;
    // The direct mailbox engine: makes the local answerer of a direct mailbox's routes.
    std::function<std::unique_ptr<LocalBackend>(Api &client)> makeLocalBackend;
    // The direct mailbox engine: proves and saves a direct mailbox (the address checked and
    // lower-cased), giving its client.
    std::function<QCoro::Task<std::shared_ptr<Api>>(QString email, QString password,
                                                    QJsonObject settings)>
        connectExternal;
    // The direct mailbox engine: signs in with a provider in the browser, proves and saves the
    // mailbox, giving its client.
    std::function<QCoro::Task<std::shared_ptr<Api>>(QString provider, QString hint)> connectOAuth;
    // The direct mailbox engine: proves and saves the configuration the service handed over
    // for the address, giving the direct mailbox's client.
    std::function<QCoro::Task<std::shared_ptr<Api>>(QString email, QJsonObject config)> adoptExport;

    static ApiLinks &instance();
};
