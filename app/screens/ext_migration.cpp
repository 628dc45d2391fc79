/*
 * Offers each mailbox that the service handles for another provider a move onto the device, at
 * most once per local day. askExtMigrationOnce collects the accounts whose isServerExt() is true,
 * checks and stores the day in Prefs, then awaits offerExtMigration for each account in turn. The
 * offer sheet reports "later", "transfer" or "password" through PickerDone. "transfer" tries
 * exportToDevice and registers the moved account. A failed transfer other than "ext_auth", and the
 * "password" choice, push AddAccountScreen for the address. Results reach the user through the
 * screen's MessageStrips.
 */
#include "screens/ext_migration.h"

#include "core/accounts.h"
#include "core/api.h"
#include "core/api_error.h"
#include "core/l10n.h"
#include "core/prefs.h"
#include "desktop/picker_dialog.h"
#include "screens/add_account_screen.h"
#include "screens/message_strips.h"
#include "screens/navigator.h"
#include "screens/signin_widgets.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Prefs key holding the local date of the day the offers were last made, compared as a string.
const QString kAskedKey = QStringLiteral("ext_migrate_asked");

// Builds the offer sheet: the text with {email} filled in, then three buttons that each pass their
// own choice string to done.
QWidget *buildOffer(QWidget *parent, PickerDone done, const QString &email)
{
    const L l = L::system();
    auto *sheet = new QWidget(parent);
    sheet->setObjectName(QStringLiteral("migrateOffer"));
    sheet->setStyleSheet(Signin::styleSheet());
    auto *column = new QVBoxLayout(sheet);
    column->setContentsMargins(20, 0, 20, 8);
    auto *text = new QLabel(
        l.t(QStringLiteral("ext_migrate_text")).replace(QStringLiteral("{email}"), email), sheet);
    text->setObjectName(QStringLiteral("migrateText"));
    // Plain text, so an address containing markup characters is shown exactly as typed.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    column->addWidget(text);
    auto *row = new QHBoxLayout;
    auto *later = new QPushButton(l.t(QStringLiteral("not_now")), sheet);
    later->setObjectName(QStringLiteral("migrateNotNow"));
    later->setFlat(true);
    auto *transfer = new QPushButton(l.t(QStringLiteral("ext_migrate_transfer")), sheet);
    transfer->setObjectName(QStringLiteral("migrateTransfer"));
    transfer->setProperty("outlined", true);
    auto *password = new QPushButton(l.t(QStringLiteral("ext_migrate_password")), sheet);
    password->setObjectName(QStringLiteral("migratePassword"));
    password->setProperty("filled", true);
    // The password button is the default button and also takes focus, so Enter goes to it.
    password->setDefault(true);
    row->addWidget(later);
    row->addStretch(1);
    row->addWidget(transfer);
    row->addWidget(password);
    column->addLayout(row);
    QObject::connect(later, &QPushButton::clicked, sheet,
                     [done] { done(QStringLiteral("later")); });
    QObject::connect(transfer, &QPushButton::clicked, sheet,
                     [done] { done(QStringLiteral("transfer")); });
    QObject::connect(password, &QPushButton::clicked, sheet,
                     [done] { done(QStringLiteral("password")); });
    password->setFocus();
    return sheet;
}

// Shows one strip in the MessageStrips found for context; does nothing if the context is gone or
// has no strips.
void notice(QWidget *context, const QString &text)
{
    if (!context)
        return;
    if (MessageStrips *strips = MessageStrips::of(context)) {
        Strip strip;
        strip.text = text;
        (void)strips->show(strip);
    }
}

// How a failed move is told: the service that cannot move the password, else its message.
QString failureText(const ApiError &e)
{
    // A 404 or an "oauth_reconnect" error both get the text saying the service cannot move the
    // mailbox; any other error shows its own message.
    if (e.status == 404 || e.error == QLatin1String("oauth_reconnect"))
        return L::system().t(QStringLiteral("ext_migrate_nosrv"));
    return e.message;
}

} // namespace

QCoro::Task<> askExtMigrationOnce(QWidget *context)
{
    // The QPointer turns null if the widget is destroyed during an awaited offer, which ends the
    // loop.
    QPointer<QWidget> screen(context);
    QList<std::shared_ptr<Api>> candidates;
    for (const std::shared_ptr<Api> &api : Accounts::instance().list())
        if (api->isServerExt())
            candidates << api;
    if (candidates.isEmpty())
        co_return;
    // The first ten characters of the ISO form are the date part, YYYY-MM-DD, so a later time on
    // the same day compares equal.
    const QString today = QDateTime::currentDateTime().toString(Qt::ISODate).left(10);
    if (Prefs::instance().value(kAskedKey).toString() == today)
        co_return;
    // Noted first: however the offers end, they come again tomorrow at the earliest.
    Prefs::instance().setValue(kAskedKey, today);
    for (const std::shared_ptr<Api> &api : candidates) {
        if (!screen)
            co_return;
        // Awaiting each offer before the next keeps only one picker open at a time.
        co_await offerExtMigration(screen, api);
    }
}

QCoro::Task<> offerExtMigration(QWidget *context, std::shared_ptr<Api> account)
{
    QPointer<QWidget> screen(context);
    const QString email = account->email;
    const L l = L::system();
    // The builder handed to showPicker; it holds the email by value and forwards done to
    // buildOffer.
    auto build = [email](QWidget *parent, PickerDone done) -> QWidget * {
        return buildOffer(parent, std::move(done), email);
    };
    QCoro::Task<QVariant> asking
        = showPicker(screen, build, 460, l.t(QStringLiteral("ext_migrate_title")));
    // An empty string, from "later" or a picker closed without a choice, ends the offer here, as
    // does any other value.
    const QString choice = (co_await std::move(asking)).toString();
    if (choice != QLatin1String("transfer") && choice != QLatin1String("password"))
        co_return;

    if (choice == QLatin1String("transfer")) {
        // The error is copied out of the handler so that the code after it can still reach the
        // awaited add-mailbox screen; co_await is not allowed inside a catch block.
        std::optional<ApiError> failed;
        try {
            const std::shared_ptr<Api> moved = co_await account->exportToDevice();
            // In the place of the service's client, which the registry logs out.
            co_await Accounts::instance().add(moved);
            notice(
                screen,
                l.t(QStringLiteral("ext_migrate_done")).replace(QStringLiteral("{email}"), email));
            // A successful move returns early, so the add-mailbox screen opens only after a failed
            // transfer or for "password".
            co_return;
        } catch (const ApiError &e) {
            failed = e;
        }
        notice(screen, failureText(*failed));
        // The mailbox refused the password the service kept: nothing else to try here.
        if (failed->error == QLatin1String("ext_auth"))
            co_return;
    }
    // Checked again because the awaits above may have outlived the screen.
    if (!screen)
        co_return;
    if (Navigator *navigator = Navigator::of(screen)) {
        // Opens AddAccountScreen preset with the address and provider; awaiting it keeps this
        // coroutine alive until that screen closes, and its result is discarded.
        QCoro::Task<QVariant> adding
            = navigator->push(new AddAccountScreen(email, account->provider));
        (void)co_await std::move(adding);
    }
}
