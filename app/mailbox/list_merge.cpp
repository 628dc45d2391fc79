/*
 * Places freshly fetched page rows into the loaded mail list. mergeRows pools the held-back rows
 * with the new ones and asks mergeCutOff for the date below which another account may still
 * deliver rows. It places the rows at or above that date, holds back the rest and sorts the
 * result. loaded and heldBack must be kept between calls so that held rows return as candidates.
 * pageRows and replyHasMore read one page reply.
 */
#include "mailbox/list_merge.h"

#include "mailbox/row_time.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <vector>

std::optional<qint64> mergeCutOff(const QList<MailItem> &loaded, const QList<MailItem> &candidates,
                                  const QStringList &accounts, const QHash<QString, bool> &more)
{
    QHash<QString, qint64> oldest; // account with more pages → oldest dated row so far
    QSet<QString> open;
    for (const QString &account : accounts) {
        if (more.value(account, false))
            open.insert(account);
    }
    // No account has more pages, so there is no cut-off and every candidate is placed.
    if (open.isEmpty())
        return std::nullopt;
    auto scan = [&](const QList<MailItem> &rows) {
        for (const MailItem &row : rows) {
            const QString account = row.account();
            if (!open.contains(account))
                continue;
            const auto t = rowTime(row);
            if (!t)
                continue;
            auto it = oldest.find(account);
            if (it == oldest.end())
                oldest.insert(account, *t);
            else if (*t < *it)
                *it = *t;
        }
    };
    scan(loaded);
    scan(candidates);
    std::optional<qint64> cutOff;
    // The cut-off is the largest of the per-account oldest dates. Example: account A's oldest is
    // 100 and B's is 80, giving a cut-off of 100. A row dated 90 is held back, since A's next page
    // may hold rows between 90 and 100.
    for (const qint64 t : std::as_const(oldest)) {
        if (!cutOff || t > *cutOff)
            cutOff = t;
    }
    return cutOff;
}

void mergeRows(QList<MailItem> &loaded, QList<MailItem> &heldBack, QList<MailItem> rows,
               const QStringList &accounts, const QHash<QString, bool> &more)
{
    // heldBack is cleared after the move so that it starts empty before refilling.
    QList<MailItem> candidates = std::move(heldBack);
    heldBack.clear();
    candidates.append(std::move(rows));
    // One account: candidates are appended in arrival order, with no cut-off and no sort.
    if (accounts.size() < 2) {
        loaded.append(candidates);
        return;
    }
    const auto cutOff = mergeCutOff(loaded, candidates, accounts, more);
    // Sort keys once: a date is parsed once per row, not once per comparison.
    std::vector<std::pair<qint64, qsizetype>> order;
    order.reserve(size_t(loaded.size() + candidates.size()));
    QList<MailItem> all;
    all.reserve(loaded.size() + candidates.size());
    for (const MailItem &row : std::as_const(loaded)) {
        order.emplace_back(rowSortTime(row), all.size());
        all.append(row);
    }
    for (const MailItem &row : std::as_const(candidates)) {
        const auto t = rowTime(row);
        if (!t || !cutOff || *t >= *cutOff) {
            // Undated rows sort as 0, which puts them at the end of the newest-first order.
            order.emplace_back(t.value_or(0), all.size());
            all.append(row);
        } else {
            heldBack.append(row);
        }
    }
    // The list is usually sorted already, with a few new rows: the stable sort then costs
    // little more than one pass.
    std::stable_sort(order.begin(), order.end(),
                     [](const auto &a, const auto &b) { return a.first > b.first; });
    loaded.clear();
    loaded.reserve(qsizetype(order.size()));
    // The order entries hold indices into all, so rows are copied out in sorted order.
    for (const auto &entry : order)
        loaded.append(all.at(entry.second));
}

QList<MailItem> pageRows(const QJsonObject &reply, const QString &account,
                         const QSet<QString> &hiddenKeys)
{
    QList<MailItem> rows;
    const QJsonArray items = reply.value(QLatin1String("items")).toArray();
    rows.reserve(items.size());
    for (const QJsonValue &value : items) {
        MailItem row = MailItem::forAccount(value.toObject(), account);
        // The isEmpty test skips computing the key when nothing is hidden.
        if (hiddenKeys.isEmpty() || !hiddenKeys.contains(row.key()))
            rows.append(row);
    }
    return rows;
}

bool replyHasMore(const QJsonObject &reply, int page)
{
    const QJsonValue hasMore = reply.value(QLatin1String("has_more"));
    if (hasMore.isBool())
        return hasMore.toBool();
    // Example: page 2, page_size 50, total 120 gives 100 < 120, so there are more pages. Pages
    // below 1 count as 1.
    const int pageSize = reply.value(QLatin1String("page_size")).toInt(50);
    const qint64 total = reply.value(QLatin1String("total")).toInteger(0);
    return qint64(std::max(page, 1)) * pageSize < total;
}
