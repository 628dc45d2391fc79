#pragma once

#include <QColor>
#include <QIcon>

// The line icons of the formatting bar, drawn as paths and letters so that they take any
// colour of the theme.
enum class FormatIcon {
    Bold,
    Italic,
    Underline,
    Colour,
    Bullets,
    Numbers,
    Quote,
    Link,
    Clear,
    More
};

// The icon at 20 logical pixels; `Colour` underlines its letter with `accent`.
QIcon formatIcon(FormatIcon icon, const QColor &color, const QColor &accent = {});

// A filled round swatch of a colour, for the colour menu.
QIcon swatchIcon(const QColor &color, const QColor &rim);
