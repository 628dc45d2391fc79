/*
 * Shows one account's settings: avatar, signature, rule shortcuts, threading and password change,
 * filled from the profile the Api returns. The constructor builds every widget once and starts
 * load(). refresh() maps m_state (profile, load error, busy flag, avatar bytes and signature) onto
 * visibility, text and enabled state; it is called after each state change and whenever the theme
 * changes. Each change that returns a new profile goes through runChange(), which marks the screen
 * busy, stores the profile and fetches the avatar again. The signature is saved on focus-out, on
 * hide and on destruction. The coroutines hold QPointer guards because the screen can be deleted
 * while they wait.
 */
#include "screens/account_settings_screen.h"

#include "core/api.h"
#include "core/api_error.h"
#include "core/models.h"
#include "screens/message_strips.h"
#include "screens/navigator.h"
#include "screens/settings_rows.h"
#include "screens/theme.h"

#include <QCoroSignal>
#include <QEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The avatar circle: the picture cut round, else the address's first letter.
QIcon avatarIcon(const QByteArray &bytes, const QString &email, int radius)
{
    // side is the diameter in logical pixels; the pixmap is twice that with device pixel ratio 2,
    // so it stays sharp on dense screens. For example, radius 40 gives side 80 and a 160×160
    // pixmap.
    const int side = radius * 2;
    QPixmap pixmap(side * 2, side * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath circle;
    circle.addEllipse(QRectF(0, 0, side, side));
    const ColorScheme &c = Theme::instance().scheme();
    QImage image;
    // Bytes that are empty or cannot be decoded as an image fall through to the letter.
    if (!bytes.isEmpty() && image.loadFromData(bytes) && !image.isNull()) {
        p.setClipPath(circle);
        // Scales the image to cover the square, then crops the overflow from the centre. For
        // example, a 400×200 image at side 80 becomes 320×160 and is cropped from x 80 to 160×160.
        const QImage square = image.scaled(side * 2, side * 2, Qt::KeepAspectRatioByExpanding,
                                           Qt::SmoothTransformation);
        const QRect crop((square.width() - side * 2) / 2, (square.height() - side * 2) / 2,
                         side * 2, side * 2);
        // The target rectangle is in logical pixels, so the 2·side image fills the device pixels
        // one to one.
        p.drawImage(QRectF(0, 0, side, side), square.copy(crop));
    } else {
        p.fillPath(circle, c.primaryContainer);
        QFont font;
        // The letter's pixel height is the radius. An empty address gives no letter, only the
        // filled circle.
        font.setPixelSize(radius);
        font.setBold(true);
        p.setFont(font);
        p.setPen(c.onPrimaryContainer);
        p.drawText(QRectF(0, 0, side, side), Qt::AlignCenter, email.left(1).toUpper());
    }
    return QIcon(pixmap);
}

QCoro::Task<QString> pickPicture(QWidget *context)
{
    // A window-modal dialog awaited by its signal: no nested event loop.
    QPointer<QFileDialog> dialog(new QFileDialog(context ? context->window() : nullptr));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setWindowModality(Qt::WindowModal);
    // SVG files are turned into PNG by setAvatar before upload; the other formats are uploaded as
    // they are.
    dialog->setNameFilter(QStringLiteral(
        "* (*.png *.jpg *.jpeg *.gif *.webp *.heic *.heif *.bmp *.tif *.tiff *.svg)"));
    dialog->open();
    // If the dialog is destroyed while open, for example with its parent window, the guard turns
    // the result into an empty path.
    const int result = co_await qCoro(dialog.data(), &QFileDialog::finished);
    if (!dialog)
        co_return QString();
    // On cancel the list is empty and value(0) returns an empty string, which chooseAvatar takes
    // as no choice.
    const QStringList files = result == QDialog::Accepted ? dialog->selectedFiles() : QStringList();
    dialog->deleteLater();
    co_return files.value(0);
}

QString upper(const L &l, const char *key)
{
    return l.t(QLatin1String(key)).toUpper();
}

} // namespace

// Both hooks stay empty until assigned. While rulesOpener is empty the rules section is hidden;
// while watchTileFactory is empty no watch tile is built.
std::function<void(QWidget *, QString, QString)> AccountSettingsScreen::rulesOpener;
std::function<QWidget *(QString, QWidget *)> AccountSettingsScreen::watchTileFactory;

AccountSettingsScreen::AccountSettingsScreen(std::shared_ptr<Api> api, QWidget *parent)
    : QWidget(parent), m_api(std::move(api)), m_l(L::system())
{
    setObjectName(QStringLiteral("AccountSettings"));
    // pickFile can be replaced and defaults to the file dialog; chooseAvatar does nothing while it
    // is empty.
    pickFile = pickPicture;
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(SettingsRows::appBar(this, m_api->email, m_l.t(QStringLiteral("close"))));
    m_loading = new QProgressBar(this);
    // A range of 0..0 makes the bar an indeterminate busy indicator.
    m_loading->setRange(0, 0);
    m_loading->setMaximumHeight(4);
    m_loading->setTextVisible(false);
    column->addWidget(m_loading);
    m_error = new QLabel(this);
    m_error->setAlignment(Qt::AlignCenter);
    m_error->setWordWrap(true);
    m_error->setProperty("error", true);
    m_error->setObjectName(QStringLiteral("loadError"));
    // The error label and the scroll area both get stretch 1. refresh() shows at most one of them,
    // so the visible one fills the height.
    column->addWidget(m_error, 1);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFocusPolicy(Qt::NoFocus);
    auto *page = new QWidget(scroll);
    auto *centre = new QHBoxLayout(page);
    m_content = buildContent(page);
    centre->addStretch(1);
    // The content takes nearly all the width; the side stretches absorb what its 720-pixel maximum
    // leaves, which centres it.
    centre->addWidget(m_content, 100);
    centre->addStretch(1);
    scroll->setWidget(page);
    column->addWidget(scroll, 1);
    // refresh() finds the scroll area through this property, so it must be set before the first
    // refresh() below.
    m_content->setProperty("scroll", QVariant::fromValue<QObject *>(scroll));
    // On a theme change the style sheet is applied again and the avatar is repainted with the new
    // scheme's colours.
    connect(&Theme::instance(), &Theme::changed, this, &AccountSettingsScreen::refresh);
    refresh();
    (void)load();
}

AccountSettingsScreen::~AccountSettingsScreen()
{
    // Closing without a hide (deleted with its window): the edited signature still goes out.
    saveSignature();
}

void AccountSettingsScreen::openFor(QWidget *context, std::shared_ptr<Api> api)
{
    // A null Api opens nothing, and without a Navigator above context the screen is never created.
    if (!api)
        return;
    if (Navigator *navigator = Navigator::of(context))
        (void)navigator->push(new AccountSettingsScreen(std::move(api)));
}

QWidget *AccountSettingsScreen::buildContent(QWidget *parent)
{
    auto *content = new QWidget(parent);
    content->setMaximumWidth(720);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 8, 16, 24);
    column->setSpacing(8);

    auto *avatarRow = new QHBoxLayout;
    m_avatarCircle = new QToolButton(content);
    m_avatarCircle->setObjectName(QStringLiteral("avatar"));
    m_avatarCircle->setProperty("rowTool", true);
    // Matches the logical diameter that avatarIcon draws for kAvatarRadius.
    m_avatarCircle->setIconSize(QSize(kAvatarRadius * 2, kAvatarRadius * 2));
    m_avatarCircle->setFocusPolicy(Qt::StrongFocus);
    connect(m_avatarCircle, &QToolButton::clicked, this, [this] { (void)chooseAvatar(); });
    m_avatarBusy = new QProgressBar(content);
    m_avatarBusy->setRange(0, 0);
    m_avatarBusy->setTextVisible(false);
    m_avatarBusy->setMaximumWidth(kAvatarRadius * 2);
    m_avatarBusy->setMaximumHeight(4);
    auto *avatarStack = new QVBoxLayout;
    avatarStack->addWidget(m_avatarCircle, 0, Qt::AlignHCenter);
    avatarStack->addWidget(m_avatarBusy, 0, Qt::AlignHCenter);
    avatarRow->addStretch();
    avatarRow->addLayout(avatarStack);
    avatarRow->addStretch();
    column->addLayout(avatarRow);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    m_avatarChoose = new QPushButton(content);
    m_avatarChoose->setObjectName(QStringLiteral("avatarChoose"));
    m_avatarChoose->setProperty("outlined", true);
    connect(m_avatarChoose, &QPushButton::clicked, this, [this] { (void)chooseAvatar(); });
    m_avatarRemove = new QPushButton(m_l.t(QStringLiteral("avatar_remove")), content);
    m_avatarRemove->setObjectName(QStringLiteral("avatarRemove"));
    m_avatarRemove->setProperty("danger", true);
    m_avatarRemove->setFlat(true);
    connect(m_avatarRemove, &QPushButton::clicked, this, [this] { (void)removeAvatar(); });
    buttons->addWidget(m_avatarChoose);
    buttons->addWidget(m_avatarRemove);
    buttons->addStretch();
    column->addLayout(buttons);
    m_avatarHint = SettingsRows::note(m_l.t(QStringLiteral("avatar_hint")), content);
    m_avatarHint->setAlignment(Qt::AlignCenter);
    column->addWidget(m_avatarHint);

    column->addSpacing(8);
    column->addWidget(SettingsRows::heading(upper(m_l, "signature"), content));
    m_signature = new QPlainTextEdit(content);
    m_signature->setObjectName(QStringLiteral("signatureText"));
    m_signature->setAccessibleName(m_l.t(QStringLiteral("signature")));
    m_signature->setAccessibleDescription(m_l.t(QStringLiteral("signature_help")));
    m_signature->setPlaceholderText(m_l.t(QStringLiteral("signature_hint")));
    m_signature->setTabChangesFocus(true);
    const int line = m_signature->fontMetrics().lineSpacing();
    m_signature->setMinimumHeight(line * 3 + 16);
    m_signature->setMaximumHeight(line * 8 + 16);
    // The filter lets eventFilter() save the signature when this field loses focus.
    m_signature->installEventFilter(this);
    connect(m_signature, &QPlainTextEdit::textChanged, this, [this] {
        const QString text = m_signature->toPlainText();
        // refresh() and load() set the field to the stored text, so textChanged sees an equal
        // value here and edited stays false; only typing marks the signature edited.
        if (text == m_state.signature)
            return;
        m_state.signature = text;
        m_state.edited = true;
    });
    column->addWidget(m_signature);
    column->addWidget(SettingsRows::note(m_l.t(QStringLiteral("signature_help")), content));

    // The tile is added only for a local Api and only when a factory is set. A null result from
    // the factory adds nothing.
    if (m_api->isLocal() && watchTileFactory) {
        m_watchTile = watchTileFactory(m_api->email, content);
        if (m_watchTile)
            column->addWidget(m_watchTile);
    }

    m_rules = new QWidget(content);
    auto *rules = new QVBoxLayout(m_rules);
    rules->setContentsMargins(0, 8, 0, 0);
    rules->addWidget(SettingsRows::heading(upper(m_l, "tab_rules"), m_rules));
    // Each entry holds the title key, the hint key and the section name passed to rulesOpener.
    const std::tuple<const char *, const char *, const char *> sections[] = {
        {"tab_rules", "rules_tile_hint", "rules"},
        {"tab_autoreply", "autoreply_tile_hint", "autoreply"},
        {"tab_blocked", "blocked_tile_hint", "blocked"},
    };
    for (const auto &[title, hint, section] : sections) {
        auto *row
            = new SettingsRow(m_l.t(QLatin1String(title)), m_l.t(QLatin1String(hint)), m_rules);
        row->setObjectName(QLatin1String(title));
        const QString which = QLatin1String(section);
        // which is captured by value, so each row opens its own section. rulesOpener is checked
        // again at click time.
        connect(row, &QPushButton::clicked, this, [this, which] {
            if (rulesOpener)
                rulesOpener(this, m_api->email, which);
        });
        rules->addWidget(row);
    }
    // Visibility is decided once, here; assigning rulesOpener after the screen is built does not
    // show the section.
    m_rules->setVisible(bool(rulesOpener));
    column->addWidget(m_rules);

    m_reading = new QWidget(content);
    auto *reading = new QVBoxLayout(m_reading);
    reading->setContentsMargins(0, 8, 0, 0);
    reading->addWidget(SettingsRows::heading(upper(m_l, "reading"), m_reading));
    m_threads = new SettingsToggle(m_l.t(QStringLiteral("threads")),
                                   m_l.t(QStringLiteral("threads_hint")), false, m_reading);
    m_threads->box()->setObjectName(QStringLiteral("threads"));
    connect(m_threads, &SettingsToggle::toggled, this, [this](bool on) { (void)setThreads(on); });
    reading->addWidget(m_threads);
    column->addWidget(m_reading);

    m_security = new QWidget(content);
    auto *security = new QVBoxLayout(m_security);
    security->setContentsMargins(0, 8, 0, 0);
    security->addWidget(SettingsRows::heading(upper(m_l, "security"), m_security));
    auto *password = new SettingsRow(m_l.t(QStringLiteral("pw_change")),
                                     m_l.t(QStringLiteral("pw_change_hint")), m_security);
    password->setObjectName(QStringLiteral("pw_change"));
    connect(password, &QPushButton::clicked, this, [this] { (void)changePassword(); });
    security->addWidget(password);
    column->addWidget(m_security);
    column->addStretch(1);
    return content;
}

void AccountSettingsScreen::refresh()
{
    setStyleSheet(SettingsRows::styleSheet());
    const bool loaded = m_state.profile.has_value();
    // Three mutually exclusive views: loading (no profile and no error), failed (an error and no
    // profile) and loaded. A profile wins even if an error text is still set.
    const bool failed = !loaded && !m_state.loadError.isEmpty();
    m_loading->setVisible(!loaded && !failed);
    m_error->setVisible(failed);
    m_error->setText(m_state.loadError);
    auto *scroll = qobject_cast<QWidget *>(m_content->property("scroll").value<QObject *>());
    scroll->setVisible(loaded);
    if (!loaded)
        return;
    const QJsonObject &profile = *m_state.profile;
    // A mailbox this device serves keeps no photo: its profile says "device" and uploads do
    // nothing, so the photo controls are not offered.
    const bool photo = !profile.value(QStringLiteral("device")).toBool();
    // This follows the profile's avatar path, not whether the picture loaded, so Remove still
    // shows after a failed fetch.
    const bool hasAvatar = !jsonText(profile.value(QStringLiteral("avatar"))).isEmpty();
    m_avatarCircle->setIcon(avatarIcon(m_state.avatar, m_api->email, kAvatarRadius));
    m_avatarCircle->setEnabled(photo && !m_state.busy);
    m_avatarCircle->setFocusPolicy(photo ? Qt::StrongFocus : Qt::NoFocus);
    m_avatarCircle->setAccessibleName(
        m_l.t(hasAvatar ? QStringLiteral("avatar_change") : QStringLiteral("avatar_choose")));
    // The button text follows the circle's accessible name, change or choose.
    m_avatarChoose->setText(m_avatarCircle->accessibleName());
    m_avatarChoose->setVisible(photo);
    m_avatarChoose->setEnabled(!m_state.busy);
    m_avatarRemove->setVisible(photo && hasAvatar);
    m_avatarRemove->setEnabled(!m_state.busy);
    m_avatarHint->setVisible(photo);
    m_avatarBusy->setVisible(m_state.busy);
    // The text is replaced only when it differs, so the cursor is not reset while the user types.
    if (m_signature->toPlainText() != m_state.signature)
        m_signature->setPlainText(m_state.signature);
    // Each section shows only when the profile sets its flag; a missing key reads as false and
    // hides it.
    m_reading->setVisible(profile.value(QStringLiteral("threads_supported")).toBool());
    m_threads->box()->setChecked(profile.value(QStringLiteral("threads")).toBool());
    m_threads->box()->setEnabled(!m_state.busy);
    m_security->setVisible(profile.value(QStringLiteral("can_change_password")).toBool());
}

void AccountSettingsScreen::showNotice(const QString &text)
{
    // Uses the strips found when the screen was shown, or looks them up now; if there are none,
    // the notice is dropped.
    MessageStrips *strips = m_strips ? m_strips.data() : MessageStrips::of(this);
    if (strips) {
        Strip strip;
        strip.text = text;
        (void)strips->show(strip);
    }
}

QCoro::Task<> AccountSettingsScreen::load()
{
    QPointer<AccountSettingsScreen> self(this);
    try {
        QCoro::Task<QJsonObject> loading = m_api->profile(true);
        const QJsonObject profile = co_await std::move(loading);
        // The screen may be gone after the await, so the guard comes before any member is touched.
        if (!self)
            co_return;
        m_state.profile = profile;
        m_state.signature = jsonText(profile.value(QStringLiteral("signature_text")));
        // The loaded text is the saved one, so there is nothing to send.
        m_state.edited = false;
    } catch (const ApiError &e) {
        // The message is kept in m_state; the refresh() below shows it in place of the page.
        if (self)
            m_state.loadError = e.message;
    } catch (const std::exception &e) {
        if (self)
            m_state.loadError = QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    refresh();
    // The picture is fetched only after the page shows, so the letter appears first.
    if (m_state.profile)
        co_await loadAvatar();
}

QCoro::Task<> AccountSettingsScreen::loadAvatar()
{
    QPointer<AccountSettingsScreen> self(this);
    // With no profile or no avatar path, nothing is fetched and the letter is drawn.
    const QString path
        = m_state.profile ? jsonText(m_state.profile->value(QStringLiteral("avatar"))) : QString();
    std::optional<QByteArray> bytes;
    if (!path.isEmpty()) {
        try {
            QCoro::Task<std::optional<QByteArray>> fetching = m_api->avatar(path);
            // A fetch that throws any std::exception leaves bytes empty, so the letter is drawn.
            bytes = co_await std::move(fetching);
        } catch (const std::exception &) {
            // No picture: the circle shows the letter.
        }
    }
    if (!self)
        co_return;
    // Empty bytes also drop an older picture, for example after the avatar was removed.
    m_state.avatar = bytes.value_or(QByteArray());
    refresh();
}

QCoro::Task<> AccountSettingsScreen::runChange(QCoro::Task<QJsonObject> change)
{
    QPointer<AccountSettingsScreen> self(this);
    // While busy, the avatar controls and the threads box are disabled until the change ends.
    m_state.busy = true;
    refresh();
    bool reload = false;
    try {
        const QJsonObject profile = co_await std::move(change);
        if (!self)
            co_return;
        // An empty reply keeps the old profile and skips fetching the avatar again.
        if (!profile.isEmpty()) {
            // The new record; the signature being typed stays as it is.
            m_state.profile = profile;
            reload = true;
        }
    } catch (const ApiError &e) {
        // A failure becomes a notice and the old profile stays, so the next refresh() sets the
        // threads box back to the saved value.
        if (self)
            showNotice(e.message);
    } catch (const std::exception &e) {
        if (self)
            showNotice(QString::fromUtf8(e.what()));
    }
    if (!self)
        co_return;
    m_state.busy = false;
    refresh();
    // The avatar is fetched after busy is cleared, so the controls come back before the picture
    // arrives.
    if (reload)
        co_await loadAvatar();
}

QCoro::Task<> AccountSettingsScreen::setThreads(bool on)
{
    QJsonObject fields;
    fields.insert(QStringLiteral("threads"), on);
    QCoro::Task<QJsonObject> saving = m_api->saveProfile(fields);
    co_await runChange(std::move(saving));
}

QCoro::Task<> AccountSettingsScreen::removeAvatar()
{
    QCoro::Task<QJsonObject> removing = m_api->deleteAvatar();
    co_await runChange(std::move(removing));
}

QCoro::Task<> AccountSettingsScreen::chooseAvatar()
{
    // A choice made while a change is running is ignored, and so is any choice while no picker is
    // set.
    if (m_state.busy || !pickFile)
        co_return;
    QPointer<AccountSettingsScreen> self(this);
    QCoro::Task<QString> picking = pickFile(this);
    const QString file = co_await std::move(picking);
    // A cancelled pick, or a screen deleted while the picker was open, ends here.
    if (!self || file.isEmpty())
        co_return;
    co_await setAvatar(file);
}

void AccountSettingsScreen::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    // The strips are looked up once the screen sits in a window and are kept for later notices and
    // signature saves.
    if (!m_strips)
        m_strips = MessageStrips::of(this);
}

void AccountSettingsScreen::hideEvent(QHideEvent *e)
{
    // Closing hides the screen first: the save starts while the screen still exists.
    saveSignature();
    QWidget::hideEvent(e);
}

bool AccountSettingsScreen::eventFilter(QObject *watched, QEvent *event)
{
    // Only the signature field is handled here, and the event is still passed on, so the field
    // keeps its own focus-out behaviour.
    if (watched == m_signature && event->type() == QEvent::FocusOut)
        saveSignature();
    return QWidget::eventFilter(watched, event);
}
