/*
 * Offers server watching for mailboxes after the extension migration offer. runMailboxOffers
 * defers both offers to the event loop. askServerWatch gathers candidate accounts from WatchLinks,
 * quietly retries earlier failures if consent was already given, and shows a sheet listing the
 * rest. The sheet answers "on" or "later": "on" stores consent and enables the offered accounts,
 * while "later" stores refusal and declines them. Failures to enable are listed in the window's
 * message strip. After each suspension the guarded screen pointer is checked again before use.
 */
#include "screens/server_watch_sheet.h"

#include "core/api.h"
#include "core/l10n.h"
#include "desktop/picker_dialog.h"
#include "screens/ext_migration.h"
#include "screens/message_strips.h"
#include "screens/signin_widgets.h"
#include "wiring/watch_links.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Builds the widget the picker shows. Its buttons call done with the strings "on" and "later",
// which askServerWatch compares against.
QWidget *buildSheet(QWidget *parent, PickerDone done, const QStringList &addresses)
{
    const L l = L::system();
    auto *sheet = new QWidget(parent);
    sheet->setObjectName(QStringLiteral("watchSheet"));
    sheet->setStyleSheet(Signin::styleSheet());
    auto *column = new QVBoxLayout(sheet);
    column->setContentsMargins(20, 0, 20, 8);
    auto *bell = new QLabel(QStringLiteral("🔔"), sheet);
    bell->setAlignment(Qt::AlignHCenter);
    column->addWidget(bell);
    auto *title = new QLabel(l.t(QStringLiteral("watch_title")), sheet);
    title->setProperty("heading", true);
    title->setWordWrap(true);
    column->addWidget(title);
    auto *text = new QLabel(l.t(QStringLiteral("watch_text")), sheet);
    text->setObjectName(QStringLiteral("watchText"));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setProperty("muted", true);
    column->addWidget(text);
    // One plain-text row for each mailbox address the sheet asks about.
    for (const QString &address : addresses) {
        auto *row = new QLabel(QStringLiteral("🔗 ") + address, sheet);
        row->setObjectName(QStringLiteral("watchCandidate"));
        row->setTextFormat(Qt::PlainText);
        row->setAccessibleName(address);
        column->addWidget(row);
    }
    auto *on = new QPushButton(l.t(QStringLiteral("watch_on")), sheet);
    on->setObjectName(QStringLiteral("watchOn"));
    on->setProperty("filled", true);
    on->setDefault(true);
    auto *later = new QPushButton(l.t(QStringLiteral("watch_later")), sheet);
    later->setObjectName(QStringLiteral("watchLater"));
    later->setFlat(true);
    column->addWidget(on);
    column->addWidget(later);
    QObject::connect(on, &QPushButton::clicked, sheet, [done] { done(QStringLiteral("on")); });
    QObject::connect(later, &QPushButton::clicked, sheet,
                     [done] { done(QStringLiteral("later")); });
    // Focus starts on the default button, so Enter accepts.
    on->setFocus();
    return sheet;
}

// One line per failed mailbox, ordered by address because QMap iterates by key. For example,
// {"a@x": "timeout"} gives "a@x: " followed by the watch_failed text with {e} replaced by
// "timeout".
QString failureLines(const QMap<QString, QString> &failed)
{
    const L l = L::system();
    QStringList lines;
    for (auto it = failed.cbegin(); it != failed.cend(); ++it)
        lines << it.key() + QStringLiteral(": ")
                + l.t(QStringLiteral("watch_failed")).replace(QStringLiteral("{e}"), it.value());
    return lines.join(u'\n');
}

void showFailures(QWidget *context, const QMap<QString, QString> &failed)
{
    // Nothing to report, or no window to report in.
    if (failed.isEmpty() || !context)
        return;
    if (MessageStrips *strips = MessageStrips::of(context)) {
        Strip strip;
        strip.text = failureLines(failed);
        (void)strips->show(strip);
    }
}

} // namespace

QCoro::Task<> askServerWatch(QWidget *context)
{
    QPointer<QWidget> screen(context);
    const QList<std::shared_ptr<Api>> candidates = co_await WatchLinks::candidates();
    if (candidates.isEmpty() || !screen)
        co_return;
    // Tried before and failed: enabled again when the user agreed earlier. A mailbox never
    // asked about always gets the sheet, whatever was agreed for others.
    QList<std::shared_ptr<Api>> retry;
    QList<std::shared_ptr<Api>> fresh;
    for (const std::shared_ptr<Api> &api : candidates)
        (WatchLinks::failed(api->email) ? retry : fresh) << api;
    QList<std::shared_ptr<Api>> offered = candidates;
    // Only an explicit earlier yes triggers the quiet retry. Otherwise every candidate, including
    // earlier failures, goes on the sheet.
    if (WatchLinks::consented() == true) {
        if (!retry.isEmpty()) {
            const QMap<QString, QString> failed = co_await WatchLinks::enableAll(retry);
            if (screen)
                showFailures(screen, failed);
        }
        offered = fresh;
    }
    // With consent and only retried mailboxes, no sheet is shown.
    if (offered.isEmpty() || !screen)
        co_return;
    QStringList addresses;
    for (const std::shared_ptr<Api> &api : offered)
        addresses << api->email;
    const L l = L::system();
    auto build = [addresses](QWidget *parent, PickerDone done) -> QWidget * {
        return buildSheet(parent, std::move(done), addresses);
    };
    QCoro::Task<QVariant> asking = showPicker(screen, build, 420);
    const QVariant answer = co_await std::move(asking);
    // Any other answer, such as a dismissed picker, leaves the stored consent and the mailboxes
    // untouched.
    const QString choice = answer.toString();
    if (choice == QLatin1String("on")) {
        WatchLinks::setConsent(true);
        const QMap<QString, QString> failed = co_await WatchLinks::enableAll(offered);
        if (screen)
            showFailures(screen, failed);
    } else if (choice == QLatin1String("later")) {
        WatchLinks::setConsent(false);
        WatchLinks::declineAll(offered);
    }
}

void runMailboxOffers(QWidget *mailbox)
{
    QPointer<QWidget> screen(mailbox);
    // After the first frame.
    QTimer::singleShot(0, mailbox, [screen] {
        if (!screen)
            return;
        // The offers run one after the other. The watch sheet appears only after the migration
        // offer has finished, and only if the screen still exists.
        auto offers = [](QPointer<QWidget> s) -> QCoro::Task<> {
            co_await askExtMigrationOnce(s);
            if (s)
                co_await askServerWatch(s);
        };
        (void)offers(screen);
    });
}
