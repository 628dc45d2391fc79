// The message screen's menu and what its entries start: replies, read and flag marks, the
// move picker, saving the attachments, spam, the VIP mark, unsubscribing, the event sheet,
// the sender's category, blocking the sender and the source page.
#include "screens/message_screen.h"

#include "content/attachment_saver.h"
#include "core/api.h"
#include "core/api_error.h"
#include "core/server_prefs.h"
#include "desktop/popup_menu.h"
#include "screens/folder_picker.h"

#include <QJsonArray>
#include <QPointer>
#include <QToolButton>

namespace {

// Built outside the coroutines: GCC 12 mistranslates braced lists in their bodies.
QString categoryNotice(const L &l, const QString &category, const QString &address)
{
    // category is the new one, so "bulk" selects the moved-to-bulk text and any other value the
    // moved-to-people text. The address fills the "s" placeholder.
    return l.t(category == QLatin1String("bulk") ? QStringLiteral("cat_moved_bulk")
                                                 : QStringLiteral("cat_moved_people"),
               {{QStringLiteral("s"), address}});
}

} // namespace

// Entries are built from the record as it is when the menu opens. Each entry's value picks the
// action after the menu closes; its key picks the label. The category entry is offered only in the
// inbox for a message with a non-empty category: bulk offers people, anything else offers bulk,
// matching changeCategory's flip.
QCoro::Task<> MessageScreen::openMenu()
{
    if (!m_state.message)
        co_return;
    QPointer<MessageScreen> self(this);
    const QJsonObject &m = *m_state.message;
    const bool flagged = m.value(QStringLiteral("flagged")).toBool();
    const bool junk = m_in.item.folder() == QLatin1String("junk");
    const QString sender = senderAddress();
    // VIP state is looked up only for a known sender. Without a sender, the VIP and block entries
    // are left out.
    const bool vip = !sender.isEmpty() && ServerPrefs::instance().isVip(sender);
    auto entry = [this](const char *value, const char *key) {
        MenuEntry e;
        e.value = QString::fromLatin1(value);
        e.label = m_l.t(QString::fromLatin1(key));
        return e;
    };
    const QString category = m.value(QStringLiteral("category")).toString();
    QList<MenuEntry> entries;
    // These entries always come first. The flag entry offers the opposite of the current mark.
    entries << entry("reply_all", "reply_all") << entry("forward", "forward")
            << entry("mark_unread", "mark_unread")
            << (flagged ? entry("unflag", "unflag") : entry("flag", "flag"))
            << entry("move", "move");
    if (!m.value(QStringLiteral("attachments")).toArray().isEmpty())
        entries << entry("save_all", "att_save_list");
    entries << (junk ? entry("not_spam", "not_spam") : entry("spam", "spam"));
    // Both VIP labels share the value "vip", so one toggleVip call handles adding and removing.
    if (!sender.isEmpty())
        entries << (vip ? entry("vip", "vip_remove") : entry("vip", "vip_add"));
    if (offersUnsubscribe())
        entries << entry("unsubscribe", "unsubscribe");
    entries << entry("event", "event_create");
    // Between Important and Newsletters: in the inbox, for a message that has a category.
    if (m_in.item.folder() == QLatin1String("inbox") && !category.isEmpty())
        entries << (category == QLatin1String("bulk") ? entry("category", "cat_move_people")
                                                      : entry("category", "cat_move_bulk"));
    if (!sender.isEmpty())
        entries << entry("block", "block_sender");
    entries << entry("source", "source");

    const std::optional<QVariant> chosen
        = co_await showMenuAt(this, m_menu->mapToGlobal(QPoint(0, m_menu->height())), entries);
    // While the menu was open, the screen may have been destroyed or the message unloaded. A
    // dismissed menu gives no value.
    if (!self || !chosen || !m_state.message)
        co_return;
    const QString what = chosen->toString();
    if (what == QLatin1String("reply_all")) {
        reply(true);
    } else if (what == QLatin1String("forward")) {
        reply(false, true);
    } else if (what == QLatin1String("mark_unread")) {
        co_await act(QStringLiteral("mark_unread"));
    } else if (what == QLatin1String("flag") || what == QLatin1String("unflag")) {
        // Flipped at once; a failure flips it back.
        const bool on = what == QLatin1String("flag");
        // The record is changed and redrawn before the request is sent, so the mark shows at once.
        m_state.message->insert(QStringLiteral("flagged"), on);
        refresh();
        co_await act(on ? QStringLiteral("mark_flagged") : QStringLiteral("unmark_flagged"), false);
    } else if (what == QLatin1String("move")) {
        co_await moveToFolder();
    } else if (what == QLatin1String("save_all")) {
        saveAll();
    } else if (what == QLatin1String("spam") || what == QLatin1String("not_spam")) {
        co_await act(what);
    } else if (what == QLatin1String("vip")) {
        // sender was read before the menu opened, so the toggle applies to the address the entry
        // was built for.
        co_await toggleVip(sender);
    } else if (what == QLatin1String("unsubscribe")) {
        co_await unsubscribe();
    } else if (what == QLatin1String("event")) {
        QCoro::Task<bool> sheet = createEvent(std::nullopt);
        co_await std::move(sheet);
    } else if (what == QLatin1String("category")) {
        co_await changeCategory();
    } else if (what == QLatin1String("block")) {
        co_await blockSender();
    } else if (what == QLatin1String("source")) {
        openSource();
    }
}

// The folder list is fetched fresh for each move. A fetch failure is reported only if the screen
// still exists.
QCoro::Task<> MessageScreen::moveToFolder()
{
    if (!m_api)
        co_return;
    QPointer<MessageScreen> self(this);
    const std::shared_ptr<Api> api = m_api;
    QList<Folder> folders;
    try {
        folders = Folder::fromApi(co_await api->get(QStringLiteral("/folders")));
    } catch (...) {
        if (self)
            notice(errorMessage(std::current_exception()));
        co_return;
    }
    if (!self)
        co_return;
    QStringList exclude;
    // The message's current folder is left out of the picker.
    exclude << m_in.item.folder();
    const std::optional<QString> dest = co_await pickMoveTarget(this, folders, exclude);
    if (!self || !dest)
        co_return;
    // A cancelled picker or a destroyed screen ends the call earlier. Otherwise the chosen folder
    // is passed to act.
    co_await act(QStringLiteral("move"), true, dest);
}

// address is taken by value, so the coroutine keeps its own copy across the suspension. After
// success, refresh() redraws whatever depends on the VIP state.
QCoro::Task<> MessageScreen::toggleVip(QString address)
{
    QPointer<MessageScreen> self(this);
    try {
        co_await ServerPrefs::instance().toggleVip(address);
    } catch (...) {
        if (self)
            notice(errorMessage(std::current_exception()));
        co_return;
    }
    if (self)
        refresh();
}

// Hands all of the record's attachments to the saver at once, the same path as a single chip's
// save with a one-item array. The returned task is dropped.
void MessageScreen::saveAll()
{
    if (!m_api || !m_state.message)
        return;
    (void)AttachmentSaver::save(
        m_port,
        AttRef::ofMessage(m_api, m_in.item.folder(), m_in.item.id(),
                          m_state.message->value(QStringLiteral("attachments")).toArray()));
}

QCoro::Task<> MessageScreen::changeCategory()
{
    const QString address = senderAddress();
    if (!m_api || !m_state.message || address.isEmpty())
        co_return;
    QPointer<MessageScreen> self(this);
    const std::shared_ptr<Api> api = m_api;
    // Only "bulk" flips to "people". Any other value, including an empty or missing one, becomes
    // "bulk".
    const QString category
        = m_state.message->value(QStringLiteral("category")).toString() == QLatin1String("bulk")
        ? QStringLiteral("people")
        : QStringLiteral("bulk");
    QJsonObject body;
    body.insert(QStringLiteral("email"), address);
    body.insert(QStringLiteral("category"), category);
    try {
        co_await api->post(QStringLiteral("/categories"), body);
    } catch (...) {
        if (self)
            notice(errorMessage(std::current_exception()));
        co_return;
    }
    // The record is checked again after the await because the message may have been unloaded
    // meanwhile.
    if (!self || !m_state.message)
        co_return;
    // The held record and the list's row (shared with the mailbox) both change.
    m_state.message->insert(QStringLiteral("category"), category);
    m_in.item.setCategory(category);
    refresh();
    notice(categoryNotice(m_l, category, address));
}
