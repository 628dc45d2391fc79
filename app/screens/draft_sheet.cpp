/*
 * Lets the assistant write a message from a short prompt in a chosen tone, or improve the person's
 * own text, and hands the draft back through the picker's done callback. The controls write into
 * m_state, and refresh derives every check, visibility and enabled flag from it, so each state
 * change must be followed by refresh. run handles one request at a time: it marks the sheet busy,
 * awaits Assistant::draft, and then stores either the result or an error. showDraftSheet puts the
 * sheet in a picker and turns the picker's QVariant into an optional string.
 */
#include "screens/draft_sheet.h"

#include "content/assistant.h"
#include "core/api.h"
#include "core/api_error.h"
#include "core/l10n.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The tones offered, as sent and as labelled.
const std::pair<const char *, const char *> kTones[] = {{"neutral", "tone_neutral"},
                                                        {"formal", "tone_formal"},
                                                        {"friendly", "tone_friendly"},
                                                        {"short", "tone_short"}};

// The accessible name is the translated text, while the object name stays the same in every
// language.
QPushButton *button(const QString &text, const QString &objectName, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(objectName);
    b->setAccessibleName(text);
    return b;
}

} // namespace

DraftSheet::DraftSheet(std::shared_ptr<Api> api, QString ownText, QString folder, QString id,
                       PickerDone done, QWidget *parent)
    : QWidget(parent),
      m_api(std::move(api)),
      m_own(std::move(ownText)),
      m_folder(std::move(folder)),
      m_id(std::move(id)),
      m_done(std::move(done))
{
    const L l = L::system();
    setObjectName(QStringLiteral("draftSheet"));
    setMinimumWidth(420);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 0, 20, 8);
    column->setSpacing(10);

    auto *hint = new QLabel(l.t(QStringLiteral("ai_draft_hint")), this);
    hint->setObjectName(QStringLiteral("draftHint"));
    hint->setWordWrap(true);
    hint->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(hint);

    m_prompt = new QPlainTextEdit(this);
    m_prompt->setObjectName(QStringLiteral("draftPrompt"));
    m_prompt->setPlaceholderText(l.t(QStringLiteral("ai_draft_example")));
    m_prompt->setAccessibleName(l.t(QStringLiteral("ai_draft")));
    m_prompt->setAccessibleDescription(l.t(QStringLiteral("ai_draft_hint")));
    m_prompt->setTabChangesFocus(true);
    // Two to five lines.
    const int line = m_prompt->fontMetrics().lineSpacing();
    // With a 16-pixel line spacing the field is between 46 (2·16+14) and 94 (5·16+14) pixels tall.
    m_prompt->setMinimumHeight(2 * line + 14);
    m_prompt->setMaximumHeight(5 * line + 14);
    // run reads the prompt from m_state and not from the widget, so the state is updated on each
    // edit.
    connect(m_prompt, &QPlainTextEdit::textChanged, this,
            [this] { m_state.prompt = m_prompt->toPlainText(); });
    column->addWidget(m_prompt);

    auto *toneRow = new QHBoxLayout;
    toneRow->setSpacing(6);
    m_tones = new QButtonGroup(this);
    m_tones->setExclusive(true);
    // Each chip's label is translated, but its "tone" property holds the value that is sent, so
    // the chosen tone does not depend on the language.
    for (const auto &[value, key] : kTones) {
        QPushButton *chip = button(l.t(QLatin1StringView(key)),
                                   QStringLiteral("tone_") + QLatin1StringView(value), this);
        chip->setCheckable(true);
        chip->setProperty("chip", true); // the theme's look of a choice chip
        chip->setProperty("tone", QString::fromLatin1(value));
        m_tones->addButton(chip);
        toneRow->addWidget(chip);
    }
    toneRow->addStretch();
    // The click only records the tone; refresh then re-checks the chips from m_state.tone. No chip
    // is checked until the first refresh checks "neutral".
    connect(m_tones, &QButtonGroup::buttonClicked, this, [this](QAbstractButton *b) {
        m_state.tone = b->property("tone").toString();
        refresh();
    });
    column->addLayout(toneRow);

    m_result = new QLabel(this);
    m_result->setObjectName(QStringLiteral("draftResult"));
    m_result->setTextFormat(Qt::PlainText);
    m_result->setWordWrap(true);
    // A draft is selectable and can take focus, so it can be read and copied from the keyboard;
    // run moves focus here once a draft arrives.
    m_result->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_result->setFocusPolicy(Qt::StrongFocus);
    m_result->setFrameShape(QFrame::StyledPanel);
    m_result->setMargin(8);
    column->addWidget(m_result);

    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("draftError"));
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    m_error->setStyleSheet(QStringLiteral("color: #d32f2f;"));
    column->addWidget(m_error);

    auto *actions = new QHBoxLayout;
    actions->addStretch();
    m_ring = new QProgressBar(this);
    // A 0..0 range turns the bar into an indeterminate busy indicator.
    m_ring->setRange(0, 0);
    m_ring->setTextVisible(false);
    m_ring->setMaximumWidth(48);
    m_ring->setAccessibleName(l.t(QStringLiteral("loading")));
    actions->addWidget(m_ring);
    m_improve = button(l.t(QStringLiteral("ai_improve")), QStringLiteral("draftImprove"), this);
    // The task starts at once and runs on its own; nothing awaits it.
    connect(m_improve, &QPushButton::clicked, this, [this] { (void)run(true); });
    actions->addWidget(m_improve);
    m_write = button(l.t(QStringLiteral("ai_write")), QStringLiteral("draftWrite"), this);
    m_write->setDefault(true);
    connect(m_write, &QPushButton::clicked, this, [this] { (void)run(false); });
    actions->addWidget(m_write);
    m_again = button(l.t(QStringLiteral("ai_again")), QStringLiteral("draftAgain"), this);
    // Again improves the own text when the prompt is blank, and writes from the prompt otherwise.
    // For example, a prompt of "  " gives run(true).
    connect(m_again, &QPushButton::clicked, this,
            [this] { (void)run(m_state.prompt.trimmed().isEmpty()); });
    actions->addWidget(m_again);
    m_insert = button(l.t(QStringLiteral("ai_insert")), QStringLiteral("draftInsert"), this);
    // The draft reaches the caller only if one exists and a callback was given.
    connect(m_insert, &QPushButton::clicked, this, [this] {
        if (m_state.result && m_done)
            m_done(*m_state.result);
    });
    actions->addWidget(m_insert);
    column->addLayout(actions);

    refresh();
    // With nothing written yet the prompt is where to start.
    setFocusProxy(m_own.trimmed().isEmpty() ? static_cast<QWidget *>(m_prompt) : m_improve);
}

// Before a draft, the sheet shows Write, and Improve too when there is own text. After a draft it
// shows Again and Insert. While busy, every action is disabled and the prompt is read-only, which
// backs up run's own busy check.
void DraftSheet::refresh()
{
    for (QAbstractButton *b : m_tones->buttons())
        b->setChecked(b->property("tone").toString() == m_state.tone);
    const bool drafted = m_state.result.has_value();
    m_result->setVisible(drafted);
    // With no draft, value_or empties the label and its accessible name.
    m_result->setText(m_state.result.value_or(QString()));
    m_result->setAccessibleName(m_state.result.value_or(QString()));
    m_error->setVisible(!m_state.error.isEmpty());
    m_error->setText(m_state.error);
    m_ring->setVisible(m_state.busy);
    m_write->setVisible(!drafted);
    m_improve->setVisible(!drafted && !m_own.trimmed().isEmpty());
    m_again->setVisible(drafted);
    m_insert->setVisible(drafted);
    for (QPushButton *b : {m_write, m_improve, m_again, m_insert})
        b->setEnabled(!m_state.busy);
    m_prompt->setReadOnly(m_state.busy);
}

QCoro::Task<> DraftSheet::run(bool improve)
{
    const QString prompt = m_state.prompt.trimmed();
    // Nothing happens while a request runs, without an API, or when writing from a blank prompt.
    // Improving is allowed with an empty prompt.
    if (m_state.busy || !m_api || (!improve && prompt.isEmpty()))
        co_return;
    // The sheet can be closed and deleted during the await. self becomes null then, and the check
    // after the await stops any member access.
    QPointer<DraftSheet> self(this);
    // The local copy of the shared pointer keeps the Api alive for this request even if the sheet
    // goes away.
    const std::shared_ptr<Api> api = m_api;
    // Own text is sent only when improving; a written draft sends an empty text.
    const QString text = improve ? m_own : QString();
    m_state.busy = true;
    m_state.error.clear();
    refresh();
    QString answer;
    std::exception_ptr failure;
    // The failure is kept and handled after the self check, so no member is touched from the
    // handler of a deleted sheet.
    try {
        QCoro::Task<QString> asking
            = Assistant::draft(api, prompt, text, m_state.tone, m_folder, m_id);
        answer = co_await std::move(asking);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    m_state.busy = false;
    // A failure leaves any earlier draft in place, shown with the error. On success the error
    // stays empty, since it was cleared before the request.
    if (failure)
        m_state.error = errorMessage(failure);
    else
        m_state.result = answer;
    refresh();
    if (!failure)
        m_result->setFocus();
}

QCoro::Task<std::optional<QString>> showDraftSheet(QWidget *context, std::shared_ptr<Api> api,
                                                   QString ownText, QString folder, QString id)
{
    const L l = L::system();
    QCoro::Task<QVariant> showing = showPicker(
        context,
        [api, ownText, folder, id](QWidget *parent, PickerDone done) -> QWidget * {
            return new DraftSheet(api, ownText, folder, id, std::move(done), parent);
        },
        560, l.t(QStringLiteral("ai_draft")));
    const QVariant result = co_await std::move(showing);
    // An invalid QVariant means the picker closed without an insert, which maps to nullopt.
    if (!result.isValid())
        co_return std::nullopt;
    co_return result.toString();
}
