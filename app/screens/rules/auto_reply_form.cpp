/*
 * Builds the auto-reply form from the account's JSON, keeps the edits in m_state and sends them
 * through the Save callback given at construction. Each field writes into m_state as it changes,
 * and refresh copies m_state back onto the switch, buttons, days, keep-copy box and others box.
 * save refuses a second run, shows progress through refresh, awaits the callback and takes the new
 * switch value only when the callback reports success. A locked auto-reply builds only a sentence
 * and leaves every control pointer null; refresh and save check for this before doing anything.
 */
#include "screens/rules/auto_reply_form.h"

#include "core/l10n.h"
#include "mailbox/strip.h"
#include "screens/message_strips.h"
#include "screens/rules/rule_editor.h"
#include "screens/theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextCursor>
#include <QVBoxLayout>

namespace {

QLabel *wrapped(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

void showOn(MessageStrips *strips, const QString &text)
{
    // Without a message area the text is dropped.
    if (strips)
        (void)strips->show(Strip{text, AutoReplyForm::kMessageMs, {}});
}

QLabel *subtitle(const QString &text, QWidget *parent)
{
    QLabel *label = wrapped(text, parent);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

} // namespace

AutoReplyForm::AutoReplyForm(const QJsonObject &autoReply, bool offerAll, Save onSave,
                             QWidget *parent)
    : QWidget(parent), m_save(std::move(onSave))
{
    const L l = L::system();
    setObjectName(QStringLiteral("autoReplyForm"));
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(8);

    // The device flag picks between the two sentences; the early return leaves m_enabled null,
    // which marks the form as locked.
    if (autoReply.value(QStringLiteral("locked")).toBool()) {
        auto *locked = wrapped(l.t(autoReply.value(QStringLiteral("device")).toBool()
                                       ? QStringLiteral("autoreply_device")
                                       : QStringLiteral("autoreply_locked")),
                               this);
        locked->setObjectName(QStringLiteral("autoReplyLocked"));
        locked->setAlignment(Qt::AlignCenter);
        col->addStretch();
        col->addWidget(locked);
        col->addStretch();
        return;
    }

    m_state.enabled = autoReply.value(QStringLiteral("enabled")).toBool();
    m_state.subject = autoReply.value(QStringLiteral("subject")).toString();
    // Longer text is cut to its first kMaxText (4000) characters on load, as typing is cut below.
    m_state.text = autoReply.value(QStringLiteral("text")).toString().left(kMaxText);
    // A missing days value reads as 1, and zero or a negative value is raised to 1.
    m_state.days = autoReply.value(QStringLiteral("days")).toInt(1);
    if (m_state.days < 1)
        m_state.days = 1;
    // Keeping a copy defaults to on when the key is absent.
    m_state.keepCopy = autoReply.value(QStringLiteral("keep_copy")).toBool(true);

    m_enabled = new QCheckBox(l.t(QStringLiteral("autoreply_on")), this);
    m_enabled->setObjectName(QStringLiteral("autoReplyOn"));
    m_enabled->setAccessibleDescription(l.t(QStringLiteral("autoreply_hint")));
    col->addWidget(m_enabled);
    col->addWidget(subtitle(l.t(QStringLiteral("autoreply_hint")), this));
    // The switch shows what is saved: a click saves the other value and takes it on success.
    connect(m_enabled, &QCheckBox::clicked, this, [this](bool on) {
        // The click has already flipped the box; refresh sets it back to the saved value, and the
        // refresh at the end of save shows the new value only when the callback succeeded. Saving
        // on with blank text leaves the box off.
        refresh();
        (void)save(on);
    });

    auto *subjectLabel = new QLabel(l.t(QStringLiteral("autoreply_subject")), this);
    col->addWidget(subjectLabel);
    m_subject = new QLineEdit(m_state.subject, this);
    m_subject->setObjectName(QStringLiteral("autoReplySubject"));
    m_subject->setAccessibleName(subjectLabel->text());
    subjectLabel->setBuddy(m_subject);
    col->addWidget(m_subject);
    connect(m_subject, &QLineEdit::textChanged, this,
            [this](const QString &text) { m_state.subject = text; });

    auto *textLabel = new QLabel(l.t(QStringLiteral("autoreply_text")), this);
    col->addWidget(textLabel);
    m_text = new QPlainTextEdit(m_state.text, this);
    m_text->setObjectName(QStringLiteral("autoReplyText"));
    m_text->setTabChangesFocus(true);
    m_text->setAccessibleName(textLabel->text());
    textLabel->setBuddy(m_text);
    const int line = m_text->fontMetrics().lineSpacing();
    const int frame = 2 * m_text->frameWidth() + int(2 * m_text->document()->documentMargin());
    m_text->setMinimumHeight(4 * line + frame);
    m_text->setMaximumHeight(10 * line + frame);
    col->addWidget(m_text);
    connect(m_text, &QPlainTextEdit::textChanged, this, [this] {
        QString text = m_text->toPlainText();
        // setPlainText fires this handler again, but the second text is within the limit; the
        // cursor is moved to the end because setPlainText puts it at the start. Pasting 4010
        // characters keeps the first 4000.
        if (text.size() > kMaxText) {
            text.truncate(kMaxText);
            m_text->setPlainText(text);
            m_text->moveCursor(QTextCursor::End);
        }
        m_state.text = text;
    });

    auto *daysRow = new QHBoxLayout;
    auto *daysLabel = wrapped(l.t(QStringLiteral("autoreply_days")), this);
    daysRow->addWidget(daysLabel, 1);
    m_days = new QComboBox(this);
    m_days->setObjectName(QStringLiteral("autoReplyDays"));
    QList<int> choices = RuleEditor::dayChoices();
    // For example, a saved 5 is not among 1, 2, 3, 7, 14, 30, so it becomes a seventh entry after
    // 30.
    if (!choices.contains(m_state.days))
        choices << m_state.days; // a value set elsewhere stays until changed
    for (int d : choices)
        m_days->addItem(l.t(QStringLiteral("n_days"), {{QStringLiteral("n"), QString::number(d)}}),
                        d);
    m_days->setAccessibleName(daysLabel->text());
    daysLabel->setBuddy(m_days);
    daysRow->addWidget(m_days);
    col->addLayout(daysRow);
    connect(m_days, &QComboBox::currentIndexChanged, this,
            [this] { m_state.days = m_days->currentData().toInt(); });

    m_keep = new QCheckBox(l.t(QStringLiteral("autoreply_keep")), this);
    m_keep->setObjectName(QStringLiteral("autoReplyKeep"));
    col->addWidget(m_keep);
    m_keepHint = wrapped(l.t(QStringLiteral("autoreply_nokeep")), this);
    m_keepHint->setObjectName(QStringLiteral("autoReplyNoKeep"));
    QPalette red = m_keepHint->palette();
    // The warning is drawn in the theme's error colour.
    red.setColor(QPalette::WindowText, Theme::instance().scheme().error);
    m_keepHint->setPalette(red);
    col->addWidget(m_keepHint);
    connect(m_keep, &QCheckBox::toggled, this, [this](bool on) {
        m_state.keepCopy = on;
        refresh();
    });

    m_toOthers = new QCheckBox(l.t(QStringLiteral("in_all_boxes")), this);
    m_toOthers->setObjectName(QStringLiteral("autoReplyAll"));
    m_toOthers->setAccessibleDescription(l.t(QStringLiteral("in_all_boxes_auto")));
    // The others box and its hint show only when offerAll; while they are hidden, toOthers stays
    // false.
    m_toOthers->setVisible(offerAll);
    col->addWidget(m_toOthers);
    QLabel *othersHint = subtitle(l.t(QStringLiteral("in_all_boxes_auto")), this);
    othersHint->setVisible(offerAll);
    col->addWidget(othersHint);
    connect(m_toOthers, &QCheckBox::toggled, this, [this](bool on) { m_state.toOthers = on; });

    m_saveButton = new QPushButton(l.t(QStringLiteral("save")), this);
    m_saveButton->setObjectName(QStringLiteral("autoReplySave"));
    m_saveButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    col->addWidget(m_saveButton);
    // The button saves the fields with the switch as saved, so it never flips the switch.
    connect(m_saveButton, &QPushButton::clicked, this, [this] { (void)save(m_state.enabled); });
    col->addStretch();
    // Selects the days entry and sets the keep-copy box from the loaded state, which also hides
    // the warning when a copy is kept.
    refresh();
}

// Subject and text go out trimmed; the choice of other accounts is not part of the body but goes
// to the callback on its own.
QJsonObject AutoReplyForm::body(bool enabled) const
{
    QJsonObject b;
    b.insert(QStringLiteral("enabled"), enabled);
    b.insert(QStringLiteral("subject"), m_state.subject.trimmed());
    b.insert(QStringLiteral("text"), m_state.text.trimmed());
    b.insert(QStringLiteral("days"), m_state.days);
    b.insert(QStringLiteral("keep_copy"), m_state.keepCopy);
    return b;
}

QCoro::Task<> AutoReplyForm::save(bool enabled)
{
    // A save already running, or a locked form, ends here at once.
    if (m_state.saving || !m_enabled)
        co_return;
    if (enabled && m_state.text.trimmed().isEmpty()) {
        notice(L::system().t(QStringLiteral("autoreply_need_text")));
        co_return;
    }
    QPointer<AutoReplyForm> self(this);
    // A saved reply may replace this form on the screen: the message goes to the window it was
    // asked in.
    QPointer<MessageStrips> strips = MessageStrips::of(this);
    // Marking saving and refreshing disables the switch and the button for the whole await, so no
    // second save starts from them.
    m_state.saving = true;
    refresh();
    const QJsonObject sent = body(enabled);
    const bool toOthers = m_state.toOthers;
    auto saving = m_save(sent, toOthers);
    const bool saved = co_await std::move(saving);
    // Sent to the others too: their summary is the message that stays.
    if (saved && !toOthers && strips)
        showOn(strips, L::system().t(QStringLiteral("saved")));
    // The form may be deleted while the callback runs; past this point only a form that still
    // exists touches its members.
    if (!self)
        co_return;
    m_state.saving = false;
    // On failure the saved value stays, so the switch returns to what it showed before.
    if (saved)
        m_state.enabled = enabled;
    refresh();
}

void AutoReplyForm::refresh()
{
    if (!m_enabled)
        return;
    // refresh leaves the subject and text fields alone, since they already hold what was typed.
    m_enabled->setChecked(m_state.enabled);
    m_enabled->setEnabled(!m_state.saving);
    m_saveButton->setEnabled(!m_state.saving);
    m_days->setCurrentIndex(m_days->findData(m_state.days));
    m_keep->setChecked(m_state.keepCopy);
    m_keepHint->setVisible(!m_state.keepCopy);
    m_toOthers->setChecked(m_state.toOthers);
}

void AutoReplyForm::notice(const QString &text)
{
    // The message shows for kMessageMs, 4000 ms, in the message area that MessageStrips::of finds
    // for this form.
    showOn(MessageStrips::of(this), text);
}
