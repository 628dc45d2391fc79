/*
 * Builds the shared pieces of the settings screens. These are a style sheet with the theme colours
 * filled in, cards whose column layout is handed back through an out-parameter, headings, notes,
 * the app bar, drawn line icons, and the row, switch, toggle and choice widgets. The style sheet
 * selects on dynamic properties (settingsCard, sectionHeading, settingsRow, rowTitle, rowTool,
 * danger), which the builders here and their callers set. SettingsToggle wraps SettingsSwitch,
 * which paints itself, and SettingsChoice maps QButtonGroup ids back to values.
 */
#include "screens/settings_rows.h"

#include "screens/navigator.h"
#include "screens/signin_widgets.h"
#include "screens/theme.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

namespace SettingsRows {

QString styleSheet()
{
    const ColorScheme &c = Theme::instance().scheme();
    // The %NAME% placeholders in this text are replaced with theme colours below.
    QString sheet = Signin::styleSheet() + QStringLiteral(R"(
QFrame[settingsCard="true"] { background: %SC_LOW%; border: 1px solid %OUTLINE_VAR%; border-radius: 14px; }
QFrame[settingsCard="true"] QLabel { background: transparent; }
QLabel[sectionHeading="true"] { color: %PRIMARY%; font-weight: 600; }
QPushButton[settingsRow="true"] { background: transparent; border: 2px solid transparent;
  border-radius: 10px; padding: 4px 8px; text-align: left; font-weight: normal; color: %ON_SURFACE%; }
QPushButton[settingsRow="true"]:hover { background: %HOVER%; }
QPushButton[settingsRow="true"]:focus { border: 2px solid %PRIMARY%; }
QPushButton[settingsRow="true"] QLabel { background: transparent; }
QLabel[rowTitle="true"] { color: %ON_SURFACE%; }
QPlainTextEdit { background: %SC_HIGH%; color: %ON_SURFACE%; border: 1px solid %OUTLINE_VAR%;
  border-radius: 12px; padding: 6px 8px; }
QPlainTextEdit:focus { border: 2px solid %PRIMARY%; }
QPushButton[danger="true"] { color: %ERROR%; }
QToolButton[rowTool="true"] { background: transparent; border: none; border-radius: 16px; padding: 6px; }
QToolButton[rowTool="true"]:hover { background: %HOVER%; }
QToolButton[rowTool="true"]:focus { border: 2px solid %PRIMARY%; }
)");
    // Hover is the primary colour at 8% opacity.
    QColor hover = c.primary;
    hover.setAlphaF(0.08f);
    const std::pair<const char *, QColor> roles[] = {
        {"%SC_LOW%", c.surfaceContainerLow},
        {"%SC_HIGH%", c.surfaceContainerHigh},
        {"%OUTLINE_VAR%", c.outlineVariant},
        {"%OUTLINE%", c.outline},
        {"%ON_SURFACE%", c.onSurface},
        {"%PRIMARY%", c.primary},
        {"%HOVER%", hover},
        {"%ERROR%", c.error},
    };
    for (const auto &[name, color] : roles)
        sheet.replace(QLatin1String(name), color.name(QColor::HexArgb));
    return sheet;
}

QFrame *card(const QString &headingText, QWidget *parent, QVBoxLayout **rows)
{
    auto *frame = new QFrame(parent);
    frame->setProperty("settingsCard", true);
    auto *column = new QVBoxLayout(frame);
    // The top margin is larger to leave room above the heading.
    column->setContentsMargins(8, 10, 8, 8);
    column->setSpacing(2);
    if (!headingText.isEmpty()) {
        QLabel *h = heading(headingText, frame);
        h->setContentsMargins(10, 0, 10, 4);
        column->addWidget(h);
    }
    *rows = column;
    return frame;
}

QLabel *heading(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setProperty("sectionHeading", true);
    label->setWordWrap(true);
    return label;
}

QLabel *note(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setProperty("muted", true);
    label->setWordWrap(true);
    return label;
}

QWidget *appBar(QWidget *screen, const QString &title, const QString &backName)
{
    auto *bar = new QWidget(screen);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 8, 16, 4);
    auto *back = new QToolButton(bar);
    // The arrow points back in the reading direction: left for left-to-right, right for
    // right-to-left.
    back->setText(screen->layoutDirection() == Qt::RightToLeft ? QStringLiteral("→")
                                                               : QStringLiteral("←"));
    back->setAccessibleName(backName);
    back->setToolTip(backName);
    back->setAutoRaise(true);
    back->setFocusPolicy(Qt::StrongFocus);
    back->setProperty("rowTool", true);
    QObject::connect(back, &QToolButton::clicked, screen, [screen] {
        if (Navigator *navigator = Navigator::of(screen))
            navigator->close(screen);
    });
    row->addWidget(back);
    auto *label = new QLabel(bar);
    QFont big = label->font();
    // The title is drawn 1.4 times the label's default font size, in bold.
    big.setPointSizeF(big.pointSizeF() * 1.4);
    big.setBold(true);
    label->setFont(big);
    // The title is elided to 560 pixels in the bigger font; the full title stays available in the
    // tooltip.
    label->setText(label->fontMetrics().elidedText(title, Qt::ElideRight, 560));
    label->setToolTip(title);
    row->addWidget(label);
    row->addStretch(1); // the title stays beside the back button in either direction
    return bar;
}

QIcon icon(Icon which, const QColor &color)
{
    // A 40×40 pixmap at device pixel ratio 2 is 20×20 logical, so every coordinate below lies in a
    // 0 to 20 space.
    QPixmap pixmap(40, 40);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, 1.7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    switch (which) {
    case Icon::SignOut: {
        QPainterPath door;
        // The path draws a door frame open on the right, with an arrow leaving through it.
        door.moveTo(9, 4);
        door.lineTo(4, 4);
        door.lineTo(4, 16);
        door.lineTo(9, 16);
        p.drawPath(door);
        p.drawLine(QPointF(8, 10), QPointF(16, 10));
        p.drawLine(QPointF(13, 7), QPointF(16, 10));
        p.drawLine(QPointF(13, 13), QPointF(16, 10));
        break;
    }
    case Icon::Handle:
        // Three horizontal bars form the drag handle.
        for (qreal y : {6.0, 10.0, 14.0})
            p.drawLine(QPointF(5, y), QPointF(15, y));
        break;
    case Icon::Info:
        p.drawEllipse(QPointF(10, 10), 7, 7);
        p.drawLine(QPointF(10, 9), QPointF(10, 14));
        // The dot sits above the stem, making an "i" inside the circle.
        p.drawPoint(QPointF(10, 6.5));
        break;
    case Icon::Update:
        p.drawEllipse(QPointF(10, 10), 7, 7);
        // A downward arrow inside the circle marks an update.
        p.drawLine(QPointF(10, 6), QPointF(10, 14));
        p.drawLine(QPointF(7, 11), QPointF(10, 14));
        p.drawLine(QPointF(13, 11), QPointF(10, 14));
        break;
    }
    return QIcon(pixmap);
}

} // namespace SettingsRows

SettingsRow::SettingsRow(const QString &title, const QString &subtitle, QWidget *parent)
    : QPushButton(parent)
{
    setProperty("settingsRow", true);
    setFlat(true);
    setAccessibleName(title);
    setAccessibleDescription(subtitle);
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(10, 6, 6, 6);
    m_row->setSpacing(12);
    m_leading = new QLabel(this);
    // The fixed width keeps glyphs of different widths aligned across rows that show one.
    m_leading->setFixedWidth(20);
    m_leading->setAlignment(Qt::AlignCenter);
    m_leading->hide();
    m_row->addWidget(m_leading);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto *titleLabel = new QLabel(title, this);
    titleLabel->setProperty("rowTitle", true);
    titleLabel->setWordWrap(true);
    texts->addWidget(titleLabel);
    m_subtitle = new QLabel(subtitle, this);
    m_subtitle->setProperty("muted", true);
    m_subtitle->setWordWrap(true);
    // An empty subtitle is hidden, so it takes no space in the column.
    m_subtitle->setVisible(!subtitle.isEmpty());
    texts->addWidget(m_subtitle);
    m_row->addLayout(texts, 1);
    // The labels let mouse events through, so a click anywhere on the row reaches the button.
    for (QLabel *l : {m_leading, titleLabel, m_subtitle})
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The minimum height is 40 for a title alone and 52 with a subtitle.
    setMinimumHeight(subtitle.isEmpty() ? 40 : 52);
}

QSize SettingsRow::sizeHint() const
{
    const QSize inner = layout()->sizeHint();
    // The height is what the layout needs at its preferred width, never below the minimum height,
    // so wrapped texts fit.
    return QSize(inner.width(), qMax(minimumHeight(), heightForWidth(inner.width())));
}

QSize SettingsRow::minimumSizeHint() const
{
    return QSize(layout()->minimumSize().width(), minimumHeight());
}

int SettingsRow::heightForWidth(int width) const
{
    // totalHeightForWidth includes the layout's margins; long titles that wrap at narrow widths
    // make the row taller.
    return qMax(minimumHeight(), layout()->totalHeightForWidth(width));
}

QSize SettingsSwitch::sizeHint() const
{
    const QFontMetrics fm = fontMetrics();
    // Width is track, gap, text and slack. For example, 60 px of text gives 40 + 12 + 60 + 4 =
    // 116. Height is at least 24.
    return QSize(kTrack + 12 + fm.horizontalAdvance(text()) + 4, qMax(24, fm.height() + 4));
}

void SettingsSwitch::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme &c = Theme::instance().scheme();
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // The track is 20 high and centred vertically.
    const int y = (height() - 20) / 2;
    // The track is 38 wide. Left-to-right it starts at 1. Right-to-left it hugs the right edge: at
    // width 200 it spans 159 to 197.
    QRectF track(rtl ? width() - kTrack - 1 : 1, y, kTrack - 2, 20);
    const bool on = isChecked();
    QColor fill = on ? c.primary : c.surfaceContainerHighest;
    QColor rim = on ? c.primary : c.outline;
    QColor knob = on ? c.onPrimary : c.outline;
    if (!isEnabled()) {
        fill.setAlphaF(0.38f);
        rim.setAlphaF(0.38f);
        knob.setAlphaF(0.38f);
    }
    p.setPen(QPen(rim, 2));
    p.setBrush(fill);
    p.drawRoundedRect(track, 10, 10);
    // The knob grows from 10 to 14 across when on.
    const qreal d = on ? 14 : 10;
    // The knob sits at the end that means "on" in the reading direction.
    const bool atEnd = on != rtl;
    // The knob centre is 10 px inside the track edge, which is half the track's height.
    const qreal cx = atEnd ? track.right() - 10 : track.left() + 10;
    p.setPen(Qt::NoPen);
    p.setBrush(knob);
    p.drawEllipse(QPointF(cx, track.center().y()), d / 2, d / 2);
    if (hasFocus()) {
        p.setPen(QPen(c.primary, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(track.adjusted(-3, -3, 3, 3), 13, 13);
    }
    // A disabled switch draws its text in the faded rim colour.
    p.setPen(isEnabled() ? c.onSurface : rim);
    // The text fills the space beside the track and its 12 px gap: after it left-to-right, and
    // from 0 to width − 52 right-to-left.
    const QRect textBox = rtl ? QRect(0, 0, width() - kTrack - 12, height())
                              : QRect(kTrack + 12, 0, width() - kTrack - 12, height());
    // AlignAbsolute stops Qt from mirroring the left/right choice again in right-to-left layouts.
    p.drawText(textBox,
               Qt::AlignVCenter | Qt::AlignAbsolute | (rtl ? Qt::AlignRight : Qt::AlignLeft),
               text());
}

void SettingsRow::setLeading(const QString &glyph)
{
    m_leading->setText(glyph);
    m_leading->setVisible(!glyph.isEmpty());
}

void SettingsRow::setSubtitleRole(const char *role)
{
    // muted is cleared and the given role property set to true, so the style sheet can pick the
    // role's colour.
    m_subtitle->setProperty("muted", false);
    m_subtitle->setProperty(role, true);
}

void SettingsRow::addTrailing(QWidget *w)
{
    // Reparenting makes the row own the control and delete it along with itself.
    w->setParent(this);
    m_row->addWidget(w, 0, Qt::AlignVCenter);
}

SettingsToggle::SettingsToggle(const QString &title, const QString &subtitle, bool on,
                               QWidget *parent)
    : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(10, 6, 10, 6);
    column->setSpacing(1);
    m_box = new SettingsSwitch(title, this);
    m_box->setChecked(on);
    m_box->setAccessibleName(title);
    m_box->setAccessibleDescription(subtitle);
    column->addWidget(m_box);
    if (!subtitle.isEmpty()) {
        // Beneath the title, past the switch (a layout's spacing follows the direction).
        auto *line = new QHBoxLayout;
        // The indent of 40 + 12 = 52 lines the note up under the switch's title text.
        line->addSpacing(SettingsSwitch::kTrack + 12);
        line->addWidget(SettingsRows::note(subtitle, this), 1);
        column->addLayout(line);
    }
    // clicked, not QCheckBox::toggled, is forwarded, so setChecked from code emits nothing.
    connect(m_box, &QCheckBox::clicked, this, &SettingsToggle::toggled);
}

SettingsChoice::SettingsChoice(const QString &label,
                               const QList<std::pair<QString, QVariant>> &options,
                               const QVariant &current, QWidget *parent)
    : QWidget(parent), m_group(new QButtonGroup(this))
{
    setAccessibleName(label);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(10, 6, 10, 6);
    column->setSpacing(6);
    if (!label.isEmpty()) {
        auto *title = new QLabel(label, this);
        title->setProperty("rowTitle", true);
        title->setWordWrap(true);
        column->addWidget(title);
    }
    auto *row = new QHBoxLayout;
    row->setSpacing(6);
    for (const auto &[text, value] : options) {
        auto *button = new QPushButton(text, this);
        button->setProperty("chip", true);
        button->setCheckable(true);
        // Values are compared as QVariants. If none equals current, no segment starts checked.
        button->setChecked(value == current);
        button->setAccessibleName(text);
        button->setAccessibleDescription(label);
        // Each button's id is its index in m_values, so a clicked id maps straight back to its
        // value.
        m_group->addButton(button, int(m_values.size()));
        m_values << value;
        row->addWidget(button);
    }
    row->addStretch();
    column->addLayout(row);
    connect(m_group, &QButtonGroup::idClicked, this,
            [this](int id) { Q_EMIT chosen(m_values.value(id)); });
}

QList<QPushButton *> SettingsChoice::buttons() const
{
    QList<QPushButton *> out;
    // Every button in the group was created as a QPushButton in the constructor, which this cast
    // relies on.
    for (QAbstractButton *b : m_group->buttons())
        out << static_cast<QPushButton *>(b);
    return out;
}
