/*
 * Builds colour schemes from a seed by converting it to CIE L*a*b*, taking its hue angle and
 * chroma, and reading tonal palettes back to sRGB at fixed L* tones. fromLch keeps tone and hue
 * and bisects the chroma down until the colour fits sRGB, so every palette read yields a
 * displayable colour. blend interpolates all roles linearly in sRGB, and accountColor picks from a
 * fixed list by position.
 */
#include "core/color_scheme.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// CIE L*a*b* with the D65 white point, over linear sRGB.
struct Lab
{
    double l, a, b;
};

constexpr double kXn = 0.95047, kYn = 1.0, kZn = 1.08883;

double toLinear(double c)
{
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Inverse of toLinear, so 0.214 returns to about 0.5.
double fromLinear(double c)
{
    return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
}

// Cube root above (6/29)^3, about 0.00886, and a linear segment below it that meets the root
// there.
double labF(double t)
{
    constexpr double d = 6.0 / 29;
    return t > d * d * d ? std::cbrt(t) : t / (3 * d * d) + 4.0 / 29;
}

// Inverse of labF, with its break at 6/29 in f space.
double labFInv(double t)
{
    constexpr double d = 6.0 / 29;
    return t > d ? t * t * t : 3 * d * d * (t - 4.0 / 29);
}

// Linear sRGB is turned into XYZ by the sRGB matrix and scaled by the white point. White (y = 1)
// gives L* 100, and black gives labF(0) = 4/29, so L* is 0.
Lab toLab(const QColor &c)
{
    const double r = toLinear(c.redF()), g = toLinear(c.greenF()), b = toLinear(c.blueF());
    const double x = 0.4124 * r + 0.3576 * g + 0.1805 * b;
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    const double z = 0.0193 * r + 0.1192 * g + 0.9505 * b;
    const double fx = labF(x / kXn), fy = labF(y / kYn), fz = labF(z / kZn);
    return {116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
}

// Linear sRGB of a Lab colour; false when it lies outside the sRGB gamut.
bool toRgb(const Lab &lab, double rgb[3])
{
    const double fy = (lab.l + 16) / 116, fx = fy + lab.a / 500, fz = fy - lab.b / 200;
    const double x = kXn * labFInv(fx), y = kYn * labFInv(fy), z = kZn * labFInv(fz);
    rgb[0] = 3.2406 * x - 1.5372 * y - 0.4986 * z;
    rgb[1] = -0.9689 * x + 1.8758 * y + 0.0415 * z;
    rgb[2] = 0.0557 * x - 0.2040 * y + 1.0570 * z;
    // The tolerance lets matrix round-off just past 0 or 1 count as in gamut, and callers clamp
    // afterwards.
    constexpr double eps = 1e-4;
    return std::all_of(rgb, rgb + 3, [](double v) { return v >= -eps && v <= 1 + eps; });
}

QColor fromLch(double tone, double chroma, double hueDeg)
{
    const double h = hueDeg * std::numbers::pi / 180;
    double rgb[3];
    // Keep the tone and hue; lower the chroma until the colour is displayable.
    double lo = 0, hi = chroma;
    // A chroma that fits is used as is. Otherwise 24 halvings place the gamut edge within
    // chroma/2^24, starting from lo = 0, the grey of that tone.
    if (!toRgb({tone, hi * std::cos(h), hi * std::sin(h)}, rgb)) {
        for (int i = 0; i < 24; ++i) {
            const double mid = (lo + hi) / 2;
            if (toRgb({tone, mid * std::cos(h), mid * std::sin(h)}, rgb))
                lo = mid;
            else
                hi = mid;
        }
        // Recomputes rgb at lo because the last probe may have been an out-of-gamut mid.
        toRgb({tone, lo * std::cos(h), lo * std::sin(h)}, rgb);
    }
    auto channel
        = [](double v) { return std::clamp(fromLinear(std::clamp(v, 0.0, 1.0)), 0.0, 1.0); };
    return QColor::fromRgbF(float(channel(rgb[0])), float(channel(rgb[1])), float(channel(rgb[2])));
}

struct Palette
{
    double hue, chroma;
    QColor at(double tone) const { return fromLch(tone, chroma, hue); }
};

// Per-channel linear interpolation in sRGB, alpha included: t 0 gives a and t 1 gives b.
QColor mix(const QColor &a, const QColor &b, double t)
{
    auto m = [t](float x, float y) { return float(x + (y - x) * t); };
    return QColor::fromRgbF(m(a.redF(), b.redF()), m(a.greenF(), b.greenF()),
                            m(a.blueF(), b.blueF()), m(a.alphaF(), b.alphaF()));
}

} // namespace

QColor toneOf(const QColor &seed, double chroma, double tone, double hueShift)
{
    const Lab lab = toLab(seed);
    // The seed's hue is atan2(b*, a*) in degrees, and hueShift rotates it before the tone is read.
    const double hue = std::atan2(lab.b, lab.a) * 180 / std::numbers::pi + hueShift;
    return fromLch(tone, chroma, hue);
}

ColorScheme ColorScheme::fromSeed(QRgb seed, bool dark, bool pureBlack)
{
    const Lab lab = toLab(QColor::fromRgb(seed));
    const double hue = std::atan2(lab.b, lab.a) * 180 / std::numbers::pi;
    // Chroma is the distance from the neutral axis in the a*b* plane. The primary uses at least
    // 48, so a greyish seed still gets a coloured primary.
    const double chroma = std::hypot(lab.a, lab.b);
    // The tonal palettes: a vivid primary, a quiet secondary, a tertiary turned 60 degrees,
    // near-grey neutrals that keep a trace of the hue, and a red for errors.
    const Palette p{hue, std::max(chroma, 48.0)}, s{hue, 16}, t{hue + 60, 24}, n{hue, 4},
        nv{hue, 8}, e{40, 70};

    ColorScheme c;
    c.dark = dark;
    // Light schemes read a role at tone 40 with its on-colour at 100, and a container at 90 with
    // its on-colour at 10. Dark schemes use 80/20 and 30/90, so each pair stays far apart in L*.
    auto roles = [&](const Palette &pal, QColor &role, QColor &on, QColor &container,
                     QColor &onContainer) {
        role = pal.at(dark ? 80 : 40);
        on = pal.at(dark ? 20 : 100);
        container = pal.at(dark ? 30 : 90);
        onContainer = pal.at(dark ? 90 : 10);
    };
    roles(p, c.primary, c.onPrimary, c.primaryContainer, c.onPrimaryContainer);
    roles(s, c.secondary, c.onSecondary, c.secondaryContainer, c.onSecondaryContainer);
    roles(t, c.tertiary, c.onTertiary, c.tertiaryContainer, c.onTertiaryContainer);
    roles(e, c.error, c.onError, c.errorContainer, c.onErrorContainer);
    c.surface = n.at(dark ? 6 : 98);
    // Background and onBackground copy the surface roles.
    c.background = c.surface;
    c.onSurface = n.at(dark ? 90 : 10);
    c.onBackground = c.onSurface;
    c.onSurfaceVariant = nv.at(dark ? 80 : 30);
    c.surfaceContainerLowest = n.at(dark ? 4 : 100);
    c.surfaceContainerLow = n.at(dark ? 10 : 96);
    c.surfaceContainer = n.at(dark ? 12 : 94);
    c.surfaceContainerHigh = n.at(dark ? 17 : 92);
    c.surfaceContainerHighest = n.at(dark ? 22 : 90);
    c.inverseSurface = n.at(dark ? 90 : 20);
    c.inverseOnSurface = n.at(dark ? 20 : 95);
    c.inversePrimary = p.at(dark ? 40 : 80);
    c.outline = nv.at(dark ? 60 : 50);
    c.outlineVariant = nv.at(dark ? 30 : 80);
    c.scrim = QColor(0, 0, 0);
    // Applied after every read, so only these three turn black, and the other containers keep
    // their dark-neutral tones.
    if (dark && pureBlack) {
        c.surface = c.surfaceContainerLowest = c.background = QColor(0, 0, 0);
    }
    return c;
}

ColorScheme ColorScheme::blend(const ColorScheme &a, const ColorScheme &b, double t)
{
    // Starting from the nearer scheme decides the dark flag: t below 0.5 keeps a's.
    ColorScheme c = t < 0.5 ? a : b;
    QColor ColorScheme::*roles[] = {&ColorScheme::primary,
                                    &ColorScheme::onPrimary,
                                    &ColorScheme::primaryContainer,
                                    &ColorScheme::onPrimaryContainer,
                                    &ColorScheme::secondary,
                                    &ColorScheme::onSecondary,
                                    &ColorScheme::secondaryContainer,
                                    &ColorScheme::onSecondaryContainer,
                                    &ColorScheme::tertiary,
                                    &ColorScheme::onTertiary,
                                    &ColorScheme::tertiaryContainer,
                                    &ColorScheme::onTertiaryContainer,
                                    &ColorScheme::error,
                                    &ColorScheme::onError,
                                    &ColorScheme::errorContainer,
                                    &ColorScheme::onErrorContainer,
                                    &ColorScheme::background,
                                    &ColorScheme::onBackground,
                                    &ColorScheme::surface,
                                    &ColorScheme::onSurface,
                                    &ColorScheme::onSurfaceVariant,
                                    &ColorScheme::surfaceContainerLowest,
                                    &ColorScheme::surfaceContainerLow,
                                    &ColorScheme::surfaceContainer,
                                    &ColorScheme::surfaceContainerHigh,
                                    &ColorScheme::surfaceContainerHighest,
                                    &ColorScheme::inverseSurface,
                                    &ColorScheme::inverseOnSurface,
                                    &ColorScheme::inversePrimary,
                                    &ColorScheme::outline,
                                    &ColorScheme::outlineVariant,
                                    &ColorScheme::scrim};
    for (auto role : roles)
        c.*role = mix(a.*role, b.*role, std::clamp(t, 0.0, 1.0));
    return c;
}

QColor accountColor(int position)
{
    static constexpr QRgb kColors[]
        = {0x2F6BFF, 0x00A2A8, 0xF76808, 0x30A46C, 0xD6409F, 0x7B4DFF, 0xE5484D, 0x8D6E63};
    // Negative positions take the first colour, and the others wrap every eight, so position 9
    // gives index 1.
    const int i = position < 0 ? 0 : position % 8;
    return QColor::fromRgb(kColors[i]);
}
