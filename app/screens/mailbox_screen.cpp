/*
 * A mail window's main screen that keeps one MailboxState and redraws from it through refresh().
 * Free helpers such as beginReload, applyReload, planNextPage and selectPeers change that state,
 * and the coroutines here fetch from the network and feed them the results. A load runs in this
 * order: reload takes page 1 for each account in view, categoryFill then pulls further pages while
 * fillWanted asks for more rows, and loadFolders and syncCheck keep folder counts and sync
 * versions current. Each coroutine holds a QPointer to the screen and stops after any await that
 * outlived it. Keys, menus and notifications all pass through command() or openFromNotification,
 * and row actions go to handOff.
 */
#include "screens/mailbox_screen.h"
#include "screens/mailbox_action_host.h"

#include "core/accounts.h"
#include "core/api.h"
#include "core/api_error.h"
#include "core/prefs.h"
#include "desktop/desktop_widgets.h"
#include "desktop/key_commands.h"
#include "desktop/menu_command.h"
#include "desktop/menu_model.h"
#include "desktop/popup_menu.h"
#include "desktop/push.h"
#include "mailbox/commands.h"
#include "mailbox/list_merge.h"
#include "mailbox/message_list_model.h"
#include "mailbox/selection.h"
#include "screens/add_account_screen.h"
#include "screens/compose/compose_window.h"
#include "screens/drawer_actions.h"
#include "screens/folder_pane.h"
#include "screens/message_list_view.h"
#include "screens/message_strips.h"
#include "screens/navigator.h"
#include "screens/pair_approve_screen.h"
#include "screens/pane_divider.h"
#include "screens/rules/rules_screen.h"
#include "screens/theme.h"
#include "store/mail_store.h"
#include "store/outbox.h"
#include "store/sync.h"

#include <QCoro/QCoroTimer>
#include <QDateTime>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <vector>

namespace {

// Default widths of the left pane and the list pane; resetWidth returns one of them to this value,
// and a width saved under kPaneLeft or kPaneList replaces it at construction.
constexpr double kLeftDefault = 280, kListDefault = 400;
const QString kPaneLeft = QStringLiteral("pane_left");
const QString kPaneList = QStringLiteral("pane_list");

} // namespace

// The state is built and the saved widths and drawer keys are restored before build() and
// buildActions(), so the widgets are created from the restored state; the first refresh, reload
// and folder load come last, once every connection is in place.
MailboxScreen::MailboxScreen(QWidget *parent) : QWidget(parent), m_l(L::system())
{
    setObjectName(QStringLiteral("Mailbox"));
    // The panes' widths follow the window, never the other way round: the window may be made
    // as narrow as a phone's screen, where the list stands alone.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    setMinimumSize(360, 320);
    // Saved prefs override the initial widths only when their keys exist, so a fresh install keeps
    // what MailboxState::initial chose.
    m_state = MailboxState::initial(accounts());
    Prefs &prefs = Prefs::instance();
    if (prefs.contains(kPaneLeft))
        m_state.leftWidth = prefs.value(kPaneLeft).toDouble();
    if (prefs.contains(kPaneList))
        m_state.listWidth = prefs.value(kPaneList).toDouble();
    // Each entry of the stored drawer_open list becomes an expanded drawer key; a missing pref
    // yields an empty list and nothing is expanded.
    for (const QVariant &key : prefs.value(QStringLiteral("drawer_open")).toList())
        m_state.expandedKeys.insert(key.toString());
    build();
    buildActions();
    // The composer opens as a page over the window; a reply from the list opens the message,
    // which opens the composer with the reply once the message is shown.
    connect(this, &MailboxScreen::composeRequested, this,
            [this](const QString &account) { ComposeWindow::openNew(this, account); });
    connect(this, &MailboxScreen::replyRequested, this,
            [this](const MailItem &row, const QString &mode) {
                ComposeWindow::openReply(this, row, mode);
            });

    connect(&Accounts::instance(), &AccountState::changed, this, &MailboxScreen::accountsChanged);
    connect(&Prefs::instance(), &Prefs::changed, this, &MailboxScreen::refresh);
    // Every kSyncMs the timer runs syncCheck(false), which reloads only when some account's sync
    // version has moved.
    m_sync.setInterval(kSyncMs);
    connect(&m_sync, &QTimer::timeout, this, [this] { syncCheck(false); });
    m_sync.start();

    // The outbox reports back to whichever mailbox screen exists.
    QPointer<MailboxScreen> self(this);
    // The hooks capture a QPointer rather than this, so a callback that fires after the screen is
    // gone does nothing; a flush reloads silently so the sent item appears without a loading
    // state.
    Outbox::instance().onFlushed = [self] {
        if (self)
            self->reload(true);
    };
    // A failed send shows its text in a short-lived strip when a MessageStrips host is found, then
    // reloads silently so the list reflects the outbox.
    Outbox::instance().onFailed = [self](const QString &, const QString &text) {
        if (!self)
            return;
        if (MessageStrips *strips = MessageStrips::of(self))
            strips->show({text, Strip::kShortLife, {}});
        self->reload(true);
    };
    (void)Outbox::instance().flush();
    // Menu-bar commands enter the same path as keys, with fromMenu true so acceptCommand can treat
    // them differently.
    MenuCommandHandler::instance().set(this, [self](const QString &name) {
        if (self)
            self->command(name, true);
    });

    // Notifications: a click opens what it points at; new mail forces a sync check. A click that
    // came before this screen existed opens after the first frame.
    connect(&Push::instance(), &Push::opened, this, &MailboxScreen::openFromNotification);
    connect(&Push::instance(), &Push::received, this, [this] { syncCheck(true); });
    // The pending payload is copied into the lambda because the optional is a local that ends with
    // the constructor.
    if (std::optional<Push::Payload> pending = Push::instance().takePending())
        QTimer::singleShot(0, this, [this, payload = *pending] { openFromNotification(payload); });

    // refresh() paints the restored state first; reload(false) may then fill the list from cache
    // before the network answers.
    refresh();
    reload(false);
    loadFolders();
}

MailboxScreen::~MailboxScreen()
{
    // Stopping the timer first keeps a final tick from starting a syncCheck during teardown.
    m_sync.stop();
    // The outbox's hooks and the menu-command handler must not reach a freed screen.
    Outbox::instance().onFlushed = nullptr;
    Outbox::instance().onFailed = nullptr;
    MenuCommandHandler::instance().clear(this);
}

// ---- Accounts and the view

QStringList MailboxScreen::accounts() const
{
    // Emails follow the order of the Accounts list, which matters because accountsChanged compares
    // lists in order.
    QStringList emails;
    for (const auto &api : Accounts::instance().list())
        emails << api->email;
    return emails;
}

QString MailboxScreen::currentAccount() const
{
    // Relies on Accounts::current() returning an account, so this is only reached while at least
    // one account exists.
    return Accounts::instance().current()->email;
}

QStringList MailboxScreen::viewAccountList() const
{
    return viewAccounts(m_state, currentAccount());
}

TabPrefs MailboxScreen::tabPrefs() const
{
    return {Prefs::instance().inboxTabs(), Prefs::instance().inboxCat()};
}

QList<MailItem> MailboxScreen::visible() const
{
    return visibleRows(m_state, tabPrefs());
}

bool MailboxScreen::screenAbove() const
{
    // Navigator::of takes a non-const widget, hence the cast; with no navigator there is no screen
    // above.
    const Navigator *nav = Navigator::of(const_cast<MailboxScreen *>(this));
    return nav && nav->screenAbove();
}

// Three cases. The same emails in the same order only redraw. The same set in a new order stores
// the new order and redraws. Any other change drops unread counts of removed accounts and, if
// accounts remain, picks a view: going from 1 to 2 accounts opens the unified "__all" view, while
// going from 3 to 2, or from 0 to 1, opens the inbox.
void MailboxScreen::accountsChanged()
{
    const QStringList now = accounts();
    if (now == m_state.knownAccounts) {
        refresh();
        return;
    }
    const bool same = QSet<QString>(now.begin(), now.end())
        == QSet<QString>(m_state.knownAccounts.begin(), m_state.knownAccounts.end());
    const int before = int(m_state.knownAccounts.size());
    m_state.knownAccounts = now;
    if (same) {
        refresh();
        return;
    }
    for (auto it = m_state.unreadByAccount.begin(); it != m_state.unreadByAccount.end();)
        it = now.contains(it.key()) ? std::next(it) : m_state.unreadByAccount.erase(it);
    if (now.isEmpty())
        return;
    selectView(now.size() > before && now.size() > 1 ? QStringLiteral("__all")
                                                     : QStringLiteral("inbox"));
    loadFolders();
}

// Closes an open drawer first, switches the current account before ::selectView updates the state,
// and clears the search box. Folders are reloaded only when an account was chosen, since the
// folder list belongs to the current account.
void MailboxScreen::selectView(const QString &view, const QString &account)
{
    if (m_drawerOpen) {
        m_drawerOpen = false;
        layoutPanes();
    }
    const bool accountChosen = !account.isEmpty();
    if (accountChosen)
        if (auto api = Accounts::instance().byEmail(account))
            (void)Accounts::instance().select(api);
    ::selectView(m_state, view, accountChosen);
    m_search->clear();
    refresh();
    reload(false);
    if (accountChosen)
        loadFolders();
}

// A pairing request takes precedence over mail. Otherwise the payload must name a registered
// account, or nothing happens. The navigator is popped to its first screen so the mailbox is
// visible, then the message the payload identifies opens, or failing that the account's inbox.
void MailboxScreen::openFromNotification(const QHash<QString, QString> &payload)
{
    // A device asks to be paired: its approval screen.
    if (const QString pair = payload.value(QStringLiteral("pair")); !pair.isEmpty()) {
        openPairApproval(this, pair);
        return;
    }
    const QStringList all = accounts();
    const QString account = registeredAccount(payload.value(QStringLiteral("account")), all);
    if (account.isEmpty())
        return;
    if (Navigator *nav = Navigator::of(this))
        nav->popToFirst();
    if (std::optional<MailItem> row = notificationMessage(payload, all)) {
        openRow(*row);
        return;
    }
    selectView(QStringLiteral("inbox"), account);
}

// ---- Loading

QCoro::Task<AccountPage> MailboxScreen::fetchPage(QString account, int page)
{
    // The parameters are taken by value because the coroutine outlives the caller's frame. Errors
    // never escape: a missing account gives the localized "error" text, and any exception from the
    // request becomes result.error through errorMessage.
    AccountPage result{account, page, std::nullopt, {}};
    auto api = Accounts::instance().byEmail(account);
    if (!api) {
        result.error = m_l.t(QStringLiteral("error"));
        co_return result;
    }
    // Query and view are copied before the first await, so a view or search change during the
    // request cannot mix into this page.
    const QString query = m_state.searchQuery;
    const QString view = m_state.view;
    try {
        if (!query.isEmpty()) {
            Api::Query q{{QStringLiteral("q"), query},
                         {QStringLiteral("page"), QString::number(page)}};
            // A search in the unified view spans all folders of the account; otherwise it is
            // limited to the current folder, and its hits are saved to the account's store.
            if (view != QLatin1String("__all"))
                q.insert(QStringLiteral("folder"), view);
            QJsonObject reply = co_await api->get(QStringLiteral("/search"), q);
            if (MailStore *store = Sync::storeFor(*api))
                store->saveItems(reply.value(QStringLiteral("items")).toArray());
            result.reply = reply;
        } else {
            // The unified "__all" view lists each account's inbox.
            const QString folder = view == QLatin1String("__all") ? QStringLiteral("inbox") : view;
            result.reply = co_await Sync::loadPage(api, folder, page);
        }
    } catch (...) {
        result.error = errorMessage(std::current_exception());
    }
    co_return result;
}

// Builds page-1 replies from each account's local store without touching the network: search hits
// when a query is active, otherwise the folder's stored page. Accounts with no store, no page or
// no hits are skipped. The return value comes from applyCachedPages or applyCachedSearch and tells
// reload whether cached rows were shown.
bool MailboxScreen::showCached()
{
    const QStringList list = viewAccountList();
    QList<AccountPage> cached;
    const QString folder
        = m_state.view == QLatin1String("__all") ? QStringLiteral("inbox") : m_state.view;
    for (const QString &email : list) {
        auto api = Accounts::instance().byEmail(email);
        MailStore *store = api ? Sync::storeFor(*api, folder) : nullptr;
        if (!store)
            continue;
        if (!m_state.searchQuery.isEmpty()) {
            const QJsonArray hits
                = store->search(m_state.searchQuery,
                                m_state.view == QLatin1String("__all") ? QString() : m_state.view);
            if (hits.isEmpty())
                continue;
            QJsonObject reply{{QStringLiteral("items"), hits}};
            // Each cached reply goes through the outbox's overlay before it is applied.
            Outbox::instance().overlay(email, reply);
            cached.append({email, 1, reply, {}});
        } else if (std::optional<QJsonObject> page = store->page(folder)) {
            Outbox::instance().overlay(email, *page);
            cached.append({email, 1, *page, {}});
        }
    }
    return m_state.searchQuery.isEmpty() ? applyCachedPages(m_state, list, cached)
                                         : applyCachedSearch(m_state, list, cached);
}

QCoro::Task<> MailboxScreen::reload(bool silent)
{
    QPointer<MailboxScreen> self(this);
    // The generation from beginReload goes to applyReload, which can mark the outcome discarded so
    // an older reload finishing late does not overwrite newer results.
    const int generation = beginReload(m_state);
    if (!silent) {
        const bool shown = reloadShowsCache(m_state) && showCached();
        // The loading state is set only when no cached rows were shown and the list is empty, so a
        // spinner never hides rows already on screen.
        m_state.loading = !shown && m_state.loadedList.isEmpty();
        m_state.errorText.reset();
        refresh();
    }
    const QStringList list = viewAccountList();
    std::vector<QCoro::Task<AccountPage>> fetches;
    // Every fetch task is created before any is awaited, so the accounts' requests overlap;
    // results are then collected in account order.
    for (const QString &email : list)
        fetches.push_back(fetchPage(email, 1));
    QList<AccountPage> results;
    for (auto &fetch : fetches) {
        AccountPage page = co_await std::move(fetch);
        // The screen may have been destroyed during the await; touching m_state after that would
        // use freed memory.
        if (!self)
            co_return;
        results.append(std::move(page));
    }
    m_state.loading = false;
    const ReloadOutcome outcome = applyReload(m_state, list, generation, results, silent);
    if (outcome.discarded)
        co_return;
    refresh();
    if (outcome.anyReply) {
        for (const auto &[email, reply] : outcome.prefetch)
            if (auto api = Accounts::instance().byEmail(email))
                (void)Sync::prefetchBodies(api, reply.value(QStringLiteral("items")).toArray(), 30);
        // Body prefetch and categoryFill run only when some account answered. categoryFill is
        // queued to the event loop instead of being called here.
        QTimer::singleShot(0, this, [this] { categoryFill(); });
    }
    Q_EMIT refreshed();
}

QCoro::Task<> MailboxScreen::loadNextPage()
{
    QPointer<MailboxScreen> self(this);
    const QStringList list = viewAccountList();
    // planNextPage gives one of three outcomes: Skip does nothing, Released only needs a redraw,
    // and otherwise it lists the page to fetch for each account along with the generation passed
    // to acceptNextPage.
    const NextPagePlan plan = planNextPage(m_state, list);
    if (plan.kind == NextPagePlan::Skip)
        co_return;
    if (plan.kind == NextPagePlan::Released) {
        refresh();
        co_return;
    }
    // This redraw shows whatever planNextPage changed in the state while the pages load.
    refresh();
    std::vector<QCoro::Task<AccountPage>> fetches;
    for (const auto &[email, page] : plan.pages)
        fetches.push_back(fetchPage(email, page));
    QList<AccountPage> results;
    for (auto &fetch : fetches) {
        AccountPage page = co_await std::move(fetch);
        if (!self)
            co_return;
        results.append(std::move(page));
    }
    acceptNextPage(m_state, list, plan.generation, results);
    refresh();
}

QCoro::Task<bool> MailboxScreen::nextPageLoadEnded()
{
    QPointer<MailboxScreen> self(this);
    // Polls every 100 ms until no next-page load is running. It returns false when the screen was
    // destroyed, so callers stop instead of touching freed state.
    while (self && m_state.loadingMore) {
        QTimer tick;
        tick.start(100);
        co_await tick;
    }
    co_return bool(self);
}

QCoro::Task<> MailboxScreen::categoryFill()
{
    // m_filling keeps a second call from starting another loop while one runs. setQuickFilter and
    // chooseTab reset autoFillRounds to 0, and each round adds one, so fillWanted sees how many
    // rounds this filter or tab has used.
    if (m_filling)
        co_return;
    m_filling = true;
    QPointer<MailboxScreen> self(this);
    while (self
           && fillWanted(m_state, viewAccountList(), tabsInForce(m_state, tabPrefs()),
                         visible().size())) {
        ++m_state.autoFillRounds;
        // Waiting for a running page load keeps two loads of the next page from overlapping.
        if (!co_await nextPageLoadEnded())
            co_return;
        co_await loadNextPage();
    }
    if (self)
        m_filling = false;
}

QCoro::Task<> MailboxScreen::loadFolders()
{
    QPointer<MailboxScreen> self(this);
    // Stores an account's folders, mirrors them into currentFolders for the current account, and
    // records the inbox's unread count, which is 0 when there is no inbox folder.
    auto enter = [this](const QString &email, const QJsonObject &reply) {
        const QList<Folder> folders = Folder::fromApi(reply);
        m_state.foldersByAccount.insert(email, folders);
        if (email == currentAccount())
            m_state.currentFolders = folders;
        int unread = 0;
        for (const Folder &f : folders)
            if (f.slug == QLatin1String("inbox"))
                unread = f.unread;
        m_state.unreadByAccount.insert(email, unread);
    };
    // Stored folder lists are shown first, only for accounts whose folders are not yet in the
    // state, so the drawer fills before the network replies.
    for (const auto &api : Accounts::instance().list())
        if (!m_state.foldersByAccount.contains(api->email))
            if (MailStore *store = Sync::storeFor(*api))
                if (std::optional<QJsonObject> cached = store->folders())
                    enter(api->email, *cached);
    refresh();
    // The account list is copied so accounts added or removed during an await cannot disturb the
    // loop; one account's failure is skipped and the rest still load.
    for (const auto &api : QList(Accounts::instance().list())) {
        try {
            const QJsonObject reply = co_await Sync::loadFolders(api);
            if (!self)
                co_return;
            enter(api->email, reply);
            refresh();
        } catch (...) {
            if (!self)
                co_return;
        }
    }
    // The badge shows the sum of every account's inbox unread count, e.g. 3 and 5 give 8.
    int unread = 0;
    for (int n : m_state.unreadByAccount)
        unread += n;
    Push::instance().setBadge(unread);
}

QCoro::Task<> MailboxScreen::syncCheck(bool force)
{
    QPointer<MailboxScreen> self(this);
    // Each account is asked for its sync version. The first version seen for an account is only
    // recorded; a different version on a later check forces a reload, as does force from a push.
    for (const auto &api : QList(Accounts::instance().list())) {
        try {
            const QJsonObject reply = co_await api->get(QStringLiteral("/sync"));
            if (!self)
                co_return;
            const qint64 version = reply.value(QStringLiteral("version")).toInteger();
            if (m_state.syncVersionByAccount.contains(api->email)
                && m_state.syncVersionByAccount.value(api->email) != version)
                force = true;
            m_state.syncVersionByAccount.insert(api->email, version);
        } catch (...) {
            if (!self)
                co_return;
        }
    }
    if (!force || !self)
        co_return;
    // The list is not reloaded during a search or while a selection is in progress, so neither is
    // replaced under the user; folders and counts still reload.
    if (m_state.searchQuery.isEmpty() && !m_state.selectionInProgress())
        co_await reload(true);
    if (self)
        co_await loadFolders();
}

// ---- Rows

void MailboxScreen::openRow(MailItem row)
{
    // Outgoing rows do not open.
    if (isOutgoing(row))
        return;
    // Copies share the summary: every holder of the row sees it read. A wide window shows the
    // message beside the list, a narrow one pushes it as a page.
    row.setSeen(true);
    m_state.openMessage = row;
    refresh();
    if (!m_state.wide)
        openMessagePage(row);
}

void MailboxScreen::rowClicked(int index, Qt::KeyboardModifiers modifiers)
{
    // A null item means the index no longer maps to a row, so the click is ignored.
    const MailItem *row = m_model->itemAt(index);
    if (!row)
        return;
    // rowClick uses Shift and Ctrl to decide between opening the row and changing the selection,
    // which needs only a redraw.
    const RowClick click = ::rowClick(m_state, visible(), *row, modifiers & Qt::ShiftModifier,
                                      modifiers & Qt::ControlModifier);
    if (click == RowClick::Open)
        openRow(*row);
    else
        refresh();
}

void MailboxScreen::rowButton(const QString &key, MessageRowDelegate::Button button)
{
    // The row is found again by key, since its index may have moved since the button was drawn.
    const int index = m_model->rowOf(key);
    const MailItem *row = m_model->itemAt(index);
    if (!row)
        return;
    switch (button) {
    case MessageRowDelegate::Button::Avatar:
        toggleRow(m_state, *row);
        refresh();
        return;
    case MessageRowDelegate::Button::Read:
        handOff(QStringLiteral("read"), {*row});
        return;
    case MessageRowDelegate::Button::Flag:
        handOff(QStringLiteral("flag"), {*row});
        return;
    case MessageRowDelegate::Button::Delete:
        handOff(QStringLiteral("delete"), {*row});
        return;
    case MessageRowDelegate::Button::None:
        return;
    }
}

void MailboxScreen::step(int delta)
{
    const QList<MailItem> rows = visible();
    // stepTarget picks the neighbour at delta, 1 for next and -1 for previous, and returns nothing
    // at the ends, which leaves the state as it was.
    std::optional<MailItem> next = stepTarget(m_state, rows, delta);
    if (!next)
        return;
    stepTo(m_state, *next);
    // In a wide window the stepped-to message shows beside the list, so it counts as read.
    if (m_state.wide)
        next->setSeen(true);
    refresh();
    const int index = m_model->rowOf(next->key());
    // The reveal is queued so it runs after refresh() has updated the model; it receives whether
    // the step moved upward.
    QTimer::singleShot(0, this, [this, index, delta] { m_list->reveal(index, delta < 0); });
}

QCoro::Task<> MailboxScreen::rowMenu(int index, QPoint globalPos)
{
    const MailItem *clicked = m_model->itemAt(index);
    if (!clicked)
        co_return;
    // The row is copied because the model can change while the menu is open.
    const MailItem row = *clicked;
    // The selected rows when the clicked one is among several selected, else the clicked row.
    QList<MailItem> rows{row};
    const bool inSelection = m_state.selection.contains(row.key());
    if (inSelection && m_state.selection.size() > 1) {
        rows.clear();
        for (const MailItem &r : m_state.loadedList)
            if (m_state.selection.contains(r.key()))
                rows << r;
    }
    const bool single = rows.size() == 1;
    // all and any test the whole target set; each entry below changes its label or appears only
    // according to them.
    auto all = [&rows](auto test) { return std::all_of(rows.begin(), rows.end(), test); };
    auto any = [&rows](auto test) { return std::any_of(rows.begin(), rows.end(), test); };
    const bool allOutgoing = all([](const MailItem &r) { return isOutgoing(r); });
    // Sent, draft and outgoing rows are named by their recipients, others by their senders.
    const bool sentSide = all([](const MailItem &r) {
        return r.folder() == QLatin1String("sent") || r.folder() == QLatin1String("drafts")
            || isOutgoing(r);
    });
    auto label = [this](const char *key) { return m_l.t(QString::fromLatin1(key)); };
    // Shows a command's key from the mailbox bindings beside its entry, or nothing when it has no
    // binding.
    auto keyOf = [](const char *command) {
        for (const KeyBinding &b : mailboxKeyBindings())
            if (b.command == QLatin1String(command))
                return shortcutLabel(b.combo);
        return QString();
    };
    QList<MenuEntry> entries;
    if (single) {
        // Open, reply, reply-all and forward appear only for a single row.
        entries << MenuEntry{QStringLiteral("open"), label("open")} << MenuEntry::separator()
                << MenuEntry{QStringLiteral("reply"), label("reply"), {}, keyOf("reply")}
                << MenuEntry{QStringLiteral("reply_all"),
                             label("reply_all"),
                             {},
                             keyOf("reply_all")}
                << MenuEntry{QStringLiteral("forward"), label("forward"), {}, keyOf("forward")};
        if (!allOutgoing)
            entries << MenuEntry::separator();
    }
    if (!allOutgoing) {
        const bool anyUnread = any([](const MailItem &r) { return !r.seen(); });
        const bool anyUnflagged = any([](const MailItem &r) { return !r.flagged(); });
        // One label covers the whole set: if any row is unread the entry marks read, otherwise it
        // marks unread; e.g. one unread row out of three gives "mark_read". Flag works the same
        // way.
        entries << MenuEntry{QStringLiteral("read"),
                             label(anyUnread ? "mark_read" : "mark_unread"),
                             {},
                             keyOf("read")}
                << MenuEntry{QStringLiteral("flag"),
                             label(anyUnflagged ? "flag" : "unflag"),
                             {},
                             keyOf("flag")};
        if (single && !isOutgoing(row))
            entries << MenuEntry{QStringLiteral("snooze"), label("sw_snooze")}
                    << MenuEntry{QStringLiteral("event"),
                                 label("event_create") + QStringLiteral("…")};
        // Moving between categories is offered only when every row is in the inbox, and the label
        // follows the clicked row's bulk state.
        if (all([](const MailItem &r) { return r.folder() == QLatin1String("inbox"); }))
            entries << MenuEntry{QStringLiteral("category"),
                                 label(row.isBulk() ? "cat_move_people" : "cat_move_bulk")};
        entries << MenuEntry{
            QStringLiteral("move"), label("move") + QStringLiteral("…"), {}, keyOf("move")};
    }
    if (any([](const MailItem &r) { return r.hasAttachment(); }))
        entries << MenuEntry{QStringLiteral("save_att"), label("att_save_list")};
    if (!allOutgoing) {
        const bool allJunk
            = all([](const MailItem &r) { return r.folder() == QLatin1String("junk"); });
        const bool allTrash
            = all([](const MailItem &r) { return r.folder() == QLatin1String("trash"); });
        // When every row is in the trash, delete becomes restore and is no longer shown as
        // destructive.
        MenuEntry remove{
            QStringLiteral("delete"), label(allTrash ? "restore" : "delete"), {}, keyOf("delete")};
        remove.destructive = !allTrash;
        entries << MenuEntry::separator()
                << MenuEntry{QStringLiteral("spam"),
                             label(allJunk ? "not_spam" : "spam"),
                             {},
                             keyOf("spam")}
                << remove << MenuEntry::separator()
                << MenuEntry{QStringLiteral("toggle"),
                             label(inSelection ? "deselect" : "select_more")};
        const QStringList peers = peersOf(rows);
        // The peers label names the first address of the clicked row, falling back to the email
        // when the name is empty; its wording changes when the rows have more than one peer.
        const Addr first = Addr::parseList(sentSide ? row.to() : row.from()).value(0);
        const QString name = first.name.isEmpty() ? first.email : first.name;
        const char *peerKey = peers.size() == 1
            ? (sentSide ? "select_to" : "select_from")
            : (sentSide ? "select_to_these" : "select_from_these");
        entries << MenuEntry{QStringLiteral("peers"),
                             m_l.t(QString::fromLatin1(peerKey), {{QStringLiteral("name"), name}})};
    }
    const QString title = single ? QString()
                                 : m_l.t(QStringLiteral("selected_n"),
                                         {{QStringLiteral("n"), QString::number(rows.size())}});
    QPointer<MailboxScreen> self(this);
    // A dismissed menu yields no value and nothing happens.
    const std::optional<QVariant> chosen = co_await showMenuAt(this, globalPos, entries, title);
    if (!self || !chosen)
        co_return;
    const QString what = chosen->toString();
    if (what == QLatin1String("open")) {
        openRow(row);
    } else if (what == QLatin1String("toggle")) {
        toggleRow(m_state, row);
        refresh();
    } else if (what == QLatin1String("peers")) {
        selectPeersOf(rows);
    } else {
        // Every other choice, such as read, move or spam, is handed off with the whole target set.
        handOff(what, rows);
    }
}

QCoro::Task<> MailboxScreen::selectPeersOf(QList<MailItem> rows)
{
    // Selects the visible rows from these peers, then, if no peer fill is already running, keeps
    // loading further pages and selecting matching rows while PeersFill asks for more and anyMore
    // reports more pages.
    const QStringList peers = peersOf(rows);
    if (peers.isEmpty())
        co_return;
    selectPeers(m_state, visible(), peers);
    refresh();
    // A fill already running keeps going with its own peers; this call only selected the visible
    // rows.
    if (m_state.selectingPeers)
        co_return;
    QPointer<MailboxScreen> self(this);
    m_state.selectingPeers = true;
    const int epoch = m_state.selectionEpoch;
    PeersFill fill(m_state);
    refresh();
    while (self && fill.next(m_state, anyMore(m_state, viewAccountList()))) {
        if (!co_await nextPageLoadEnded())
            co_return;
        co_await loadNextPage();
        if (!self)
            co_return;
        // Only while it is still the selection the fill started for: a selection begun during
        // the load never gains these rows.
        if (m_state.selectionEpoch != epoch || !m_state.selectionInProgress())
            break;
        selectPeers(m_state, visible(), peers);
        refresh();
    }
    if (self) {
        m_state.selectingPeers = false;
        refresh();
    }
}

// Offers actions only for the non-outgoing rows of the current selection; when none are selected,
// no menu is shown.
QCoro::Task<> MailboxScreen::selectionMenu(QPoint globalPos)
{
    QList<MailItem> rows;
    for (const MailItem &r : m_state.loadedList)
        if (m_state.selection.contains(r.key()) && !isOutgoing(r))
            rows << r;
    if (rows.isEmpty())
        co_return;
    auto all = [&rows](auto test) { return std::all_of(rows.begin(), rows.end(), test); };
    auto any = [&rows](auto test) { return std::any_of(rows.begin(), rows.end(), test); };
    // Outgoing rows were filtered out above, so only sent and draft folders decide recipient
    // naming here.
    const bool sentSide = all([](const MailItem &r) {
        return r.folder() == QLatin1String("sent") || r.folder() == QLatin1String("drafts");
    });
    const QStringList peers = peersOf(rows);
    const Addr first = Addr::parseList(sentSide ? rows[0].to() : rows[0].from()).value(0);
    const char *peerKey = peers.size() == 1 ? (sentSide ? "select_to" : "select_from")
                                            : (sentSide ? "select_to_these" : "select_from_these");
    const bool anyUnflagged = any([](const MailItem &r) { return !r.flagged(); });
    QList<MenuEntry> entries{
        {QStringLiteral("peers"),
         m_l.t(QString::fromLatin1(peerKey),
               {{QStringLiteral("name"), first.name.isEmpty() ? first.email : first.name}})},
        MenuEntry::separator(),
        {anyUnflagged ? QStringLiteral("mark_flagged") : QStringLiteral("unmark_flagged"),
         m_l.t(anyUnflagged ? QStringLiteral("flag") : QStringLiteral("unflag"))},
        {QStringLiteral("move"), m_l.t(QStringLiteral("move"))}};
    if (any([](const MailItem &r) { return r.hasAttachment(); }))
        entries << MenuEntry{QStringLiteral("save_att"), m_l.t(QStringLiteral("att_save_list"))};
    const bool allJunk = all([](const MailItem &r) { return r.folder() == QLatin1String("junk"); });
    entries << MenuEntry{allJunk ? QStringLiteral("not_spam") : QStringLiteral("spam"),
                         m_l.t(allJunk ? QStringLiteral("not_spam") : QStringLiteral("spam"))};
    QPointer<MailboxScreen> self(this);
    const std::optional<QVariant> chosen = co_await showMenuAt(this, globalPos, entries);
    if (!self || !chosen)
        co_return;
    const QString what = chosen->toString();
    // Chosen names such as mark_flagged or not_spam go to handOff as they are.
    if (what == QLatin1String("peers"))
        selectPeersOf(rows);
    else
        handOff(what, rows);
}

// ---- Commands

void MailboxScreen::command(const QString &name, bool fromMenu)
{
    // acceptCommand can refuse a command based on whether it came from the menu, whether a screen
    // is above this one, and the current time in ms.
    if (!acceptCommand(m_state, name, fromMenu, screenAbove(), QDateTime::currentMSecsSinceEpoch()))
        return;
    if (name == QLatin1String("compose")) {
        Q_EMIT composeRequested(currentAccount());
    } else if (name == QLatin1String("refresh")) {
        reload(true);
        loadFolders();
    } else if (name == QLatin1String("search")) {
        m_search->setFocus(Qt::ShortcutFocusReason);
        m_search->selectAll();
    } else if (name == QLatin1String("settings")) {
        Q_EMIT settingsRequested();
    } else if (name == QLatin1String("add_account")) {
        AddAccountScreen::openOver(this);
    } else if (name == QLatin1String("rules")) {
        RulesScreen::openOver(this, currentAccount(), QStringLiteral("rules"));
    } else if (name == QLatin1String("folder_new")) {
        (void)m_drawerActions->newFolder(currentAccount(), std::nullopt);
    } else if (name == QLatin1String("quit")) {
        Q_EMIT quitRequested();
    } else if (name == QLatin1String("select_all")) {
        selectAll(m_state, visible());
        refresh();
    } else if (name == QLatin1String("escape")) {
        escape();
    } else if (name == QLatin1String("next") || name == QLatin1String("prev")) {
        step(name == QLatin1String("next") ? 1 : -1);
    } else if (name == QLatin1String("open")) {
        // In a wide window the message is already shown beside the list, so open acts only in a
        // narrow one.
        if (!m_state.wide)
            if (std::optional<MailItem> one = singleTarget(m_state))
                openRow(*one);
    } else if (name.startsWith(QLatin1String("filter_"))) {
        // Drops the 7-character "filter_" prefix, e.g. "filter_unread" becomes "unread".
        setQuickFilter(name.mid(7));
    } else if (name.startsWith(QLatin1String("cat_"))) {
        // cat_people and cat_bulk pick their tabs, and any other cat_ command picks the empty tab;
        // nothing happens while tabs are hidden.
        if (tabsShown(m_state, tabPrefs()))
            chooseTab(name == QLatin1String("cat_people")     ? QStringLiteral("people")
                          : name == QLatin1String("cat_bulk") ? QStringLiteral("bulk")
                                                              : QString());
    } else if (name.startsWith(QLatin1String("box_")) && name != QLatin1String("box_settings")) {
        // box_settings is excluded. A box resolved to "__all" opens the unified view; any other
        // box names an account whose inbox opens.
        if (std::optional<QString> box = boxFor(name, accounts()))
            *box == QLatin1String("__all") ? selectView(*box)
                                           : selectView(QStringLiteral("inbox"), *box);
    } else if (name == QLatin1String("read") || name == QLatin1String("flag")
               || name == QLatin1String("snooze") || name == QLatin1String("move")
               || name == QLatin1String("spam") || name == QLatin1String("delete")
               || name == QLatin1String("event") || name == QLatin1String("category")
               || name == QLatin1String("reply") || name == QLatin1String("reply_all")
               || name == QLatin1String("forward")) {
        // Each action runs on actionTargets, the rows the state considers targeted.
        handOff(name, actionTargets(m_state));
    }
}

void MailboxScreen::escape()
{
    const bool searchFocused = m_search->hasFocus();
    // Other text fields count only when the search box does not have focus.
    const bool otherText = !searchFocused && editingText();
    switch (escapeAction(m_state, searchFocused, otherText)) {
    case EscapeAction::EndSelection:
        endSelection(m_state);
        refresh();
        break;
    case EscapeAction::LeaveSearch:
    case EscapeAction::LeaveText:
        m_list->setFocus();
        break;
    case EscapeAction::ClearSearch:
        m_list->setFocus();
        m_search->clear();
        // The list reloads only when clearing actually changed the query.
        if (setSearchQuery(m_state, QString())) {
            refresh();
            reload(false);
        }
        break;
    case EscapeAction::CloseMessage:
        m_state.openMessage.reset();
        refresh();
        break;
    case EscapeAction::None:
        break;
    }
}

void MailboxScreen::setQuickFilter(const QString &filter)
{
    // Choosing the active filter again turns it off.
    m_state.quickFilter = m_state.quickFilter == filter ? QString() : filter;
    m_state.autoFillRounds = 0;
    refresh();
    categoryFill();
}

void MailboxScreen::chooseTab(const QString &tab)
{
    // The chosen tab is saved in prefs, which also notify refresh through the Prefs::changed
    // connection.
    Prefs::instance().setInboxCat(tab);
    m_state.autoFillRounds = 0;
    refresh();
    m_list->scrollToTop();
    categoryFill();
}

void MailboxScreen::submitSearch()
{
    // A non-empty query reloads even when it has not changed, so resubmitting a search fetches
    // again; clearing an already empty query does nothing.
    if (setSearchQuery(m_state, m_search->text()) || !m_state.searchQuery.isEmpty()) {
        refresh();
        reload(false);
    }
}

// ---- Panes

void MailboxScreen::storeWidths()
{
    Prefs::instance().setValue(kPaneLeft, m_state.leftWidth);
    Prefs::instance().setValue(kPaneList, m_state.listWidth);
}

void MailboxScreen::resetWidth(bool left)
{
    (left ? m_state.leftWidth : m_state.listWidth) = left ? kLeftDefault : kListDefault;
    Prefs::instance().remove(kPaneLeft);
    Prefs::instance().remove(kPaneList);
    layoutPanes();
}

void MailboxScreen::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    layoutPanes();
}

bool MailboxScreen::eventFilter(QObject *watched, QEvent *e)
{
    // Recomputes the floating compose button on each list pane resize so it stays 16 px from the
    // pane's bottom and trailing edges.
    if (watched == m_listPane && e->type() == QEvent::Resize) {
        // The compose button floats over the list's lower end.
        m_compose->adjustSize();
        // At the trailing end: the right, or the left in a right-to-left layout.
        const int x = isRightToLeft() ? 16 : m_listPane->width() - m_compose->width() - 16;
        m_compose->move(x, m_listPane->height() - m_compose->height() - 16);
        m_compose->raise();
    }
    // A press on the scrim closes the drawer and is consumed so it reaches nothing beneath.
    if (watched == m_drawerScrim && e->type() == QEvent::MouseButtonPress) {
        m_drawerOpen = false;
        layoutPanes();
        return true;
    }
    return QWidget::eventFilter(watched, e);
}
