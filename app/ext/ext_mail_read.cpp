// A direct mailbox's pages, searches and previews.

#include "ext/ext_mail.h"

#include "content/html_text.h"
#include "content/jp_charset.h"
#include "ext/ext_mail_run.h"
#include "ext/ext_rows.h"
#include "ext/ext_search.h"
#include "net/imap_fetch.h"

#include <algorithm>

using namespace ExtRun;

namespace {

// Search keeps at most this many matches: the highest UIDs, after an ascending sort.
constexpr int kSearchLimit = 60;

// Builds the fields shared by every listing reply. The caller adds "items" and, when it has one,
// "state"; total is the folder's message count and is converted to qint64 for JSON.
QJsonObject pageReply(const QString &slug, int page, int size, quint64 total, bool hasMore)
{
    QJsonObject o;
    o.insert(QStringLiteral("ok"), true);
    o.insert(QStringLiteral("folder"), slug);
    o.insert(QStringLiteral("page"), page);
    o.insert(QStringLiteral("page_size"), size);
    o.insert(QStringLiteral("total"), qint64(total));
    o.insert(QStringLiteral("has_more"), hasMore);
    return o;
}

// Search replies are always a single page 1. Their total is the number of rows returned, so it is
// capped at kSearchLimit rather than being the count of all matches.
QJsonObject searchReply(const QString &q, const QJsonArray &items)
{
    QJsonObject o;
    o.insert(QStringLiteral("ok"), true);
    o.insert(QStringLiteral("q"), q);
    o.insert(QStringLiteral("page"), 1);
    o.insert(QStringLiteral("total"), items.size());
    o.insert(QStringLiteral("items"), items);
    return o;
}

} // namespace

// Pages and search.

QCoro::Task<QJsonObject> ExtMail::listMessages(QString slug, int page, int pageSize,
                                               std::optional<QString> state)
{
    // Hands doList to the mailbox's operation chain, which supplies the connection and the retry.
    return perform(&ExtMail::doList, slug, page, pageSize, state);
}

QCoro::Task<QJsonObject> ExtMail::doList(Imap::Connection &c, QString slug, int page, int size,
                                         std::optional<QString> state)
{
    // A page below 1 is served as page 1.
    page = std::max(page, 1);
    const ExtFolders f = co_await map(c);
    const QString path = pathOf(f, slug);
    const Imap::SelectInfo info = co_await select(c, path, slug);
    const qint64 exists = qint64(info.exists);
    // Pages count down from the highest sequence number. With exists 120 and size 50, page 1
    // covers 71:120, page 2 covers 21:70, and page 3 covers 1:20 (top 20, low max(1, -29) = 1). A
    // page past the end gives top < 1.
    const qint64 top = exists - qint64(page - 1) * size;
    const qint64 low = std::max<qint64>(1, top - size + 1);
    const QByteArray range = QByteArray::number(low) + ':' + QByteArray::number(top);

    std::optional<QString> newState;
    // Only the first page of a non-empty folder gets a state. It is built from UIDVALIDITY
    // (omitted when zero), the message count and the page's UIDs and flags. A caller that sends
    // back an equal state gets "not_modified" with no rows.
    if (page == 1 && top > 0) {
        try {
            const QList<Imap::Response> flags = co_await c.fetch(range, "(UID FLAGS)");
            newState = ExtRows::fingerprint(
                info.uidValidity ? std::optional<quint64>(info.uidValidity) : std::nullopt,
                info.exists, flags);
        } catch (const Imap::Error &e) {
            // Without the state the listing goes on, unless the connection is gone (a cap or
            // a deadline passed): that failure is the listing's.
            if (!c.isOpen()
                || (e.kind != Imap::Error::Kind::Refused && e.kind != Imap::Error::Kind::Protocol))
                throw;
        }
        // If the flags fetch failed, newState stays empty, so the reply is never "not_modified"
        // and the full page follows.
        if (newState && state == newState) {
            QJsonObject same;
            same.insert(QStringLiteral("ok"), true);
            same.insert(QStringLiteral("not_modified"), true);
            same.insert(QStringLiteral("state"), *newState);
            co_return same;
        }
    }
    // An empty folder or a page past the end would make an invalid range, so it is answered with
    // no rows and has_more false, without a fetch.
    if (top < 1) {
        QJsonObject empty = pageReply(slug, page, size, info.exists, false);
        empty.insert(QStringLiteral("items"), QJsonArray());
        co_return empty;
    }
    // Answers without a UID are dropped, since servers may add unsolicited ones. The rest are
    // ordered by sequence number, newest first.
    QList<Imap::Response> fetched = co_await c.fetch(range, ExtRows::kListItems);
    fetched.removeIf([](const Imap::Response &r) { return !Imap::uidOf(r); });
    std::sort(fetched.begin(), fetched.end(), [](const Imap::Response &a, const Imap::Response &b) {
        return a.number.value_or(0) > b.number.value_or(0);
    });
    // Fills the preview cache for rows not already in it. A row whose preview could not be made
    // gets an empty string from value().
    co_await loadPreviews(c, slug, fetched);
    QJsonArray items;
    for (const Imap::Response &r : fetched)
        items << ExtRows::row(r, slug, m_previews.value(previewKey(slug, *Imap::uidOf(r))));
    // has_more is true while messages below this page's lowest sequence number remain.
    QJsonObject reply = pageReply(slug, page, size, info.exists, low > 1);
    if (newState)
        reply.insert(QStringLiteral("state"), *newState);
    reply.insert(QStringLiteral("items"), items);
    co_return reply;
}

QCoro::Task<QJsonObject> ExtMail::search(QString slug, QString query)
{
    return perform(&ExtMail::doSearch, slug, query);
}

QCoro::Task<QJsonObject> ExtMail::doSearch(Imap::Connection &c, QString slug, QString query)
{
    // An empty folder name searches the inbox.
    if (slug.isEmpty())
        slug = QStringLiteral("inbox");
    const ExtFolders f = co_await map(c);
    const QString path = pathOf(f, slug);
    const auto criteria = ExtSearch::parseQuery(query).criteria();
    co_await select(c, path, slug);
    QList<quint64> uids = co_await c.uidSearch(criteria);
    // Sorted ascending so the tail holds the newest UIDs. For example, 75 matches give mid(15),
    // which keeps the 60 highest.
    std::sort(uids.begin(), uids.end());
    if (uids.size() > kSearchLimit)
        uids = uids.mid(uids.size() - kSearchLimit);
    // With no matches nothing is fetched.
    if (uids.isEmpty())
        co_return searchReply(query, {});
    QList<Imap::Response> fetched
        = co_await c.uidFetch(Imap::UidSet::fromNumbers(uids), ExtRows::kListItems);
    fetched.removeIf([](const Imap::Response &r) { return !Imap::uidOf(r); });
    // Rows are ordered by UID, highest first. Answers without a UID were removed just above, so
    // dereferencing is sound.
    std::sort(fetched.begin(), fetched.end(), [](const Imap::Response &a, const Imap::Response &b) {
        return *Imap::uidOf(a) > *Imap::uidOf(b);
    });
    co_await loadPreviews(c, slug, fetched);
    QJsonArray items;
    for (const Imap::Response &r : fetched)
        items << ExtRows::row(r, slug, m_previews.value(previewKey(slug, *Imap::uidOf(r))));
    co_return searchReply(query, items);
}

// Previews.

qsizetype ExtMail::previewLimit = 3000;

// The key joins the mailbox address, folder name and UID with '|', so the same UID in two folders
// gets separate cache entries.
QString ExtMail::previewKey(const QString &slug, quint64 uid) const
{
    return m_address + QLatin1Char('|') + slug + QLatin1Char('|') + QString::number(uid);
}

// A key enters m_previewOrder only on its first store, so the order is first-insertion order;
// storing again replaces the text without making the entry newer. Text is capped at 160
// characters.
void ExtMail::storePreview(const QString &key, const QString &text)
{
    if (!m_previews.contains(key))
        m_previewOrder << key;
    m_previews.insert(key, text.left(160));
}

// Wanted messages are grouped by (part id, is HTML), so each group costs one UID FETCH of the
// first bytes of that part. A plain pass that yields nothing usable sends messages with an HTML
// part back through a second, HTML pass.
QCoro::Task<> ExtMail::loadPreviews(Imap::Connection &c, QString slug,
                                    QList<Imap::Response> fetched, bool htmlMode)
{
    // Holds what is needed to decode the part, plus the original answer so the message can be
    // queued again for the HTML pass.
    struct Wanted
    {
        quint64 uid;
        QByteArray encoding;
        QByteArray charset;
        bool hasHtml;
        Imap::Response source;
    };
    QMap<std::pair<QByteArray, bool>, QList<Wanted>> groups;
    for (const Imap::Response &r : fetched) {
        const auto uid = Imap::uidOf(r);
        // Messages without a UID or already cached are skipped.
        if (!uid || m_previews.contains(previewKey(slug, *uid)))
            continue;
        const auto structure = Imap::structureOf(r);
        if (!structure)
            continue;
        const Imap::BodyPart *part = ExtRows::textPart(*structure, htmlMode);
        if (!part)
            continue;
        const bool html = part->subtype == "html";
        // An empty part id is fetched as section 1, the body of a single-part message.
        const QByteArray id = part->partId.isEmpty() ? QByteArray("1") : part->partId;
        groups[{id, html}] << Wanted{*uid, part->encoding, part->params.value("charset"),
                                     ExtRows::hasHtmlPart(*structure), r};
    }
    QList<Imap::Response> secondPass;
    for (auto it = groups.cbegin(); it != groups.cend(); ++it) {
        const auto &[partId, html] = it.key();
        QList<quint64> uids;
        for (const Wanted &w : it.value())
            uids << w.uid;
        const QByteArray items
            = "(UID BODY.PEEK[" + partId + "]<0." + (html ? "16000" : "1600") + ">)";
        QList<Imap::Response> bodies;
        bool fetchedOk = false;
        try {
            bodies = co_await c.uidFetch(Imap::UidSet::fromNumbers(uids), items);
            fetchedOk = true;
        } catch (const Imap::Error &e) {
            // Follows the same rule as the listing. A refusal or protocol error on a still-open
            // connection skips only this group, whose previews stay uncached and are tried on a
            // later load; anything else fails the whole operation.
            if (!c.isOpen()
                || (e.kind != Imap::Error::Kind::Refused && e.kind != Imap::Error::Kind::Protocol))
                throw;
        }
        if (!fetchedOk)
            continue;
        for (const Imap::Response &b : bodies) {
            const auto uid = Imap::uidOf(b);
            const Imap::Value *value = Imap::bodyItem(b);
            if (!uid || !value)
                continue;
            // Answers about UIDs this group did not ask for are ignored.
            const auto w = std::find_if(it.value().cbegin(), it.value().cend(),
                                        [&](const Wanted &x) { return x.uid == *uid; });
            if (w == it.value().cend())
                continue;
            QString text = JpCharset::decodeChunk(value->text(), w->encoding, w->charset);
            if (html)
                text = HtmlText::plainFromHtml(text);
            text = text.simplified();
            const std::optional<QString> cleaned = HtmlText::stripCssJunk(text);
            const QString key = previewKey(slug, *uid);
            // The cleaned text is kept if CSS stripping changed nothing or left at least 40
            // characters. Otherwise, in the plain pass, a message with an HTML part is queued for
            // the HTML pass. Any other message stores what cleaning left, or an empty string, so
            // it is not fetched again.
            if ((cleaned && *cleaned == text) || (cleaned && cleaned->size() >= 40))
                storePreview(key, *cleaned);
            else if (!htmlMode && w->hasHtml)
                secondPass << w->source;
            else
                storePreview(key, cleaned.value_or(QString()));
        }
    }
    // The second pass runs with htmlMode true, where nothing can be queued again, so the recursion
    // is one level deep.
    if (!secondPass.isEmpty())
        co_await loadPreviews(c, slug, secondPass, true);
    // Trimming happens only in the outer call. Keys stored first are evicted until at most
    // previewLimit (3000) remain.
    while (!htmlMode && m_previewOrder.size() > previewLimit)
        m_previews.remove(m_previewOrder.takeFirst());
}
