/*
 * Keeps each mailbox's sorting rules and blocked senders in the device preferences and applies
 * them to inbox listings. Rules are stored as one compact JSON array text, and blocked senders as
 * a string list, each under a per-mailbox key. Every change reads the stored value, edits it and
 * writes it back whole. target picks a message's folder, checking blocked senders before rules.
 * applyToList groups the first inbox page's items by that folder, moves each group with one
 * mailbox action and drops the moved items from the page.
 */
#include "ext/ext_rules.h"

#include "core/api_error.h"
#include "core/l10n_system.h"
#include "core/models.h"
#include "core/prefs.h"
#include "ext/ext_backend.h"
#include "ext/ext_config.h"
#include "ext/ext_mail.h"

#include <QJsonDocument>
#include <QRegularExpression>

namespace {

QString rulesKey(const QString &email)
{
    return extPrefKey(QStringLiteral("rules"), email);
}

QString blockedKey(const QString &email)
{
    return extPrefKey(QStringLiteral("blocked"), email);
}

void store(const QString &email, const QJsonArray &rules)
{
    Prefs::instance().setValue(
        rulesKey(email), QString::fromUtf8(QJsonDocument(rules).toJson(QJsonDocument::Compact)));
}

// An id as a request gives it: a number, or a text that parses; 0 otherwise.
qint64 idOf(const QJsonValue &v)
{
    // Doubles are truncated toward zero, so 3.9 gives 3. Text such as " 12 " gives 12, while
    // unparsable text, null or a boolean gives 0.
    if (v.isDouble())
        return qint64(v.toDouble());
    bool ok = false;
    const qint64 n = v.toString().trimmed().toLongLong(&ok);
    return ok ? n : 0;
}

QString domainOf(const QString &address)
{
    const qsizetype at = address.lastIndexOf(u'@');
    return at < 0 ? QString() : address.mid(at + 1);
}

// The mailbox action that takes messages to a rule's folder.
QString actionFor(const QString &dest)
{
    return dest == QLatin1String("junk") ? QStringLiteral("spam") : QStringLiteral("move");
}

} // namespace

QJsonArray ExtRules::list(const QString &email)
{
    const QVariant v = Prefs::instance().value(rulesKey(email));
    return QJsonDocument::fromJson(v.toString().toUtf8()).array();
}

QJsonArray ExtRules::save(const QString &email, const QJsonObject &request)
{
    // Each call works on a fresh copy of the stored list and stores the result before returning
    // it.
    QJsonArray rules = list(email);
    const QString action = request.value(QStringLiteral("action")).toString(QStringLiteral("add"));
    const qint64 id = idOf(request.value(QStringLiteral("id")));
    // Deletion checks no other field and removes every rule with a matching id. An unknown id
    // leaves the list as it is but still rewrites it.
    if (action == QLatin1String("delete")) {
        QJsonArray kept;
        for (const QJsonValue &r : std::as_const(rules))
            if (idOf(r.toObject().value(QStringLiteral("id"))) != id)
                kept.append(r);
        store(email, kept);
        return kept;
    }
    // A missing type counts as "sort"; any other type is refused before anything changes.
    if (request.value(QStringLiteral("type")).toString(QStringLiteral("sort"))
        != QLatin1String("sort"))
        throw ExtBackend::unsupported(
            ruEn("Автоответ и пересылку для этого ящика включите в настройках самого почтового "
                 "сервиса: приложение работает с ящиком напрямую и не может отвечать, пока закрыто",
                 "Turn on auto-reply and forwarding in the mail service settings: the app works "
                 "with this mailbox directly and cannot reply while closed"));
    // Stored trimmed and lower-cased, so target's comparison against the lower-cased header
    // ignores case.
    const QString contains
        = request.value(QStringLiteral("contains")).toString().trimmed().toLower();
    const QString slug = request.value(QStringLiteral("folder_slug")).toString();
    if (contains.isEmpty() || slug.isEmpty())
        throw ApiError(ruEn("Заполните условие и папку", "Fill in the condition and folder"),
                       QStringLiteral("bad_request"), 400, {});
    // An add, or an edit without an id above 0, gets one more than the highest stored id: stored
    // ids 1 and 4 give 5. Such an edit then finds no rule with that id and is refused as not
    // found.
    const bool edit = action == QLatin1String("edit");
    qint64 ruleId = edit ? id : 0;
    if (ruleId < 1) {
        qint64 highest = 0;
        for (const QJsonValue &r : std::as_const(rules))
            highest = std::max(highest, idOf(r.toObject().value(QStringLiteral("id"))));
        ruleId = highest + 1;
    }
    QJsonObject rule;
    rule.insert(QStringLiteral("id"), ruleId);
    rule.insert(QStringLiteral("type"), QStringLiteral("sort"));
    rule.insert(QStringLiteral("field"),
                request.value(QStringLiteral("field")).toString(QStringLiteral("from")));
    rule.insert(QStringLiteral("contains"), contains);
    rule.insert(QStringLiteral("folder_slug"), slug);
    rule.insert(QStringLiteral("folder"), slug);
    rule.insert(QStringLiteral("editable"), true);
    if (edit) {
        qsizetype at = -1;
        for (qsizetype i = 0; i < rules.size(); ++i)
            if (idOf(rules.at(i).toObject().value(QStringLiteral("id"))) == ruleId)
                at = i;
        if (at < 0)
            throw ApiError(QStringLiteral("not found"), QStringLiteral("not_found"), 404, {});
        rules.replace(at, rule);
    } else {
        // The limit is checked only when adding, so rules can still be edited when the list is
        // full.
        if (rules.size() >= kMaxRules)
            throw ApiError(ruEn("Не больше 100 правил", "At most 100 rules"),
                           QStringLiteral("limit"), 400, {});
        rules.append(rule);
    }
    store(email, rules);
    return rules;
}

QStringList ExtRules::blocked(const QString &email)
{
    const QVariant v = Prefs::instance().value(blockedKey(email));
    if (v.typeId() == QMetaType::QStringList || v.typeId() == QMetaType::QVariantList)
        return v.toStringList();
    if (v.typeId() == QMetaType::QString && !v.toString().isEmpty())
        return {v.toString()}; // one entry reads back as a plain text
    return {};
}

void ExtRules::setBlocked(const QString &email, const QString &entry, bool add)
{
    if (entry.isEmpty())
        return;
    // Removing before appending keeps each entry at most once and moves a re-added entry to the
    // end. The removal is case-sensitive, though target compares entries lower-cased.
    QStringList list = blocked(email);
    list.removeAll(entry);
    if (add)
        list.append(entry);
    Prefs::instance().setValue(blockedKey(email), list);
}

void ExtRules::remapFolders(const QString &email, const QMap<QString, QString> &mapping)
{
    if (mapping.isEmpty())
        return;
    QJsonArray rules = list(email);
    for (qsizetype i = 0; i < rules.size(); ++i) {
        QJsonObject rule = rules.at(i).toObject();
        const QString slug = rule.value(QStringLiteral("folder_slug")).toString();
        // Each rule's slug is looked up once, so with the mapping a→b, b→c a rule on a ends on b,
        // not c.
        if (!mapping.contains(slug))
            continue;
        rule.insert(QStringLiteral("folder_slug"), mapping.value(slug));
        rule.insert(QStringLiteral("folder"), mapping.value(slug));
        rules.replace(i, rule);
    }
    store(email, rules);
}

QString ExtRules::senderOf(const QString &from)
{
    // The address itself, not a display name made to look like one
    // ("ceo@corp.example" <x@evil.example> is from x@evil.example).
    const QList<Addr> list = Addr::parseList(from);
    static const QRegularExpression address(QStringLiteral("[\\w.+-]+@[\\w.-]+"));
    const QString real = list.isEmpty() ? from : list.first().email;
    QString found = address.match(real.toLower()).captured(0);
    if (found.isEmpty())
        found = address.match(from.toLower()).captured(0);
    return found;
}

std::optional<QString> ExtRules::target(const QJsonArray &rules, const QStringList &blocked,
                                        const Headers &headers)
{
    const QString sender = senderOf(headers.value(QStringLiteral("from")));
    if (!sender.isEmpty()) {
        const QString domain = domainOf(sender);
        for (const QString &entry : blocked) {
            const QString e = entry.toLower();
            if (e == sender || e == u'@' + domain || e == domain)
                return QStringLiteral("junk");
        }
    }
    // Rules are tried in stored order, and those of another type or with an empty condition are
    // skipped. A header missing from the map reads as empty and matches nothing.
    for (const QJsonValue &v : rules) {
        const QJsonObject rule = v.toObject();
        const QString contains = rule.value(QStringLiteral("contains")).toString();
        if (rule.value(QStringLiteral("type")).toString() != QLatin1String("sort")
            || contains.isEmpty())
            continue;
        const QString field = rule.value(QStringLiteral("field")).toString();
        if (headers.value(field).toLower().contains(contains))
            return rule.value(QStringLiteral("folder_slug")).toString();
    }
    return std::nullopt;
}

QCoro::Task<QJsonObject> ExtRules::applyToList(std::shared_ptr<ExtMail> mail, QJsonObject page)
{
    // Other folders and later pages come back unchanged, and so does a page when the mailbox has
    // neither rules nor blocked senders.
    if (page.value(QStringLiteral("folder")).toString() != QLatin1String("inbox")
        || page.value(QStringLiteral("page")).toInt() != 1)
        co_return page;
    const QJsonArray rules = list(mail->address());
    const QStringList blockedList = blocked(mail->address());
    if (rules.isEmpty() && blockedList.isEmpty())
        co_return page;
    QMap<QString, Imap::UidSet> groups;
    QMap<QString, QStringList> groupIds;
    const QJsonArray items = page.value(QStringLiteral("items")).toArray();
    for (const QJsonValue &v : items) {
        const QJsonObject item = v.toObject();
        Headers headers;
        // The headers come from the row's display texts. Rows carry no Cc, so rules on cc never
        // match here.
        headers.insert(QStringLiteral("from"), item.value(QStringLiteral("from")).toString());
        headers.insert(QStringLiteral("to"), item.value(QStringLiteral("to")).toString());
        headers.insert(QStringLiteral("subject"), item.value(QStringLiteral("subject")).toString());
        headers.insert(QStringLiteral("cc"), QString());
        const std::optional<QString> dest = target(rules, blockedList, headers);
        const QString id = item.value(QStringLiteral("id")).toString();
        const std::optional<Imap::Uid> uid = Imap::Uid::parse(id);
        if (!dest || *dest == QLatin1String("inbox") || !uid)
            continue;
        // Grouping by destination lets each folder take one action over a UID set instead of one
        // action per message.
        groups[*dest].add(*uid);
        groupIds[*dest] << id;
    }
    QSet<QString> moved;
    for (auto it = groups.cbegin(); it != groups.cend(); ++it) {
        try {
            co_await mail->action(QStringLiteral("inbox"), it.value(), actionFor(it.key()),
                                  it.key());
            for (const QString &id : groupIds.value(it.key()))
                moved.insert(id);
        } catch (const std::exception &) {
            // The messages stay and are tried again at the next listing.
        }
    }
    if (moved.isEmpty())
        co_return page;
    QJsonArray kept;
    for (const QJsonValue &v : items)
        if (!moved.contains(v.toObject().value(QStringLiteral("id")).toString()))
            kept.append(v);
    page.insert(QStringLiteral("items"), kept);
    co_return page;
}
