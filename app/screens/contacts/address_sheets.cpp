/*
 * Builds two picker sheets, one for a single address and one for a message's participants. From a
 * participant row the user can open that address's own sheet. Adding to and removing from the
 * address book run as coroutines that are not awaited, and they report through the message strips
 * of the window. The window that opened a sheet may be gone by the time a click or an await
 * finishes, so callbacks hold it as a QPointer and check it before use.
 */
#include "screens/contacts/address_sheets.h"

#include "compose/book.h"
#include "core/api.h"
#include "core/api_error.h"
#include "core/l10n.h"
#include "desktop/picker_dialog.h"
#include "mailbox/strip.h"
#include "screens/message_strips.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kNoticeMs = 2000;

// With no strips found for the context, the notice is dropped. The task returned by show is not
// awaited.
void notice(QWidget *context, const QString &text)
{
    if (MessageStrips *strips = MessageStrips::of(context))
        (void)strips->show(Strip{text, kNoticeMs, {}});
}

// Plain text so that a name cannot be read as markup, and strong focus so that keyboard users can
// tab to the label and select its text.
QLabel *selectableLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setFocusPolicy(Qt::StrongFocus);
    label->setAccessibleName(text);
    return label;
}

QPushButton *action(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setAccessibleName(text);
    return button;
}

// Runs on its own after the sheet has closed. A notice appears only if the context widget still
// exists after the await. An ApiError's own message is preferred, and any other std::exception
// shows its what() text.
QCoro::Task<> addToBook(QPointer<QWidget> context, std::shared_ptr<Api> api, Addr addr)
{
    const L l = L::system();
    try {
        auto adding = Book::instance().add(api, addr);
        co_await std::move(adding);
        if (context)
            notice(context, l.t(QStringLiteral("book_added")));
    } catch (const ApiError &e) {
        if (context)
            notice(context, e.message);
    } catch (const std::exception &e) {
        if (context)
            notice(context, QString::fromUtf8(e.what()));
    }
}

// Success is silent; only a failure leaves a notice.
QCoro::Task<> removeFromBook(QPointer<QWidget> context, std::shared_ptr<Api> api, QString address)
{
    try {
        auto removing = Book::instance().remove(api, address);
        co_await std::move(removing);
    } catch (const ApiError &e) {
        if (context)
            notice(context, e.message);
    } catch (const std::exception &e) {
        if (context)
            notice(context, QString::fromUtf8(e.what()));
    }
}

// Every action calls done(true) first, so the picker closes before the action runs. Whether the
// address is in the book is read once here, which fixes the book button's label and what it does
// for the life of this sheet.
QWidget *addressContent(QWidget *context, std::shared_ptr<Api> api, Addr addr, WriteTo writeTo,
                        QWidget *parent, PickerDone done)
{
    const L l = L::system();
    auto *content = new QWidget(parent);
    content->setObjectName(QStringLiteral("addressSheet"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(20, 0, 20, 0);
    if (!addr.name.isEmpty())
        column->addWidget(selectableLabel(addr.name, content));
    column->addWidget(selectableLabel(addr.email, content));
    QPointer<QWidget> ctx(context);
    auto *write = action(l.t(QStringLiteral("write_to")), content);
    write->setObjectName(QStringLiteral("writeTo"));
    // The sheet closes first, then the compose window opens if a WriteTo was given; without one
    // the button only closes the sheet.
    QObject::connect(write, &QPushButton::clicked, content, [writeTo, addr, done] {
        done(true);
        if (writeTo)
            writeTo(addr.email);
    });
    column->addWidget(write);
    auto *copy = action(l.t(QStringLiteral("copy_address")), content);
    copy->setObjectName(QStringLiteral("copyAddress"));
    QObject::connect(copy, &QPushButton::clicked, content, [ctx, addr, done] {
        done(true);
        if (ctx)
            copyAddress(ctx, addr.email);
    });
    column->addWidget(copy);
    // Looks in the book of this account only.
    const bool known = Book::instance().contains(*api, addr.email);
    auto *book
        = action(l.t(known ? QStringLiteral("book_remove") : QStringLiteral("book_add")), content);
    book->setObjectName(known ? QStringLiteral("bookRemove") : QStringLiteral("bookAdd"));
    // The task is dropped on purpose, and the guarded context inside it decides whether a notice
    // can still appear.
    QObject::connect(book, &QPushButton::clicked, content, [ctx, api, addr, known, done] {
        done(true);
        if (known)
            (void)removeFromBook(ctx, api, addr.email);
        else
            (void)addToBook(ctx, api, addr);
    });
    column->addWidget(book);
    return content;
}

QStringList distinctAddresses(const QList<QList<Addr>> &groups)
{
    QStringList out;
    QSet<QString> seen;
    for (const QList<Addr> &group : groups)
        for (const Addr &a : group)
            if (!a.email.isEmpty() && !seen.contains(a.email.toLower())) {
                seen.insert(a.email.toLower());
                out << a.email;
            }
    return out;
}

// Returns a scroll area so that a long recipient list stays inside the sheet. Groups are matched
// to the headings by position.
QWidget *participantsContent(QWidget *context, std::shared_ptr<Api> api,
                             const QList<QList<Addr>> &groups, WriteTo writeTo, QWidget *parent,
                             PickerDone done)
{
    const L l = L::system();
    const QStringList headings{l.t(QStringLiteral("from")), l.t(QStringLiteral("to")),
                               l.t(QStringLiteral("cc"))};
    auto *scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("participants"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(20, 0, 20, 0);
    QPointer<QWidget> ctx(context);
    const QStringList all = distinctAddresses(groups);
    // Copying all is offered only for two or more distinct addresses; for one, the row's own copy
    // button is enough.
    if (all.size() >= 2) {
        auto *copyAll = action(l.t(QStringLiteral("copy_all")), content);
        copyAll->setObjectName(QStringLiteral("copyAll"));
        QObject::connect(copyAll, &QPushButton::clicked, content, [ctx, all] {
            QGuiApplication::clipboard()->setText(all.join(QStringLiteral(", ")));
            if (ctx)
                notice(ctx, L::system().t(QStringLiteral("addresses_copied")));
        });
        column->addWidget(copyAll);
    }
    // The bound on headings means that at most three groups are shown.
    for (qsizetype g = 0; g < groups.size() && g < headings.size(); ++g) {
        if (groups[g].isEmpty())
            continue;
        auto *heading = new QLabel(headings[g], content);
        QFont f = heading->font();
        f.setWeight(QFont::DemiBold);
        heading->setFont(f);
        column->addWidget(heading);
        for (const Addr &a : groups[g]) {
            auto *row = new QHBoxLayout;
            // The spoken form uses a comma where the visible two-line label uses a line break.
            const QString spoken
                = a.name.isEmpty() ? a.email : a.name + QStringLiteral(", ") + a.email;
            auto *open = action(a.name.isEmpty() ? a.email : a.name + u'\n' + a.email, content);
            open->setAccessibleName(spoken);
            open->setStyleSheet(QStringLiteral("text-align:left"));
            // Closes the participants sheet, then opens this address's sheet over the same
            // context, carrying writeTo along.
            QObject::connect(open, &QPushButton::clicked, content, [ctx, api, a, writeTo, done] {
                done(true);
                if (ctx)
                    (void)showAddressSheet(ctx, api, a, writeTo);
            });
            row->addWidget(open, 1);
            auto *copy = new QToolButton(content);
            copy->setText(QStringLiteral("⧉"));
            copy->setToolTip(l.t(QStringLiteral("copy_address")));
            copy->setAccessibleName(l.t(QStringLiteral("copy_address")));
            // Copies without closing the sheet, so several addresses can be copied one after
            // another.
            QObject::connect(copy, &QToolButton::clicked, content, [ctx, a] {
                if (ctx)
                    copyAddress(ctx, a.email);
            });
            row->addWidget(copy);
            column->addLayout(row);
        }
    }
    column->addStretch(1);
    scroll->setWidget(content);
    return scroll;
}

// The order from, to, cc must match the headings list in participantsContent.
QList<QList<Addr>> participantGroups(const QList<Addr> &from, const QList<Addr> &to,
                                     const QList<Addr> &cc)
{
    return {from, to, cc};
}

} // namespace

// Does nothing for a blank address or a null api. An uncached book is loaded first, so the sheet
// can show whether the address is already known. If the context is gone during that load, the
// sheet is not shown.
QCoro::Task<> showAddressSheet(QWidget *context, std::shared_ptr<Api> api, Addr addr,
                               WriteTo writeTo)
{
    if (addr.email.trimmed().isEmpty() || !api)
        co_return;
    QPointer<QWidget> ctx(context);
    if (!Book::instance().cached(*api)) {
        try {
            auto loading = Book::instance().load(api);
            co_await std::move(loading);
        } catch (...) {
            // Without the book the sheet offers adding.
        }
        if (!ctx)
            co_return;
    }
    // Held in a named std::function and the call kept apart from the co_await, the same split as
    // in confirmAction.
    std::function<QWidget *(QWidget *, PickerDone)> build
        = [context, api, addr, writeTo](QWidget *parent, PickerDone done) {
              return addressContent(context, api, addr, writeTo, parent, done);
          };
    auto picking = showPicker(context, build, 420);
    co_await std::move(picking);
}

QCoro::Task<> showParticipants(QWidget *context, std::shared_ptr<Api> api, QList<Addr> from,
                               QList<Addr> to, QList<Addr> cc, WriteTo writeTo)
{
    const QList<QList<Addr>> groups = participantGroups(from, to, cc);
    std::function<QWidget *(QWidget *, PickerDone)> build
        = [context, api, groups, writeTo](QWidget *parent, PickerDone done) {
              return participantsContent(context, api, groups, writeTo, parent, done);
          };
    const QString title = L::system().t(QStringLiteral("participants"));
    auto picking = showPicker(context, build, 480, title);
    co_await std::move(picking);
}

// Shows the notice even when the copied text is a list of addresses; the same message is used for
// both.
void copyAddress(QWidget *context, const QString &text)
{
    QGuiApplication::clipboard()->setText(text);
    notice(context, L::system().t(QStringLiteral("address_copied")));
}
