/*
 * Builds the sheet offered after a move to a user folder: two checkboxes with notes, an error line
 * and an apply button, all driven from one SenderSheetState. Checkbox toggles write into the state
 * and call refresh, which rebuilds every control from senderSheetControls. The constructor starts
 * count, which waits for the preceding move to end and then posts a count request. apply posts the
 * chosen actions to the same endpoint and hands the reply to the done callback. showSenderSheet
 * hosts the sheet in a picker and returns its result, or none when the picker ends without one.
 */
#include "screens/sender_sheet.h"

#include "core/accounts.h"
#include "core/api.h"
#include "core/api_error.h"
#include "desktop/picker_dialog.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// A plain, disabled horizontal divider between the sheet's sections.
QFrame *line(QWidget *parent)
{
    auto *frame = new QFrame(parent);
    frame->setFrameShape(QFrame::HLine);
    frame->setFrameShadow(QFrame::Plain);
    frame->setEnabled(false);
    return frame;
}

// Plain text, so a sender name or address containing markup characters shows exactly as typed.
QLabel *plain(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

} // namespace

SenderSheet::SenderSheet(SenderSheetRequest request, std::function<void(SenderResult)> done,
                         QWidget *parent)
    : QWidget(parent), m_request(std::move(request)), m_done(std::move(done)), m_l(L::system())
{
    setObjectName(QStringLiteral("senderSheet"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 0, 20, 8);
    auto *title = plain(
        m_l.t(QStringLiteral("sender_title"), {{QStringLiteral("name"), m_request.senderName}}),
        this);
    QFont f = title->font();
    // Scales the title relative to the default font; a 10 pt default becomes 12 pt.
    f.setPointSizeF(f.pointSizeF() * 1.2);
    f.setWeight(QFont::DemiBold);
    title->setFont(f);
    auto *address = plain(m_request.sender, this);
    address->setForegroundRole(QPalette::PlaceholderText);
    m_move = new QCheckBox(this);
    m_move->setObjectName(QStringLiteral("senderMove"));
    // The notes and error start empty; refresh fills them from the state.
    m_moveNote = plain(QString(), this);
    m_rule = new QCheckBox(this);
    m_rule->setObjectName(QStringLiteral("senderRule"));
    m_ruleNote = plain(QString(), this);
    m_error = plain(QString(), this);
    m_error->setObjectName(QStringLiteral("senderError"));
    QPalette errorColours = m_error->palette();
    errorColours.setColor(QPalette::WindowText, QColor(0xb3, 0x26, 0x1e));
    m_error->setPalette(errorColours);
    m_apply = new QPushButton(m_l.t(QStringLiteral("sender_apply")), this);
    m_apply->setObjectName(QStringLiteral("senderApply"));
    m_apply->setDefault(true);
    for (QWidget *w : {static_cast<QWidget *>(title), static_cast<QWidget *>(address)})
        column->addWidget(w);
    column->addWidget(line(this));
    column->addWidget(m_move);
    column->addWidget(m_moveNote);
    column->addWidget(line(this));
    column->addWidget(m_rule);
    column->addWidget(m_ruleNote);
    column->addWidget(line(this));
    column->addWidget(m_error);
    column->addWidget(m_apply, 0, Qt::AlignRight);
    connect(m_move, &QCheckBox::toggled, this, [this](bool on) {
        m_state.moveOlder = on;
        refresh();
    });
    connect(m_rule, &QCheckBox::toggled, this, [this](bool on) {
        m_state.makeRule = on;
        refresh();
    });
    // The returned task is discarded; the coroutine keeps running and guards itself with a
    // QPointer across its suspension.
    connect(m_apply, &QPushButton::clicked, this, [this] { (void)apply(); });
    // Fills every control before count starts, so the sheet is complete while the count is still
    // pending.
    refresh();
    (void)count();
}

void SenderSheet::refresh()
{
    const SenderSheetControls c = senderSheetControls(m_state, m_request.destName, m_l);
    // setChecked would otherwise emit toggled, rerun the lambdas above, write back into the state
    // and re-enter refresh.
    const QSignalBlocker moveQuiet(m_move), ruleQuiet(m_rule);
    m_move->setText(c.moveTitle);
    m_move->setChecked(c.moveChecked);
    m_move->setEnabled(c.moveEnabled);
    m_move->setAccessibleDescription(c.moveSubtitle);
    m_moveNote->setText(c.moveSubtitle);
    m_moveNote->setVisible(!c.moveSubtitle.isEmpty());
    m_rule->setText(c.ruleTitle);
    m_rule->setChecked(c.ruleChecked);
    m_rule->setEnabled(c.ruleEnabled);
    m_rule->setAccessibleDescription(c.ruleSubtitle);
    m_ruleNote->setText(c.ruleSubtitle);
    m_error->setText(m_state.error.value_or(QString()));
    m_error->setVisible(m_state.error.has_value());
    m_apply->setEnabled(c.applyEnabled);
    // While busy, the button shows an ellipsis in place of its label.
    m_apply->setText(m_state.busy ? QStringLiteral("…") : m_l.t(QStringLiteral("sender_apply")));
}

QCoro::Task<> SenderSheet::count()
{
    // The sheet may be deleted while a request is pending. After each co_await, members are
    // touched only if self is still set.
    QPointer<SenderSheet> self(this);
    // The move this sheet follows first: its messages are not the sender's "other" mail.
    const std::optional<QString> moveFailed = co_await m_request.moveDone.wait();
    if (!self)
        co_return;
    // A value here is the move's error message; the count is skipped and the error is shown
    // instead.
    if (moveFailed) {
        m_state.error = *moveFailed;
        refresh();
        co_return;
    }
    const auto api = Accounts::instance().byEmail(m_request.account);
    try {
        // A missing account is thrown, so it takes the same error path as a failed request.
        if (!api)
            throw ApiError(m_l.t(QStringLiteral("error")));
        const QJsonObject reply = co_await api->post(
            QStringLiteral("/sender/move"), senderCountRequest(m_request.sender, m_request.dest));
        if (!self)
            co_return;
        takeSenderCount(m_state, reply);
    } catch (...) {
        // errorMessage turns any exception into display text, whatever its type.
        const QString failure = errorMessage(std::current_exception());
        if (!self)
            co_return;
        m_state.error = failure;
    }
    refresh();
}

QCoro::Task<> SenderSheet::apply()
{
    QPointer<SenderSheet> self(this);
    // Marks the start in the state; refresh shows it before the request suspends.
    senderApplyStarted(m_state);
    refresh();
    const auto api = Accounts::instance().byEmail(m_request.account);
    try {
        if (!api)
            throw ApiError(m_l.t(QStringLiteral("error")));
        const QJsonObject reply
            = co_await api->post(QStringLiteral("/sender/move"),
                                 senderApplyRequest(m_state, m_request.sender, m_request.dest));
        if (!self)
            co_return;
        // busy is cleared before m_done runs, because the callback may close and delete the sheet.
        m_state.busy = false;
        m_done(SenderResult::fromReply(reply));
    } catch (...) {
        // Whatever went wrong, the spinner goes and the sheet stays open to try again.
        const QString failure = errorMessage(std::current_exception());
        if (!self)
            co_return;
        // The failure goes into the state, and the sheet stays usable for another attempt.
        senderApplyFailed(m_state, failure);
        refresh();
    }
}

QCoro::Task<std::optional<SenderResult>> showSenderSheet(QWidget *context,
                                                         SenderSheetRequest request)
{
    // Shared so that the sheet's callback and this coroutine both reach the result, independent of
    // the sheet's own lifetime.
    auto result = std::make_shared<std::optional<SenderResult>>();
    // The call apart from the co_await: GCC 12 destroys a lambda turned into a std::function
    // inside a co_await expression twice.
    QCoro::Task<QVariant> picking = showPicker(
        context,
        [request, result](QWidget *parent, PickerDone done) -> QWidget * {
            return new SenderSheet(
                request,
                [result, done](SenderResult r) {
                    *result = r;
                    // A valid value closes the picker and marks the close as a completed apply.
                    done(true);
                },
                parent);
        },
        420);
    const QVariant closed = co_await std::move(picking);
    // An invalid value means the picker ended without the sheet calling done, so there is no
    // result.
    if (!closed.isValid())
        co_return std::nullopt;
    co_return *result;
}
