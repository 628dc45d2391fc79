/*
 * Turns edits of a recipient field into debounced contact look-ups and keeps the newest result
 * list. textChanged stores the query and restarts a single-shot timer. When the timer fires,
 * lookUp runs with a fresh token and applies the "/contacts" reply only if that token is still the
 * newest. clear and choose also advance the token, so any reply still on its way after them is
 * dropped.
 */
#include "compose/address_suggester.h"

#include "compose/compose_logic.h"
#include "core/api.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>

namespace {

Api::Query contactsQuery(const QString &query)
{
    Api::Query q;
    q.insert(QStringLiteral("q"), query);
    return q;
}

// A missing "items" array gives an empty list; an item without "name" or "email" gets an empty
// string for it.
QList<Addr> contacts(const QJsonObject &reply)
{
    QList<Addr> out;
    for (const QJsonValue &v : reply.value(QStringLiteral("items")).toArray()) {
        const QJsonObject item = v.toObject();
        out.append(Addr{item.value(QStringLiteral("name")).toString(),
                        item.value(QStringLiteral("email")).toString()});
    }
    return out;
}

} // namespace

AddressSuggester::AddressSuggester(AccountSource account, std::chrono::milliseconds debounce,
                                   QObject *parent)
    : QObject(parent), m_account(std::move(account))
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(debounce);
    // The token is advanced at the moment of firing, so the look-up is tied to this firing alone;
    // the returned task is not awaited here.
    connect(&m_timer, &QTimer::timeout, this, [this] { (void)lookUp(m_query, ++m_token); });
}

void AddressSuggester::textChanged(const QString &field)
{
    m_timer.stop();
    ++m_token; // the text moved on: a reply still on its way is for an old query
    m_query = ComposeLogic::suggestionQuery(field);
    if (ComposeLogic::wantsSuggestions(m_query)) {
        m_timer.start();
        return;
    }
    clear();
}

QString AddressSuggester::choose(const QString &field, qsizetype index)
{
    // An out-of-range index gives back the field unchanged and leaves the list and the timer as
    // they are.
    if (index < 0 || index >= m_suggestions.size())
        return field;
    const QString out = ComposeLogic::chooseSuggestion(field, m_suggestions[index].email);
    // Stopping the timer keeps a pending look-up from refilling the list that is cleared next.
    m_timer.stop();
    clear();
    return out;
}

void AddressSuggester::clear()
{
    ++m_token; // a look-up still running is now stale
    // The token moves even when the list is already empty, but the signal is sent only when the
    // list really changes.
    if (m_suggestions.isEmpty())
        return;
    m_suggestions.clear();
    Q_EMIT suggestionsChanged();
}

QCoro::Task<> AddressSuggester::lookUp(QString query, quint64 token)
{
    // Without an account source, or when it yields no Api, nothing is looked up and the list
    // stays.
    const std::shared_ptr<Api> api = m_account ? m_account() : nullptr;
    if (!api)
        co_return;
    // The suggester may be destroyed while the request is awaited; the guard is checked before any
    // member is touched.
    QPointer<AddressSuggester> self(this);
    const Api::Query q = contactsQuery(query);
    QJsonObject reply;
    try {
        auto request = api->get(QStringLiteral("/contacts"), q);
        reply = co_await std::move(request);
    } catch (...) {
        co_return; // suggestions are a convenience: a failure shows none
    }
    // The reply is dropped when the object is gone or a later textChanged, clear, choose or timer
    // firing has moved the token past this one.
    if (!self || token != m_token)
        co_return;
    m_suggestions = contacts(reply);
    Q_EMIT suggestionsChanged();
}
