// The rules screen's widgets: the app bar with the account menu, the three tabs and their rows,
// and the dialog that blocks a sender.
#include "screens/rules/rules_screen.h"

#include "core/accounts.h"
#include "core/api.h"
#include "desktop/picker_dialog.h"
#include "screens/rules/auto_reply_form.h"

#include <QAction>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The subtitle's length cap, counting the ellipsis.
constexpr int kSubtitleChars = 90;

// Plain text, so rule text or addresses that contain markup are shown as typed.
QLabel *wrapped(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A tab's scrolling page; its column takes the rows.
QVBoxLayout *tabPage(QTabWidget *tabs, const QString &name, const QString &title)
{
    // The scroll area holds the page so long lists scroll. Horizontal scrolling is off, so wrapped
    // labels wrap to the tab's width.
    auto *scroll = new QScrollArea(tabs);
    scroll->setObjectName(name);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *page = new QWidget(scroll);
    scroll->setWidget(page);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(16, 12, 16, 16);
    column->setSpacing(8);
    // Tabs are numbered in the order this is called, so build must add rules, auto-reply and
    // blocked in that order to match the Tab enum (0, 1, 2).
    tabs->addTab(scroll, title);
    return column;
}

// The glyph of a rule's kind.
QString ruleGlyph(const QString &type)
{
    // Any type other than sort, forward and vacation, including an empty one, gets "≡".
    if (type == QLatin1String("sort"))
        return QStringLiteral("→");
    if (type == QLatin1String("forward"))
        return QStringLiteral("↪");
    if (type == QLatin1String("vacation"))
        return QStringLiteral("↩");
    return QStringLiteral("≡");
}

QLabel *glyph(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont f = label->font();
    // 1.3 times the label's font size. The fixed 28 px width keeps the buttons of all rows lined
    // up.
    f.setPointSizeF(f.pointSizeF() * 1.3);
    label->setFont(f);
    label->setFixedWidth(28);
    label->setAlignment(Qt::AlignCenter);
    // Empty, so screen readers skip the glyph.
    label->setAccessibleName(QString()); // the row's button says what it is
    return label;
}

// Takes a widget off the screen at once and deletes it later: it may be the sender of the
// click that led here.
void discard(QWidget *w)
{
    if (!w)
        return;
    w->hide();
    // Taking it off its parent removes it from the page now; deleteLater then deletes it once
    // control is back in the event loop, after the click handler that led here has returned.
    w->setParent(nullptr);
    w->deleteLater();
}

void clearRows(QVBoxLayout *rows)
{
    // Takes items from the front until the layout is empty. Spacers have no widget, so discard
    // gets null and the item is only deleted.
    while (QLayoutItem *item = rows->takeAt(0)) {
        discard(item->widget());
        delete item;
    }
}

QString shortened(const QString &text)
{
    // simplified folds newlines and runs of spaces into single spaces, so the subtitle stays on
    // one line before it is cut.
    QString one = text.simplified();
    // Example: 100 characters become the first 89 plus "…", which is 90.
    if (one.size() > kSubtitleChars)
        one = one.left(kSubtitleChars - 1) + QChar(0x2026);
    return one;
}

} // namespace

// Builds the widget tree once, from the constructor. Later changes go through refresh and the fill
// methods, which need the widgets made here.
void RulesScreen::build()
{
    setObjectName(QStringLiteral("rulesScreen"));
    setAccessibleName(m_l.t(QStringLiteral("rules_title")));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(8, 8, 8, 4);
    auto *back = new QPushButton(QStringLiteral("✕"), this);
    back->setObjectName(QStringLiteral("rulesClose"));
    back->setFlat(true);
    back->setAccessibleName(m_l.t(QStringLiteral("close")));
    back->setToolTip(back->accessibleName());
    connect(back, &QPushButton::clicked, this, &RulesScreen::close);
    bar->addWidget(back);
    auto *title = new QLabel(m_l.t(QStringLiteral("rules_title")), this);
    QFont big = title->font();
    big.setPointSizeF(big.pointSizeF() * 1.25);
    big.setWeight(QFont::DemiBold);
    title->setFont(big);
    bar->addWidget(title, 1);
    m_accountMenu = new QToolButton(this);
    m_accountMenu->setObjectName(QStringLiteral("rulesAccounts"));
    m_accountMenu->setText(QStringLiteral("@"));
    m_accountMenu->setAccessibleName(m_l.t(QStringLiteral("accounts")));
    m_accountMenu->setToolTip(m_accountMenu->accessibleName());
    // The "@" button opens its menu on any click. fillAccounts fills the menu.
    m_accountMenu->setPopupMode(QToolButton::InstantPopup);
    m_accountMenu->setMenu(new QMenu(m_accountMenu));
    bar->addWidget(m_accountMenu);
    outer->addLayout(bar);

    m_accountStrip = new QLabel(this);
    m_accountStrip->setObjectName(QStringLiteral("rulesAccount"));
    m_accountStrip->setContentsMargins(16, 2, 16, 4);
    m_accountStrip->setForegroundRole(QPalette::PlaceholderText);
    outer->addWidget(m_accountStrip);

    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("rulesLoading"));
    // A range of 0..0 makes the bar a busy indicator with no value. refresh shows it only while
    // loading.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setMaximumHeight(3);
    m_progress->setAccessibleName(m_l.t(QStringLiteral("loading")));
    outer->addWidget(m_progress);

    // Hidden or shown by refresh, depending on whether the last load left an error.
    m_banner = new QFrame(this);
    m_banner->setObjectName(QStringLiteral("rulesBanner"));
    m_banner->setAutoFillBackground(true);
    m_banner->setBackgroundRole(QPalette::AlternateBase);
    auto *bannerRow = new QHBoxLayout(m_banner);
    bannerRow->setContentsMargins(16, 8, 8, 8);
    m_bannerText = wrapped(QString(), m_banner);
    m_bannerText->setObjectName(QStringLiteral("rulesError"));
    bannerRow->addWidget(m_bannerText, 1);
    auto *retry = new QPushButton(m_l.t(QStringLiteral("retry")), m_banner);
    retry->setObjectName(QStringLiteral("rulesRetry"));
    // Retry starts a new load, which outdates any load still running.
    connect(retry, &QPushButton::clicked, this, [this] { (void)load(); });
    bannerRow->addWidget(retry);
    outer->addWidget(m_banner);

    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("rulesTabs"));
    m_tabs->setDocumentMode(true);
    outer->addWidget(m_tabs, 1);

    // Rules.
    QVBoxLayout *rules
        = tabPage(m_tabs, QStringLiteral("rulesPage"), m_l.t(QStringLiteral("tab_rules")));
    // Parented to the screen here, but adding it to the page's layout moves it to the page.
    // fillRules relies on that when it takes the rows' parent from this label.
    m_rulesHint = wrapped(QString(), this);
    m_rulesHint->setObjectName(QStringLiteral("rulesHint"));
    m_rulesHint->setForegroundRole(QPalette::PlaceholderText);
    rules->addWidget(m_rulesHint);
    m_rulesEmpty = wrapped(m_l.t(QStringLiteral("rules_empty")), this);
    m_rulesEmpty->setObjectName(QStringLiteral("rulesEmpty"));
    rules->addWidget(m_rulesEmpty);
    m_ruleRows = new QVBoxLayout;
    m_ruleRows->setSpacing(2);
    rules->addLayout(m_ruleRows);
    auto *add = new QPushButton(QStringLiteral("+ ") + m_l.t(QStringLiteral("rule_add")), this);
    add->setObjectName(QStringLiteral("ruleAdd"));
    add->setAccessibleName(m_l.t(QStringLiteral("rule_add")));
    // No rule means the editor starts a new one.
    connect(add, &QPushButton::clicked, this, [this] { (void)editRule(std::nullopt); });
    rules->addWidget(add, 0, Qt::AlignLeading);
    rules->addStretch();

    // Auto-reply: the form is made when the auto-reply is known.
    m_autoReplyPage
        = tabPage(m_tabs, QStringLiteral("autoReplyPage"), m_l.t(QStringLiteral("tab_autoreply")));

    // Blocked senders.
    QVBoxLayout *blocked
        = tabPage(m_tabs, QStringLiteral("blockedPage"), m_l.t(QStringLiteral("tab_blocked")));
    auto *blockedHint = wrapped(m_l.t(QStringLiteral("blocked_hint")), this);
    blockedHint->setForegroundRole(QPalette::PlaceholderText);
    blocked->addWidget(blockedHint);
    auto *block
        = new QPushButton(QStringLiteral("⊘ ") + m_l.t(QStringLiteral("blocked_add")), this);
    block->setObjectName(QStringLiteral("blockedAdd"));
    block->setAccessibleName(m_l.t(QStringLiteral("blocked_add")));
    connect(block, &QPushButton::clicked, this, [this] { (void)addBlocked(); });
    blocked->addWidget(block, 0, Qt::AlignLeading);
    m_blockedEmpty = wrapped(m_l.t(QStringLiteral("blocked_empty")), this);
    m_blockedEmpty->setObjectName(QStringLiteral("blockedEmpty"));
    blocked->addWidget(m_blockedEmpty);
    m_blockedRows = new QVBoxLayout;
    m_blockedRows->setSpacing(2);
    blocked->addLayout(m_blockedRows);
    blocked->addStretch();

    // refresh sets the tab from m_state.tab too. Saving the user's choice keeps refresh from
    // switching tabs back.
    m_tabs->setCurrentIndex(m_state.tab);
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int tab) { m_state.tab = tab; });
    fillAccounts();
}

void RulesScreen::refresh()
{
    const Api &api = *m_state.account;
    m_accountStrip->setText(api.email);
    // The account strip and menu appear only when two or more accounts are signed in.
    const bool several = Accounts::instance().list().size() >= 2;
    m_accountStrip->setVisible(several);
    m_accountMenu->setVisible(several);
    m_progress->setVisible(m_state.loading);
    m_banner->setVisible(!m_state.error.isEmpty());
    m_bannerText->setText(m_state.error);
    m_tabs->setCurrentIndex(m_state.tab);

    // Because sortOnly is "local and not watched", the first case is a local mailbox the server
    // watches. A sort-only local mailbox goes on to the isExt check.
    m_rulesHint->setText(m_l.t(api.isLocal() && !sortOnly() ? QStringLiteral("rules_hint_watch")
                                   : api.isExt()            ? QStringLiteral("rules_hint_ext")
                                                            : QStringLiteral("rules_hint")));
    // The empty messages stay hidden while loading, so an unloaded list never says there is
    // nothing.
    m_rulesEmpty->setVisible(m_state.rules.isEmpty() && !m_state.loading);
    m_blockedEmpty->setVisible(m_state.blocked.isEmpty() && !m_state.loading);
    // Each fill method skips rebuilding when its data has not changed since it last built.
    fillRules();
    fillBlocked();
    fillAutoReply();
}

QString RulesScreen::ruleTitle(const QJsonObject &rule) const
{
    // Rules that are not editable show the server's "desc" text as it stands.
    if (!rule.value(QStringLiteral("editable")).toBool())
        return rule.value(QStringLiteral("desc")).toString();
    // The field name comes from the key "field_" plus the rule's field, e.g. "field_from".
    return m_l.t(
        QStringLiteral("rule_if"),
        {{QStringLiteral("f"),
          m_l.t(QStringLiteral("field_") + rule.value(QStringLiteral("field")).toString())},
         {QStringLiteral("v"), rule.value(QStringLiteral("contains")).toString()}});
}

QString RulesScreen::ruleSubtitle(const QJsonObject &rule) const
{
    const QString type = rule.value(QStringLiteral("type")).toString();
    if (type == QLatin1String("sort")) {
        // Without loaded folders the rule's own "folder" text shows. A loaded folder with the same
        // slug replaces it with its display name.
        const QString slug = rule.value(QStringLiteral("folder_slug")).toString();
        QString name = rule.value(QStringLiteral("folder")).toString();
        for (const Folder &f : m_state.folders)
            if (f.slug == slug)
                name = m_l.folderName(f.slug, f.name);
        return QStringLiteral("→ ") + name;
    }
    if (type == QLatin1String("forward"))
        return m_l.t(QStringLiteral("rule_forward_to"),
                     {{QStringLiteral("a"), rule.value(QStringLiteral("target")).toString()}});
    if (type == QLatin1String("vacation"))
        return m_l.t(QStringLiteral("rule_vacation")) + QStringLiteral(": ")
            + rule.value(QStringLiteral("text")).toString();
    // Any other type gets the generic "custom" line.
    return m_l.t(QStringLiteral("rule_custom"));
}

void RulesScreen::fillRules()
{
    // The stamp includes folder slugs and names because subtitles show folder names. A change to
    // either rebuilds the rows; identical data leaves them alone.
    QString stamp = QString::fromUtf8(QJsonDocument(m_state.rules).toJson(QJsonDocument::Compact));
    for (const Folder &f : m_state.folders)
        stamp += u'|' + f.slug + u'=' + f.name;
    if (stamp == m_shownRules)
        return;
    m_shownRules = stamp;
    clearRows(m_ruleRows);
    // The page widget that holds the rules layout, found through the hint label.
    QWidget *page = m_rulesHint->parentWidget();
    for (const QJsonValue &v : m_state.rules) {
        const QJsonObject rule = v.toObject();
        const QString title = ruleTitle(rule);
        const QString subtitle = ruleSubtitle(rule);
        auto *row = new QWidget(page);
        row->setObjectName(QStringLiteral("ruleRow"));
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->addWidget(glyph(ruleGlyph(rule.value(QStringLiteral("type")).toString()), row));
        // The row's button holds its two lines, so that it is as high as they are.
        auto *open = new QPushButton(row);
        open->setObjectName(QStringLiteral("ruleOpen"));
        open->setFlat(true);
        open->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        auto *lines = new QVBoxLayout(open);
        lines->setContentsMargins(8, 6, 8, 6);
        lines->setSpacing(2);
        QLabel *first = wrapped(title, open);
        QFont bold = first->font();
        bold.setWeight(QFont::DemiBold);
        first->setFont(bold);
        QLabel *second = wrapped(shortened(subtitle), open);
        second->setForegroundRole(QPalette::PlaceholderText);
        for (QLabel *l : {first, second}) {
            // The labels let clicks through, so anywhere on the two lines presses the button.
            l->setAttribute(Qt::WA_TransparentForMouseEvents);
            lines->addWidget(l);
        }
        open->setAccessibleName(title);
        open->setAccessibleDescription(subtitle);
        // Only editable rules open the editor. Every rule can still be deleted.
        if (rule.value(QStringLiteral("editable")).toBool())
            connect(open, &QPushButton::clicked, this, [this, rule] { (void)editRule(rule); });
        line->addWidget(open, 1);
        auto *remove = new QToolButton(row);
        remove->setObjectName(QStringLiteral("ruleDelete"));
        remove->setIcon(style()->standardIcon(QStyle::SP_TrashIcon));
        remove->setAccessibleName(m_l.t(QStringLiteral("delete")));
        remove->setAccessibleDescription(title);
        remove->setToolTip(remove->accessibleName());
        connect(remove, &QToolButton::clicked, this, [this, rule] { (void)deleteRule(rule); });
        line->addWidget(remove);
        m_ruleRows->addWidget(row);
        row->show(); // at once, not when the layout gets to it
    }
}

void RulesScreen::fillBlocked()
{
    // Joined by newlines, so any change of order or content rebuilds the rows.
    const QString stamp = m_state.blocked.join(u'\n');
    if (stamp == m_shownBlocked)
        return;
    m_shownBlocked = stamp;
    clearRows(m_blockedRows);
    QWidget *page = m_blockedEmpty->parentWidget();
    for (const QString &entry : m_state.blocked) {
        auto *row = new QWidget(page);
        row->setObjectName(QStringLiteral("blockedRow"));
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->addWidget(glyph(QStringLiteral("⊘"), row));
        auto *text = new QLabel(entry, row);
        text->setTextFormat(Qt::PlainText);
        // Lets the address be selected and copied.
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        line->addWidget(text, 1);
        auto *unblockButton = new QPushButton(m_l.t(QStringLiteral("unblock")), row);
        unblockButton->setObjectName(QStringLiteral("blockedRemove"));
        unblockButton->setAccessibleDescription(entry);
        connect(unblockButton, &QPushButton::clicked, this,
                [this, entry] { (void)unblock(entry); });
        line->addWidget(unblockButton);
        m_blockedRows->addWidget(row);
        row->show();
    }
}

void RulesScreen::fillAutoReply()
{
    const QJsonObject &a = m_state.autoReply;
    // Only the address, "updated_at", emptiness and "locked" decide a rebuild. A change to other
    // fields with the same stamp keeps the existing form.
    const QString stamp = m_state.account->email + u'|'
        + a.value(QStringLiteral("updated_at")).toVariant().toString() + u'|'
        + QString::number(a.isEmpty())
        + QString::number(a.value(QStringLiteral("locked")).toBool());
    if (stamp == m_shownAutoReply)
        return;
    m_shownAutoReply = stamp;
    // The old form goes even when no new one follows.
    discard(m_autoReplyForm);
    m_autoReplyForm = nullptr;
    // An empty auto-reply (nothing cached and not yet loaded, say) leaves the tab blank.
    if (a.isEmpty())
        return;
    // The form outlives no screen: it calls back only through this screen's own member.
    QPointer<RulesScreen> self(this);
    AutoReplyForm::Save saving = [self](QJsonObject body, bool toOthersToo) -> QCoro::Task<bool> {
        // Once the screen is gone the form gets a task that yields false and posts nothing.
        if (!self)
            return []() -> QCoro::Task<bool> { co_return false; }();
        return self->saveAutoReply(std::move(body), toOthersToo);
    };
    m_autoReplyForm
        = new AutoReplyForm(a, othersExist(), std::move(saving), m_autoReplyPage->parentWidget());
    m_autoReplyPage->addWidget(m_autoReplyForm);
    m_autoReplyForm->show();
}

void RulesScreen::fillAccounts()
{
    QMenu *menu = m_accountMenu->menu();
    // Rebuilt from scratch each time. Clearing the menu also removes the old actions and their
    // connections.
    menu->clear();
    for (const std::shared_ptr<Api> &a : Accounts::instance().list()) {
        QAction *item = menu->addAction(a->email);
        item->setCheckable(true);
        // Matching by sameAddress checks the shown account.
        item->setChecked(Accounts::sameAddress(a->email, m_state.account->email));
        // A weak pointer, so the menu does not keep a signed-out account alive. If it is gone,
        // choosing it does nothing.
        std::weak_ptr<Api> weak = a;
        connect(item, &QAction::triggered, this, [this, weak] {
            if (std::shared_ptr<Api> chosen = weak.lock())
                chooseAccount(chosen);
        });
    }
}

QCoro::Task<> RulesScreen::addBlocked()
{
    QPointer<RulesScreen> self(this);
    const bool offerAll = othersExist();
    // Copied so the sheet builder uses no part of the screen.
    const L l = m_l;
    auto asking = showPicker(
        this,
        [l, offerAll](QWidget *parent, PickerDone done) -> QWidget * {
            auto *sheet = new QWidget(parent);
            sheet->setObjectName(QStringLiteral("blockedDialog"));
            auto *column = new QVBoxLayout(sheet);
            column->setContentsMargins(20, 0, 20, 8);
            auto *field = new QLineEdit(sheet);
            field->setObjectName(QStringLiteral("blockedEntry"));
            field->setPlaceholderText(l.t(QStringLiteral("blocked_add_hint")));
            field->setAccessibleName(l.t(QStringLiteral("blocked_add")));
            field->setAccessibleDescription(field->placeholderText());
            field->setMinimumWidth(300);
            column->addWidget(field);
            auto *all = new QCheckBox(l.t(QStringLiteral("in_all_boxes")), sheet);
            all->setObjectName(QStringLiteral("blockedAll"));
            // Offered only when other accounts exist.
            all->setVisible(offerAll);
            column->addWidget(all);
            auto *row = new QHBoxLayout;
            row->addStretch(1);
            auto *cancel = new QPushButton(l.t(QStringLiteral("cancel")), sheet);
            cancel->setObjectName(QStringLiteral("blockedCancel"));
            // Neither button becomes the default, so Enter in the field goes only through
            // returnPressed.
            cancel->setAutoDefault(false);
            auto *go = new QPushButton(l.t(QStringLiteral("block")), sheet);
            go->setObjectName(QStringLiteral("blockedConfirm"));
            go->setAutoDefault(false);
            row->addWidget(cancel);
            row->addWidget(go);
            column->addLayout(row);
            const auto confirm = [done, field, all] {
                QVariantMap answer;
                // Surrounding spaces are trimmed, so an entry of only spaces counts as empty.
                answer.insert(QStringLiteral("email"), field->text().trimmed());
                answer.insert(QStringLiteral("all"), all->isChecked());
                done(answer);
            };
            // Cancelling answers with an invalid QVariant. Its map is empty, so the entry is empty
            // and nothing is posted.
            QObject::connect(cancel, &QPushButton::clicked, sheet, [done] { done(QVariant()); });
            QObject::connect(go, &QPushButton::clicked, sheet, confirm);
            QObject::connect(field, &QLineEdit::returnPressed, sheet, confirm);
            field->setFocus();
            return sheet;
        },
        420, l.t(QStringLiteral("blocked_add")));
    const QVariant answer = co_await std::move(asking);
    const QVariantMap chosen = answer.toMap();
    const QString entry = chosen.value(QStringLiteral("email")).toString();
    // A blank entry or a cancel ends here, as does a screen deleted during the dialog.
    if (!self || entry.isEmpty())
        co_return;
    QJsonObject body;
    body.insert(QStringLiteral("action"), QStringLiteral("add"));
    body.insert(QStringLiteral("email"), entry);
    try {
        auto saving = save(QStringLiteral("/blocked"), body);
        (void)co_await std::move(saving);
    } catch (...) {}
    // Sent to the other accounts with the same body, whether or not the shown account's save
    // succeeded.
    if (self && chosen.value(QStringLiteral("all")).toBool()) {
        auto sending = toOthers(QStringLiteral("/blocked"), body);
        co_await std::move(sending);
    }
}
