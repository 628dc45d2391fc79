/*
 * Builds the sign-in screen in one of two forms. The first sign-in shows the application's icon,
 * its name and a card of lost accounts. Adding an account shows a close header and provider tiles
 * that only show a notice. Edits write into m_state and refresh copies m_state back into the
 * widgets, so every handler changes m_state first and then calls refresh. submit logs in, adds the
 * account and pulls its linked accounts while the screen shows busy; when adding, success closes
 * the screen through the navigator.
 */
#include "screens/login_screen.h"

#include "core/accounts.h"
#include "core/api.h"
#include "core/api_error.h"
#include "screens/message_strips.h"
#include "screens/navigator.h"
#include "screens/pair_device_screen.h"
#include "screens/relogin.h"
#include "screens/signin_widgets.h"
#include "screens/theme.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kFormWidth = 420;

// The application's icon: its initial on the accent colour, in a rounded square.
QPixmap appIcon(const QString &name, int side)
{
    // Drawn on a pixmap twice the side with device pixel ratio 2, so a side of 88 gives a
    // 176-pixel image shown as 88 logical pixels. The corner radius is 22% of the side, and the
    // letter is half the side tall.
    QPixmap icon(side * 2, side * 2);
    icon.setDevicePixelRatio(2);
    icon.fill(Qt::transparent);
    QPainter p(&icon);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme &c = Theme::instance().scheme();
    QPainterPath shape;
    shape.addRoundedRect(QRectF(0, 0, side, side), side * 0.22, side * 0.22);
    p.fillPath(shape, c.primary);
    QFont font;
    font.setPixelSize(side / 2);
    font.setBold(true);
    p.setFont(font);
    p.setPen(c.onPrimary);
    // Only the first character of the name is drawn, upper-cased; an empty name leaves the square
    // without a letter.
    p.drawText(QRectF(0, 0, side, side), Qt::AlignCenter, name.left(1).toUpper());
    return icon;
}

// A wrapping label; when a role is given, that dynamic property is set to true so the style sheet
// can match it.
QLabel *textLabel(const QString &text, QWidget *parent, const char *role = nullptr)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    if (role)
        label->setProperty(role, true);
    return label;
}

} // namespace

LoginScreen::LoginScreen(bool add, const QString &email, QWidget *parent)
    : QWidget(parent), m_add(add), m_l(L::system())
{
    setObjectName(QStringLiteral("Login"));
    m_state.email = email;
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    if (add)
        outer->addWidget(buildAddHeader(this));
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFocusPolicy(Qt::NoFocus); // Tab goes from control to control
    outer->addWidget(scroll, 1);
    auto *page = new QWidget(scroll);
    scroll->setWidget(page);
    auto *centre = new QHBoxLayout(page);
    auto *content = new QWidget(page);
    // The form is at most kFormWidth wide and is centred by the stretches on both sides; its
    // factor of 100 lets it take the width before the stretches grow.
    content->setMaximumWidth(kFormWidth);
    centre->addStretch();
    centre->addWidget(content, 100);
    centre->addStretch();
    auto *column = new QVBoxLayout(content);
    column->setSpacing(12);
    column->setContentsMargins(16, 24, 16, 24);
    if (!add) {
        column->addStretch();
        auto *icon = new QLabel(content);
        icon->setPixmap(appIcon(m_l.t(QStringLiteral("app")), 88));
        icon->setAlignment(Qt::AlignCenter);
        icon->setAccessibleName(m_l.t(QStringLiteral("app")));
        column->addWidget(icon);
        auto *title = new QLabel(m_l.t(QStringLiteral("app")), content);
        title->setAlignment(Qt::AlignCenter);
        QFont big = title->font();
        big.setPointSizeF(big.pointSizeF() * 1.8);
        big.setBold(true);
        title->setFont(big);
        column->addWidget(title);
        // m_lost stays null in the add form, which is why refresh checks it.
        m_lost = static_cast<QFrame *>(buildLostCard(content));
        column->addWidget(m_lost);
    } else {
        auto *title = new QLabel(m_l.t(QStringLiteral("connect_mail")), content);
        QFont big = title->font();
        big.setPointSizeF(big.pointSizeF() * 1.6);
        big.setBold(true);
        title->setFont(big);
        column->addWidget(title);
        auto *grid = new QGridLayout;
        grid->setSpacing(8);
        // Each tile's subtitle is its sign-in method, then a middle dot and the lower-cased
        // "other_soon" text.
        const QString soon = QStringLiteral(" · ") + m_l.t(QStringLiteral("other_soon")).toLower();
        // Only the Yandex tile's name depends on the interface language being Russian.
        const bool russian = m_l.language() == QLatin1String("ru");
        const std::pair<QString, QString> providers[] = {
            {QStringLiteral("Gmail"), m_l.t(QStringLiteral("via_google"))},
            {QStringLiteral("Outlook"), m_l.t(QStringLiteral("via_microsoft"))},
            {Api::providerName(QStringLiteral("yandex"), russian),
             m_l.t(QStringLiteral("app_password"))},
            {QStringLiteral("Mail.ru"), m_l.t(QStringLiteral("app_password"))},
        };
        int at = 0;
        for (const auto &[name, how] : providers) {
            auto *tile = new TileButton(name, name, content);
            tile->setCheckable(false);
            tile->setSubtitle(how + soon);
            // Every tile shows the same notice strip, and only when the screen sits under a
            // MessageStrips; the strip's result is dropped.
            connect(tile, &QPushButton::clicked, this, [this] {
                if (MessageStrips *strips = MessageStrips::of(this)) {
                    Strip strip;
                    strip.text = m_l.t(QStringLiteral("external_soon"));
                    (void)strips->show(strip);
                }
            });
            // Two tiles per row: indices 0 to 3 land at (0,0), (0,1), (1,0) and (1,1).
            grid->addWidget(tile, at / 2, at % 2);
            ++at;
        }
        column->addLayout(grid);
        column->addSpacing(8);
        column->addWidget(textLabel(m_l.t(QStringLiteral("dunmere_box")), content, "heading"));
    }
    buildForm(content, column);
    column->addStretch();
    connect(&Theme::instance(), &Theme::changed, this, &LoginScreen::styleChanged);
    styleChanged();
    refresh();
}

QWidget *LoginScreen::buildAddHeader(QWidget *parent)
{
    auto *bar = new QWidget(parent);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 8, 8, 0);
    auto *close = new QToolButton(bar);
    close->setText(QStringLiteral("✕"));
    close->setAccessibleName(m_l.t(QStringLiteral("close")));
    close->setToolTip(m_l.t(QStringLiteral("close")));
    close->setAutoRaise(true);
    close->setFocusPolicy(Qt::StrongFocus);
    connect(close, &QToolButton::clicked, this, [this] {
        if (Navigator *navigator = Navigator::of(this))
            navigator->close(this);
    });
    row->addWidget(close);
    row->addStretch();
    return bar;
}

QWidget *LoginScreen::buildLostCard(QWidget *parent)
{
    auto *card = new QFrame(parent);
    card->setProperty("card", true);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(14, 12, 14, 12);
    auto *head = new QHBoxLayout;
    auto *titles = new QVBoxLayout;
    titles->addWidget(textLabel(m_l.t(QStringLiteral("lost_title")), card, "heading"));
    titles->addWidget(textLabel(m_l.t(QStringLiteral("lost_hint")), card, "muted"));
    head->addLayout(titles, 1);
    auto *skip = new QPushButton(m_l.t(QStringLiteral("lost_skip")), card);
    skip->setFlat(true);
    connect(skip, &QPushButton::clicked, this, [this] {
        // Skipping forgets every lost account and hides the card; the rows already built stay
        // inside the hidden card.
        Accounts::instance().forgetLost();
        m_state.lostShown = false;
        refresh();
    });
    head->addWidget(skip, 0, Qt::AlignTop);
    column->addLayout(head);
    for (const Accounts::Lost &lost : Accounts::instance().lost()) {
        // Accounts of kind "ext" get a link sign and are signed in again elsewhere; the others get
        // "@" and only prefill the form, as lostTapped shows.
        const bool direct = lost.kind == QLatin1String("ext");
        auto *row = new QPushButton(card);
        row->setFlat(true);
        row->setText((direct ? QStringLiteral("🔗  ") : QStringLiteral("@  ")) + lost.email
                     + QStringLiteral("   ›"));
        row->setAccessibleName(lost.email);
        row->setStyleSheet(QStringLiteral("text-align: left;"));
        // The lambda captures its own copy of the lost account, so it stays valid after the loop
        // has moved on.
        connect(row, &QPushButton::clicked, this,
                [this, lost] { lostTapped(lost.email, lost.kind, lost.provider); });
        column->addWidget(row);
    }
    // The card is shown only when at least one lost account exists at build time.
    m_state.lostShown = !Accounts::instance().lost().isEmpty();
    return card;
}

void LoginScreen::buildForm(QWidget *parent, QVBoxLayout *column)
{
    m_email = new QLineEdit(parent);
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    m_email->setText(m_state.email);
    // textEdited fires for the user's edits and not for setText, so refresh writing the field does
    // not feed back into m_state.
    connect(m_email, &QLineEdit::textEdited, this,
            [this](const QString &text) { m_state.email = text; });
    column->addWidget(Signin::labelled(m_l.t(QStringLiteral("email")), m_email, parent));
    m_password = new PasswordField(parent);
    connect(m_password, &QLineEdit::textEdited, this,
            [this](const QString &text) { m_state.password = text; });
    // The eye only flips m_state; refresh then applies the mask to the field.
    connect(m_password, &PasswordField::eyeToggled, this, [this] {
        m_state.hidePassword = !m_state.hidePassword;
        refresh();
    });
    // Enter in the password field submits like the button; the task runs on without being awaited.
    connect(m_password, &QLineEdit::returnPressed, this, [this] { (void)submit(); });
    column->addWidget(Signin::labelled(m_l.t(QStringLiteral("password")), m_password, parent));
    m_error = textLabel(QString(), parent, "error");
    column->addWidget(m_error);
    m_signIn = new BusyButton(
        m_l.t(m_add ? QStringLiteral("add_account") : QStringLiteral("signin")), parent);
    connect(m_signIn, &QPushButton::clicked, this, [this] { (void)submit(); });
    column->addWidget(m_signIn);
    // Pairing with a phone: the accounts it approves are added, and the window follows them.
    m_pair = new QPushButton(m_l.t(QStringLiteral("pair_from_phone")), parent);
    m_pair->setFlat(true);
    connect(m_pair, &QPushButton::clicked, this, [this] { (void)pairFromPhone(this); });
    column->addWidget(m_pair);
    auto *hint = textLabel(m_l.t(QStringLiteral("signin_hint")), parent, "muted");
    hint->setAlignment(Qt::AlignCenter);
    QFont small = hint->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    hint->setFont(small);
    column->addWidget(hint);
}

void LoginScreen::styleChanged()
{
    setStyleSheet(Signin::styleSheet());
}

void LoginScreen::refresh()
{
    // Set only when different, so refreshing while the user types does not reset the field and its
    // cursor.
    if (m_email->text() != m_state.email)
        m_email->setText(m_state.email);
    m_password->setMasked(m_state.hidePassword);
    m_error->setText(m_state.error);
    m_error->setVisible(!m_state.error.isEmpty());
    m_signIn->setBusy(m_state.busy);
    // Pairing is disabled while a sign-in runs, so the two cannot overlap.
    m_pair->setEnabled(!m_state.busy);
    if (m_lost)
        m_lost->setVisible(m_state.lostShown);
}

void LoginScreen::lostTapped(const QString &email, const QString &kind, const QString &provider)
{
    // External accounts go through Relogin and leave the form untouched. Other kinds fill in the
    // email and move the focus to the password.
    if (kind == QLatin1String("ext")) {
        (void)Relogin::relogin(this, email, kind, provider);
        return;
    }
    m_state.email = email;
    refresh();
    m_password->setFocus();
}

QCoro::Task<> LoginScreen::submit()
{
    // A second submit while one is running is ignored.
    if (m_state.busy)
        co_return;
    m_state.busy = true;
    m_state.error.clear();
    refresh();
    // The screen can be destroyed while the coroutine waits; the QPointer tells when that
    // happened. The values the requests need are copied to locals first, so no member is read
    // between suspensions.
    QPointer<LoginScreen> self(this);
    const bool add = m_add;
    // Only the email is trimmed; the password is sent exactly as typed.
    const QString email = m_state.email.trimmed();
    const QString password = m_state.password;
    const QString language = Signin::serviceLanguage(m_l.language());
    QString error;
    // The three steps run in order, and a failure in any of them skips the rest. An ApiError
    // yields its message and any other standard exception its what() text, and either one ends up
    // in the error label.
    try {
        std::shared_ptr<Api> api = co_await Api::login(email, password, language);
        co_await Accounts::instance().add(api);
        co_await Accounts::instance().pullLinked(api);
    } catch (const ApiError &e) {
        error = e.message;
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    // Nothing on the screen is touched if it was destroyed while signing in.
    if (!self)
        co_return;
    m_state.busy = false;
    m_state.error = error;
    refresh();
    // Only a successful add closes the screen; a successful first sign-in leaves it open with busy
    // cleared.
    if (error.isEmpty() && add)
        if (Navigator *navigator = Navigator::of(this))
            navigator->close(this, true);
}
