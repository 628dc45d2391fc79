/*
 * Checks a direct mailbox's inbox for new mail, sorts it by the user's rules and raises
 * notifications. `run` joins callers for the same normalized address onto one `CheckRun`, which
 * `drive` fills with a result or an exception before emitting `finished`. `check` keeps the last
 * seen UID in Prefs for each account. A first call only records that position. Later calls fetch
 * what lies above it, move what the rules send elsewhere, advance the position and notify for the
 * rest under `NotifyPolicy`. `onReceived`, `serverWatching` and `Notifier::onShow` are hooks set
 * from outside, and each is skipped while unset.
 */
#include "ext/ext_check.h"

#include "content/mail_headers.h"
#include "core/accounts.h"
#include "core/l10n_system.h"
#include "core/models.h"
#include "core/prefs.h"
#include "ext/ext_config.h"
#include "ext/ext_mail.h"
#include "ext/ext_rules.h"
#include "net/imap_fetch.h"

#include <QCoroSignal>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <algorithm>

std::function<void(const QString &, const QString &, const QJsonObject &)> Notifier::onShow;
std::function<void()> ExtCheck::onReceived;
std::function<bool(const QString &)> ExtCheck::serverWatching;

namespace {

// In-flight runs keyed by normalized address; `drive` removes the entry when its run ends, so a
// later `run` starts a fresh check.
QHash<QString, std::shared_ptr<CheckRun>> &running()
{
    static QHash<QString, std::shared_ptr<CheckRun>> map;
    return map;
}

QString lastKey(const QString &email)
{
    return extPrefKey(QStringLiteral("lastuid"), email);
}

void storeLast(const QString &email, qint64 last)
{
    Prefs::instance().setValue(lastKey(email), last);
}

struct NewMessage
{
    qint64 uid = 0;
    ExtRules::Headers headers; // decoded
    Addr sender; // the first From address
};

NewMessage readNew(const Imap::Response &r)
{
    NewMessage m;
    // A response without a UID gives 0, which never raises `highest` above a known position.
    m.uid = qint64(Imap::uidOf(r).value_or(0));
    QMap<QByteArray, QByteArray> h;
    if (const Imap::Value *v = Imap::bodyItem(r))
        h = MailHeaders::fields(v->text());
    for (const char *name : {"from", "subject", "to", "cc"})
        m.headers.insert(QLatin1String(name), MailHeaders::display(h.value(name)));
    // `value(0)` yields an empty `Addr` when From holds no parsable address, which the name
    // fallbacks in `check` cover.
    m.sender = Addr::parseList(m.headers.value(QStringLiteral("from"))).value(0);
    return m;
}

// Without a uid the data names only account and folder, as for the summary notification.
QJsonObject payload(const QString &email, std::optional<qint64> uid)
{
    QJsonObject data;
    data.insert(QStringLiteral("account"), email);
    data.insert(QStringLiteral("folder"), QStringLiteral("inbox"));
    if (uid)
        data.insert(QStringLiteral("id"), QString::number(*uid));
    return data;
}

void announce(bool emit)
{
    if (emit && ExtCheck::onReceived)
        ExtCheck::onReceived();
}

} // namespace

bool NotifyPolicy::wants(const QString &address) const
{
    const QString mode = notify.value(QStringLiteral("mode")).toString(QStringLiteral("all"));
    if (mode == QLatin1String("off"))
        return false;
    if (mode != QLatin1String("vip"))
        return true;
    const QString a = address.trimmed().toLower();
    if (vip.contains(a))
        return true;
    const qsizetype at = a.lastIndexOf(u'@');
    return at >= 0 && vip.contains(a.mid(at));
}

// Returns "full" when preview is missing, is not an object, or has no string for this mailbox.
QString NotifyPolicy::preview(const QString &mailbox) const
{
    const QJsonValue p = notify.value(QStringLiteral("preview"));
    if (!p.isObject())
        return QStringLiteral("full");
    return p.toObject().value(mailbox).toString(QStringLiteral("full"));
}

NotifyPolicy Notifier::policy()
{
    // Unparsable or absent JSON gives an empty object, so mode "all" and no vip entries.
    const QJsonObject o
        = QJsonDocument::fromJson(
              Prefs::instance().value(QStringLiteral("ext_notify_policy")).toString().toUtf8())
              .object();
    NotifyPolicy p;
    p.notify = o.value(QStringLiteral("notify")).toObject();
    for (const QJsonValue &v : o.value(QStringLiteral("vip")).toArray())
        p.vip << v.toString().trimmed().toLower();
    return p;
}

void Notifier::show(const QString &body, const QJsonObject &data, const QString &title)
{
    if (onShow)
        onShow(title, body, data);
}

QString ExtCheck::newEmailText()
{
    return ruEn("Новое письмо", "New email");
}

QString ExtCheck::manyText(int count)
{
    return systemIsRussian() ? QStringLiteral("Новых писем: %1").arg(count)
                             : QStringLiteral("%1 new emails").arg(count);
}

// A caller arriving while a run is in flight waits for that run, and its own `emit` is ignored.
// Every waiter gets the same result or the rethrown stored exception.
QCoro::Task<int> ExtCheck::run(QString email, bool emit)
{
    const QString key = Accounts::normalAddress(email);
    std::shared_ptr<CheckRun> shared = running().value(key);
    if (!shared) {
        shared = std::make_shared<CheckRun>();
        running().insert(key, shared);
        // Runs on by itself; everyone, this caller included, waits for its `finished`.
        (void)drive(shared, email, emit);
    }
    // `drive` may finish before this point, so `done` is tested first; waiting on `finished` would
    // then never return.
    if (!shared->done)
        co_await qCoro(shared.get(), &CheckRun::finished);
    if (shared->error)
        std::rethrow_exception(shared->error);
    co_return shared->result;
}

QCoro::Task<> ExtCheck::drive(std::shared_ptr<CheckRun> shared, QString email, bool emit)
{
    try {
        shared->result = co_await check(email, emit);
    } catch (...) {
        shared->error = std::current_exception();
    }
    shared->done = true;
    const QString key = Accounts::normalAddress(email);
    // Removes the map entry only while it still points at this run.
    if (running().value(key) == shared)
        running().remove(key);
    Q_EMIT shared->finished();
}

QCoro::Task<int> ExtCheck::check(QString email, bool emit)
{
    // Another process of the profile may have moved the position.
    Prefs::instance().reload();
    // Only a missing position is unknown: 0 is where an empty inbox stands (its UIDNEXT is 1),
    // and its first message must be announced like any other.
    const bool known = Prefs::instance().contains(lastKey(email));
    // A negative stored value is treated as 0.
    const qint64 last = std::max<qint64>(Prefs::instance().value(lastKey(email)).toLongLong(), 0);
    const std::shared_ptr<ExtMail> mail = ExtMail::of(email);
    if (!known) {
        // Mail that was there before watching began is never announced.
        const quint64 next = co_await mail->inboxUidNext();
        if (next > 0)
            storeLast(email, qint64(next) - 1);
        co_return 0;
    }
    const QList<Imap::Response> fetched = co_await mail->newInbox(last);
    const qint64 next = qint64(mail->lastUidNext());
    if (fetched.isEmpty()) {
        // The server's numbering went back (the mailbox was made anew).
        if (next > 0 && next - 1 < last)
            storeLast(email, next - 1);
        co_return 0;
    }
    QList<NewMessage> fresh;
    for (const Imap::Response &r : fetched)
        fresh << readNew(r);
    qint64 highest = last;
    // The service handles rules and notifications for a watched account; here the position still
    // advances past the new mail, and `onReceived` still fires.
    if (serverWatching && serverWatching(email)) {
        for (const NewMessage &m : std::as_const(fresh))
            highest = std::max(highest, m.uid);
        storeLast(email, highest);
        announce(emit);
        co_return 0;
    }

    const QJsonArray rules = ExtRules::list(email);
    const QStringList blocked = ExtRules::blocked(email);
    QList<QString> targets; // per new message: where its rules send it, "" for the inbox
    QMap<QString, Imap::UidSet> moves;
    for (const NewMessage &m : std::as_const(fresh)) {
        highest = std::max(highest, m.uid);
        const std::optional<QString> dest = ExtRules::target(rules, blocked, m.headers);
        // A UID that `Uid::of` rejects keeps its message in the inbox list.
        const std::optional<Imap::Uid> uid = Imap::Uid::of(quint64(m.uid));
        if (!dest || *dest == QLatin1String("inbox") || !uid) {
            targets << QString();
        } else {
            targets << *dest;
            moves[*dest].add(*uid);
        }
    }
    QSet<QString> failed;
    for (auto it = moves.cbegin(); it != moves.cend(); ++it) {
        // The "junk" folder uses the spam action; every other folder uses a plain move.
        const QString action
            = it.key() == QLatin1String("junk") ? QStringLiteral("spam") : QStringLiteral("move");
        try {
            co_await mail->action(QStringLiteral("inbox"), it.value(), action, it.key());
        } catch (const std::exception &) {
            // That folder's messages stay in the inbox, announced as inbox mail (the position
            // moves past them, so no later check would); the others still go.
            failed.insert(it.key());
        }
    }
    QList<NewMessage> kept;
    // `targets` runs in step with `fresh`, so an index picks a message's destination.
    for (qsizetype i = 0; i < fresh.size(); ++i)
        if (targets[i].isEmpty() || failed.contains(targets[i]))
            kept << fresh[i];
    // The position passes every fetched message, moved ones included.
    storeLast(email, highest);

    const NotifyPolicy policy = Notifier::policy();
    QList<NewMessage> shown;
    for (const NewMessage &m : std::as_const(kept))
        if (policy.wants(m.sender.email))
            shown << m;
    // Four or more notifiable messages give one count notification without a message id; three
    // give three single ones.
    if (shown.size() >= 4) {
        Notifier::show(manyText(int(shown.size())), payload(email, std::nullopt), email);
    } else {
        // "full" shows the subject; any other preview shows the generic text, and "none" also puts
        // the account address in the title instead of the sender.
        const bool full = policy.preview(email) == QLatin1String("full");
        for (const NewMessage &m : std::as_const(shown)) {
            // Name falls back to the sender address, then to the account address.
            QString name = m.sender.name.trimmed();
            if (name.isEmpty())
                name = m.sender.email;
            if (name.isEmpty())
                name = email;
            const bool none = policy.preview(email) == QLatin1String("none");
            const QString body = full ? m.headers.value(QStringLiteral("subject")) : newEmailText();
            Notifier::show(body, payload(email, m.uid), none ? email : name);
        }
    }
    announce(emit);
    // Counts messages notified, not fetched: 0 on a first call, with nothing new, or when the
    // service watches.
    co_return int(shown.size());
}
