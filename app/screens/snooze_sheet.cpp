/*
 * Shows the snooze choices in a picker sheet and turns the picker's QVariant result into an
 * optional local time. The sheet is a two-page stack: page 0 is a two-column grid of the options,
 * computed once when the sheet opens, and page 1 is a date-and-hour page for "pick". An option
 * with a time ends the picker at once through `done`. The option without a time switches the stack
 * to page 1, whose back action returns to page 0. A picked time that snoozePicked rejects leaves
 * the sheet open and shows a strip instead.
 */
#include "screens/snooze_sheet.h"

#include "core/l10n.h"
#include "desktop/picker_dialog.h"
#include "mailbox/snooze_options.h"
#include "screens/date_time_page.h"
#include "screens/message_strips.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

constexpr int kMaxWidth = 460;

// Plain text, so a translated string is never read as markup. `centred` is used for the closing
// line about the server.
QLabel *note(const QString &text, QWidget *parent, bool centred = false)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    if (centred)
        label->setAlignment(Qt::AlignCenter);
    return label;
}

// The date and the hour of "pick", with the button that takes them.
QWidget *pickPage(QWidget *parent, const L &l, const SnoozePickRange &range,
                  std::function<void(QDate, QTime)> chosen, std::function<void()> back)
{
    DateTimeChoice choice;
    choice.objectPrefix = QStringLiteral("snooze");
    choice.first = range.first;
    choice.last = range.last;
    choice.initial = range.initial;
    choice.time = range.time;
    choice.dateName = l.t(QStringLiteral("pick"));
    choice.timeName = l.t(QStringLiteral("snooze_pick_hint"));
    choice.takeLabel = l.t(QStringLiteral("sw_snooze"));
    // dateTimePage takes the back action before the chosen one, the reverse of this function's
    // parameter order.
    return dateTimePage(parent, choice, std::move(back), std::move(chosen));
}

} // namespace

QCoro::Task<std::optional<QDateTime>> pickSnooze(QWidget *context)
{
    const L l = L::system();
    const QDateTime now = QDateTime::currentDateTime();
    const QList<SnoozeOption> options = SnoozeOption::options(now);
    // The call apart from the co_await: GCC 12 destroys a lambda turned into a std::function
    // inside a co_await expression twice.
    QCoro::Task<QVariant> picking = showPicker(
        context,
        [&](QWidget *parent, PickerDone done) -> QWidget * {
            // Page order matters: index 0 is the options grid and index 1 the pick page, which the
            // setCurrentIndex calls below rely on.
            auto *stack = new QStackedWidget(parent);
            stack->setObjectName(QStringLiteral("snoozeSheet"));
            auto *first = new QWidget(stack);
            auto *column = new QVBoxLayout(first);
            column->setContentsMargins(20, 0, 20, 8);
            column->addWidget(note(l.t(QStringLiteral("snooze_hint")), first));
            auto *grid = new QGridLayout;
            grid->setSpacing(8);
            int cell = 0;
            for (const SnoozeOption &option : options) {
                const QString label = l.t(QStringLiteral("snooze_") + option.name);
                const QString when = option.time ? snoozeWhen(*option.time, now, l)
                                                 : l.t(QStringLiteral("snooze_pick_hint"));
                auto *button = new QPushButton(label + QLatin1Char('\n') + when, first);
                button->setObjectName(QStringLiteral("snooze_") + option.name);
                button->setAccessibleName(label + QStringLiteral(", ") + when);
                button->setMinimumHeight(60);
                // Two columns, filled row by row: the fourth option (cell 3) lands in row 1,
                // column 1.
                grid->addWidget(button, cell / 2, cell % 2);
                ++cell;
                if (option.time) {
                    const QDateTime time = *option.time;
                    // With `first` as the context, the connection goes away when the options page
                    // is destroyed.
                    QObject::connect(button, &QPushButton::clicked, first,
                                     [done, time] { done(time); });
                } else {
                    QObject::connect(button, &QPushButton::clicked, stack,
                                     [stack] { stack->setCurrentIndex(1); });
                }
            }
            column->addLayout(grid);
            column->addWidget(note(l.t(QStringLiteral("snooze_server")), first, true));
            stack->addWidget(first);
            // The pick callback may run after the stack is gone, so it reaches the strips only
            // through this guard.
            QPointer<QStackedWidget> guard(stack);
            stack->addWidget(pickPage(
                stack, l, snoozePickRange(now),
                [done, guard, l](QDate date, QTime time) {
                    if (std::optional<QDateTime> at
                        = snoozePicked(date, time, QDateTime::currentDateTime())) {
                        done(*at);
                    } else if (guard) {
                        if (MessageStrips *strips = MessageStrips::of(guard))
                            (void)strips->show(
                                {l.t(QStringLiteral("snooze_past")), kSnoozePastStripMs, {}});
                    }
                },
                [stack] { stack->setCurrentIndex(0); }));
            return stack;
        },
        kMaxWidth, l.t(QStringLiteral("sw_snooze")));
    const QVariant chosen = co_await std::move(picking);
    // An invalid variant means the sheet was dismissed.
    if (!chosen.isValid())
        co_return std::nullopt;
    co_return chosen.toDateTime();
}
