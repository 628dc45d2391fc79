// The message screen's calendar and sender parts: the event cards and the invitation card,
// the event sheet, unsubscribing from a newsletter, blocking the sender and the source page.
#include "screens/message_screen.h"

#include "core/api.h"
#include "core/api_error.h"
#include "screens/confirm_sheet.h"
#include "screens/event_card.h"
#include "screens/event_sheet.h"
#include "screens/invitation_card.h"
#include "screens/navigator.h"
#include "screens/source_page.h"
#include "store/message_loader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLayout>
#include <QPointer>

namespace {

// This is the body blockSender posts to /blocked: action "add", with the sender's address under
// "email".
QJsonObject blockBody(const QString &address)
{
    QJsonObject body;
    body.insert(QStringLiteral("action"), QStringLiteral("add"));
    body.insert(QStringLiteral("email"), address);
    return body;
}

// One placeholder's value (built here: braced lists inside a coroutine miscompile).
L::Params param(const char *name, const QString &value)
{
    // The list holds a single pair: the placeholder name converted from Latin-1, and its value.
    return L::Params{{QString::fromLatin1(name), value}};
}

} // namespace

// True only for a loaded message whose record has unsubscribe set and that is not in the junk
// folder. Both the newsletter bar and the menu entry depend on it.
bool MessageScreen::offersUnsubscribe() const
{
    return m_state.message && m_state.message->value(QStringLiteral("unsubscribe")).toBool()
        && m_in.item.folder() != QLatin1String("junk");
}

void MessageScreen::refreshEvents()
{
    // Precondition: a message is loaded. The record is dereferenced without a check.
    const QJsonObject &m = *m_state.message;
    const QJsonValue events = m.value(QStringLiteral("events"));
    const QJsonObject invite = m.value(QStringLiteral("invite")).toObject();
    QJsonObject shown;
    shown.insert(QStringLiteral("events"), events);
    shown.insert(QStringLiteral("invite"), invite);
    // The compact JSON of events plus invite is a cache key. Cards are rebuilt only when that
    // content changes, so a refresh for any other reason keeps the existing cards and their state.
    const QString key = QString::fromUtf8(QJsonDocument(shown).toJson(QJsonDocument::Compact));
    if (key == m_eventsShown)
        return;
    m_eventsShown = key;
    QLayout *column = m_eventBox->layout();
    // Each item is taken out and its widget deleted until the column is empty. For items without a
    // widget, widget() is null and deleting null does nothing.
    while (QLayoutItem *item = column->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // The title derived from the whole message fills in any event whose own title is blank or
    // whitespace.
    const QString proposed = MailEvent::fromMessage(m, QDateTime::currentDateTime()).title;
    QList<MailEvent> found = MailEvent::listFrom(events);
    // At most the first two events get cards; any further ones are not shown.
    for (qsizetype i = 0; i < found.size() && i < 2; ++i) {
        MailEvent event = found[i];
        if (event.title.trimmed().isEmpty())
            event.title = proposed;
        auto *card = new EventCard(event, m_eventBox);
        connect(card, &EventCard::addRequested, this,
                [this](const MailEvent &e) { (void)createEvent(e); });
        column->addWidget(card);
    }
    // The invitation card needs the API to send answers. Without one, no card is made even when
    // the record holds an invite.
    if (!invite.isEmpty() && m_api) {
        auto *card = new InvitationCard(m_api, m_in.item.folder(), m_in.item.id(), invite, m_port,
                                        m_eventBox);
        connect(card, &InvitationCard::inviteChanged, this, [this](const QJsonObject &changed) {
            if (!m_state.message)
                return;
            // The card shows the answer itself: the record follows without a rebuild.
            m_state.message->insert(QStringLiteral("invite"), changed);
            QJsonObject now;
            now.insert(QStringLiteral("events"), m_state.message->value(QStringLiteral("events")));
            now.insert(QStringLiteral("invite"), changed);
            // The key is rebuilt from the updated record, so the next refreshEvents matches it and
            // keeps this card instead of rebuilding it.
            m_eventsShown = QString::fromUtf8(QJsonDocument(now).toJson(QJsonDocument::Compact));
        });
        column->addWidget(card);
    }
    // The box is hidden when no card was added.
    m_eventBox->setVisible(column->count() > 0);
}

// Gives false without an API or a message. With no event passed, one is derived from the message
// at the current time. The result is the event sheet's own boolean.
QCoro::Task<bool> MessageScreen::createEvent(std::optional<MailEvent> event)
{
    if (!m_api || !m_state.message)
        co_return false;
    const MailEvent chosen
        = event ? *event : MailEvent::fromMessage(*m_state.message, QDateTime::currentDateTime());
    QCoro::Task<bool> sheet
        = showEventSheet(this, m_api, chosen, m_in.item.folder(), m_in.item.id(), m_port);
    co_return co_await std::move(sheet);
}

QCoro::Task<> MessageScreen::unsubscribe()
{
    if (!m_api || !offersUnsubscribe() || !m_loader)
        co_return;
    QPointer<MessageScreen> self(this);
    // A local shared pointer holds the API, so it stays alive across the awaits even if m_api is
    // replaced meanwhile.
    const std::shared_ptr<Api> api = m_api;
    // A mailbox this device serves sends the request itself, from the user's connection or as
    // mail from the user's address: the question says so.
    const QString question = m_l.t(api->isLocal() ? QStringLiteral("unsubscribe_q_local")
                                                  : QStringLiteral("unsubscribe_q"),
                                   param("s", senderDisplay()));
    const QString label = m_l.t(QStringLiteral("unsubscribe"));
    // The confirmation is awaited. A declined dialog or a destroyed screen ends the call before
    // any request is sent.
    QCoro::Task<bool> asking = confirmAction(this, question, label, label);
    const bool confirmed = co_await std::move(asking);
    if (!self || !confirmed)
        co_return;
    // The route is the loader's path plus "/unsubscribe", posted with an empty JSON body.
    const QString route = m_loader->path() + QStringLiteral("/unsubscribe");
    const QJsonObject empty;
    QJsonObject reply;
    std::exception_ptr failure;
    try {
        reply = co_await api->post(route, empty);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        notice(errorMessage(failure));
        co_return;
    }
    const QString message = reply.value(QStringLiteral("message")).toString();
    // A message from the service is shown as it is. An empty or missing one falls back to the
    // generic unsubscribed text.
    notice(message.isEmpty() ? m_l.t(QStringLiteral("unsubscribed")) : message);
    if (m_state.message) {
        // Clearing the flag makes offersUnsubscribe false, so after refresh() neither the
        // newsletter bar nor the menu entry appears.
        m_state.message->insert(QStringLiteral("unsubscribe"), false);
        refresh();
    }
}

QCoro::Task<> MessageScreen::blockSender()
{
    // An empty sender address ends the call before any dialog is shown.
    const QString address = senderAddress();
    if (!m_api || address.isEmpty())
        co_return;
    QPointer<MessageScreen> self(this);
    const std::shared_ptr<Api> api = m_api;
    // The confirmation uses the address itself as its question text.
    QCoro::Task<bool> asking = confirmAction(this, address, m_l.t(QStringLiteral("block")),
                                             m_l.t(QStringLiteral("block_sender")));
    const bool confirmed = co_await std::move(asking);
    if (!self || !confirmed)
        co_return;
    const QJsonObject body = blockBody(address);
    std::exception_ptr failure;
    try {
        co_await api->post(QStringLiteral("/blocked"), body);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        notice(errorMessage(failure));
        co_return;
    }
    // On success the notice is filled with the address. The reply body is not read.
    notice(m_l.t(QStringLiteral("blocked_done"), param("a", address)));
}

void MessageScreen::openSource()
{
    // Nothing opens without a Navigator for this screen or without an API. The source page gets
    // the same folder, id and port as this screen.
    Navigator *nav = Navigator::of(this);
    if (!nav || !m_api)
        return;
    (void)nav->push(new SourcePage(m_api, m_in.item.folder(), m_in.item.id(), m_port));
}
