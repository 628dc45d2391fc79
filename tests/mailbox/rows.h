#pragma once

// Message rows and page replies for the mailbox logic tests.
#include "core/models.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

#include <initializer_list>

namespace rows {

// A summary; `day` is a day of May 2024 at 10:00 UTC, 0 for no date.
inline QJsonObject summary(const QString &id, int day,
                           const QString &folder = QStringLiteral("inbox"))
{
    QJsonObject o{{QStringLiteral("id"), id}, {QStringLiteral("folder"), folder}};
    if (day > 0)
        o.insert(QStringLiteral("date"),
                 QStringLiteral("2024-05-%1T10:00:00Z").arg(day, 2, 10, QLatin1Char('0')));
    return o;
}

inline MailItem row(const QString &account, const QString &id, int day,
                    const QString &folder = QStringLiteral("inbox"))
{
    return MailItem::forAccount(summary(id, day, folder), account);
}

// A page reply of summaries; `hasMore` < 0 leaves "has_more" out.
inline QJsonObject page(const QList<QJsonObject> &items, int hasMore, int total = -1)
{
    QJsonArray array;
    for (const QJsonObject &item : items)
        array.append(item);
    QJsonObject reply{{QStringLiteral("ok"), true}, {QStringLiteral("items"), array}};
    if (hasMore >= 0)
        reply.insert(QStringLiteral("has_more"), hasMore == 1);
    if (total >= 0)
        reply.insert(QStringLiteral("total"), total);
    return reply;
}

inline QStringList ids(const QList<MailItem> &list)
{
    QStringList out;
    for (const MailItem &item : list)
        out << item.id();
    return out;
}

} // namespace rows
