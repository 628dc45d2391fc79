/*
 * Holds the swipe-action vocabulary and moves the two swipe lists between the local preferences
 * and the service. `clean` filters any JSON value down to at most three known, distinct names.
 * `pull` runs each list from the service through it before storing, while `push` builds one body
 * from both local lists and sends it. Both network calls return at once for a null owner, and they
 * log any std::exception rather than rethrowing it.
 */
#include "core/swipe.h"

#include "core/api.h"
#include "core/models.h"
#include "core/prefs.h"

#include "core/log.h"
#include <QJsonArray>
#include <QJsonObject>

namespace Swipe {

const QStringList &actions()
{
    static const QStringList list{QStringLiteral("read"),   QStringLiteral("flag"),
                                  QStringLiteral("snooze"), QStringLiteral("move"),
                                  QStringLiteral("reply"),  QStringLiteral("forward"),
                                  QStringLiteral("spam"),   QStringLiteral("delete")};
    return list;
}

bool removes(const QString &action)
{
    return action == QLatin1String("spam") || action == QLatin1String("delete")
        || action == QLatin1String("snooze") || action == QLatin1String("move");
}

// A non-array value reads as an empty array, so the result is empty. Example:
// ["move","x","move","read","flag","spam"] gives move, read, flag, because "x" is unknown, the
// second "move" repeats, and the loop stops once three are kept.
QStringList clean(const QJsonValue &list)
{
    QStringList out;
    for (const QJsonValue &v : list.toArray()) {
        const QString action = jsonText(v);
        if (actions().contains(action) && !out.contains(action))
            out << action;
        if (out.size() == 3)
            break;
    }
    return out;
}

static QJsonObject pushBody()
{
    const Prefs &prefs = Prefs::instance();
    // The body nests both sides under "prefs", the same shape that `pull` reads back from
    // "/prefs".
    return QJsonObject{
        {QStringLiteral("prefs"),
         QJsonObject{
             {QStringLiteral("swipe_right"), QJsonArray::fromStringList(prefs.swipeRightList())},
             {QStringLiteral("swipe_left"), QJsonArray::fromStringList(prefs.swipeLeftList())}}}};
}

QCoro::Task<> push(std::shared_ptr<Api> owner)
{
    if (!owner)
        co_return;
    try {
        co_await owner->put(pushBody());
    } catch (const std::exception &e) {
        qCDebug(lcPrefs) << "swipe actions not sent:" << e.what();
    }
}

QCoro::Task<> pull(std::shared_ptr<Api> owner)
{
    if (!owner)
        co_return;
    try {
        const QJsonObject reply = co_await owner->get(QStringLiteral("/prefs"));
        const QJsonValue prefs = reply.value(QStringLiteral("prefs"));
        if (!prefs.isObject())
            co_return;
        const QJsonObject p = prefs.toObject();
        // A side is replaced only when the service sends an array for it, so a missing or
        // non-array side keeps the local list; the third argument false stores the list without
        // sending it back.
        for (const bool right : {true, false}) {
            const QJsonValue side
                = p.value(right ? QStringLiteral("swipe_right") : QStringLiteral("swipe_left"));
            if (side.isArray())
                Prefs::instance().setSwipe(right, clean(side), false);
        }
    } catch (const std::exception &e) {
        qCDebug(lcPrefs) << "swipe actions not pulled:" << e.what();
    }
}

} // namespace Swipe
