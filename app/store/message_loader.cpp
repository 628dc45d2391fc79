/*
 * Loads one message's detail record for its screen and reports it through the shown, replaced and
 * failed signals. A load without images first shows the body cached in the account's MailStore
 * when nothing is held yet. It then fetches the record, stores it in that cache, and either
 * re-renders it or, when its bodies match the cached copy, swaps it in quietly.
 */
#include "store/message_loader.h"

#include "core/api.h"
#include "core/api_error.h"
#include "core/prefs.h"
#include "store/mail_store.h"
#include "store/sync.h"

#include <QPointer>

// With no preference, Chinese picks its script variant and any other language gives its two-letter
// code; for example, an en_US locale yields "en".
QString targetLanguage(const QString &preference, const QLocale &locale)
{
    if (!preference.isEmpty())
        return preference;
    if (locale.language() == QLocale::Chinese)
        return locale.script() == QLocale::TraditionalChineseScript ? QStringLiteral("zh-Hant")
                                                                    : QStringLiteral("zh-Hans");
    return QLocale::languageToCode(locale.language(), QLocale::ISO639Part1);
}

QString targetLanguage()
{
    return targetLanguage(Prefs::instance().translateTo(), QLocale());
}

namespace {

// Only the two body strings are compared, and a key missing from both reads as an empty string, so
// such records count as equal.
bool sameBodies(const QJsonObject &a, const QJsonObject &b)
{
    for (const char *key : {"body_html", "body_text"})
        if (a.value(QLatin1StringView(key)).toString()
            != b.value(QLatin1StringView(key)).toString())
            return false;
    return true;
}

} // namespace

MessageLoader::MessageLoader(std::shared_ptr<Api> api, QString folder, QString id, QObject *parent)
    : QObject(parent), m_api(std::move(api)), m_folder(std::move(folder)), m_id(std::move(id))
{}

QString MessageLoader::path() const
{
    return QStringLiteral("/messages/%1/%2").arg(m_folder, m_id);
}

void MessageLoader::show(const QJsonObject &record, bool cached)
{
    m_message = record;
    m_error.clear();
    m_showingCached = cached;
    m_everShown = true;
    Q_EMIT shown(record);
}

QCoro::Task<> MessageLoader::load(bool imagesAllowed)
{
    QPointer<MessageLoader> self(this);
    // Everything the request needs after the wait, when the loader may be gone.
    const std::shared_ptr<Api> api = m_api;
    const QString folder = m_folder;
    const QString id = m_id;
    // Only a load that starts with nothing on screen marks the message read: a cached copy it
    // shows itself must not stop the mark.
    const bool shownBefore = m_everShown;

    Api::Query query;
    query.insert(QStringLiteral("lang"), targetLanguage());
    bool cacheUsed = false;
    if (!imagesAllowed) {
        if (MailStore *store = Sync::storeFor(*api, folder)) {
            cacheUsed = true;
            // A repeat load keeps the record already held instead of going back to the cached
            // copy.
            if (!m_message) {
                if (const std::optional<QJsonObject> cached = store->body(folder, id))
                    show(*cached, true);
            }
        }
    } else {
        query.insert(QStringLiteral("images"), QStringLiteral("1"));
    }
    if (shownBefore)
        query.insert(QStringLiteral("mark_seen"), QStringLiteral("0"));

    const QString route = path();
    QJsonObject reply;
    std::exception_ptr failure;
    try {
        reply = co_await api->get(route, query);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure && cacheUsed) {
        // A reply fetched with images is never cached. The store is looked up again: the
        // account may have gone, or the cache been cleared, meanwhile.
        if (MailStore *store = Sync::storeFor(*api, folder))
            store->saveBody(folder, id, reply, true);
    }
    // The cache write above uses only locals, so it happens even when the screen closed during the
    // request; members may be touched only after this check.
    if (!self)
        co_return;
    if (failure) {
        // An offline failure leaves a shown cached copy in place, with no error.
        if (m_showingCached && isOffline(failure))
            co_return;
        m_message.reset();
        m_showingCached = false;
        m_error = errorMessage(failure);
        Q_EMIT failed(m_error);
        co_return;
    }
    // With the same bodies, the fresher fields are taken without a re-render; any other reply, or
    // one replacing a network record, goes through show and re-renders.
    if (m_showingCached && m_message && sameBodies(*m_message, reply)) {
        m_message = reply;
        m_showingCached = false;
        Q_EMIT replaced(reply);
        co_return;
    }
    show(reply, false);
}
