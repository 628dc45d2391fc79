/*
 * Shared pieces of the sign-in screens: a shape check for mail addresses, a language-code mapping,
 * a style sheet built from the current theme, and three widgets. The sheet's rules key on dynamic
 * properties such as "filled", "tile", "muted" and "wrong", which the helpers and widgets here set
 * on themselves. PasswordField adds a drawn eye action that toggles masking, BusyButton paints a
 * turning arc while busy, and TileButton is a checkable card with a title, a subtitle and an
 * optional dimmed look.
 */
#include "screens/signin_widgets.h"

#include "core/l10n.h"
#include "screens/theme.h"

#include <QGraphicsOpacityEffect>
#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace Signin {

bool looksComplete(const QString &address)
{
    static const QRegularExpression whole(QStringLiteral("^[^\\s@]+@[^\\s@]+\\.[^\\s@]+$"));
    return whole.match(address).hasMatch();
}

QString serviceLanguage(const QString &language)
{
    static const QHash<QString, QString> current{
        {QStringLiteral("in"), QStringLiteral("id")}, {QStringLiteral("iw"), QStringLiteral("he")},
        {QStringLiteral("ji"), QStringLiteral("yi")}, {QStringLiteral("jw"), QStringLiteral("jv")},
        {QStringLiteral("mo"), QStringLiteral("ro")}, {QStringLiteral("sh"), QStringLiteral("sr")},
        {QStringLiteral("tl"), QStringLiteral("fil")}};
    // A code in the table becomes its replacement ("iw" gives "he"); any other code, including an
    // empty one, comes back unchanged.
    return current.value(language, language);
}

QString styleSheet()
{
    const ColorScheme &c = Theme::instance().scheme();
    QString sheet = QStringLiteral(R"(
QPushButton[filled="true"] { background: %PRIMARY%; color: %ON_PRIMARY%; min-height: 24px; }
QPushButton[filled="true"]:hover { background: %PRIMARY_HOVER%; }
QPushButton[filled="true"]:focus { border: 2px solid %ON_SURFACE%; }
QPushButton[filled="true"]:disabled { background: %DISABLED_BG%; color: %DISABLED%; }
QPushButton[outlined="true"] { background: transparent; border: 1px solid %OUTLINE%; min-height: 24px; }
QPushButton[outlined="true"]:focus { border: 2px solid %PRIMARY%; }
QPushButton[tile="true"] { background: %SC%; border: 1px solid %OUTLINE_VAR%; border-radius: 12px;
  padding: 10px 12px; text-align: left; min-height: 40px; }
QPushButton[tile="true"]:checked { background: %SEC_CONTAINER%; border: 2px solid %PRIMARY%; }
QPushButton[tile="true"]:focus { border: 2px solid %PRIMARY%; }
QPushButton[tile="true"] QLabel { background: transparent; }
QLabel[tileTitle="true"] { color: %ON_SURFACE%; font-weight: 600; }
QLabel[tileSubtitle="true"] { color: %ON_SURFACE_VAR%; }
QLabel[error="true"] { color: %ERROR%; }
QLabel[found="true"] { color: %FOUND%; font-weight: 600; }
QLabel[muted="true"] { color: %ON_SURFACE_VAR%; }
QLabel[heading="true"] { color: %ON_SURFACE%; font-weight: 600; }
QLineEdit[wrong="true"] { border: 2px solid %ERROR%; }
QFrame[card="true"] { background: %SC%; border-radius: 12px; }
QFrame[card="true"] QLabel { background: transparent; }
)");
    // lighter(112) raises the colour's value by 12 percent for the hover state.
    QColor hover = c.primary.lighter(112);
    QColor disabled = c.onSurface;
    disabled.setAlphaF(0.38f);
    QColor disabledBg = c.onSurface;
    disabledBg.setAlphaF(0.12f);
    const QColor found = c.dark ? QColor(0x81, 0xc9, 0x95) : QColor(0x1b, 0x6e, 0x35);
    // HexArgb writes "#AARRGGBB", so the alphas set above reach the sheet: 0.38 becomes about 97
    // of 255.
    const std::pair<const char *, QColor> roles[] = {
        {"%PRIMARY_HOVER%", hover},
        {"%ON_PRIMARY%", c.onPrimary},
        {"%PRIMARY%", c.primary},
        {"%ON_SURFACE_VAR%", c.onSurfaceVariant},
        {"%ON_SURFACE%", c.onSurface},
        {"%OUTLINE_VAR%", c.outlineVariant},
        {"%OUTLINE%", c.outline},
        {"%SEC_CONTAINER%", c.secondaryContainer},
        {"%SC%", c.surfaceContainer},
        {"%ERROR%", c.error},
        {"%FOUND%", found},
        {"%DISABLED_BG%", disabledBg},
        {"%DISABLED%", disabled},
    };
    for (const auto &[name, color] : roles)
        sheet.replace(QLatin1String(name), color.name(QColor::HexArgb));
    return sheet;
}

QWidget *labelled(const QString &label, QWidget *field, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto *name = new QLabel(label, box);
    name->setProperty("muted", true);
    // The buddy lets the label's mnemonic move focus to the field, and the accessible name gives
    // screen readers the same text.
    name->setBuddy(field);
    field->setAccessibleName(label);
    column->addWidget(name);
    column->addWidget(field);
    return box;
}

void markWrong(QWidget *field, bool wrong)
{
    // Returning early skips the re-polish when nothing changes. The unpolish and polish pair is
    // needed because a style sheet does not re-evaluate the [wrong="true"] selector on its own
    // when the property changes.
    if (field->property("wrong").toBool() == wrong)
        return;
    field->setProperty("wrong", wrong);
    field->style()->unpolish(field);
    field->style()->polish(field);
}

} // namespace Signin

PasswordField::PasswordField(QWidget *parent) : QLineEdit(parent)
{
    setEchoMode(QLineEdit::Password);
    m_eye
        = addAction(style()->standardIcon(QStyle::SP_DialogYesButton), QLineEdit::TrailingPosition);
    connect(m_eye, &QAction::triggered, this, &PasswordField::eyeToggled);
    // The action's button takes no focus by default; with Tab it is reachable from the keyboard.
    const auto buttons = findChildren<QToolButton *>();
    for (QToolButton *b : buttons) {
        if (b->defaultAction() == m_eye) {
            m_eyeButton = b;
            b->setFocusPolicy(Qt::TabFocus);
        }
    }
    // This first call also draws the initial icon and sets the texts.
    setMasked(true);
}

void PasswordField::changeEvent(QEvent *e)
{
    QLineEdit::changeEvent(e);
    // The eye is drawn in the text colour: a new theme draws it again.
    if (e->type() == QEvent::PaletteChange && m_eye)
        setMasked(echoMode() == QLineEdit::Password);
}

void PasswordField::setMasked(bool hidden)
{
    setEchoMode(hidden ? QLineEdit::Password : QLineEdit::Normal);
    const L l = L::system();
    // The text names the action the eye offers: while masked it offers to show the password.
    const QString text
        = l.t(hidden ? QStringLiteral("show_password") : QStringLiteral("hide_password"));
    m_eye->setText(text);
    m_eye->setToolTip(text);
    // An open eye to show, a struck-out one to hide: drawn so that no icon theme is needed.
    QPixmap icon(40, 40);
    icon.fill(Qt::transparent);
    QPainter p(&icon);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(palette().color(QPalette::Text), 3);
    p.setPen(pen);
    QPainterPath eye;
    // Two quadratic curves between (4,20) and (36,20) form the outline of an eye. A filled circle
    // of radius 5 at the centre is the pupil, and the diagonal line strikes the eye through while
    // the text is shown.
    eye.moveTo(4, 20);
    eye.quadTo(20, 4, 36, 20);
    eye.quadTo(20, 36, 4, 20);
    p.drawPath(eye);
    p.setBrush(palette().color(QPalette::Text));
    p.drawEllipse(QPointF(20, 20), 5, 5);
    if (!hidden)
        p.drawLine(8, 34, 32, 6);
    p.end();
    m_eye->setIcon(QIcon(icon));
    if (m_eyeButton)
        m_eyeButton->setAccessibleName(text);
}

BusyButton::BusyButton(const QString &text, QWidget *parent) : QPushButton(text, parent)
{
    setProperty("filled", true);
    m_turn.setInterval(60);
    // A 30-degree step every 60 ms makes a full turn in 12 ticks, or 720 ms.
    connect(&m_turn, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + 30) % 360;
        update();
    });
}

void BusyButton::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    // Disabling the button while it is busy keeps it from being pressed again; the disabled
    // palette is also what colours the arc.
    setEnabled(!busy);
    busy ? m_turn.start() : m_turn.stop();
    update();
}

void BusyButton::paintEvent(QPaintEvent *e)
{
    QPushButton::paintEvent(e);
    if (!m_busy)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int side = 16;
    // A 16-pixel square, 16 pixels in from the right edge and centred vertically.
    const QRect arc(width() - side - 16, (height() - side) / 2, side, side);
    QPen pen(palette().color(QPalette::Disabled, QPalette::ButtonText), 2.5);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    // drawArc takes sixteenths of a degree. A negative, growing start angle turns the arc
    // clockwise, and the 270-degree span leaves a gap that makes the motion visible.
    p.drawArc(arc, -m_angle * 16, 270 * 16);
}

TileButton::TileButton(const QString &tag, const QString &title, QWidget *parent)
    : QPushButton(parent), tag(tag)
{
    setProperty("tile", true);
    setCheckable(true);
    setAccessibleName(title);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(14, 10, 14, 10);
    column->setSpacing(2);
    m_title = new QLabel(title, this);
    m_title->setProperty("tileTitle", true);
    m_subtitle = new QLabel(this);
    m_subtitle->setProperty("tileSubtitle", true);
    m_subtitle->setWordWrap(true);
    for (QLabel *label : {m_title, m_subtitle}) {
        // The labels let mouse events through, so a click on the title or subtitle still checks
        // the button.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        column->addWidget(label);
    }
    setMinimumHeight(64);
}

void TileButton::setSubtitle(const QString &subtitle)
{
    m_subtitle->setText(subtitle);
    setAccessibleDescription(subtitle);
}

void TileButton::setDimmed(bool dimmed)
{
    if (m_dimmed == dimmed)
        return;
    m_dimmed = dimmed;
    if (dimmed) {
        auto *effect = new QGraphicsOpacityEffect(this);
        effect->setOpacity(0.55);
        setGraphicsEffect(effect);
    } else {
        // Installing a new effect or null makes the widget delete the effect it had, so the
        // opacity effect is never leaked.
        setGraphicsEffect(nullptr);
    }
}
