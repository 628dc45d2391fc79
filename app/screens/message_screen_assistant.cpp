// The message screen's assistant: the summary and translate buttons of the app bar, the
// translation banner, and what the buttons start.
#include "screens/message_screen.h"

#include "content/assistant.h"
#include "content/on_device.h"
#include "core/api.h"
#include "core/api_error.h"
#include "core/prefs.h"
#include "desktop/desktop_widgets.h"
#include "screens/summary_sheet.h"
#include "screens/theme.h"
#include "store/message_loader.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

namespace {

// Builds a flat (auto-raised) app-bar button that shows a text glyph. It takes strong focus so Tab
// can reach it. The caller sets the tooltip and accessible name.
QToolButton *appBarButton(const QString &glyph, const QString &objectName, QWidget *parent)
{
    auto *b = new QToolButton(parent);
    b->setObjectName(objectName);
    b->setText(glyph);
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::StrongFocus);
    return b;
}

// A range of 0 to 0 turns the bar into an indeterminate busy indicator. It starts hidden;
// refreshAssistant shows it only while its request runs.
QProgressBar *busyRing(const QString &name, QWidget *parent)
{
    auto *r = new QProgressBar(parent);
    r->setRange(0, 0);
    r->setTextVisible(false);
    r->setFixedWidth(28);
    r->setAccessibleName(name);
    r->hide();
    return r;
}

// Whether the failure is the service's refusal (shown) rather than a lost connection.
bool refused(const std::exception_ptr &failure)
{
    try {
        // Only an ApiError counts as a refusal; any other exception type gives false. The shown
        // callers pass this only a non-null failure.
        std::rethrow_exception(failure);
    } catch (const ApiError &) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

// Adds four widgets to the row in this order: summary ring, summary button, translate ring,
// translate button, so each ring sits just left of its button. The click handlers start the
// coroutines and drop the returned tasks.
void MessageScreen::buildAssistantButtons(QWidget *appBar, QLayout *row)
{
    m_summary = appBarButton(QStringLiteral("✦"), QStringLiteral("messageSummary"), appBar);
    const QString summaryName = m_l.t(QStringLiteral("summary_title"));
    tip(summaryName, m_summary);
    m_summary->setAccessibleName(summaryName);
    connect(m_summary, &QToolButton::clicked, this, [this] { (void)summarize(); });
    m_summaryRing = busyRing(summaryName, appBar);
    row->addWidget(m_summaryRing);
    row->addWidget(m_summary);

    // The translate button gets no tooltip or accessible name here; refreshAssistant sets both
    // from showingTranslation on each refresh.
    m_translate = appBarButton(QStringLiteral("文A"), QStringLiteral("messageTranslate"), appBar);
    // Checked (tinted) while the translation is shown; refresh() keeps the state.
    m_translate->setCheckable(true);
    connect(m_translate, &QToolButton::clicked, this, [this] { (void)translate(); });
    m_translateRing = busyRing(m_l.t(QStringLiteral("translate")), appBar);
    row->addWidget(m_translateRing);
    row->addWidget(m_translate);
}

QWidget *MessageScreen::buildTranslationBanner(QWidget *parent)
{
    // refreshAssistant sets the banner's background through a style sheet. WA_StyledBackground
    // makes that background paint on the frame.
    m_translationBanner = new QFrame(parent);
    m_translationBanner->setObjectName(QStringLiteral("translationBanner"));
    m_translationBanner->setAttribute(Qt::WA_StyledBackground);
    auto *row = new QHBoxLayout(m_translationBanner);
    row->setContentsMargins(12, 4, 6, 4);
    m_translationText = new QLabel(m_translationBanner);
    m_translationText->setObjectName(QStringLiteral("translationText"));
    // Plain text format keeps the source-language value from the translation record from being
    // read as rich text.
    m_translationText->setTextFormat(Qt::PlainText);
    m_translationText->setWordWrap(true);
    row->addWidget(m_translationText, 1);
    m_improveTranslation
        = new QPushButton(m_l.t(QStringLiteral("improve_ai")), m_translationBanner);
    m_improveTranslation->setObjectName(QStringLiteral("translationImprove"));
    m_improveTranslation->setFlat(true);
    // Passing true skips translate()'s toggle path even though a translation is held, so a new
    // request goes out. refreshAssistant shows this button only for on-device translations.
    connect(m_improveTranslation, &QPushButton::clicked, this, [this] { (void)translate(true); });
    row->addWidget(m_improveTranslation);
    auto *original = new QPushButton(m_l.t(QStringLiteral("show_original")), m_translationBanner);
    original->setObjectName(QStringLiteral("translationOriginal"));
    original->setFlat(true);
    // With a translation held, translate() without arguments only flips showingTranslation, so
    // this switches back to the original text.
    connect(original, &QPushButton::clicked, this, [this] { (void)translate(); });
    row->addWidget(original);
    // The banner's colours follow the theme.
    connect(&Theme::instance(), &Theme::changed, m_translationBanner, [this] { refresh(); });
    return m_translationBanner;
}

// With no message loaded, both buttons, both rings and the banner are hidden. While a request
// runs, its button is disabled and its ring shown, so a second click cannot start a duplicate.
void MessageScreen::refreshAssistant()
{
    const bool shown = m_state.message.has_value();
    m_summary->setVisible(shown);
    m_summary->setEnabled(!m_state.summarising);
    m_summaryRing->setVisible(shown && m_state.summarising);
    m_translate->setVisible(shown);
    m_translate->setEnabled(!m_state.translating);
    m_translateRing->setVisible(shown && m_state.translating);
    // Checked means the translation is on screen. The tooltip then names the action of going back
    // to the original.
    m_translate->setChecked(m_state.showingTranslation);
    const QString translateName = m_l.t(m_state.showingTranslation ? QStringLiteral("show_original")
                                                                   : QStringLiteral("translate"));
    m_translate->setToolTip(translateName);
    m_translate->setAccessibleName(translateName);

    const bool banner = shown && m_state.showingTranslation;
    m_translationBanner->setVisible(banner);
    if (!banner)
        return;
    // The style sheet is rebuilt on every refresh while the banner is visible, so it picks up the
    // current scheme after a theme change.
    const ColorScheme &c = Theme::instance().scheme();
    m_translationBanner->setStyleSheet(
        QStringLiteral("#translationBanner { background: %1; border-radius: 8px; }"
                       " #translationBanner QLabel { color: %2; }")
            .arg(c.surfaceContainerHigh.name(), c.onSurface.name()));
    // The engine value "device" selects the on-device wording and shows Improve. Any other value
    // uses the translated-from wording. A non-empty source_lang is appended in parentheses after
    // the text.
    const bool device
        = m_state.translation.value(QStringLiteral("engine")).toString() == QLatin1String("device");
    const QString source = m_state.translation.value(QStringLiteral("source_lang")).toString();
    QString text
        = m_l.t(device ? QStringLiteral("translated_device") : QStringLiteral("translated_from"));
    if (!source.isEmpty())
        text += QStringLiteral(" (") + source + u')';
    m_translationText->setText(text);
    m_improveTranslation->setVisible(device);
}

// Returns at once if a summary is already running, no message is loaded or there is no API. The
// reference is filled, then the flag is set and refresh() shows the ring before the await.
QCoro::Task<> MessageScreen::summarize(bool serviceOnly)
{
    if (m_state.summarising || !m_state.message || !m_api)
        co_return;
    // QPointer turns null if the screen is destroyed while the coroutine is suspended. Each resume
    // checks it before touching any member.
    QPointer<MessageScreen> self(this);
    Assistant::MessageRef ref;
    ref.api = m_api;
    ref.folder = m_in.item.folder();
    ref.id = m_in.item.id();
    ref.record = *m_state.message;
    const QString language = m_l.language();
    m_state.summarising = true;
    refresh();
    QJsonObject summary;
    std::exception_ptr failure;
    try {
        QCoro::Task<QJsonObject> asking
            = Assistant::summarize(OnDevice::platform(), ref, language, serviceOnly);
        // Exceptions are stored in failure instead of propagating, so a live screen always clears
        // the summarising flag and refreshes.
        summary = co_await std::move(asking);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    m_state.summarising = false;
    refresh();
    // Every failure is reported here, whether a refusal or a lost connection. translate() reports
    // only refusals.
    if (failure) {
        notice(errorMessage(failure));
        co_return;
    }
    // The sheet is awaited. Its choice either starts a reply prefilled with choice.text or asks
    // again; any other outcome ends here.
    QCoro::Task<SummaryChoice> sheet = showSummarySheet(this, summary);
    const SummaryChoice choice = co_await std::move(sheet);
    if (!self)
        co_return;
    if (choice.kind == SummaryChoice::Kind::Reply) {
        reply(false, false, choice.text);
    } else if (choice.kind == SummaryChoice::Kind::AskService) {
        // This recursive call gets past the guard because summarising was cleared above. It runs
        // with serviceOnly set, and this call finishes only after it does.
        QCoro::Task<> again = summarize(true);
        co_await std::move(again);
    }
}

// Unlike summarize, the toggle path runs even while a request is in flight. The translating guard
// only stops a second new request.
QCoro::Task<> MessageScreen::translate(bool serviceOnly)
{
    if (!m_state.message || !m_api)
        co_return;
    // A translation at hand only flips between the two texts.
    if (!m_state.translation.isEmpty() && !serviceOnly) {
        m_state.showingTranslation = !m_state.showingTranslation;
        render();
        refresh();
        co_return;
    }
    if (m_state.translating)
        co_return;
    QPointer<MessageScreen> self(this);
    Assistant::MessageRef ref;
    ref.api = m_api;
    ref.folder = m_in.item.folder();
    ref.id = m_in.item.id();
    ref.record = *m_state.message;
    // The target language and engine are read once, before the await, so a preference change
    // during the request does not affect it.
    const QString target = targetLanguage();
    const QString engine = Prefs::instance().translateEngine();
    m_state.translating = true;
    refresh();
    Assistant::Translation result;
    std::exception_ptr failure;
    try {
        QCoro::Task<Assistant::Translation> asking
            = Assistant::translate(OnDevice::platform(), ref, target, engine, serviceOnly);
        result = co_await std::move(asking);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // translating is cleared before the outcome branches. The refresh() at the end runs on every
    // path where the screen still exists.
    m_state.translating = false;
    if (failure) {
        // A refusal is told; a lost connection just ends the request.
        if (refused(failure))
            notice(errorMessage(failure));
    } else if (result.sameLanguage) {
        // A same-language result leaves any held translation untouched and only tells the user.
        notice(m_l.t(QStringLiteral("same_language")));
    } else if (!result.record.isEmpty()) {
        m_state.translation = result.record;
        m_state.showingTranslation = true;
        render();
    }
    refresh();
}
