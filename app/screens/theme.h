#pragma once

#include "core/color_scheme.h"

#include <QObject>
#include <QPalette>
#include <QVariantAnimation>

// The application's look: the colour scheme from the preferences' accent, theme mode and pure
// black, or the system's light or dark setting, applied to the whole application as one palette
// and one style sheet. A change blends from the old scheme to the new over 200 ms.
class Theme : public QObject
{
    Q_OBJECT
public:
    static constexpr int kChangeMs = 200;

    static Theme &instance();

    const ColorScheme &scheme() const { return m_target; }
    bool dark() const { return m_target.dark; }

    // Computes the scheme from the preferences and the system, and applies it: at once the first
    // time, blended afterwards.
    void apply();

    static QPalette paletteFor(const ColorScheme &c);
    static QString styleSheetFor(const ColorScheme &c);

Q_SIGNALS:
    void changed();

private:
    explicit Theme(QObject *parent = nullptr);
    // The scheme the preferences and the system ask for now.
    ColorScheme wanted() const;
    void show(const ColorScheme &c);

    ColorScheme m_shown;
    ColorScheme m_target;
    ColorScheme m_from;
    bool m_applied = false;
    QVariantAnimation m_change;
};
