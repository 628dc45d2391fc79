#pragma once

#include <QColor>
#include <QRgb>

// The colour roles of the screens, generated from one seed colour: tonal palettes of the seed's
// hue at fixed chroma steps, read at fixed tones for a light and a dark scheme. Tone is CIE L*
// (0 black, 100 white), so a role's contrast against its "on" role does not depend on the seed.
struct ColorScheme
{
    bool dark = false;
    QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
    QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
    QColor tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
    QColor error, onError, errorContainer, onErrorContainer;
    QColor background, onBackground;
    QColor surface, onSurface, onSurfaceVariant;
    QColor surfaceContainerLowest, surfaceContainerLow, surfaceContainer, surfaceContainerHigh,
        surfaceContainerHighest;
    QColor inverseSurface, inverseOnSurface, inversePrimary;
    QColor outline, outlineVariant, scrim;

    // In the dark scheme `pureBlack` makes the surface, the lowest container and the
    // background black.
    static ColorScheme fromSeed(QRgb seed, bool dark, bool pureBlack = false);
    // The scheme a fraction `t` (0..1) of the way from `a` to `b`, for animated changes.
    static ColorScheme blend(const ColorScheme &a, const ColorScheme &b, double t);
};

// A colour of the seed's kind at a given tone: hue and chroma kept as far as sRGB allows.
QColor toneOf(const QColor &seed, double chroma, double tone, double hueShift = 0);

// The eight account colours, by the account's position in the registry.
QColor accountColor(int position);
