#pragma once

#include "core/models.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

class Api;

// The address book: contacts kept by the service, cached per account address for the whole
// process. Every "/book" reply carries the whole list and replaces the cache entry, but only
// when it answers a request made after the one whose reply the cache holds: a slow load never
// undoes a later add or removal.
class Book
{
public:
    static Book &instance();

    // The cached list, none when not loaded.
    std::optional<QList<Addr>> cached(const Api &api) const;
    // GET "/book": the list, cached. When a later request has already answered, its list.
    QCoro::Task<QList<Addr>> load(std::shared_ptr<Api> api);
    // POST "/book" {"action": "add"} with the trimmed name and address. An address that is not
    // one word, "@", and a dotted domain is refused with ApiError "bad_email" and no request.
    QCoro::Task<QList<Addr>> add(std::shared_ptr<Api> api, Addr contact);
    // POST "/book" {"action": "delete"}.
    QCoro::Task<QList<Addr>> remove(std::shared_ptr<Api> api, QString address);
    // Whether the cached list holds the address, ignoring case; false when nothing is cached.
    bool contains(const Api &api, const QString &address) const;

    // The check of a new contact's (trimmed) address.
    static bool isValidAddress(const QString &address);
    // Forgets every cached list (sign-out, tests).
    void clear();

private:
    struct Entry
    {
        std::optional<QList<Addr>> list;
        quint64 issued = 0; // the newest request's number
        quint64 applied = 0; // the number of the request whose reply the list is
    };
    QCoro::Task<QList<Addr>> request(std::shared_ptr<Api> api, QJsonObject body);
    static QString key(const Api &api);

    QHash<QString, Entry> m_entries;
};
