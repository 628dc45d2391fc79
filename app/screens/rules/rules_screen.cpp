/*
 * Loads and saves one account's rules, blocked senders and auto-reply through its Api, and keeps a
 * JSON cache of them per account in Prefs. load shows the cached lists at once, then runs four
 * GETs together and applies their replies only if the screen still exists and no newer load has
 * started since. save posts one change, writes the reply into that account's cache and updates the
 * screen only while that account is still the one shown. The action methods (editRule, deleteRule,
 * unblock, saveAutoReply and addBlocked) go through save and may then call toOthers to repeat the
 * change on every other signed-in account. Every coroutine holds a QPointer to the screen, because
 * the screen can be deleted while it waits.
 */
#include "screens/rules/rules_screen.h"

#include "core/accounts.h"
#include "core/api.h"
#include "core/api_error.h"
#include "core/prefs.h"
#include "mailbox/strip.h"
#include "screens/confirm_sheet.h"
#include "screens/message_strips.h"
#include "screens/navigator.h"
#include "screens/rules/rule_editor.h"
#include "wiring/watch_links.h"

#include <QJsonDocument>
#include <QKeyEvent>
#include <QPointer>

#include <exception>

// Empty by default; sortOnly then asks WatchLinks, and setting this function replaces that lookup.
std::function<bool(const QString &)> RulesScreen::serverWatching;

namespace {

// One GET whose failure is kept instead of thrown, so that four can run at once and all end
// before the load looks at them.
struct Got
{
    // The parsed reply; it stays empty when the GET failed.
    QJsonObject reply;
    // Holds the GET's exception. Rethrowing it is left to the caller.
    std::exception_ptr error;
};

// Catching here means that load's four co_awaits never throw, so a failing first request cannot
// skip the awaits of the other three.
QCoro::Task<Got> fetch(std::shared_ptr<Api> api, QString path)
{
    Got got;
    try {
        got.reply = co_await api->get(path);
    } catch (...) {
        got.error = std::current_exception();
    }
    co_return got;
}

// A missing key or unparsable text yields an empty object, which load treats as no cache at all.
QJsonObject readCache(const QString &email)
{
    const QByteArray text = Prefs::instance().value(RulesScreen::cacheKey(email)).toByteArray();
    return QJsonDocument::fromJson(text).object();
}

// The cache key of the list a route's reply holds.
QString cachePart(const QString &path)
{
    // Any other path, "/autoreply" for one, is stored under "auto".
    if (path == QLatin1String("/rules"))
        return QStringLiteral("rules");
    if (path == QLatin1String("/blocked"))
        return QStringLiteral("senders");
    return QStringLiteral("auto");
}

// What a route's reply holds for the cache.
QJsonValue replyPart(const QString &path, const QJsonObject &reply)
{
    // For the two lists only the array is kept; the auto-reply reply is kept whole.
    if (path == QLatin1String("/rules"))
        return reply.value(QStringLiteral("rules")).toArray();
    if (path == QLatin1String("/blocked"))
        return reply.value(QStringLiteral("senders")).toArray();
    return reply;
}

// Writes one part of an account's cache, keeping the others; an account that is no longer
// signed in gets no cache back.
void writeCache(const QString &email, const QString &part, const QJsonValue &value)
{
    // A reply that arrives after its account signed out does not bring that account's cache back.
    if (!Accounts::instance().byEmail(email))
        return;
    // Read, change and write back, so the other two parts survive, e.g. saving a rule leaves
    // "senders" and "auto" as they were.
    QJsonObject cache = readCache(email);
    cache.insert(part, value);
    Prefs::instance().setValue(RulesScreen::cacheKey(email),
                               QJsonDocument(cache).toJson(QJsonDocument::Compact));
}

void writeWholeCache(const QString &email, const QJsonArray &rules, const QJsonArray &senders,
                     const QJsonObject &autoReply)
{
    // Unlike writeCache it starts from an empty object and sets all three parts. Folders are never
    // cached.
    if (!Accounts::instance().byEmail(email))
        return;
    QJsonObject cache;
    cache.insert(QStringLiteral("rules"), rules);
    cache.insert(QStringLiteral("senders"), senders);
    cache.insert(QStringLiteral("auto"), autoReply);
    Prefs::instance().setValue(RulesScreen::cacheKey(email),
                               QJsonDocument(cache).toJson(QJsonDocument::Compact));
}

// A non-string item becomes an empty string.
QStringList texts(const QJsonArray &list)
{
    QStringList out;
    for (const QJsonValue &v : list)
        out << v.toString();
    return out;
}

// The folder list is parsed through Folder::fromApi, and the slug must match exactly.
bool hasFolder(const QJsonObject &folderReply, const QString &slug)
{
    for (const Folder &f : Folder::fromApi(folderReply))
        if (f.slug == slug)
            return true;
    return false;
}

// The order is rules, blocked, auto-reply, folders. If blocked senders and folders both failed,
// the blocked senders' error is the one shown.
std::exception_ptr firstError(const Got &a, const Got &b, const Got &c, const Got &d)
{
    return a.error ? a.error : b.error ? b.error : c.error ? c.error : d.error;
}

// How sending to the other accounts went: how many took it, and which were skipped or failed.
QString othersSummary(const L &l, int done, int skipped, const QStringList &failed)
{
    // Example: done 2, skipped 1, failed {"x@y"} gives the "done" text, then the "skipped" text,
    // then the "failed" text with "x@y", joined by ". ". Parts with zero skipped or no failures
    // are left out.
    QString summary
        = l.t(QStringLiteral("all_boxes_done"), {{QStringLiteral("n"), QString::number(done)}});
    if (skipped > 0)
        summary += QStringLiteral(". ")
            + l.t(QStringLiteral("all_boxes_skipped"),
                  {{QStringLiteral("n"), QString::number(skipped)}});
    if (!failed.isEmpty())
        summary += QStringLiteral(". ")
            + l.t(QStringLiteral("all_boxes_failed"),
                  {{QStringLiteral("list"), failed.join(QStringLiteral(", "))}});
    return summary;
}

// The body comes in by value, so the caller's object keeps no "action" key.
QJsonObject withAction(QJsonObject body, const QString &action)
{
    body.insert(QStringLiteral("action"), action);
    return body;
}

QJsonObject blockedBody(const QString &action, const QString &entry)
{
    QJsonObject body;
    body.insert(QStringLiteral("action"), action);
    body.insert(QStringLiteral("email"), entry);
    return body;
}

} // namespace

QString RulesScreen::cacheKey(const QString &email)
{
    return QStringLiteral("rules_cache_") + email;
}

void RulesScreen::openOver(QWidget *context, const QString &account, const QString &section)
{
    Navigator *navigator = Navigator::of(context);
    std::shared_ptr<Api> api = Accounts::instance().byEmail(account);
    // An address with no signed-in account, or a context with no navigator, opens nothing.
    if (!navigator || !api)
        return;
    // Any other section, including "rules" or an unknown one, opens the rules tab.
    const int tab = section == QLatin1String("autoreply") ? AutoReplyTab
        : section == QLatin1String("blocked")             ? BlockedTab
                                                          : RulesTab;
    (void)navigator->push(new RulesScreen(std::move(api), tab));
}

RulesScreen::RulesScreen(std::shared_ptr<Api> account, int tab, QWidget *parent)
    : QWidget(parent), m_l(L::system())
{
    m_state.account = std::move(account);
    // Out-of-range tabs are pulled into 0..2, e.g. 5 becomes BlockedTab.
    m_state.tab = std::clamp(tab, 0, 2);
    build();
    // When the account registry changes, the menu is rebuilt and refresh shows or hides the
    // account strip for the new count.
    connect(&Accounts::instance(), &AccountState::changed, this, [this] {
        fillAccounts();
        refresh();
    });
    (void)load();
}

RulesScreen::~RulesScreen() = default;

bool RulesScreen::sortOnly() const
{
    const Api &api = *m_state.account;
    // A set serverWatching hook takes precedence over WatchLinks.
    const bool watched = serverWatching ? serverWatching(api.email) : WatchLinks::isOn(api.email);
    // True only for a local mailbox that the server does not watch.
    return api.isLocal() && !watched;
}

bool RulesScreen::othersExist() const
{
    // Compared with sameAddress, so an entry for the shown account's own address does not count as
    // another.
    for (const std::shared_ptr<Api> &a : Accounts::instance().list())
        if (!Accounts::sameAddress(a->email, m_state.account->email))
            return true;
    return false;
}

QCoro::Task<> RulesScreen::load()
{
    QPointer<RulesScreen> self(this);
    const std::shared_ptr<Api> api = m_state.account;
    // This load's token. Any later load or retry bumps m_loads, which marks this one as stale.
    const quint64 mine = ++m_loads;
    m_state.loading = true;
    m_state.error.clear();
    const QJsonObject cached = readCache(api->email);
    // With no cache, the current lists stay. After chooseAccount cleared them they stay empty
    // until the replies come in.
    if (!cached.isEmpty()) {
        m_state.rules = cached.value(QStringLiteral("rules")).toArray();
        m_state.blocked = texts(cached.value(QStringLiteral("senders")).toArray());
        m_state.autoReply = cached.value(QStringLiteral("auto")).toObject();
    }
    // Shows the progress bar and hides the previous load's error banner before any request runs.
    refresh();

    // All four requests are started before the first co_await, so they run together.
    auto rulesGet = fetch(api, QStringLiteral("/rules"));
    auto blockedGet = fetch(api, QStringLiteral("/blocked"));
    auto autoGet = fetch(api, QStringLiteral("/autoreply"));
    auto foldersGet = fetch(api, QStringLiteral("/folders"));
    const Got rules = co_await std::move(rulesGet);
    const Got blocked = co_await std::move(blockedGet);
    const Got autoReply = co_await std::move(autoGet);
    const Got folders = co_await std::move(foldersGet);

    // All four must succeed. Otherwise nothing is cached and the first error is shown.
    const std::exception_ptr error = firstError(rules, blocked, autoReply, folders);
    // The cache is written before the staleness check, so a late reply still updates the cache of
    // the account it was asked for.
    if (!error)
        writeWholeCache(api->email, rules.reply.value(QStringLiteral("rules")).toArray(),
                        blocked.reply.value(QStringLiteral("senders")).toArray(), autoReply.reply);
    // A load of another account, or an older one, leaves the screen alone.
    if (!self || mine != m_loads)
        co_return;
    // On failure the lists keep what the cache gave them, and the folders stay as they were.
    if (error) {
        m_state.error = errorMessage(error);
    } else {
        m_state.rules = rules.reply.value(QStringLiteral("rules")).toArray();
        m_state.blocked = texts(blocked.reply.value(QStringLiteral("senders")).toArray());
        m_state.autoReply = autoReply.reply;
        m_state.folders = Folder::fromApi(folders.reply);
    }
    m_state.loading = false;
    refresh();
}

QCoro::Task<QJsonObject> RulesScreen::save(QString path, QJsonObject body)
{
    QPointer<RulesScreen> self(this);
    // The account is captured now, so a later account switch cannot send the post or its cache
    // write to another account.
    const std::shared_ptr<Api> api = m_state.account;
    QJsonObject reply;
    std::exception_ptr error;
    try {
        auto posting = api->post(path, body);
        reply = co_await std::move(posting);
    } catch (...) {
        error = std::current_exception();
    }
    // The message is shown only while the screen exists. The rethrow lets callers know the save
    // failed.
    if (error) {
        if (self)
            notice(errorMessage(error));
        std::rethrow_exception(error);
    }
    // The cache is written even if the screen is gone, since the reply belongs to this account.
    writeCache(api->email, cachePart(path), replyPart(path, reply));
    if (!self)
        co_return reply;
    // Pointer identity: the screen changes only if the same account is still shown.
    if (m_state.account == api) {
        if (path == QLatin1String("/rules"))
            m_state.rules = reply.value(QStringLiteral("rules")).toArray();
        else if (path == QLatin1String("/blocked"))
            m_state.blocked = texts(reply.value(QStringLiteral("senders")).toArray());
        else
            m_state.autoReply = reply;
        refresh();
    }
    // A non-empty "warning" in the reply is shown even when another account is now on screen.
    const QString warning = reply.value(QStringLiteral("warning")).toString();
    if (!warning.isEmpty())
        notice(warning);
    co_return reply;
}

QCoro::Task<> RulesScreen::toOthers(QString path, QJsonObject body)
{
    QPointer<RulesScreen> self(this);
    const std::shared_ptr<Api> shown = m_state.account;
    // Only moving rules depend on a folder. Forward and vacation rules and the other paths are
    // posted everywhere.
    const bool needsFolder = path == QLatin1String("/rules")
        && body.value(QStringLiteral("type")).toString() == QLatin1String("sort");
    const QString slug = body.value(QStringLiteral("folder_slug")).toString();
    // The account list is taken once, so accounts added during the loop are not visited.
    const QList<std::shared_ptr<Api>> accounts = Accounts::instance().list();
    int done = 0;
    int skipped = 0;
    QStringList failed;
    // Accounts are handled one after another; each one's folder check and post finish before the
    // next starts.
    for (const std::shared_ptr<Api> &other : accounts) {
        if (Accounts::sameAddress(other->email, shown->email))
            continue;
        try {
            if (needsFolder) {
                const QJsonObject folders = co_await other->get(QStringLiteral("/folders"));
                // A moving rule whose folder slug the other account lacks is counted as skipped,
                // not failed.
                if (!hasFolder(folders, slug)) {
                    ++skipped;
                    continue;
                }
            }
            auto posting = other->post(path, body);
            (void)co_await std::move(posting);
            ++done;
            // That account's cache is dropped rather than updated, since the reply is not parsed
            // here. Its next load then starts without cached lists.
            Prefs::instance().remove(cacheKey(other->email));
        } catch (...) {
            // Also catches a failing folder GET, so that account counts as failed.
            failed << other->email;
        }
    }
    if (self)
        notice(othersSummary(m_l, done, skipped, failed));
}

void RulesScreen::chooseAccount(std::shared_ptr<Api> account)
{
    // A null account, or the one already shown, changes nothing.
    if (!account || account == m_state.account)
        return;
    m_state.account = std::move(account);
    // The old account's lists are cleared so they never show under the new address while it loads.
    m_state.rules = QJsonArray();
    m_state.blocked.clear();
    m_state.autoReply = QJsonObject();
    m_state.folders.clear();
    // Moves the menu's check mark to the new account. refresh runs inside load.
    fillAccounts();
    (void)load();
}

QCoro::Task<> RulesScreen::editRule(std::optional<QJsonObject> rule)
{
    QPointer<RulesScreen> self(this);
    RuleEditorInputs in;
    in.rule = rule;
    in.folders = m_state.folders;
    in.sortOnly = sortOnly();
    in.offerAll = othersExist();
    // The leading :: calls the free editRule that opens the editor, not this member.
    auto editing = ::editRule(this, in);
    std::optional<QJsonObject> edited = co_await std::move(editing);
    if (!self || !edited)
        co_return;
    // "_all" is the editor's flag for also sending the rule to the other accounts. It is removed
    // so it is never posted.
    const bool all = edited->value(QStringLiteral("_all")).toBool();
    edited->remove(QStringLiteral("_all"));
    // An existing rule is sent as "edit" with its original id; a new one is sent as "add" without
    // an id.
    QJsonObject body = withAction(*edited, rule ? QStringLiteral("edit") : QStringLiteral("add"));
    if (rule)
        body.insert(QStringLiteral("id"), rule->value(QStringLiteral("id")));
    try {
        auto saving = save(QStringLiteral("/rules"), body);
        (void)co_await std::move(saving);
    } catch (...) {
        // Shown by save.
    }
    // Runs whether or not the save for the shown account succeeded. The other accounts get the
    // rule as a new "add" with no id.
    if (all && self) {
        auto sending
            = toOthers(QStringLiteral("/rules"), withAction(*edited, QStringLiteral("add")));
        co_await std::move(sending);
    }
}

QCoro::Task<> RulesScreen::deleteRule(QJsonObject rule)
{
    QPointer<RulesScreen> self(this);
    // The dialog names the rule by the same two lines as its row.
    const QString question = ruleTitle(rule) + u'\n' + ruleSubtitle(rule);
    auto asking = confirmAction(this, question, m_l.t(QStringLiteral("delete")),
                                m_l.t(QStringLiteral("rule_delete_q")));
    const bool yes = co_await std::move(asking);
    if (!self || !yes)
        co_return;
    // A delete needs only the action and the rule's id.
    QJsonObject body = withAction(QJsonObject(), QStringLiteral("delete"));
    body.insert(QStringLiteral("id"), rule.value(QStringLiteral("id")));
    try {
        auto saving = save(QStringLiteral("/rules"), body);
        (void)co_await std::move(saving);
    } catch (...) {}
}

// There is no confirmation here. save shows any failure, and the failure goes no further.
QCoro::Task<> RulesScreen::unblock(QString entry)
{
    try {
        auto saving
            = save(QStringLiteral("/blocked"), blockedBody(QStringLiteral("remove"), entry));
        (void)co_await std::move(saving);
    } catch (...) {}
}

// Returns whether the shown account's save succeeded. The results for other accounts appear only
// in toOthers' summary.
QCoro::Task<bool> RulesScreen::saveAutoReply(QJsonObject body, bool toOthersToo)
{
    QPointer<RulesScreen> self(this);
    bool saved = true;
    try {
        auto saving = save(QStringLiteral("/autoreply"), body);
        (void)co_await std::move(saving);
    } catch (...) {
        saved = false;
    }
    if (toOthersToo && self) {
        auto sending = toOthers(QStringLiteral("/autoreply"), body);
        co_await std::move(sending);
    }
    co_return saved;
}

void RulesScreen::notice(const QString &text)
{
    // Without a MessageStrips ancestor the text is dropped. Otherwise it shows for kMessageMs (4
    // s).
    if (MessageStrips *strips = MessageStrips::of(this))
        (void)strips->show(Strip{text, kMessageMs, {}});
}

void RulesScreen::close()
{
    if (Navigator *navigator = Navigator::of(this))
        navigator->close(this);
}

void RulesScreen::keyPressEvent(QKeyEvent *event)
{
    // Escape closes the screen.
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    // The platform's Refresh sequence starts a new load, which makes any running one stale.
    if (event->matches(QKeySequence::Refresh)) {
        (void)load();
        return;
    }
    QWidget::keyPressEvent(event);
}
