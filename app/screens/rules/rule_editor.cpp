/*
 * Edits one mail rule, a condition on a header field plus one action, and hands the result back
 * through the navigator. The constructor fills m_state from an existing rule and drops values the
 * account cannot use; build then makes the widgets, and refresh copies m_state onto them, while
 * each widget writes its changes back into m_state. save runs check and either emits finished with
 * ruleOf's JSON or shows the problem; cancel emits finished with nothing. editRule pushes the
 * editor, closes it on finished and turns the result into an optional object.
 */
#include "screens/rules/rule_editor.h"

#include "core/l10n.h"
#include "mailbox/strip.h"
#include "screens/message_strips.h"
#include "screens/navigator.h"
#include "screens/theme.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace {

// Item role that holds a folder's nesting level; each level shifts the entry by kIndent, so a
// folder at level 2 starts 24 px in.
constexpr int kLevelRole = Qt::UserRole + 1;
constexpr int kIndent = 12;

// The header fields a condition can test, in the order the drop-down lists them.
const QStringList kFields{QStringLiteral("from"), QStringLiteral("to"), QStringLiteral("cc"),
                          QStringLiteral("subject")};

// Shifts each folder of the drop-down by its nesting level.
class LevelDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        const int indent = index.data(kLevelRole).toInt() * kIndent;
        // In right-to-left layouts the indent is taken off the right edge instead.
        if (option->direction == Qt::RightToLeft)
            option->rect.setRight(option->rect.right() - indent);
        else
            option->rect.setLeft(option->rect.left() + indent);
    }
};

QLabel *heading(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont f = label->font();
    f.setWeight(QFont::DemiBold);
    label->setFont(f);
    return label;
}

QLabel *hint(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// A multi-line field between `minLines` and `maxLines` lines high.
void fitLines(QPlainTextEdit *edit, int minLines, int maxLines)
{
    const int line = edit->fontMetrics().lineSpacing();
    const int frame = 2 * edit->frameWidth() + int(2 * edit->document()->documentMargin());
    edit->setMinimumHeight(minLines * line + frame);
    edit->setMaximumHeight(maxLines * line + frame);
}

} // namespace

const QList<int> &RuleEditor::dayChoices()
{
    // Also used by the auto-reply form, which appends a saved value that is not in this list.
    static const QList<int> days{1, 2, 3, 7, 14, 30};
    return days;
}

QList<Folder> RuleEditor::targets(const QList<Folder> &folders)
{
    QList<Folder> out;
    for (const Folder &f : folders)
        if (f.slug != QLatin1String("outgoing") && f.slug != QLatin1String("drafts"))
            out << f;
    return out;
}

QString RuleEditor::check(const State &s)
{
    QString problem;
    // The checks run in order and each failure overwrites the one before, so the last failure
    // found is reported: a forward rule with an empty condition and no '@' in its target reports
    // rule_need_target. An empty string means the rule can be saved.
    if (s.contains.trimmed().isEmpty())
        problem = QStringLiteral("rule_need_cond");
    if (s.type == QLatin1String("sort") && s.folderSlug.isEmpty())
        problem = QStringLiteral("rule_need_folder");
    // The address test asks only that it contains '@'.
    if (s.type == QLatin1String("forward") && !s.target.contains(u'@'))
        problem = QStringLiteral("rule_need_target");
    if (s.type == QLatin1String("vacation") && s.text.trimmed().isEmpty())
        problem = QStringLiteral("autoreply_need_text");
    return problem;
}

QJsonObject RuleEditor::ruleOf(const State &s, bool isNew)
{
    QJsonObject rule;
    rule.insert(QStringLiteral("type"), s.type);
    rule.insert(QStringLiteral("field"), s.field);
    rule.insert(QStringLiteral("contains"), s.contains.trimmed());
    // Only the fields of the chosen action go in; the others stay out even when something was
    // typed in them.
    if (s.type == QLatin1String("sort"))
        rule.insert(QStringLiteral("folder_slug"), s.folderSlug);
    if (s.type == QLatin1String("forward"))
        rule.insert(QStringLiteral("target"), s.target.trimmed());
    if (s.type == QLatin1String("vacation")) {
        rule.insert(QStringLiteral("text"), s.text.trimmed());
        rule.insert(QStringLiteral("days"), s.days);
    }
    // _all is set only for a new rule with the box ticked.
    if (isNew && s.all)
        rule.insert(QStringLiteral("_all"), true);
    return rule;
}

RuleEditor::RuleEditor(RuleEditorInputs in, QWidget *parent) : QWidget(parent), m_in(std::move(in))
{
    setObjectName(QStringLiteral("ruleEditor"));
    if (m_in.rule) {
        const QJsonObject &r = *m_in.rule;
        const QString field = r.value(QStringLiteral("field")).toString();
        // A field outside kFields leaves the default in place.
        if (kFields.contains(field))
            m_state.field = field;
        m_state.contains = r.value(QStringLiteral("contains")).toString();
        const QString type = r.value(QStringLiteral("type")).toString();
        // forward and vacation are taken only when the account offers more than sorting; any other
        // type leaves the default.
        if (type == QLatin1String("sort")
            || (!m_in.sortOnly
                && (type == QLatin1String("forward") || type == QLatin1String("vacation"))))
            m_state.type = type;
        const QString slug = r.value(QStringLiteral("folder_slug")).toString();
        for (const Folder &f : targets(m_in.folders))
            if (f.slug == slug)
                m_state.folderSlug = slug; // a folder that is gone is cleared
        m_state.target = r.value(QStringLiteral("target")).toString();
        m_state.text = r.value(QStringLiteral("text")).toString();
        // Days outside the shared choices keep the default here, whereas the auto-reply form adds
        // such a value to its list.
        const int days = r.value(QStringLiteral("days")).toInt();
        if (dayChoices().contains(days))
            m_state.days = days;
    }
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // build must run before refresh, because refresh reads every widget that build creates.
    outer->addWidget(build(), 1);
    refresh();
    // Focus starts in the condition text.
    m_contains->setFocus();
}

QWidget *RuleEditor::build()
{
    const L l = L::system();
    auto *frame = new QWidget(this);
    auto *outer = new QVBoxLayout(frame);
    outer->setContentsMargins(0, 0, 0, 0);

    // The app bar: close, title, save.
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(8, 8, 12, 0);
    auto *close = new QPushButton(QStringLiteral("✕"), frame);
    close->setObjectName(QStringLiteral("ruleClose"));
    close->setFlat(true);
    close->setAccessibleName(l.t(QStringLiteral("close")));
    close->setToolTip(close->accessibleName());
    connect(close, &QPushButton::clicked, this, &RuleEditor::cancel);
    bar->addWidget(close);
    const QString titleText
        = l.t(m_in.rule ? QStringLiteral("rule_edit") : QStringLiteral("rule_add"));
    auto *title = new QLabel(titleText, frame);
    title->setObjectName(QStringLiteral("ruleTitle"));
    QFont big = title->font();
    big.setPointSizeF(big.pointSizeF() * 1.25);
    big.setWeight(QFont::DemiBold);
    title->setFont(big);
    bar->addWidget(title, 1);
    auto *save = new QPushButton(l.t(QStringLiteral("save")), frame);
    save->setObjectName(QStringLiteral("ruleSave"));
    connect(save, &QPushButton::clicked, this, &RuleEditor::save);
    bar->addWidget(save);
    outer->addLayout(bar);
    setAccessibleName(titleText);

    // The content is capped at 560 px wide inside a scroll area that scrolls only vertically, and
    // the stretch below it keeps a short form at the top.
    auto *scroll = new QScrollArea(frame);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll, 1);
    auto *page = new QWidget(scroll);
    scroll->setWidget(page);
    auto *pageColumn = new QVBoxLayout(page);
    pageColumn->setContentsMargins(24, 12, 24, 24);
    auto *content = new QWidget(page);
    content->setMaximumWidth(560);
    pageColumn->addWidget(content);
    pageColumn->addStretch();
    auto *col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(8);

    // If: the header and what it contains.
    auto *when = heading(l.t(QStringLiteral("rule_when")), content);
    col->addWidget(when);
    auto *condition = new QHBoxLayout;
    m_field = new QComboBox(content);
    m_field->setObjectName(QStringLiteral("ruleField"));
    for (const QString &f : kFields)
        m_field->addItem(l.t(QStringLiteral("field_") + f), f);
    m_field->setAccessibleName(when->text());
    when->setBuddy(m_field);
    condition->addWidget(m_field);
    m_contains = new QLineEdit(m_state.contains, content);
    m_contains->setObjectName(QStringLiteral("ruleContains"));
    m_contains->setPlaceholderText(l.t(QStringLiteral("rule_contains")));
    m_contains->setAccessibleName(m_contains->placeholderText());
    condition->addWidget(m_contains, 1);
    col->addLayout(condition);
    // These connections are made after the items are added, so filling the list writes nothing
    // into m_state.
    connect(m_field, &QComboBox::currentIndexChanged, this,
            [this] { m_state.field = m_field->currentData().toString(); });
    connect(m_contains, &QLineEdit::textChanged, this,
            [this](const QString &text) { m_state.contains = text; });
    // Return in the condition saves at once, through the same check as the button.
    connect(m_contains, &QLineEdit::returnPressed, this, &RuleEditor::save);

    // Then: one of the actions this account offers.
    auto *then = heading(l.t(QStringLiteral("rule_then")), content);
    col->addWidget(then);
    auto *segments = new QHBoxLayout;
    segments->setSpacing(0);
    m_types = new QButtonGroup(this);
    m_types->setExclusive(true);
    // Sorting is always offered; each pair holds the type stored in the rule and the text key of
    // its button.
    QList<std::pair<QString, QString>> types{{QStringLiteral("sort"), QStringLiteral("rule_move")}};
    if (!m_in.sortOnly)
        types << std::pair{QStringLiteral("forward"), QStringLiteral("forward")}
              << std::pair{QStringLiteral("vacation"), QStringLiteral("rule_vacation")};
    for (const auto &[type, key] : types) {
        auto *b = new QPushButton(l.t(key), content);
        b->setObjectName(QStringLiteral("ruleType_") + type);
        b->setCheckable(true);
        b->setAccessibleDescription(then->text());
        // The type property ties each button back to its type string, for the click handler and
        // for refresh.
        b->setProperty("type", type);
        m_types->addButton(b);
        segments->addWidget(b);
    }
    segments->addStretch();
    col->addLayout(segments);
    // The checked segment's colours come from the theme, so they are set again whenever the theme
    // changes.
    const auto paintSegments = [this] {
        const ColorScheme &c = Theme::instance().scheme();
        for (QAbstractButton *b : m_types->buttons())
            b->setStyleSheet(QStringLiteral("QPushButton:checked { background: %1; color: %2; }")
                                 .arg(c.secondaryContainer.name(), c.onSecondaryContainer.name()));
    };
    paintSegments();
    connect(&Theme::instance(), &Theme::changed, this, paintSegments);
    connect(m_types, &QButtonGroup::buttonClicked, this, [this](QAbstractButton *b) {
        m_state.type = b->property("type").toString();
        refresh();
    });

    // Move: the folder.
    m_sortPart = new QWidget(content);
    auto *sortColumn = new QVBoxLayout(m_sortPart);
    sortColumn->setContentsMargins(0, 4, 0, 0);
    auto *folderLabel = heading(l.t(QStringLiteral("rule_folder")), m_sortPart);
    sortColumn->addWidget(folderLabel);
    m_folder = new QComboBox(m_sortPart);
    m_folder->setObjectName(QStringLiteral("ruleFolder"));
    // Entries are indented by level through kLevelRole, which is set on each item below.
    m_folder->setItemDelegate(new LevelDelegate(m_folder));
    // The placeholder shows while no folder is selected, at index -1.
    m_folder->setPlaceholderText(folderLabel->text());
    m_folder->setAccessibleName(folderLabel->text());
    folderLabel->setBuddy(m_folder);
    for (const Folder &f : targets(m_in.folders)) {
        m_folder->addItem(l.folderName(f.slug, f.name), f.slug);
        m_folder->setItemData(m_folder->count() - 1, f.level(), kLevelRole);
    }
    sortColumn->addWidget(m_folder);
    col->addWidget(m_sortPart);
    connect(m_folder, &QComboBox::currentIndexChanged, this,
            [this] { m_state.folderSlug = m_folder->currentData().toString(); });

    // Forward: the address.
    m_forwardPart = new QWidget(content);
    auto *forwardColumn = new QVBoxLayout(m_forwardPart);
    forwardColumn->setContentsMargins(0, 4, 0, 0);
    auto *targetLabel = heading(l.t(QStringLiteral("rule_target")), m_forwardPart);
    forwardColumn->addWidget(targetLabel);
    m_target = new QLineEdit(m_state.target, m_forwardPart);
    m_target->setObjectName(QStringLiteral("ruleTarget"));
    m_target->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    m_target->setAccessibleName(targetLabel->text());
    targetLabel->setBuddy(m_target);
    forwardColumn->addWidget(m_target);
    col->addWidget(m_forwardPart);
    connect(m_target, &QLineEdit::textChanged, this,
            [this](const QString &text) { m_state.target = text; });
    connect(m_target, &QLineEdit::returnPressed, this, &RuleEditor::save);

    // Reply: the text and how often.
    m_vacationPart = new QWidget(content);
    auto *vacationColumn = new QVBoxLayout(m_vacationPart);
    vacationColumn->setContentsMargins(0, 4, 0, 0);
    auto *textLabel = heading(l.t(QStringLiteral("autoreply_text")), m_vacationPart);
    vacationColumn->addWidget(textLabel);
    m_text = new QPlainTextEdit(m_state.text, m_vacationPart);
    m_text->setObjectName(QStringLiteral("ruleText"));
    m_text->setTabChangesFocus(true);
    m_text->setAccessibleName(textLabel->text());
    fitLines(m_text, 3, 8);
    textLabel->setBuddy(m_text);
    vacationColumn->addWidget(m_text);
    auto *daysRow = new QHBoxLayout;
    auto *daysLabel = new QLabel(l.t(QStringLiteral("autoreply_days")), m_vacationPart);
    daysLabel->setWordWrap(true);
    daysRow->addWidget(daysLabel, 1);
    m_days = new QComboBox(m_vacationPart);
    m_days->setObjectName(QStringLiteral("ruleDays"));
    for (int d : dayChoices())
        m_days->addItem(l.t(QStringLiteral("n_days"), {{QStringLiteral("n"), QString::number(d)}}),
                        d);
    m_days->setAccessibleName(daysLabel->text());
    daysLabel->setBuddy(m_days);
    daysRow->addWidget(m_days);
    vacationColumn->addLayout(daysRow);
    col->addWidget(m_vacationPart);
    connect(m_text, &QPlainTextEdit::textChanged, this,
            [this] { m_state.text = m_text->toPlainText(); });
    connect(m_days, &QComboBox::currentIndexChanged, this,
            [this] { m_state.days = m_days->currentData().toInt(); });

    // A new rule may go to the other accounts too.
    m_all = new QCheckBox(l.t(QStringLiteral("in_all_boxes")), content);
    m_all->setObjectName(QStringLiteral("ruleAll"));
    m_allHint = hint(content);
    col->addSpacing(8);
    col->addWidget(m_all);
    col->addWidget(m_allHint);
    // Editing an existing rule never offers copying it to the other accounts.
    const bool offerAll = m_in.offerAll && !m_in.rule;
    m_all->setVisible(offerAll);
    m_allHint->setVisible(offerAll);
    connect(m_all, &QCheckBox::toggled, this, [this](bool on) { m_state.all = on; });
    return frame;
}

void RuleEditor::refresh()
{
    const L l = L::system();
    // findData returns -1 for a value that is not listed, leaving the combo with nothing selected.
    m_field->setCurrentIndex(m_field->findData(m_state.field));
    for (QAbstractButton *b : m_types->buttons())
        b->setChecked(b->property("type").toString() == m_state.type);
    const bool sort = m_state.type == QLatin1String("sort");
    m_sortPart->setVisible(sort);
    m_forwardPart->setVisible(m_state.type == QLatin1String("forward"));
    m_vacationPart->setVisible(m_state.type == QLatin1String("vacation"));
    // Adding the first folder made it current; with no slug set, findData gives -1 and clears that
    // selection, so check still asks for a folder, and the index change writes the empty slug back
    // through the connection.
    m_folder->setCurrentIndex(m_folder->findData(m_state.folderSlug));
    m_days->setCurrentIndex(m_days->findData(m_state.days));
    m_all->setChecked(m_state.all);
    // The hint under the box depends on the action, with its own wording for sorting.
    m_allHint->setText(
        l.t(sort ? QStringLiteral("in_all_boxes_sort") : QStringLiteral("in_all_boxes_hint")));
    m_all->setAccessibleDescription(m_allHint->text());
}

void RuleEditor::save()
{
    // The problem is kept in m_state as a text key and shown translated.
    m_state.problem = check(m_state);
    if (m_state.problem.isEmpty()) {
        // A rule counts as new when the editor was opened without one, and only then can _all get
        // through.
        Q_EMIT finished(QVariant(ruleOf(m_state, !m_in.rule)));
        return;
    }
    // Without a message area, a failed check shows nothing and the editor stays open.
    if (MessageStrips *strips = MessageStrips::of(this))
        (void)strips->show(Strip{L::system().t(m_state.problem), kMessageMs, {}});
}

void RuleEditor::cancel()
{
    // The invalid QVariant marks a cancel; editRule turns it into nullopt.
    Q_EMIT finished(QVariant());
}

void RuleEditor::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        cancel();
        return;
    }
    // QKeySequence::Save is the platform's save shortcut, such as Ctrl+S.
    if (event->matches(QKeySequence::Save)) {
        save();
        return;
    }
    QWidget::keyPressEvent(event);
}

QCoro::Task<std::optional<QJsonObject>> editRule(QWidget *context, RuleEditorInputs in)
{
    Navigator *navigator = Navigator::of(context);
    if (!navigator)
        co_return std::nullopt;
    // The editor has no parent here; the navigator's push gives it its place on screen.
    auto *editor = new RuleEditor(std::move(in));
    QPointer<Navigator> nav(navigator);
    // The connection lives only as long as the editor, and the QPointer skips the close when the
    // navigator is already gone.
    QObject::connect(editor, &RuleEditor::finished, editor, [nav, editor](const QVariant &rule) {
        if (nav)
            nav->close(editor, rule);
    });
    auto pushed = navigator->push(editor);
    const QVariant result = co_await std::move(pushed);
    // An invalid result, which is what cancel sends, becomes nullopt; otherwise the value holds
    // the rule object.
    if (!result.isValid())
        co_return std::nullopt;
    co_return result.toJsonObject();
}
