/*
 * Builds compose inputs for a new message, a message to one address, or a message-screen reply,
 * forward or mailto, then pushes a ComposeScreen onto the navigator that shows a context widget.
 * Every compose path goes through open(), which gives up and deletes the screen when there is no
 * navigator, and otherwise awaits the page's result. The open* functions discard their tasks.
 * openFrom goes through openHolding so the forward's shared files outlive the page. openReply
 * pushes a message screen instead.
 */
#include "screens/compose/compose_window.h"

#include "compose/forward_files.h"
#include "core/accounts.h"
#include "screens/compose/compose_screen.h"
#include "screens/message_screen.h"
#include "screens/message_screen_state.h"
#include "screens/navigator.h"

#include <QPointer>

namespace {

// Opens the screen and keeps the forward's files until it closes; then they go.
QCoro::Task<> openHolding(QWidget *context, ComposeScreen *screen,
                          std::shared_ptr<ForwardFiles> files)
{
    // The files parameter keeps this coroutine's share of the forward's files until the page's
    // result comes back. The reset then drops it.
    auto opening = ComposeWindow::open(context, screen);
    co_await std::move(opening);
    files.reset();
}

// An all-empty quote that is not a forward counts as no quote, so fromMessage leaves the quote
// unset.
bool quoted(const MailQuote &q)
{
    return q.forward || !q.from.isEmpty() || !q.subject.isEmpty() || !q.html.isEmpty()
        || !q.text.isEmpty();
}

} // namespace

QCoro::Task<std::optional<bool>> ComposeWindow::open(QWidget *context, ComposeScreen *screen)
{
    QPointer<QWidget> guard(context);
    // A context that left its navigator (a page closed meanwhile) opens nothing.
    Navigator *navigator = guard ? Navigator::of(guard) : nullptr;
    if (!navigator) {
        // The screen was never handed to a navigator, so it is deleted here.
        delete screen;
        co_return std::nullopt;
    }
    auto pushed = navigator->push(screen);
    const QVariant result = co_await std::move(pushed);
    // Any result that is not true, such as a close without sending, becomes none rather than
    // false.
    if (result.toBool())
        co_return true;
    co_return std::nullopt;
}

ComposeInputs ComposeWindow::newMessage(const QString &account)
{
    ComposeInputs in;
    // An empty address leaves the sender null.
    in.from = account.isEmpty() ? nullptr : Accounts::instance().byEmail(account);
    return in;
}

ComposeInputs ComposeWindow::fromMessage(const ComposeOpen &open)
{
    ComposeInputs in;
    in.from = open.account;
    in.to = open.draft.to;
    in.cc = open.draft.cc;
    in.subject = open.draft.subject;
    in.body = open.draft.body;
    in.ownText = open.text;
    if (quoted(open.draft.quote))
        in.quote = open.draft.quote;
    // The reply folder is copied only together with a non-empty reply id.
    if (!open.replyId.isEmpty()) {
        in.replyFolder = open.replyFolder;
        in.replyId = open.replyId;
    }
    if (open.files)
        in.attachments = open.files->paths();
    return in;
}

void ComposeWindow::openNew(QWidget *context, const QString &account)
{
    (void)open(context, new ComposeScreen(newMessage(account)));
}

void ComposeWindow::openTo(QWidget *context, std::shared_ptr<Api> api, const QString &address)
{
    ComposeInputs in;
    in.from = std::move(api);
    in.to = address;
    (void)open(context, new ComposeScreen(in));
}

void ComposeWindow::openFrom(QWidget *context, const ComposeOpen &open)
{
    (void)openHolding(context, new ComposeScreen(fromMessage(open)), open.files);
}

void ComposeWindow::openReply(QWidget *context, const MailItem &row, const QString &mode)
{
    Navigator *navigator = context ? Navigator::of(context) : nullptr;
    if (!navigator)
        return;
    MessageScreenInputs inputs;
    inputs.item = row;
    // A mode matching none of the three strings leaves reply, replyAll and forward all false.
    inputs.reply = mode == QLatin1String("reply");
    inputs.replyAll = mode == QLatin1String("reply_all");
    inputs.forward = mode == QLatin1String("forward");
    (void)navigator->push(new MessageScreen(inputs));
}
