/*
 * The add-mailbox screen: a grid of tiles (the service first, then each provider), address and
 * password fields, a detection card, server settings and a connect button. Every action changes
 * m_state and then calls refresh(), which writes the whole state back into the widgets. Typing an
 * address that looks complete restarts a single-shot timer whose detect() fills the server fields,
 * unless servers were edited or the address changed meanwhile. submit() and oauthLogin() refuse
 * while busy, capture QPointers before awaiting, and hand a made Api to finish(). Service errors
 * go through showError(), which maps the error code to a field.
 */
#include "screens/add_account_screen.h"

#include "core/accounts.h"
#include "core/api.h"
#include "core/api_error.h"
#include "screens/message_strips.h"
#include "screens/navigator.h"
#include "screens/signin_widgets.h"
#include "screens/theme.h"
#include "wiring/signin_links.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The maximum width of the centred column; the stretches on both sides of it in build() keep it
// centred in wider windows.
constexpr int kContentWidth = 560;

// The fixed data of one provider tile; `tag` is matched against m_state.selected and against the
// keys of m_tiles.
struct Provider
{
    const char *tag;
    // Gives the placeholder "name@" plus this domain, and makes select() clear an address that has
    // no '@'.
    const char *exampleDomain; // empty: none
    // A translation key for the tile's subtitle when no OAuth client applies.
    const char *how; // key of the "how" subtitle
    // "google" or "microsoft"; used only when SigninLinks::oauthAvailable confirms it.
    const char *oauth; // OAuth provider, empty: none
};

// The provider tiles after the service's, in order.
const Provider kProviders[] = {
    {"gmail", "gmail.com", "app_password", "google"},
    {"yandex", "yandex.ru", "app_password", ""},
    {"mailru", "mail.ru", "app_password", ""},
    {"icloud", "icloud.com", "app_password", ""},
    {"outlook", "outlook.com", "via_microsoft", "microsoft"},
    {"imap", "", "other_imap_how", ""},
};

// A linear search; gives nullptr for "dunmere" and for unknown tags, which is how callers tell the
// service apart from the providers.
const Provider *providerOf(const QString &tag)
{
    for (const Provider &p : kProviders)
        if (tag == QLatin1String(p.tag))
            return &p;
    return nullptr;
}

// A word-wrapped label; a non-null `role` sets that boolean dynamic property to true (for example
// "muted" or "error").
QLabel *textLabel(const QString &text, QWidget *parent, const char *role = nullptr)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    if (role)
        label->setProperty(role, true);
    return label;
}

// The settings sent with a connect once the person changed a server setting.
QJsonObject editedSettings(const AddAccountState &s)
{
    QJsonObject settings;
    // A trimmed text that parses as an int wins, and anything else takes the default: " 143 "
    // gives 143, while "" or "abc" gives 993 for IMAP.
    auto port = [](const QString &text, int fallback) {
        bool ok = false;
        const int n = text.trimmed().toInt(&ok);
        return ok ? n : fallback;
    };
    // Each server block is sent only when its host is non-empty, and a port or TLS setting never
    // goes without its host; the login goes only when it is non-empty.
    if (!s.inHost.trimmed().isEmpty()) {
        settings.insert(QStringLiteral("imap_host"), s.inHost.trimmed());
        settings.insert(QStringLiteral("imap_port"), port(s.inPort, 993));
        settings.insert(QStringLiteral("imap_tls"), s.inTls);
    }
    if (!s.outHost.trimmed().isEmpty()) {
        settings.insert(QStringLiteral("smtp_host"), s.outHost.trimmed());
        settings.insert(QStringLiteral("smtp_port"), port(s.outPort, 465));
        settings.insert(QStringLiteral("smtp_tls"), s.outTls);
    }
    if (!s.login.trimmed().isEmpty())
        settings.insert(QStringLiteral("username"), s.login.trimmed());
    return settings;
}

// Accepts a number or a numeric string, and a result that is not positive falls back: "587" gives
// "587", while 0, "x" or a missing value give the fallback.
QString portText(const QJsonValue &v, int fallback)
{
    const int n = v.isString() ? v.toString().toInt() : v.toInt();
    return QString::number(n > 0 ? n : fallback);
}

// Anything other than exactly "starttls", including a missing value, becomes "ssl".
QString tlsOf(const QJsonValue &v)
{
    return v.toString() == QLatin1String("starttls") ? QStringLiteral("starttls")
                                                     : QStringLiteral("ssl");
}

// Fills the server fields of the state from a settings object (detection's or an error's).
void fillServers(AddAccountState &s, const QJsonObject &o)
{
    // Only a block whose host key is present is replaced; the other block keeps the values it had.
    if (o.contains(QStringLiteral("imap_host"))) {
        s.inHost = o.value(QStringLiteral("imap_host")).toString();
        s.inPort = portText(o.value(QStringLiteral("imap_port")), 993);
        s.inTls = tlsOf(o.value(QStringLiteral("imap_tls")));
    }
    if (o.contains(QStringLiteral("smtp_host"))) {
        s.outHost = o.value(QStringLiteral("smtp_host")).toString();
        s.outPort = portText(o.value(QStringLiteral("smtp_port")), 465);
        s.outTls = tlsOf(o.value(QStringLiteral("smtp_tls")));
    }
}

} // namespace

// Static, so a test can replace it before any screen exists.
std::function<QCoro::Task<std::shared_ptr<Api>>(QString, QString)> AddAccountScreen::oauthConnect
    = Api::connectOAuth;

const QStringList &AddAccountScreen::providers()
{
    // Built once, on first use, in table order; "dunmere" is not in it, and build() puts it in
    // front.
    static const QStringList tags = [] {
        QStringList out;
        for (const Provider &p : kProviders)
            out << QLatin1String(p.tag);
        return out;
    }();
    return tags;
}

void AddAccountScreen::openOver(QWidget *context)
{
    // Nothing happens when `context` has no navigator.
    if (Navigator *navigator = Navigator::of(context))
        (void)navigator->push(new AddAccountScreen);
}

AddAccountScreen::AddAccountScreen(const QString &email, const QString &provider, QWidget *parent)
    : QWidget(parent), m_l(L::system())
{
    setObjectName(QStringLiteral("AddAccount"));
    // Single-shot, so each keystroke restarts the one pending detection instead of queuing more.
    m_detectTimer.setSingleShot(true);
    connect(&m_detectTimer, &QTimer::timeout, this, [this] {
        // Once servers are edited, typing no longer triggers detection; the address is trimmed
        // because detect() compares it trimmed.
        if (!m_state.edited)
            (void)detect(m_state.address.trimmed());
    });
    build();
    // The reconnect mode: an unknown provider tag falls back to "imap", which also opens the
    // server settings, and onEmail starts detection as if the address had been typed.
    if (!email.isEmpty()) {
        m_state.selected = providerOf(provider) ? provider : QStringLiteral("imap");
        m_state.expanded = m_state.selected == QLatin1String("imap");
        m_state.address = email;
        onEmail(email);
    }
    connect(&Theme::instance(), &Theme::changed, this,
            [this] { setStyleSheet(Signin::styleSheet()); });
    setStyleSheet(Signin::styleSheet());
    refresh();
}

AddAccountScreen::~AddAccountScreen()
{
    // Stopped first so that no detection starts while the screen is being torn down.
    m_detectTimer.stop();
    // A sign-in still waiting for the browser ends with the screen, and frees its port.
    if (m_oauthRunning)
        SigninLinks::cancelOAuth();
}

void AddAccountScreen::build()
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(8, 8, 8, 0);
    auto *close = new QToolButton(this);
    close->setText(QStringLiteral("✕"));
    close->setAccessibleName(m_l.t(QStringLiteral("close")));
    close->setToolTip(m_l.t(QStringLiteral("close")));
    close->setAutoRaise(true);
    close->setFocusPolicy(Qt::StrongFocus);
    connect(close, &QToolButton::clicked, this, [this] {
        if (Navigator *navigator = Navigator::of(this))
            navigator->close(this);
    });
    bar->addWidget(close);
    bar->addStretch();
    outer->addLayout(bar);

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
    content->setMaximumWidth(kContentWidth);
    centre->addStretch();
    centre->addWidget(content, 100);
    centre->addStretch();
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 8, 16, 24);
    column->setSpacing(12);

    auto *title = new QLabel(m_l.t(QStringLiteral("connect_mail")), content);
    QFont big = title->font();
    big.setPointSizeF(big.pointSizeF() * 1.6);
    big.setBold(true);
    title->setFont(big);
    column->addWidget(title);

    auto *grid = new QGridLayout;
    grid->setSpacing(8);
    const bool russian = m_l.language() == QLatin1String("ru");
    // The service tile comes first, then the providers, two to a row: index 0 is row 0 column 0,
    // index 1 is row 0 column 1, index 2 is row 1 column 0.
    QStringList tags{QStringLiteral("dunmere")};
    tags << providers();
    int at = 0;
    for (const QString &tag : tags) {
        // The service tile shows its mail domain, "imap" shows a translated label, and the other
        // tiles show the provider's name in Russian or not.
        const QString name = tag == QLatin1String("dunmere")
            ? QString::fromLatin1(Signin::kServiceMailDomain)
            : tag == QLatin1String("imap") ? m_l.t(QStringLiteral("other_imap"))
                                           : Api::providerName(tag, russian);
        auto *tile = new TileButton(tag, name, content);
        connect(tile, &QPushButton::clicked, this, [this, tag] { select(tag); });
        m_tiles.insert(tag, tile);
        grid->addWidget(tile, at / 2, at % 2);
        ++at;
    }
    column->addLayout(grid);

    m_heading = textLabel(QString(), content, "heading");
    QFont headingFont = m_heading->font();
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.2);
    m_heading->setFont(headingFont);
    column->addWidget(m_heading);

    m_oauth = new QPushButton(content);
    m_oauth->setProperty("filled", true);
    connect(m_oauth, &QPushButton::clicked, this, [this] { (void)oauthLogin(); });
    column->addWidget(m_oauth);
    m_oauthHint = textLabel(m_l.t(QStringLiteral("oauth_hint")), content, "muted");
    column->addWidget(m_oauthHint);
    m_orPassword = textLabel(m_l.t(QStringLiteral("or_app_password")), content);
    column->addWidget(m_orPassword);

    m_fields = new QWidget(content);
    auto *fields = new QVBoxLayout(m_fields);
    fields->setContentsMargins(0, 0, 0, 0);
    fields->setSpacing(12);
    m_email = new QLineEdit(m_fields);
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    // textEdited fires only for typing, not for refresh()'s own setText, so the state and the
    // field cannot loop.
    connect(m_email, &QLineEdit::textEdited, this, [this](const QString &text) {
        m_state.address = text;
        onEmail(text);
        refresh();
    });
    connect(m_email, &QLineEdit::returnPressed, this, [this] { (void)submit(); });
    QWidget *emailBox = Signin::labelled(m_l.t(QStringLiteral("email")), m_email, m_fields);
    // Takes the first QLabel found under the labelled box, so refresh() can rename it later.
    m_emailLabel = emailBox->findChild<QLabel *>();
    fields->addWidget(emailBox);
    m_password = new PasswordField(m_fields);
    connect(m_password, &QLineEdit::textEdited, this,
            [this](const QString &text) { m_state.password = text; });
    // Only the state flips here; refresh() applies it through setMasked.
    connect(m_password, &PasswordField::eyeToggled, this, [this] {
        m_state.hidePassword = !m_state.hidePassword;
        refresh();
    });
    connect(m_password, &QLineEdit::returnPressed, this, [this] { (void)submit(); });
    QWidget *passwordBox
        = Signin::labelled(m_l.t(QStringLiteral("password")), m_password, m_fields);
    m_passwordLabel = passwordBox->findChild<QLabel *>();
    fields->addWidget(passwordBox);

    m_status = new QFrame(m_fields);
    m_status->setProperty("card", true);
    auto *status = new QVBoxLayout(m_status);
    status->setContentsMargins(14, 10, 14, 10);
    m_statusLine = textLabel(QString(), m_status);
    m_summary = textLabel(QString(), m_status, "muted");
    m_summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_help = textLabel(QString(), m_status, "muted");
    status->addWidget(m_statusLine);
    status->addWidget(m_summary);
    status->addWidget(m_help);
    fields->addWidget(m_status);

    m_servers = buildServers(m_fields);
    fields->addWidget(m_servers);

    m_error = textLabel(QString(), m_fields, "error");
    fields->addWidget(m_error);
    m_probing = textLabel(m_l.t(QStringLiteral("probing")), m_fields, "muted");
    fields->addWidget(m_probing);
    m_connect = new BusyButton(m_l.t(QStringLiteral("connect")), m_fields);
    connect(m_connect, &QPushButton::clicked, this, [this] { (void)submit(); });
    fields->addWidget(m_connect);
    column->addWidget(m_fields);

    m_push = new QFrame(content);
    m_push->setProperty("card", true);
    auto *push = new QVBoxLayout(m_push);
    push->setContentsMargins(14, 10, 14, 10);
    push->addWidget(textLabel(m_l.t(QStringLiteral("ext_push_title")), m_push, "heading"));
    push->addWidget(textLabel(m_l.t(QStringLiteral("ext_push_text")), m_push, "muted"));
    column->addWidget(m_push);
    column->addStretch();
}

// Empty for the service, for tiles without OAuth, and for a provider whose client is not
// available, which hides the OAuth button in refresh().
QString AddAccountScreen::oauthProvider() const
{
    const Provider *p = providerOf(m_state.selected);
    if (!p || !*p->oauth)
        return {};
    const QString oauth = QLatin1String(p->oauth);
    return SigninLinks::oauthAvailable(oauth) ? oauth : QString();
}

// Rewrites every widget from m_state, so it can be called after any change; setText is skipped
// where the text already matches.
void AddAccountScreen::refresh()
{
    const AddAccountState &s = m_state;
    const bool isDirect = direct();
    const QString soon = QStringLiteral(" · ") + m_l.t(QStringLiteral("other_soon")).toLower();
    for (auto it = m_tiles.cbegin(); it != m_tiles.cend(); ++it) {
        TileButton *tile = it.value();
        tile->setChecked(it.key() == s.selected);
        if (it.key() == QLatin1String("dunmere")) {
            // The service tile always shows the main-password subtitle and is never dimmed.
            tile->setSubtitle(m_l.t(QStringLiteral("main_password")));
            continue;
        }
        // Never null here, because every key other than "dunmere" came from providers().
        const Provider *p = providerOf(it.key());
        const bool oauth = *p->oauth && SigninLinks::oauthAvailable(QLatin1String(p->oauth));
        // Outlook without a Microsoft client is dimmed and marked as coming soon, while Gmail
        // without a Google client just shows its app-password subtitle.
        const bool outlookSoon = it.key() == QLatin1String("outlook") && !oauth;
        tile->setDimmed(outlookSoon);
        if (outlookSoon)
            tile->setSubtitle(m_l.t(QLatin1String(p->how)) + soon);
        else if (oauth)
            tile->setSubtitle(m_l.t(QLatin1String(p->oauth) == QLatin1String("google")
                                        ? QStringLiteral("via_google")
                                        : QStringLiteral("via_microsoft")));
        else
            tile->setSubtitle(m_l.t(QLatin1String(p->how)));
    }
    const bool russian = m_l.language() == QLatin1String("ru");
    m_heading->setText(!isDirect ? m_l.t(QStringLiteral("dunmere_box"))
                           : s.selected == QLatin1String("imap")
                           ? m_l.t(QStringLiteral("other_imap"))
                           : Api::providerName(s.selected, russian));

    const QString oauth = oauthProvider();
    const bool outlook = s.selected == QLatin1String("outlook");
    m_oauth->setVisible(!oauth.isEmpty());
    m_oauthHint->setVisible(!oauth.isEmpty());
    // Outlook has no password fields, so there is nothing to offer as an alternative.
    m_orPassword->setVisible(!oauth.isEmpty() && !outlook);
    if (!oauth.isEmpty()) {
        const QString text
            = m_l.t(oauth == QLatin1String("google") ? QStringLiteral("sign_in_google")
                                                     : QStringLiteral("sign_in_microsoft"));
        m_oauth->setText(text);
        m_oauth->setAccessibleName(text);
        m_oauth->setEnabled(!s.busy);
    }
    // Outlook is OAuth only: no password fields.
    m_fields->setVisible(!outlook);

    const Provider *p = providerOf(s.selected);
    const QString example = p && *p->exampleDomain
        ? QStringLiteral("name@") + QLatin1String(p->exampleDomain)
        : QString();
    m_email->setPlaceholderText(example);
    // Setting only on a difference keeps the cursor where it is while the person types.
    if (m_email->text() != s.address)
        m_email->setText(s.address);
    const QString passwordName
        = m_l.t(isDirect ? QStringLiteral("password_or_app") : QStringLiteral("password"));
    m_passwordLabel->setText(passwordName);
    m_password->setAccessibleName(passwordName);
    if (m_password->text() != s.password)
        m_password->setText(s.password);
    m_password->setMasked(s.hidePassword);
    // Only an error code of "bad_credentials" leads here, through showError().
    Signin::markWrong(m_password, s.errorField == QLatin1String("password"));

    // Shown for direct mailboxes once detection has answered or there is provider help to show.
    const bool statusShown = isDirect && (s.found.has_value() || !s.help.isEmpty());
    m_status->setVisible(statusShown);
    if (statusShown) {
        const bool found = s.found.value_or(false);
        // Edited settings show "settings_check" whatever detection said; otherwise found=true
        // shows "settings_found" and found=false shows "settings_probe".
        m_statusLine->setText(m_l.t(s.edited    ? QStringLiteral("settings_check")
                                        : found ? QStringLiteral("settings_found")
                                                : QStringLiteral("settings_probe")));
        const bool green = !s.edited && found;
        // The style is re-polished only when the property actually changes, so a style sheet keyed
        // on it is applied again without restyling on every refresh.
        if (m_statusLine->property("found").toBool() != green) {
            m_statusLine->setProperty("found", green);
            m_statusLine->style()->unpolish(m_statusLine);
            m_statusLine->style()->polish(m_statusLine);
        }
        // For example "IMAP host:993 SSL · SMTP :465 STARTTLS"; it is hidden while there is no
        // IMAP host or while detection only guessed.
        const bool summary = !s.inHost.isEmpty() && (found || s.edited);
        m_summary->setVisible(summary);
        if (summary)
            m_summary->setText(
                QStringLiteral("IMAP %1:%2 %3 · SMTP :%4 %5")
                    .arg(s.inHost, s.inPort, s.inTls.toUpper(), s.outPort, s.outTls.toUpper()));
        m_help->setText(s.help);
        m_help->setVisible(!s.help.isEmpty());
    }
    m_servers->setVisible(isDirect);
    refreshServers();

    m_error->setText(s.error);
    m_error->setVisible(!s.error.isEmpty() && !outlook);
    // Shown only while a direct connect runs with unedited, detected settings.
    m_probing->setVisible(s.busy && isDirect && !s.edited);
    m_connect->setBusy(s.busy);
    // With an OAuth button present, that button stays the filled one and connect is only outlined.
    const bool outlined = !oauth.isEmpty();
    if (m_connect->property("outlined").toBool() != outlined) {
        m_connect->setProperty("outlined", outlined);
        m_connect->setProperty("filled", !outlined);
        m_connect->style()->unpolish(m_connect);
        m_connect->style()->polish(m_connect);
    }
    m_push->setVisible(isDirect);
}

void AddAccountScreen::strip(const QString &key)
{
    // Nothing is shown when MessageStrips::of finds no strips for the screen.
    if (MessageStrips *strips = MessageStrips::of(this)) {
        Strip s;
        s.text = m_l.t(key);
        (void)strips->show(s);
    }
}

void AddAccountScreen::select(const QString &tag)
{
    // Both refusals below leave the state as it was; refresh() then restores the checked look of
    // the tiles.
    const Provider *p = providerOf(tag);
    if (tag == QLatin1String("outlook")
        && !SigninLinks::oauthAvailable(QStringLiteral("microsoft"))) {
        strip(QStringLiteral("outlook_soon"));
        refresh(); // the tapped tile keeps its old look
        return;
    }
    // Any provider tile needs an owner account first; the service tile (p null) can always be
    // chosen.
    if (p && !Accounts::instance().owner()) {
        strip(QStringLiteral("need_dunmere"));
        refresh();
        return;
    }
    // A new tile clears errors, edits and detection; only "imap" opens the server settings.
    m_state.selected = tag;
    m_state.error.clear();
    m_state.errorField.clear();
    m_state.edited = false;
    m_state.found.reset();
    m_state.help.clear();
    m_state.expanded = tag == QLatin1String("imap");
    // An address with no '@' is dropped for providers with an example domain: "anna" is cleared,
    // while "anna@host" is kept.
    if (p && *p->exampleDomain && !m_state.address.contains(QLatin1Char('@')))
        m_state.address.clear();
    onEmail(m_state.address);
    refresh();
}

void AddAccountScreen::onEmail(const QString &text)
{
    // The service needs no detection.
    if (!direct())
        return;
    // Any pending detection is cancelled, and it restarts only when the new text looks complete.
    m_detectTimer.stop();
    if (Signin::looksComplete(text.trimmed())) {
        m_detectTimer.setInterval(detectDelay);
        m_detectTimer.start();
    }
}

QCoro::Task<> AddAccountScreen::detect(QString address)
{
    QPointer<AddAccountScreen> self(this);
    // `address` is a by-value parameter, so it stays valid across the suspension.
    const QJsonObject detected = co_await SigninLinks::detect(address);
    // The answer is dropped if the screen is gone, servers were edited, or the address changed
    // meanwhile, such as a user who typed more before the answer came.
    if (!self || m_state.edited || m_state.address.trimmed() != address)
        co_return;
    fillServers(m_state, detected);
    // A missing "found" reads as false, so the card says "settings_probe".
    m_state.found = detected.value(QStringLiteral("found")).toBool();
    m_state.help = detected.value(QStringLiteral("help")).toString();
    refresh();
}

QCoro::Task<> AddAccountScreen::submit()
{
    // Guards against a second submit from Enter and the button while one runs.
    if (m_state.busy)
        co_return;
    m_state.busy = true;
    m_state.error.clear();
    m_state.errorField.clear();
    refresh();
    QPointer<AddAccountScreen> self(this);
    QPointer<MessageStrips> strips = MessageStrips::of(this);
    // Copied before awaiting so that edits made during the connect do not change this attempt.
    const QString address = m_state.address;
    const QString password = m_state.password;
    const bool service = !direct();
    // Server settings are sent only after an edit; otherwise the service uses what it detects.
    const QJsonObject settings = m_state.edited ? editedSettings(m_state) : QJsonObject();
    const QString language = Signin::serviceLanguage(m_l.language());
    std::optional<ApiError> refused;
    QString failure;
    try {
        std::shared_ptr<Api> api;
        if (service) {
            api = co_await Api::login(address, password, language);
        } else if (!Accounts::instance().owner()) {
            failure = m_l.t(QStringLiteral("need_dunmere"));
        } else {
            api = co_await Api::connectExternal(address, password, settings);
        }
        if (api)
            co_await finish(self, strips, api);
    } catch (const ApiError &e) {
        refused = e;
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    // Members are touched only after checking that the screen outlived the await.
    if (!self)
        co_return;
    m_state.busy = false;
    if (refused)
        showError(*refused);
    else if (!failure.isEmpty())
        m_state.error = failure;
    refresh();
}

QCoro::Task<> AddAccountScreen::oauthLogin()
{
    if (m_state.busy || !Accounts::instance().owner())
        co_return;
    m_state.busy = true;
    m_state.error.clear();
    refresh();
    QPointer<AddAccountScreen> self(this);
    QPointer<MessageStrips> strips = MessageStrips::of(this);
    const QString provider = oauthProvider();
    const QString trimmed = m_state.address.trimmed();
    // The address is passed as a hint only when it contains '@'.
    const QString hint = trimmed.contains(QLatin1Char('@')) ? trimmed : QString();
    std::optional<ApiError> refused;
    QString failure;
    try {
        // With no starter set, the sign-in ends as a normal ApiError shown in the error label.
        if (!oauthConnect)
            throw ApiError(QStringLiteral("OAuth sign-in is not available in this build"),
                           QStringLiteral("oauth_unavailable"));
        QCoro::Task<std::shared_ptr<Api>> signIn = oauthConnect(provider, hint);
        // Set after the task exists, so the destructor cancels a browser wait that is still
        // pending.
        m_oauthRunning = true;
        std::shared_ptr<Api> api = co_await std::move(signIn);
        // The screen may be gone by now, so the flag is cleared only through a live self.
        if (self)
            m_oauthRunning = false;
        co_await finish(self, strips, api);
    } catch (const ApiError &e) {
        refused = e;
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    m_oauthRunning = false;
    m_state.busy = false;
    // A "cancelled" sign-in ends quietly, without an error message.
    if (refused && refused->error != QLatin1String("cancelled"))
        m_state.error = refused->message;
    else if (!failure.isEmpty())
        m_state.error = failure;
    refresh();
}

QCoro::Task<> AddAccountScreen::finish(QPointer<AddAccountScreen> self,
                                       QPointer<MessageStrips> strips, std::shared_ptr<Api> api)
{
    // Checked before add(), since afterwards the address would always be found.
    const bool exists = Accounts::instance().byEmail(api->email) != nullptr;
    // The account goes into the registry whether or not the screen is still open: its
    // configuration (and password) are saved already.
    co_await Accounts::instance().add(api);
    if (!self)
        co_return;
    // The notice goes to the strips captured before the await; it is shown only when an account
    // with that address was already there.
    if (exists && strips) {
        Strip s;
        s.text = self->m_l.t(QStringLiteral("account_exists"));
        (void)strips->show(s);
    }
    if (Navigator *navigator = Navigator::of(self))
        navigator->close(self, true);
}

void AddAccountScreen::showError(const ApiError &e)
{
    m_state.error = e.message;
    const QString code = e.error;
    // "bad_credentials" marks the password, "imap_…" and "smtp_…" codes mark the matching server
    // block, and any other code marks no field.
    m_state.errorField = code == QLatin1String("bad_credentials") ? QStringLiteral("password")
        : code.startsWith(QLatin1String("imap_"))                 ? QStringLiteral("imap")
        : code.startsWith(QLatin1String("smtp_"))                 ? QStringLiteral("smtp")
                                                                  : QString();
    const QJsonObject settings = e.body.value(QStringLiteral("settings")).toObject();
    if (!settings.isEmpty()) {
        fillServers(m_state, settings);
        const QString username = settings.value(QStringLiteral("username")).toString();
        // The username becomes the login only when it is not the same address as the one typed.
        if (settings.contains(QStringLiteral("username"))
            && !Accounts::sameAddress(username, m_state.address))
            m_state.login = username;
    }
    // A server error opens the settings and counts as an edit, so detection stops overwriting them
    // and the next submit sends them.
    if (m_state.errorField == QLatin1String("imap")
        || m_state.errorField == QLatin1String("smtp")) {
        m_state.expanded = true;
        m_state.edited = true;
    }
}

// Also stops any later detection from replacing the person's values.
void AddAccountScreen::serverEdited()
{
    m_state.edited = true;
    refresh();
}
