/*
 * Keeps the application's palette and style sheet in step with the wanted colour scheme. wanted
 * derives that scheme from the theme mode, accent and pure-black preferences and the system's dark
 * preference, and apply runs whenever one of these changes. The first apply installs the style and
 * shows the scheme at once. Later ones animate over kChangeMs from the scheme on screen to the new
 * target. Each animation step blends the two and passes the result to show, which sets the palette
 * and style sheet and emits changed.
 */
#include "screens/theme.h"

#include "core/prefs.h"
#include "desktop/system_color_scheme.h"

#include "desktop/desktop_widgets.h"

#include <QApplication>
#include <QProxyStyle>
#include <QStyleFactory>

namespace {

// Fusion, which draws every control from the palette the same way on every desktop, with the
// tooltip delay of the screens.
class ScreensStyle : public QProxyStyle
{
public:
    // Fusion is wrapped so that only the tooltip wake-up delay differs from it.
    ScreensStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == SH_ToolTip_WakeUpDelay)
            return kTipDelayMs;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace

// Created on the first call with the application as parent, so an application object must exist by
// then.
Theme &Theme::instance()
{
    // Owned by the application, so that its animation ends before the application does.
    static Theme *theme = new Theme(QCoreApplication::instance());
    return *theme;
}

Theme::Theme(QObject *parent) : QObject(parent)
{
    // A linear value from 0 to 1, used as the blend fraction between m_from and m_target.
    m_change.setDuration(kChangeMs);
    m_change.setEasingCurve(QEasingCurve::Linear);
    m_change.setStartValue(0.0);
    m_change.setEndValue(1.0);
    connect(&m_change, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        show(ColorScheme::blend(m_from, m_target, v.toDouble()));
    });
    SystemColorScheme &system = SystemColorScheme::instance();
    // Connected before start, so every change reported from start on reaches apply.
    connect(&system, &SystemColorScheme::changed, this, &Theme::apply);
    system.start();
    // Painted rows read the scheme before anything applied it (a screen shown on its own).
    m_target = m_shown = wanted();
}

ColorScheme Theme::wanted() const
{
    const Prefs &prefs = Prefs::instance();
    // System mode keeps the system's preference; Light and Dark override it.
    bool dark = SystemColorScheme::instance().prefersDark();
    switch (prefs.themeMode()) {
    case Prefs::ThemeMode::Light:
        dark = false;
        break;
    case Prefs::ThemeMode::Dark:
        dark = true;
        break;
    case Prefs::ThemeMode::System:
        break;
    }
    return ColorScheme::fromSeed(prefs.accent(), dark, prefs.pureBlack());
}

void Theme::apply()
{
    const ColorScheme next = wanted();
    // Only primary, surface and dark are compared, so a scheme that differs only in other roles
    // counts as unchanged.
    if (m_applied && next.primary == m_target.primary && next.surface == m_target.surface
        && next.dark == m_target.dark)
        return;
    m_target = next;
    if (!m_applied) {
        m_applied = true;
        if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance()))
            app->setStyle(new ScreensStyle);
        show(m_target);
        return;
    }
    // Stopping, then starting from m_shown, makes a change during a running animation continue
    // from the colours on screen instead of jumping back.
    m_change.stop();
    m_from = m_shown;
    m_change.start();
}

void Theme::show(const ColorScheme &c)
{
    m_shown = c;
    // Without a QApplication, only m_shown changes, and changed is still emitted.
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance())) {
        app->setPalette(paletteFor(c));
        app->setStyleSheet(styleSheetFor(c));
    }
    // Emitted on every animation step, not only at the end.
    Q_EMIT changed();
}

QPalette Theme::paletteFor(const ColorScheme &c)
{
    QPalette p;
    // Sets a role to the same colour in the active, inactive and disabled groups; the disabled
    // text and button roles are overridden afterwards.
    auto both = [&p](QPalette::ColorRole role, const QColor &color) {
        p.setColor(QPalette::Active, role, color);
        p.setColor(QPalette::Inactive, role, color);
        QColor disabled = color;
        p.setColor(QPalette::Disabled, role, disabled);
    };
    both(QPalette::Window, c.surface);
    both(QPalette::WindowText, c.onSurface);
    both(QPalette::Base, c.surfaceContainerLowest);
    both(QPalette::AlternateBase, c.surfaceContainerLow);
    both(QPalette::Text, c.onSurface);
    both(QPalette::PlaceholderText, c.onSurfaceVariant);
    both(QPalette::Button, c.surfaceContainerHigh);
    both(QPalette::ButtonText, c.onSurface);
    both(QPalette::BrightText, c.error);
    both(QPalette::Highlight, c.primary);
    both(QPalette::HighlightedText, c.onPrimary);
    both(QPalette::Link, c.primary);
    both(QPalette::LinkVisited, c.tertiary);
    both(QPalette::ToolTipBase, c.inverseSurface);
    both(QPalette::ToolTipText, c.inverseOnSurface);
    both(QPalette::Light, c.surfaceContainerHighest);
    both(QPalette::Midlight, c.surfaceContainerHigh);
    both(QPalette::Mid, c.outlineVariant);
    both(QPalette::Dark, c.outline);
    both(QPalette::Shadow, c.scrim);
    // Disabled text: the "on" colour at 38 % as the design system does.
    QColor faded = c.onSurface;
    faded.setAlphaF(0.38f);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, faded);
    QColor fadedButton = c.onSurface;
    // A disabled button's fill is onSurface at 12 % opacity, fainter than its 38 % text.
    fadedButton.setAlphaF(0.12f);
    p.setColor(QPalette::Disabled, QPalette::Button, fadedButton);
    return p;
}

QString Theme::styleSheetFor(const ColorScheme &c)
{
    // HexArgb gives #AARRGGBB, which keeps the alpha of the faded colours: the hover colour at
    // 0.08 gets alpha 0x14.
    auto hex = [](const QColor &color) { return color.name(QColor::HexArgb); };
    QString sheet = QStringLiteral(R"(
QToolTip { color: %ON_INV%; background: %INV%; border: none; padding: 4px 8px; border-radius: 4px; }
QLineEdit { background: %SC_HIGH%; color: %ON_SURFACE%; border: 1px solid transparent;
  border-radius: 20px; padding: 0 14px; min-height: 38px; selection-background-color: %PRIMARY%;
  selection-color: %ON_PRIMARY%; }
QLineEdit:focus { border: 2px solid %PRIMARY%; }
QMenu { background: %SC%; color: %ON_SURFACE%; border: 1px solid %OUTLINE_VAR%; border-radius: 6px;
  padding: 4px 0; }
QMenu::item { padding: 7px 24px 7px 8px; min-height: 20px; }
QMenu::item:selected { background: %SC_HIGHEST%; }
QMenu::item:disabled { color: %DISABLED%; }
QMenu::separator { height: 1px; background: %OUTLINE_VAR%; margin: 4px 0; }
QMenuBar { background: %SC%; color: %ON_SURFACE%; }
QMenuBar::item { padding: 4px 10px; background: transparent; border-radius: 4px; }
QMenuBar::item:selected, QMenuBar::item:pressed { background: %SC_HIGHEST%; }
QPushButton { background: %SC_HIGH%; color: %PRIMARY%; border: none; border-radius: 18px;
  padding: 8px 16px; min-height: 20px; font-weight: 600; }
QPushButton:hover { background: %SC_HIGHEST%; }
QPushButton:focus { border: 2px solid %PRIMARY%; }
QPushButton:disabled { color: %DISABLED%; }
QPushButton:flat { background: transparent; }
QPushButton:flat:hover { background: %HOVER%; }
QDialog { background: %SC_HIGH%; }
QPushButton[chip="true"] { background: transparent; color: %ON_SURFACE_VAR%; font-weight: normal;
  border: 1px solid %OUTLINE_VAR%; border-radius: 8px; padding: 4px 12px; min-height: 22px; }
QPushButton[chip="true"]:checked { background: %SEC_CONTAINER%; color: %ON_SEC_CONTAINER%;
  border-color: %SEC_CONTAINER%; }
QTreeView { background: %SURFACE%; color: %ON_SURFACE%; outline: 0; }
QTreeView::item { padding: 4px 2px; }
QTreeView::item:selected { background: %SEC_CONTAINER%; color: %ON_SEC_CONTAINER%; }
QTreeView::item:hover:!selected { background: %HOVER%; }
QTabBar::tab { background: transparent; color: %ON_SURFACE_VAR%; padding: 8px 12px; border: none;
  border-bottom: 2px solid transparent; }
QTabBar::tab:selected { color: %PRIMARY%; border-bottom: 2px solid %PRIMARY%; }
#messageStrip { background: %INV%; border-radius: 6px; }
#messageStripText { color: %ON_INV%; }
#messageStrip QPushButton { color: %INV_PRIMARY%; background: transparent; }
#messageStrip QToolButton { color: %ON_INV%; background: transparent; border: none; padding: 6px; }
)");
    // The same 38 % as the palette's disabled text, for the menu items and buttons the style sheet
    // restyles.
    QColor disabled = c.onSurface;
    disabled.setAlphaF(0.38f);
    QColor hover = c.primary;
    hover.setAlphaF(0.08f);
    const std::pair<const char *, QColor> roles[] = {
        {"%ON_INV%", c.inverseOnSurface},
        {"%INV_PRIMARY%", c.inversePrimary},
        {"%INV%", c.inverseSurface},
        {"%SC_HIGHEST%", c.surfaceContainerHighest},
        {"%ON_SURFACE_VAR%", c.onSurfaceVariant},
        {"%ON_SEC_CONTAINER%", c.onSecondaryContainer},
        {"%SEC_CONTAINER%", c.secondaryContainer},
        {"%SURFACE%", c.surface},
        {"%SC_HIGH%", c.surfaceContainerHigh},
        {"%SC%", c.surfaceContainer},
        {"%ON_SURFACE%", c.onSurface},
        {"%ON_PRIMARY%", c.onPrimary},
        {"%PRIMARY%", c.primary},
        {"%OUTLINE_VAR%", c.outlineVariant},
        {"%DISABLED%", disabled},
        {"%HOVER%", hover},
    };
    // Each placeholder is replaced everywhere it occurs. The % on both sides keeps a name like
    // %SC% from matching inside %SC_HIGH%.
    for (const auto &[name, color] : roles)
        sheet.replace(QLatin1String(name), hex(color));
    return sheet;
}
