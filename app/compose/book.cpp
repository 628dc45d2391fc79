/*
 * Keeps one process-wide cache of contact lists, with one entry per account address. load, add and
 * remove all go through request. It numbers each request for its entry before awaiting, and it
 * applies the reply only when that number is above the one already applied. A stale reply
 * therefore returns the newer cached list instead of its own. add checks the address locally
 * first, while cached and contains read the cache without any network call.
 */
#include "compose/book.h"

#include "core/accounts.h"
#include "core/api.h"
#include "core/api_error.h"
#include "core/l10n.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

namespace {

QList<Addr> bookList(const QJsonObject &reply)
{
    QList<Addr> out;
    for (const QJsonValue &v : reply.value(QStringLiteral("items")).toArray()) {
        const QJsonObject item = v.toObject();
        out.append(Addr{item.value(QStringLiteral("name")).toString(),
                        item.value(QStringLiteral("email")).toString()});
    }
    return out;
}

// A null name pointer leaves out the "name" key; remove relies on that.
QJsonObject change(const QString &action, const QString &email, const QString *name)
{
    QJsonObject body;
    body.insert(QStringLiteral("action"), action);
    body.insert(QStringLiteral("email"), email);
    if (name)
        body.insert(QStringLiteral("name"), *name);
    return body;
}

} // namespace

Book &Book::instance()
{
    // A function-local static, built on first use and shared by every caller.
    static Book book;
    return book;
}

// Entries are keyed by Accounts::normalAddress of the account's email, so Api objects whose
// addresses normalize alike share one entry.
QString Book::key(const Api &api)
{
    return Accounts::normalAddress(api.email);
}

std::optional<QList<Addr>> Book::cached(const Api &api) const
{
    const auto it = m_entries.constFind(key(api));
    // An entry exists once a request has started, but its list stays none until a reply is
    // applied, so cached reports none in between.
    return it == m_entries.cend() ? std::nullopt : it->list;
}

bool Book::contains(const Api &api, const QString &address) const
{
    const std::optional<QList<Addr>> list = cached(api);
    if (!list)
        return false;
    // Both sides are trimmed and compared without regard to case.
    const QString wanted = address.trimmed();
    for (const Addr &a : *list)
        if (a.email.trimmed().compare(wanted, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

bool Book::isValidAddress(const QString &address)
{
    static const QRegularExpression pattern(
        QStringLiteral("^[^@\\s<>,;]+@[^@\\s<>,;]+\\.[^@\\s<>,;]+$"));
    return pattern.match(address).hasMatch();
}

void Book::clear()
{
    m_entries.clear();
}

QCoro::Task<QList<Addr>> Book::request(std::shared_ptr<Api> api, QJsonObject body)
{
    const QString k = key(*api);
    // The number is taken before the await. With a load numbered 1 and an add numbered 2 in
    // flight, the add's reply is applied. When the load's reply arrives later, 1 > 2 is false, so
    // the load returns the add's list.
    const quint64 number = ++m_entries[k].issued;
    QJsonObject reply;
    // An empty body selects GET; load passes one, while add and remove always send a body.
    if (body.isEmpty()) {
        auto get = api->get(QStringLiteral("/book"));
        reply = co_await std::move(get);
    } else {
        auto post = api->post(QStringLiteral("/book"), body);
        reply = co_await std::move(post);
    }
    // The entry is looked up again after the await, because the hash may have changed meanwhile.
    // If clear ran in between, a fresh entry with applied 0 takes this reply.
    Entry &entry = m_entries[k];
    if (number > entry.applied) {
        entry.applied = number;
        entry.list = bookList(reply);
    }
    // The list is set here: either this reply was just applied, or one with a higher number
    // already was. The caller gets a copy of it.
    co_return QList<Addr>(*entry.list);
}

QCoro::Task<QList<Addr>> Book::load(std::shared_ptr<Api> api)
{
    co_return co_await request(std::move(api), QJsonObject());
}

QCoro::Task<QList<Addr>> Book::add(std::shared_ptr<Api> api, Addr contact)
{
    const QString email = contact.email.trimmed();
    const QString name = contact.name.trimmed();
    // The throw happens before request is reached, so no number is issued and the cache stays as
    // it is. The error surfaces where the task is awaited.
    if (!isValidAddress(email))
        throw ApiError(L::system().t(QStringLiteral("bad_email")), QStringLiteral("bad_email"));
    const QJsonObject body = change(QStringLiteral("add"), email, &name);
    co_return co_await request(std::move(api), body);
}

QCoro::Task<QList<Addr>> Book::remove(std::shared_ptr<Api> api, QString address)
{
    // Removal sends the trimmed address without a name and without the format check that add
    // makes.
    const QJsonObject body = change(QStringLiteral("delete"), address.trimmed(), nullptr);
    co_return co_await request(std::move(api), body);
}
