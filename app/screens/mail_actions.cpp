/*
 * Turns commands on mail rows into changes of the shared MailboxState and requests to the
 * accounts' servers. The apply entry point sends one row to single and several rows to bulk or
 * bulkMove. Removals go through removeWithUndo: the rows leave the list at once and a strip offers
 * undo. When the strip closes, the removal is either undone, handed to the outbox, or sent. send
 * widens conversations through expand and posts one request per account group. Keys stay in
 * hiddenKeys until a timer releases them, or are released at once on failure. Every coroutine
 * checks a QPointer to itself after each co_await, because the screen can destroy the object while
 * it waits.
 */
#include "screens/mail_actions.h"

#include "core/accounts.h"
#include "core/api.h"
#include "core/api_error.h"
#include "mailbox/action_requests.h"
#include "mailbox/selection.h"
#include "mailbox/snooze_options.h"
#include "store/outbox.h"

#include <QJsonArray>
#include <QPointer>
#include <QTimer>

#include <memory>

namespace {

// Button ids of the strips: the same strings label the buttons and identify which button closed a
// strip.
const QString kUndo = QStringLiteral("undo");
const QString kSender = QStringLiteral("sender");

// Rows of the "outgoing" folder are dropped before any action, so a list made only of them does
// nothing.
bool isOutgoing(const MailItem &row)
{
    return row.folder() == QLatin1String("outgoing");
}

// The addresses of every signed-in account, for splitBySignedIn: groups of other accounts are
// released rather than sent.
QStringList signedIn()
{
    QStringList emails;
    for (const auto &api : Accounts::instance().list())
        emails << api->email;
    return emails;
}

// The addresses of the accounts whose api reports isExt(), passed to conversationRows to choose
// which rows get widened.
QSet<QString> directAccounts()
{
    QSet<QString> direct;
    for (const auto &api : Accounts::instance().list())
        if (api->isExt())
            direct.insert(api->email);
    return direct;
}

// For example, folder "inbox", id "42" and tail "/thread" give "/messages/inbox/42/thread".
QString messagePath(const MailItem &row, const char *tail = "")
{
    return QStringLiteral("/messages/%1/%2%3").arg(row.folder(), row.id(), QLatin1String(tail));
}

// The threads of conversation rows, fetched by a few workers that take rows from the end.
struct ThreadFetch
{
    // The queue the workers share: each takes from the end, and results land in replies in
    // whatever order they finish.
    QList<MailItem> rows;
    QList<ThreadReply> replies;
};

// Several of these run against one ThreadFetch, so at most as many thread requests are in flight
// as there are workers. They run on one thread, so takeLast between suspensions never hands a row
// out twice. Rows whose account is not signed in are skipped.
QCoro::Task<> threadWorker(std::shared_ptr<ThreadFetch> fetch, QPointer<QObject> owner)
{
    // Once the owner is destroyed, the remaining rows are left unfetched.
    while (owner && !fetch->rows.isEmpty()) {
        const MailItem row = fetch->rows.takeLast();
        const auto api = Accounts::instance().byEmail(row.account());
        if (!api)
            continue;
        try {
            QJsonObject reply = co_await api->get(messagePath(row, "/thread"));
            fetch->replies.append({row, reply});
        } catch (...) {
            // A thread that cannot be fetched leaves its row as it is.
        }
    }
}

// Lists of one, built outside the coroutines: GCC 12 cannot keep a braced list's array in a
// coroutine frame.
QList<MailItem> only(const MailItem &row)
{
    QList<MailItem> rows;
    rows << row;
    return rows;
}

QSet<QString> onlyKey(const QString &key)
{
    QSet<QString> keys;
    keys.insert(key);
    return keys;
}

// The strip of a removal: its text, undo, and the sender button when a sender is offered.
Strip undoStrip(const PendingRemoval &pending, const L &l)
{
    // The undo button is always first; the sender button is added only when the removal carries an
    // offer.
    Strip strip;
    strip.text = pending.stripText;
    strip.lifeMs = pending.stripMs;
    strip.buttons << StripButton{kUndo, l.t(kUndo)};
    if (pending.offer) {
        // The display name, or the address when the name is empty.
        const QString name
            = pending.offer->name.isEmpty() ? pending.offer->email : pending.offer->name;
        strip.buttons << StripButton{
            kSender, l.t(QStringLiteral("sender_always"), {{QStringLiteral("name"), name}})};
    }
    return strip;
}

// A text with one parameter.
QString text(const L &l, const QString &key, const QString &name, const QString &value)
{
    return l.t(key, {{name, value}});
}

QJsonObject snoozeRequest(const MailItem &row, const QDateTime &when)
{
    return {{QStringLiteral("folder"), row.folder()},
            {QStringLiteral("id"), row.id()},
            {QStringLiteral("until"), snoozeUntil(when)}};
}

QString categoryDoneKey(const QString &category)
{
    // Any category other than "bulk" gets the text for "people".
    return category == QLatin1String("bulk") ? QStringLiteral("cat_moved_bulk")
                                             : QStringLiteral("cat_moved_people");
}

QJsonObject categoryRequest(const QString &address, const QString &category)
{
    return {{QStringLiteral("email"), address}, {QStringLiteral("category"), category}};
}

// The strip of a move from the message view that offers to handle the sender for good.
Strip senderStrip(const L &l, const QString &destName, const QString &name)
{
    Strip strip;
    strip.text = text(l, QStringLiteral("moved_to"), QStringLiteral("f"), destName);
    strip.lifeMs = Strip::kLongLife;
    strip.buttons << StripButton{
        kSender, text(l, QStringLiteral("sender_always"), QStringLiteral("name"), name)};
    return strip;
}

// The strip of a move from the message view: its sender button opens the sender sheet.
QCoro::Task<> offerSender(QPointer<MailActions> actions, MailActionsHost *host, Strip strip,
                          SenderSheetRequest request)
{
    // No undo here: the move is sent while this strip is up. The sheet opens only if the actions
    // still exist and the sender button closed the strip.
    const StripResult closed = co_await host->showStrip(strip);
    if (actions && closed.reason == StripClose::Action && closed.action == kSender)
        host->openSenderSheet(request);
}

// The strip of a deletion without a trash folder.
QString finalDeleteText(const L &l, int count)
{
    // For example, one message gives the plain text, and three give the text followed by ": 3".
    const QString text = l.t(QStringLiteral("done_delete_final"));
    return count > 1 ? text + QStringLiteral(": ") + QString::number(count) : text;
}

// The action one row's command sends: the opposite of the row's read or flag state, or the way
// back out of junk or trash. (Apart from the coroutines, where the compiler trips over string
// literals in conditional expressions.)
QString singleActionName(const QString &command, const MailItem &row)
{
    // For example, "read" on a seen row gives "mark_unread", and "delete" in "trash" gives
    // "restore". Unknown commands pass through unchanged.
    if (command == QLatin1String("read"))
        return row.seen() ? QStringLiteral("mark_unread") : QStringLiteral("mark_read");
    if (command == QLatin1String("flag"))
        return row.flagged() ? QStringLiteral("unmark_flagged") : QStringLiteral("mark_flagged");
    if (command == QLatin1String("spam"))
        return row.folder() == QLatin1String("junk") ? QStringLiteral("not_spam")
                                                     : QStringLiteral("spam");
    if (command == QLatin1String("delete"))
        return row.folder() == QLatin1String("trash") ? QStringLiteral("restore")
                                                      : QStringLiteral("delete");
    return command;
}

} // namespace

MailActions::MailActions(MailboxState &state, MailActionsHost &host, QObject *parent)
    : QObject(parent), m_state(state), m_host(host), m_l(L::system())
{}

// commitLater is static, so it can run here without touching the object being destroyed.
MailActions::~MailActions()
{
    // Strips still up belong to a screen that is going: their removals are not undone any more.
    for (const PendingRemoval &pending : std::as_const(m_pending))
        commitLater(pending);
}

// Compares keys, so a reloaded copy of the same message still counts as loaded.
bool MailActions::isLoaded(const MailItem &row) const
{
    const QString key = row.key();
    return std::any_of(m_state.loadedList.begin(), m_state.loadedList.end(),
                       [&key](const MailItem &r) { return r.key() == key; });
}

// Not awaited: how the notice closes does not matter, and it has no buttons.
void MailActions::showNotice(const QString &text)
{
    (void)m_host.showStrip(Strip{text, Strip::kShortLife, {}});
}

// Only changes the state; the caller refreshes the host so that the rows show again.
void MailActions::releaseKeys(const QSet<QString> &keys)
{
    for (const QString &key : keys)
        m_state.hiddenKeys.remove(key);
}

// ---- The common entry

QCoro::Task<> MailActions::apply(QString action, QList<MailItem> rows)
{
    rows.removeIf(isOutgoing);
    if (rows.isEmpty())
        co_return;
    // The selection header's names of the bulk actions are the commands that lead to them.
    if (action == QLatin1String("mark_flagged") || action == QLatin1String("unmark_flagged"))
        action = QStringLiteral("flag");
    else if (action == QLatin1String("not_spam"))
        action = QStringLiteral("spam");
    // The category action ignores the row count: one row and many go the same way.
    if (action == QLatin1String("category")) {
        co_await changeCategory(rows);
        co_return;
    }
    // Only rows with attachments are saved, and the selection ends before the host starts saving.
    if (action == QLatin1String("save_att")) {
        QList<MailItem> with;
        for (const MailItem &r : rows)
            if (r.hasAttachment())
                with << r;
        if (with.isEmpty())
            co_return;
        endSelection(m_state);
        m_host.refresh();
        m_host.saveAttachments(with);
        co_return;
    }
    // A single row skips multiRowAction, so its refusals apply only to several rows.
    if (rows.size() == 1) {
        co_await single(action, rows.first());
        co_return;
    }
    QSet<QString> keys;
    for (const MailItem &r : rows)
        keys.insert(r.key());
    // The acted rows become the selection, so after a refusal they stay selected.
    m_state.selection = keys;
    const std::optional<MultiRowAction> mapped = multiRowAction(action, rows);
    if (!mapped) {
        m_host.refresh();
        co_return;
    }
    if (!mapped->refusal.isEmpty()) {
        m_host.refresh();
        showNotice(m_l.t(mapped->refusal));
        co_return;
    }
    // A move first needs a destination, which bulkMove asks for.
    if (mapped->action == QLatin1String("move"))
        co_await bulkMove(rows);
    else
        co_await bulk(mapped->action, std::nullopt, rows);
}

QCoro::Task<> MailActions::single(QString action, MailItem row)
{
    QPointer<MailActions> self(this);
    // A removal of the open message in the wide layout opens its neighbour afterwards.
    std::optional<MailItem> neighbour;
    const bool removes = action == QLatin1String("spam") || action == QLatin1String("delete")
        || action == QLatin1String("snooze") || action == QLatin1String("move");
    // Only a removal of the open message in the wide layout looks for a neighbour. For example,
    // with shown rows A, B, C, removing B picks C, and removing C picks B.
    if (m_state.wide && removes && m_state.openMessage && m_state.openMessage->key() == row.key()) {
        const QList<MailItem> shown = m_host.visibleRows();
        for (int i = 0; i < shown.size(); ++i) {
            if (shown[i].key() != row.key())
                continue;
            if (i + 1 < shown.size())
                neighbour = shown[i + 1];
            else if (i > 0)
                neighbour = shown[i - 1];
            break;
        }
    }

    // Read and flag change the row at once and are then sent, widened to the whole conversation.
    if (action == QLatin1String("read") || action == QLatin1String("flag")) {
        const QString name = singleActionName(action, row);
        applyLocally(row, name);
        m_state.selection.remove(row.key());
        m_host.refresh();
        co_await send(only(row), name, std::nullopt, true);
        co_return;
    }
    if (action == QLatin1String("spam") || action == QLatin1String("delete")) {
        // A row already gone from the list (another removal, a reload) is not removed again.
        if (!isLoaded(row))
            co_return;
        const QString name = singleActionName(action, row);
        // The strip's life is the undo window: the neighbour opens as soon as the row is out.
        (void)removeWithUndo(only(row), name, std::nullopt);
    } else if (action == QLatin1String("move")) {
        const std::optional<QString> dest
            = co_await m_host.pickFolder(row.account(), QStringList(row.folder()));
        if (!self || !dest)
            co_return;
        (void)removeWithUndo(only(row), QStringLiteral("move"), dest);
    } else if (action == QLatin1String("snooze")) {
        co_await snooze(row);
        if (!self)
            co_return;
    } else if (action == QLatin1String("reply") || action == QLatin1String("reply_all")
               || action == QLatin1String("forward") || action == QLatin1String("open")) {
        m_host.openRow(row, action);
        co_return;
    } else if (action == QLatin1String("event")) {
        m_host.createEvent(row);
        co_return;
    } else {
        // Any other command does nothing.
        co_return;
    }
    m_state.selection.remove(row.key());
    // The neighbour opens only when no message is open any more, the row really left the list (a
    // declined confirmation leaves it), and the neighbour is still loaded.
    if (neighbour && !m_state.openMessage && !isLoaded(row) && isLoaded(*neighbour))
        m_host.openRow(*neighbour, QStringLiteral("open"));
    m_host.refresh();
}

QCoro::Task<> MailActions::bulk(QString action, std::optional<QString> dest, QList<MailItem> rows)
{
    if (rows.isEmpty())
        co_return;
    // Removals go through the undo strip; other actions change the rows locally first and are then
    // sent.
    if (isRemovalAction(action)) {
        endSelection(m_state);
        co_await removeWithUndo(rows, action, dest);
        co_return;
    }
    for (MailItem &r : rows)
        applyLocally(r, action);
    endSelection(m_state);
    m_host.refresh();
    co_await send(rows, action, std::nullopt, true);
}

QCoro::Task<> MailActions::bulkMove(QList<MailItem> rows)
{
    QSet<QString> accounts, folders;
    for (const MailItem &r : rows) {
        // Addresses are normalised first, so two spellings of one account count as one.
        accounts.insert(Accounts::normalAddress(r.account()));
        folders.insert(r.folder());
    }
    if (accounts.size() > 1) {
        m_host.refresh();
        showNotice(m_l.t(QStringLiteral("move_one_account")));
        co_return;
    }
    QPointer<MailActions> self(this);
    // A folder is left out of the picker only when every row is in it. With rows from both "inbox"
    // and "archive", nothing is excluded.
    const QStringList exclude = folders.size() == 1 ? QStringList{*folders.begin()} : QStringList{};
    const std::optional<QString> dest = co_await m_host.pickFolder(rows.first().account(), exclude);
    if (!self || !dest)
        co_return;
    co_await bulk(QStringLiteral("move"), dest, rows);
}

// ---- Removals with undo

QCoro::Task<> MailActions::removeWithUndo(QList<MailItem> rows, QString action,
                                          std::optional<QString> dest)
{
    rows.removeIf(isOutgoing);
    rows = rowsActedOn(action, rows);
    if (rows.isEmpty())
        co_return;
    QPointer<MailActions> self(this);
    // A mailbox without a trash folder deletes for good: asked first, and said as it is.
    const bool final = action == QLatin1String("delete")
        && std::any_of(rows.cbegin(), rows.cend(),
                       [this](const MailItem &r) { return !m_host.hasTrash(r.account()); });
    if (final) {
        const QString question = m_l.t(QStringLiteral("delete_final_q"));
        const QString goAhead = m_l.t(QStringLiteral("delete_final"));
        const bool sure = co_await m_host.confirm(question, goAhead);
        if (!self || !sure)
            co_return;
        // Rows that went meanwhile (a reload, another action) are not deleted twice.
        rows.removeIf([this](const MailItem &r) { return !isLoaded(r); });
        if (rows.isEmpty())
            co_return;
    }
    std::optional<QString> destName;
    if (dest)
        destName = m_host.folderName(rows.first().account(), *dest);
    // The free function of the same name, not this member, works on the state and builds the
    // pending removal.
    PendingRemoval pending
        = ::removeWithUndo(m_state, rows, action, dest, destName, m_host.currentAccount(), m_l);
    if (final)
        pending.stripText = finalDeleteText(m_l, int(rows.size()));
    m_host.refresh();

    const Strip strip = undoStrip(pending, m_l);
    // Each strip gets its own id, so that m_pending holds only the removals whose strips are still
    // up; the destructor commits those.
    const int id = ++m_nextPending;
    m_pending.insert(id, pending);
    const StripResult closed = co_await m_host.showStrip(strip);
    // A screen that went meanwhile handed the removal to the outbox as it went.
    if (!self)
        co_return;
    // Taken out before the outcome is handled, so the destructor cannot commit it a second time.
    m_pending.remove(id);

    if (closed.reason == StripClose::Action && closed.action == kUndo) {
        if (undoRemoval(m_state, pending, m_host.currentAccount()) == UndoOutcome::Reload)
            m_host.reloadSilently();
        m_host.refresh();
        co_return;
    }
    if (closed.reason == StripClose::Disposed) {
        commitLater(pending);
        co_return;
    }
    // Created before the sheet opens, so the sheet can wait for the send below and learn whether
    // it failed.
    MoveDone moveDone;
    if (closed.reason == StripClose::Action && closed.action == kSender && pending.offer && dest) {
        const Addr &offer = *pending.offer;
        m_host.openSenderSheet({rows.first().account(), moveDone, *dest, destName.value_or(*dest),
                                offer.name.isEmpty() ? offer.email : offer.name,
                                offer.email.trimmed().toLower()});
    }
    // Sent widened to conversations. The keys the removal hid stay hidden until the release timer
    // in send, so the rows do not flash back.
    const std::optional<QString> failure
        = co_await send(pending.rows(), action, dest, true, pending.keys());
    moveDone.complete(failure);
}

void MailActions::commitLater(const PendingRemoval &pending)
{
    // Nothing is awaited: each signed-in group becomes an outbox entry, applied to local data when
    // the outbox accepts it, and the flush runs on its own.
    const AccountSplit split = splitBySignedIn(groupRows(pending.rows()), signedIn());
    for (const ActionGroup &group : split.send) {
        const auto api = Accounts::instance().byEmail(group.account);
        if (!api)
            continue;
        const QJsonObject body = actionRequest(group, pending.action, pending.dest);
        if (Outbox::instance().add(api->email, body))
            Outbox::applyLocal(api->email, body);
    }
    if (!split.send.isEmpty())
        (void)Outbox::instance().flush();
}

// ---- Sending

QCoro::Task<std::optional<QString>> MailActions::send(QList<MailItem> rows, QString action,
                                                      std::optional<QString> dest, bool expand,
                                                      QSet<QString> hidden)
{
    QPointer<MailActions> self(this);
    if (expand) {
        rows = co_await this->expand(rows, action);
        // The object went while threads were fetched. Removals are committed to the outbox with
        // the rows known so far; any other action is dropped.
        if (!self) {
            // The screen went while conversations were fetched: what is known goes to the outbox.
            PendingRemoval rest;
            rest.action = action;
            rest.dest = dest;
            for (const MailItem &r : rows)
                rest.removed << RemovedRow{-1, r};
            if (isRemovalAction(action))
                commitLater(rest);
            co_return std::nullopt;
        }
    }
    const AccountSplit split = splitBySignedIn(groupRows(rows), signedIn());
    // Rows of an account that is gone are never sent anywhere: their keys come back at once.
    releaseKeys(split.releasedKeys);
    // The keys to hide are those the removal already hid, plus every sent group's keys for a
    // removal (messages from widened conversations too), minus the keys of signed-out accounts,
    // which were just released.
    QSet<QString> keys = hidden;
    if (isRemovalAction(action))
        keys.unite(groupKeys(split.send));
    keys.subtract(split.releasedKeys);
    m_state.hiddenKeys.unite(keys);

    std::optional<QString> failure;
    // A failing group does not stop the others, and the text of the last failure is the one
    // returned.
    for (const ActionGroup &group : split.send) {
        const auto api = Accounts::instance().byEmail(group.account);
        if (!api)
            continue;
        try {
            co_await api->post(QStringLiteral("/actions"), actionRequest(group, action, dest));
        } catch (...) {
            failure = errorMessage(std::current_exception());
            if (self)
                showNotice(*failure);
        }
        if (!self)
            co_return failure;
    }
    // On failure, every hidden key comes back and the list reloads from the server. On success,
    // the keys stay hidden for hiddenKeysMs; the timer is tied to this object, so it never fires
    // after destruction.
    if (failure) {
        releaseKeys(keys);
        m_host.reloadSilently();
    } else if (!keys.isEmpty()) {
        QTimer::singleShot(hiddenKeysMs, this, [this, keys] {
            releaseKeys(keys);
            m_host.refresh();
        });
    }
    m_host.loadFolders();
    Q_EMIT sent(action, !failure);
    co_return failure;
}

QCoro::Task<QList<MailItem>> MailActions::expand(QList<MailItem> rows, QString action)
{
    // Without conversation rows there is nothing to fetch and the rows go out as they are.
    const QList<MailItem> conversations = conversationRows(rows, directAccounts());
    if (conversations.isEmpty())
        co_return rows;
    QPointer<MailActions> self(this);
    auto fetch = std::make_shared<ThreadFetch>();
    fetch->rows = conversations;
    std::vector<QCoro::Task<>> workers;
    // For example, 2 conversations start 2 workers and 10 start kThreadWorkers, 4. The tasks start
    // at once, so they run side by side before being awaited.
    for (int i = 0; i < std::min<int>(kThreadWorkers, int(conversations.size())); ++i)
        workers.push_back(threadWorker(fetch, QPointer<QObject>(this)));
    for (auto &worker : workers)
        co_await std::move(worker);
    // The original rows are returned, so that send can still commit them to the outbox.
    if (!self)
        co_return rows;
    const Expansion widened = expandConversations(rows, action, fetch->replies, m_state.loadedList);
    // Loaded rows covered by the widening get the action locally too, and removals take them out
    // of the list.
    for (MailItem covered : widened.covered) {
        applyLocally(covered, action);
        if (isRemovalAction(action))
            dropRow(m_state, covered);
    }
    m_host.refresh();
    co_return widened.rows;
}

// ---- Snooze and categories

QCoro::Task<> MailActions::snooze(MailItem row)
{
    QPointer<MailActions> self(this);
    // The row leaves the list only after a time is picked; cancelling leaves everything as it was.
    const std::optional<QDateTime> when = co_await m_host.pickSnoozeTime();
    if (!self || !when)
        co_return;
    dropRow(m_state, row);
    m_host.refresh();
    const QString key = row.key();
    const auto api = Accounts::instance().byEmail(row.account());
    try {
        // A missing account throws, so it takes the same failure path as a server error.
        if (!api)
            throw ApiError(m_l.t(QStringLiteral("error")));
        co_await api->post(QStringLiteral("/snooze"), snoozeRequest(row, *when));
        // If the object went after the post, no notice, timer or folder load follows.
        if (!self)
            co_return;
        showNotice(text(m_l, QStringLiteral("snoozed_until"), QStringLiteral("t"),
                        snoozeWhen(*when, QDateTime::currentDateTime(), m_l)));
        // The row stays away until the list no longer has it.
        QTimer::singleShot(hiddenKeysMs, this, [this, key] {
            releaseKeys(onlyKey(key));
            m_host.refresh();
        });
    } catch (...) {
        // Whatever went wrong, no reminder is set: the row comes back and the person is told.
        const QString failure = errorMessage(std::current_exception());
        if (!self)
            co_return;
        showNotice(failure);
        releaseKeys(onlyKey(key));
        m_host.reloadSilently();
    }
    m_host.loadFolders();
}

QCoro::Task<> MailActions::changeCategory(QList<MailItem> rows)
{
    QPointer<MailActions> self(this);
    // The target comes from the first row alone: if that row is "bulk", every sender goes to
    // "people", otherwise every sender goes to "bulk".
    const QString category = rows.first().category() == QLatin1String("bulk")
        ? QStringLiteral("people")
        : QStringLiteral("bulk");
    QList<std::pair<QString, QString>> pairs; // account, sender address
    for (const MailItem &r : rows) {
        // The first address of the From header, trimmed and lower-cased. Rows without one are
        // skipped. Pairs are unique per account, so one sender in two accounts is posted twice.
        const QString address = Addr::parseList(r.from()).value(0).email.trimmed().toLower();
        const std::pair<QString, QString> pair{r.account(), address};
        if (!address.isEmpty() && !pairs.contains(pair))
            pairs << pair;
    }
    QStringList addresses;
    for (const auto &[account, address] : pairs) {
        const auto api = Accounts::instance().byEmail(account);
        // The first failure ends the run with a notice and leaves the loaded rows unchanged.
        try {
            if (!api)
                throw ApiError(m_l.t(QStringLiteral("error")));
            co_await api->post(QStringLiteral("/categories"), categoryRequest(address, category));
        } catch (...) {
            const QString failure = errorMessage(std::current_exception());
            if (self)
                showNotice(failure);
            co_return;
        }
        if (!self)
            co_return;
        if (!addresses.contains(address))
            addresses << address;
    }
    if (addresses.isEmpty())
        co_return;
    // Every loaded row from those senders changes category, not only the rows acted on.
    for (MailItem &r : m_state.loadedList) {
        const QString address = Addr::parseList(r.from()).value(0).email.trimmed().toLower();
        if (addresses.contains(address))
            r.setCategory(category);
    }
    m_host.refresh();
    showNotice(text(m_l, categoryDoneKey(category), QStringLiteral("s"),
                    addresses.join(QStringLiteral(", "))));
}

// ---- The message view

QCoro::Task<> MailActions::fromMessageView(MailItem row, QString action,
                                           std::optional<QString> dest)
{
    QPointer<MailActions> self(this);
    const MailItem copy = messageViewCopy(row);
    // A missing thread_count counts as 1. A conversation reloads after the send, so its list row
    // shows the server's new state.
    const bool conversation = row.json().value(QStringLiteral("thread_count")).toInt(1) > 1;
    std::optional<Addr> offer;
    // Only a move with a destination can offer to handle the sender.
    if (action == QLatin1String("move") && dest)
        offer = senderOffer(only(row), *dest);
    if (isRemovalAction(action))
        dropRow(m_state, row);
    else if (action == QLatin1String("mark_unread"))
        row.setSeen(false);
    m_host.refresh();
    MoveDone moveDone;
    if (offer) {
        const QString destName = m_host.folderName(row.account(), *dest);
        const QString name = offer->name.isEmpty() ? offer->email : offer->name;
        const SenderSheetRequest request{row.account(), moveDone, *dest,
                                         destName,      name,     offer->email.trimmed().toLower()};
        const Strip strip = senderStrip(m_l, destName, name);
        (void)offerSender(QPointer<MailActions>(this), &m_host, strip, request);
    }
    // Not widened: only this message is sent. For a removal, its key is passed as already hidden.
    const std::optional<QString> failure
        = co_await send(only(copy), action, dest, false,
                        isRemovalAction(action) ? onlyKey(row.key()) : QSet<QString>());
    moveDone.complete(failure);
    if (self && conversation)
        m_host.reloadSilently();
}
