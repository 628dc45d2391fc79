/*
 * Builds the settings screen as cards in a scroll area and rebuilds all of it whenever accounts,
 * preferences, update state or theme change. refresh() asks each card builder for a fresh card and
 * records its row count as a weight. placeCards() then spreads the cards over one or two columns
 * on a new page that replaces the old one. Change signals are merged through a zero-delay timer,
 * so several changes in one pass rebuild once. The asynchronous steps (biometric kind, lock
 * authentication, the language picker) check the screen still exists before touching it, and
 * refresh afterwards.
 */
#include "screens/settings_screen.h"

#include "core/accounts.h"
#include "core/app_lock.h"
#include "core/app_update.h"
#include "core/platform_info.h"
#include "core/prefs.h"
#include "desktop/picker_dialog.h"
#include "screens/message_strips.h"
#include "screens/navigator.h"
#include "screens/privacy_settings_screen.h"
#include "screens/settings_rows.h"
#include "screens/theme.h"
#include "store/mail_store.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <array>

namespace {

// The accents are stored and compared as raw ARGB words. A swatch is checked only when its value
// equals prefs.accent() exactly, so an accent outside this list leaves none checked.
constexpr std::array<quint32, 8> kAccents = {0xFF5A1A2E, 0xFF2F6BFF, 0xFF00897B, 0xFF2E7D32,
                                             0xFF6A4CFF, 0xFFE65100, 0xFFC2185B, 0xFF455A64};

struct Language
{
    const char *code;
    const char *name;
};

// The languages a message can be translated to, by their own names.
constexpr Language kLanguages[] = {
    {"ru", "Русский"},
    {"en", "English"},
    {"de", "Deutsch"},
    {"fr", "Français"},
    {"es", "Español"},
    {"it", "Italiano"},
    {"pt", "Português"},
    {"pt-BR", "Português (Brasil)"},
    {"uk", "Українська"},
    {"be", "Беларуская"},
    {"kk", "Қазақша"},
    {"uz", "Oʻzbekcha"},
    {"pl", "Polski"},
    {"cs", "Čeština"},
    {"nl", "Nederlands"},
    {"sv", "Svenska"},
    {"fi", "Suomi"},
    {"da", "Dansk"},
    {"nb", "Norsk"},
    {"ro", "Română"},
    {"hu", "Magyar"},
    {"el", "Ελληνικά"},
    {"tr", "Türkçe"},
    {"ar", "العربية"},
    {"he", "עברית"},
    {"hi", "हिन्दी"},
    {"id", "Bahasa Indonesia"},
    {"vi", "Tiếng Việt"},
    {"th", "ไทย"},
    {"zh-Hans", "简体中文"},
    {"zh-Hant", "繁體中文"},
    {"ja", "日本語"},
    {"ko", "한국어"},
};

// An unknown code is shown as it stands; for example, "xx" appears as "xx".
QString languageName(const QString &code)
{
    for (const Language &l : kLanguages)
        if (code == QLatin1String(l.code))
            return QString::fromUtf8(l.name);
    return code;
}

// A round colour swatch; the chosen one carries a check mark.
QIcon accentIcon(const QColor &color, bool chosen, const QColor &mark)
{
    // 56×56 at ratio 2 is 28×28 logical, matching the swatch icon size; the circle is 24 across,
    // inset by 2.
    QPixmap pixmap(56, 56);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QRectF(2, 2, 24, 24));
    if (chosen) {
        QPen pen(mark, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(pen);
        p.drawPolyline(QPolygonF({QPointF(9, 14.5), QPointF(12.5, 18), QPointF(19.5, 10.5)}));
    }
    return QIcon(pixmap);
}

} // namespace

// This static hook is empty unless set elsewhere; accountTapped checks it before calling.
std::function<void(QWidget *, std::shared_ptr<Api>)> SettingsScreen::moveToDevice;

SettingsScreen::SettingsScreen(QWidget *parent)
    : QWidget(parent), m_l(L::system()), m_scroll(new QScrollArea(this))
{
    setObjectName(QStringLiteral("Settings"));
    // openUrl is a member function object, so the policy link and the update download both go
    // through one replaceable call.
    openUrl = [](const QUrl &url) { QDesktopServices::openUrl(url); };
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(SettingsRows::appBar(this, m_l.t(QStringLiteral("settings")),
                                           m_l.t(QStringLiteral("close"))));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setFocusPolicy(Qt::NoFocus); // Tab goes from control to control
    column->addWidget(m_scroll, 1);

    // The registry, the preferences and the update state rebuild the screen while it is open.
    auto queue = [this] {
        // Example: a theme change and a preference change in the same event-loop pass queue one
        // refresh, because the flag stays set until the timer fires.
        if (m_refreshQueued)
            return;
        m_refreshQueued = true;
        // The timer uses this screen as context, so a pending rebuild is dropped if the screen is
        // destroyed first.
        QTimer::singleShot(0, this, [this] {
            m_refreshQueued = false;
            refresh();
        });
    };
    connect(&Accounts::instance(), &AccountState::changed, this, queue);
    connect(&Prefs::instance(), &Prefs::changed, this, queue);
    connect(&AppUpdate::instance(), &AppUpdate::changed, this, queue);
    connect(&Theme::instance(), &Theme::changed, this, queue);
    // The cache size is read here and after the keep and clear actions, not on each refresh.
    m_state.cacheBytes = MailStore::sizeBytes();
    // This is a first guess from the current width; resizeEvent rearranges the cards when the real
    // width crosses the threshold.
    m_state.columns = columnsFor(width());
    refresh();
    (void)askBiometricKind();
}

SettingsScreen::~SettingsScreen() = default;

void SettingsScreen::openOver(QWidget *context)
{
    if (Navigator *navigator = Navigator::of(context))
        (void)navigator->push(new SettingsScreen);
}

int SettingsScreen::columnsFor(int width)
{
    // The threshold is inclusive: a width of exactly kTwoColumnsFrom already gives two columns.
    return width >= kTwoColumnsFrom ? 2 : 1;
}

QList<int> SettingsScreen::placeCards(const QList<int> &rowCounts, int columns)
{
    // There is at least one column even if columns is zero or negative, so every card gets a
    // place.
    QList<int> weights(qMax(1, columns), 0);
    QList<int> out;
    for (int rows : rowCounts) {
        int lightest = 0;
        for (int c = 1; c < weights.size(); ++c)
            if (weights[c] < weights[lightest])
                lightest = c;
        // A card weighs its rows plus 2, and ties go to the lower column. With two columns and
        // weights {3,7,1,2,2,2}, the result is {0,1,0,0,1,0} (totals 16 and 13).
        weights[lightest] += rows + 2;
        out << lightest;
    }
    return out;
}

QCoro::Task<> SettingsScreen::askBiometricKind()
{
    QPointer<SettingsScreen> self(this);
    const QString kind = co_await AppLock::instance().biometricKind();
    if (!self)
        co_return;
    m_state.biometricKind = kind;
    refresh();
}

void SettingsScreen::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    const int columns = columnsFor(e->size().width());
    // The page is rebuilt only when the column count changes, not on every pixel of a resize.
    if (columns != m_state.columns) {
        m_state.columns = columns;
        placeCards();
    }
}

void SettingsScreen::showNotice(const QString &text, int lifeMs)
{
    // With no message strip host above this screen, the notice is dropped.
    if (MessageStrips *strips = MessageStrips::of(this)) {
        Strip strip;
        strip.text = text;
        strip.lifeMs = lifeMs;
        (void)strips->show(strip);
    }
}

void SettingsScreen::refresh()
{
    // The control that has the focus keeps it across the rebuild (controls are named by key).
    QWidget *focused = focusWidget();
    // A focus name is kept only for a control inside this screen.
    const QString focusName = focused && isAncestorOf(focused) ? focused->objectName() : QString();
    // The sheet is regenerated each time, so a theme change takes effect.
    setStyleSheet(SettingsRows::styleSheet());
    m_cards.clear();
    m_cardRows.clear();
    // This list must be emptied because accountsCard appends to it, and accountRowAt depends on
    // its order.
    m_accountRows.clear();
    auto *holder = new QWidget; // the cards' parent until placeCards() lays them out
    // The number is a fixed row weight; 0 means use the card's "rows" property instead. Appearance
    // has 7: the theme choice, the accents, four toggles and preview lines.
    const std::pair<QFrame *(SettingsScreen::*)(QWidget *), int> builders[] = {
        {&SettingsScreen::accountsCard, 0},  {&SettingsScreen::appearanceCard, 7},
        {&SettingsScreen::translateCard, 1}, {&SettingsScreen::securityCard, 0},
        {&SettingsScreen::storageCard, 2},   {&SettingsScreen::appCard, 2},
    };
    for (const auto &[build, rows] : builders) {
        QFrame *card = (this->*build)(holder);
        m_cards << card;
        // A card without the property reads as 0 rows.
        m_cardRows << (rows ? rows : card->property("rows").toInt());
    }
    placeCards();
    // The cards have been moved into the new page's layouts, so the holder is left empty before it
    // is deleted.
    holder->deleteLater();
    if (!focusName.isEmpty())
        if (QWidget *again = findChild<QWidget *>(focusName); again && again->isVisibleTo(this))
            again->setFocus();
}

void SettingsScreen::placeCards()
{
    auto *page = new QWidget;
    auto *centre = new QHBoxLayout(page);
    centre->setContentsMargins(16, 8, 16, 24);
    auto *inner = new QWidget(page);
    inner->setMaximumWidth(m_state.columns == 2 ? kTwoColumnsMax : kOneColumnMax);
    auto *columns = new QHBoxLayout(inner);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(14);
    QList<QVBoxLayout *> stacks;
    for (int c = 0; c < m_state.columns; ++c) {
        auto *stack = new QVBoxLayout;
        stack->setSpacing(14);
        columns->addLayout(stack, 1);
        stacks << stack;
    }
    const QList<int> where = placeCards(m_cardRows, m_state.columns);
    for (qsizetype i = 0; i < m_cards.size(); ++i)
        stacks[where[i]]->addWidget(m_cards[i]);
    for (QVBoxLayout *stack : std::as_const(stacks))
        stack->addStretch(1);
    centre->addStretch(1);
    // The stretches of 1, 100 and 1 centre the inner column once its maximum width caps it.
    centre->addWidget(inner, 100);
    centre->addStretch(1);
    QWidget *old = m_scroll->takeWidget();
    m_scroll->setWidget(page);
    // The old page is taken out and deleted later rather than at once, because refresh() is often
    // called from a click on a control inside that page.
    if (old)
        old->deleteLater();
}

QFrame *SettingsScreen::appearanceCard(QWidget *parent)
{
    QVBoxLayout *rows = nullptr;
    QFrame *card = SettingsRows::card(m_l.t(QStringLiteral("appearance")), parent, &rows);
    Prefs &prefs = Prefs::instance();

    const QList<std::pair<QString, QVariant>> themes
        = {{m_l.t(QStringLiteral("theme_system")), QStringLiteral("system")},
           {m_l.t(QStringLiteral("theme_light")), QStringLiteral("light")},
           {m_l.t(QStringLiteral("theme_dark")), QStringLiteral("dark")}};
    auto *theme = new SettingsChoice({}, themes, prefs.theme(), card);
    theme->setAccessibleName(m_l.t(QStringLiteral("appearance")));
    for (QPushButton *b : theme->buttons())
        b->setObjectName(QStringLiteral("theme_") + b->text());
    connect(theme, &SettingsChoice::chosen, this,
            [](const QVariant &v) { Prefs::instance().setTheme(v.toString()); });
    rows->addWidget(theme);

    auto *accentRow = new QWidget(card);
    auto *accentColumn = new QVBoxLayout(accentRow);
    accentColumn->setContentsMargins(10, 6, 10, 6);
    auto *accentTitle = new QLabel(m_l.t(QStringLiteral("accent")), accentRow);
    accentTitle->setProperty("rowTitle", true);
    accentColumn->addWidget(accentTitle);
    auto *swatches = new QHBoxLayout;
    swatches->setSpacing(4);
    const quint32 current = prefs.accent();
    for (size_t i = 0; i < kAccents.size(); ++i) {
        const quint32 argb = kAccents[i];
        auto *swatch = new QToolButton(accentRow);
        swatch->setProperty("rowTool", true);
        swatch->setObjectName(QStringLiteral("accent_%1").arg(i));
        // The chosen swatch carries a white check mark.
        swatch->setIcon(accentIcon(QColor::fromRgba(argb), argb == current, Qt::white));
        swatch->setIconSize(QSize(28, 28));
        swatch->setCheckable(true);
        swatch->setChecked(argb == current);
        swatch->setAccessibleName(m_l.t(QStringLiteral("accent")) + QLatin1Char(' ')
                                  + QString::number(i + 1));
        // The tooltip shows the colour as #rrggbb.
        swatch->setToolTip(QColor::fromRgba(argb).name());
        swatch->setFocusPolicy(Qt::StrongFocus);
        // The click only writes the preference; which swatch shows the check changes only when the
        // screen rebuilds.
        connect(swatch, &QToolButton::clicked, this, [argb] { Prefs::instance().setAccent(argb); });
        swatches->addWidget(swatch);
    }
    swatches->addStretch();
    accentColumn->addLayout(swatches);
    rows->addWidget(accentRow);

    const struct
    {
        const char *key;
        const char *hint;
        bool on;
        void (Prefs::*set)(bool);
    } toggles[] = {
        {"pure_black", nullptr, prefs.pureBlack(), &Prefs::setPureBlack},
        {"show_avatars", nullptr, prefs.showAvatars(), &Prefs::setShowAvatars},
        {"compose_html", "compose_html_hint", prefs.composeHtml(), &Prefs::setComposeHtml},
        {"inbox_tabs", "inbox_tabs_hint", prefs.inboxTabs(), &Prefs::setInboxTabs},
    };
    for (const auto &toggle : toggles) {
        auto *row = new SettingsToggle(m_l.t(QLatin1String(toggle.key)),
                                       toggle.hint ? m_l.t(QLatin1String(toggle.hint)) : QString(),
                                       toggle.on, card);
        row->box()->setObjectName(QLatin1String(toggle.key));
        // The member pointer is copied out because the toggles array is local to this call.
        auto set = toggle.set;
        connect(row, &SettingsToggle::toggled, this,
                [set](bool on) { (Prefs::instance().*set)(on); });
        rows->addWidget(row);
    }

    QList<std::pair<QString, QVariant>> lines;
    // The preview choices are 0 to 3 lines, each stored as an int.
    for (int n = 0; n <= 3; ++n)
        lines.append({QString::number(n), n});
    auto *preview = new SettingsChoice(m_l.t(QStringLiteral("preview_lines")), lines,
                                       prefs.previewLines(), card);
    for (QPushButton *b : preview->buttons())
        b->setObjectName(QStringLiteral("preview_") + b->text());
    connect(preview, &SettingsChoice::chosen, this,
            [](const QVariant &v) { Prefs::instance().setPreviewLines(v.toInt()); });
    rows->addWidget(preview);
    return card;
}

QFrame *SettingsScreen::translateCard(QWidget *parent)
{
    QVBoxLayout *rows = nullptr;
    QFrame *card = SettingsRows::card(m_l.t(QStringLiteral("translate")), parent, &rows);
    const QString code = Prefs::instance().translateTo();
    auto *row = new SettingsRow(
        m_l.t(QStringLiteral("translate_to")),
        code.isEmpty() ? m_l.t(QStringLiteral("system_lang")) : languageName(code), card);
    row->setObjectName(QStringLiteral("translate_to"));
    connect(row, &QPushButton::clicked, this, [this] { (void)pickLanguage(); });
    rows->addWidget(row);
    return card;
}

QCoro::Task<> SettingsScreen::pickLanguage()
{
    QPointer<SettingsScreen> self(this);
    const QString current = Prefs::instance().translateTo();
    const QString systemName = m_l.t(QStringLiteral("system_lang"));
    // Started apart from the co_await: GCC 12 destroys a lambda turned into a std::function
    // inside a co_await expression twice.
    QCoro::Task<QVariant> picking = showPicker(
        this,
        [current, systemName](QWidget *parent, PickerDone done) -> QWidget * {
            auto *list = new QListWidget(parent);
            list->setObjectName(QStringLiteral("languages"));
            list->setAccessibleName(systemName);
            auto add = [&](const QString &code, const QString &name) {
                auto *item = new QListWidgetItem(name, list);
                item->setData(Qt::UserRole, code);
                item->setCheckState(code == current ? Qt::Checked : Qt::Unchecked);
                // The check mark only shows the current language; the user chooses by click or
                // activation, not by ticking.
                item->setFlags(item->flags() & ~Qt::ItemIsUserCheckable);
                if (code == current)
                    list->setCurrentItem(item);
            };
            // The first entry carries an empty code, which stands for the system language.
            add(QString(), systemName);
            for (const Language &l : kLanguages)
                add(QLatin1String(l.code), QString::fromUtf8(l.name));
            // Either activation (such as Enter or a double click) or a single click finishes the
            // picker with the item's code.
            QObject::connect(list, &QListWidget::itemActivated, list,
                             [done](QListWidgetItem *item) { done(item->data(Qt::UserRole)); });
            QObject::connect(list, &QListWidget::itemClicked, list,
                             [done](QListWidgetItem *item) { done(item->data(Qt::UserRole)); });
            list->setMinimumHeight(360);
            list->setFocus();
            return list;
        },
        360, m_l.t(QStringLiteral("translate_to")));
    const QVariant chosen = co_await std::move(picking);
    // An invalid result means the picker was dismissed. The system entry's empty string is valid
    // and is stored.
    if (!self || !chosen.isValid())
        co_return;
    Prefs::instance().setTranslateTo(chosen.toString());
}

QFrame *SettingsScreen::securityCard(QWidget *parent)
{
    QVBoxLayout *rows = nullptr;
    QFrame *card = SettingsRows::card(m_l.t(QStringLiteral("security")), parent, &rows);
    auto *privacy = new SettingsRow(m_l.t(QStringLiteral("privacy_title")),
                                    m_l.t(QStringLiteral("trackers_hint")), card);
    privacy->setObjectName(QStringLiteral("privacy_title"));
    connect(privacy, &QPushButton::clicked, this, [this] {
        if (Navigator *navigator = Navigator::of(this))
            (void)navigator->push(new PrivacySettingsScreen);
    });
    rows->addWidget(privacy);

    const QString &kind = m_state.biometricKind;
    // Any kind other than "face" or "fingerprint", including an empty string before the answer
    // arrives, uses the code wording.
    const char *lockKey = kind == QLatin1String("face") ? "lock_face"
        : kind == QLatin1String("fingerprint")          ? "lock_finger"
                                                        : "lock_code";
    const bool locked = Prefs::instance().lock();
    auto *lock = new SettingsToggle(m_l.t(QLatin1String(lockKey)),
                                    m_l.t(QStringLiteral("lock_hint")), locked, card);
    lock->box()->setObjectName(QStringLiteral("lock"));
    // The switch is disabled while authentication is running, so it cannot be flipped again.
    lock->box()->setEnabled(!m_state.authenticating);
    connect(lock, &SettingsToggle::toggled, this, [this](bool on) { (void)setLock(on); });
    rows->addWidget(lock);
    // The card starts at two rows, privacy and the lock toggle; the delay choice adds a third.
    int count = 2;
    if (locked) {
        int delay = Prefs::instance().lockDelay();
        // A stored delay that is not offered shows as the default, so exactly one segment is
        // checked.
        if (std::find(std::begin(AppLock::kDelays), std::end(AppLock::kDelays), delay)
            == std::end(AppLock::kDelays))
            delay = AppLock::kDefaultDelay;
        QList<std::pair<QString, QVariant>> delays;
        for (int seconds : AppLock::kDelays)
            delays.append({seconds == 0
                               ? m_l.t(QStringLiteral("lock_now"))
                               : m_l.t(QStringLiteral("lock_min"),
                                       {{QStringLiteral("n"), QString::number(seconds / 60)}}),
                           seconds});
        auto *after = new SettingsChoice(m_l.t(QStringLiteral("lock_after")), delays, delay, card);
        for (QPushButton *b : after->buttons())
            b->setObjectName(QStringLiteral("lock_after_") + b->text());
        connect(after, &SettingsChoice::chosen, this,
                [](const QVariant &v) { Prefs::instance().setLockDelay(v.toInt()); });
        rows->addWidget(after);
        ++count;
    }
    card->setProperty("rows", count);
    return card;
}

QCoro::Task<> SettingsScreen::setLock(bool on)
{
    // Turning the lock off needs no authentication.
    if (!on) {
        Prefs::instance().setLock(false);
        co_return;
    }
    // A second request while one is running is ignored.
    if (m_state.authenticating)
        co_return;
    QPointer<SettingsScreen> self(this);
    m_state.authenticating = true;
    // This rebuild disables the switch and puts it back to the stored value while the system asks.
    refresh();
    const bool supported = co_await AppLock::instance().supported();
    bool passed = false;
    // Authentication is asked only when supported and while the screen still exists.
    if (supported && self) {
        const QString reason = m_l.t(QStringLiteral("lock_reason"));
        passed = co_await AppLock::instance().authenticate(reason);
    }
    // The lock turns on only for someone the system has just recognised.
    if (passed)
        Prefs::instance().setLock(true);
    // The preference has already been written above even if the screen is gone; only the screen
    // updates stop here.
    if (!self)
        co_return;
    m_state.authenticating = false;
    // Only the unsupported case gets a notice. A failed authentication is silent, and the refresh
    // shows the switch off again.
    if (!supported)
        showNotice(m_l.t(QStringLiteral("lock_unavailable")), Strip::kShortLife);
    refresh();
}

QFrame *SettingsScreen::storageCard(QWidget *parent)
{
    QVBoxLayout *rows = nullptr;
    QFrame *card = SettingsRows::card(m_l.t(QStringLiteral("storage")), parent, &rows);
    QList<std::pair<QString, QVariant>> keeps;
    // 30 days becomes n = 1 month and 90 days n = 3. A year is 365 and "all" is 0.
    for (int days : {30, 90})
        keeps.append({m_l.t(QStringLiteral("keep_months"),
                            {{QStringLiteral("n"), QString::number(days / 30)}}),
                      days});
    keeps.append({m_l.t(QStringLiteral("keep_year")), 365});
    keeps.append({m_l.t(QStringLiteral("keep_all")), 0});
    auto *keep = new SettingsChoice(m_l.t(QStringLiteral("keep_on_device")), keeps,
                                    MailStore::keepDays(), card);
    for (QPushButton *b : keep->buttons())
        b->setObjectName(QStringLiteral("keep_") + b->text());
    connect(keep, &SettingsChoice::chosen, this, [this](const QVariant &v) {
        MailStore::setKeepDays(v.toInt());
        m_state.cacheBytes = MailStore::sizeBytes();
        refresh();
    });
    rows->addWidget(keep);

    // Bytes become MiB. For example, 5,242,880 bytes shows as "5.0"; at 10 and above no decimal is
    // shown, so 123.4 shows as "123".
    const double mb = double(m_state.cacheBytes) / 1048576.0;
    // The interface language's locale picks the decimal separator.
    const QString size = QLocale(m_l.language()).toString(mb, 'f', mb < 10 ? 1 : 0);
    auto *clear
        = new SettingsRow(m_l.t(QStringLiteral("clear_cache")),
                          m_l.t(QStringLiteral("cache_size"), {{QStringLiteral("n"), size}}), card);
    clear->setObjectName(QStringLiteral("clear_cache"));
    connect(clear, &QPushButton::clicked, this, [this] {
        MailStore::clearAll();
        m_state.cacheBytes = MailStore::sizeBytes();
        refresh();
    });
    rows->addWidget(clear);
    return card;
}

QFrame *SettingsScreen::appCard(QWidget *parent)
{
    QVBoxLayout *rows = nullptr;
    QFrame *card = SettingsRows::card(m_l.t(QStringLiteral("app")), parent, &rows);
    auto *policy = new SettingsRow(m_l.t(QStringLiteral("privacy")), {}, card);
    policy->setObjectName(QStringLiteral("privacy"));
    connect(policy, &QPushButton::clicked, this, [this] {
        // The policy address is the service endpoint with "/app/privacy" appended.
        openUrl(QUrl(PlatformInfo::serviceEndpoint() + QStringLiteral("/app/privacy")));
    });
    rows->addWidget(policy);

    const QColor iconColour = Theme::instance().scheme().onSurfaceVariant;
    AppUpdate &update = AppUpdate::instance();
    auto *version = new QWidget(card);
    auto *line = new QHBoxLayout(version);
    line->setContentsMargins(10, 6, 10, 6);
    line->setSpacing(12);
    auto *glyph = new QLabel(version);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto *title = new QLabel(m_l.t(QStringLiteral("version")), version);
    title->setProperty("rowTitle", true);
    texts->addWidget(title);
    auto *detail = new QLabel(version);
    detail->setProperty("muted", true);
    detail->setObjectName(QStringLiteral("versionText"));
    texts->addWidget(detail);
    line->addWidget(glyph);
    line->addLayout(texts, 1);
    // With an update record, the row shows the update icon, its label and a download button;
    // without one, it shows the version text.
    if (const std::optional<QJsonObject> record = update.available()) {
        glyph->setPixmap(SettingsRows::icon(SettingsRows::Icon::Update, iconColour).pixmap(20, 20));
        detail->setText(m_l.t(QStringLiteral("update_available"),
                              {{QStringLiteral("v"), AppUpdate::recordLabel(*record)}}));
        auto *download = new QPushButton(m_l.t(QStringLiteral("update_download")), version);
        download->setObjectName(QStringLiteral("update_download"));
        download->setProperty("filled", true);
        // The record is copied so the button's lambda has its own copy once this function returns.
        const QJsonObject offered = *record;
        connect(download, &QPushButton::clicked, this, [this, offered] {
            // Only a web address leaves the application: a published "file:" address would
            // start a program.
            if (const std::optional<QUrl> url = AppUpdate::downloadUrl(offered))
                openUrl(*url);
        });
        line->addWidget(download);
    } else {
        glyph->setPixmap(SettingsRows::icon(SettingsRows::Icon::Info, iconColour).pixmap(20, 20));
        // The version text is made selectable and focusable, so it can be copied with mouse or
        // keyboard.
        detail->setText(update.label());
        detail->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        detail->setFocusPolicy(Qt::StrongFocus);
    }
    detail->setAccessibleName(m_l.t(QStringLiteral("version")));
    rows->addWidget(version);
    return card;
}
