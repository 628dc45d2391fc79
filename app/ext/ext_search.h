#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <utility>

// The search box's grammar, turned into the server's UID SEARCH criteria.
namespace ExtSearch {

// A search query: "is:unread", the first "from:" value, "has:attachment" dropped, the rest text.
struct Query
{
    QString from;
    bool unseen = false;
    QString text;
    // The UID SEARCH criteria in order; values lose backslashes and double quotes.
    QList<std::pair<QByteArray, QString>> criteria() const;
};
Query parseQuery(const QString &q);

} // namespace ExtSearch
