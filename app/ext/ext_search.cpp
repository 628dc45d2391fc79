/*
 * Parses a search box string into IMAP SEARCH criteria. parseQuery takes the is:unread and from:
 * keywords out of the input and keeps the rest as free text; criteria turns the result into
 * keyword and value pairs.
 */
#include "ext/ext_search.h"

#include <QRegularExpression>

namespace ExtSearch {

Query parseQuery(const QString &input)
{
    Query q;
    QString rest = input.trimmed();
    static const QRegularExpression unread(QStringLiteral(R"(\bis:unread\b)"),
                                           QRegularExpression::CaseInsensitiveOption);
    if (rest.contains(unread)) {
        q.unseen = true;
        rest.remove(unread);
    }
    // Only the first from: token is read, matched case-sensitively. "from:ann is:unread report"
    // gives from "ann", unseen, and text "report".
    static const QRegularExpression from(QStringLiteral(R"(from:(\S+))"));
    if (const auto m = from.match(rest); m.hasMatch()) {
        q.from = m.captured(1);
        rest.replace(m.captured(0), QString());
    }
    static const QRegularExpression attachment(QStringLiteral(R"(\bhas:attachment\b)"),
                                               QRegularExpression::CaseInsensitiveOption);
    rest.remove(attachment);
    q.text = rest.trimmed();
    return q;
}

QList<std::pair<QByteArray, QString>> Query::criteria() const
{
    auto clean = [](QString v) {
        v.remove(QLatin1Char('\\'));
        v.remove(QLatin1Char('"'));
        return v;
    };
    QList<std::pair<QByteArray, QString>> c;
    if (!from.isEmpty())
        c.append({"FROM", clean(from)});
    if (unseen)
        c.append({"UNSEEN", QString()});
    if (!text.isEmpty())
        c.append({"TEXT", clean(text)});
    // A query with no criteria matches ALL messages.
    if (c.isEmpty())
        c.append({"ALL", QString()});
    return c;
}

} // namespace ExtSearch
