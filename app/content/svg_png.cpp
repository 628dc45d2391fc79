/*
 * Renders SVG bytes into a transparent square ARGB image with Qt's SVG renderer and encodes that
 * image as PNG in an in-memory buffer. Any failure along the way gives an empty result rather than
 * an error.
 */
#include "content/svg_png.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

std::optional<QByteArray> svgToPng(const QByteArray &svg)
{
    constexpr int kSide = 512;
    QSvgRenderer renderer(svg);
    if (!renderer.isValid())
        return std::nullopt;
    const QSizeF size = renderer.defaultSize();
    if (!(size.width() > 0) || !(size.height() > 0))
        return std::nullopt;
    // The scale makes the shorter side exactly kSide. For a 200 × 100 picture the scale is 5.12
    // and the drawn size is 1024 × 512, so the picture is placed at x = -256 and the image bounds
    // clip its sides.
    const double scale = kSide / std::min(size.width(), size.height());
    const QSizeF drawn = size * scale;
    QImage square(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
    square.fill(Qt::transparent);
    {
        QPainter painter(&square);
        renderer.render(
            &painter,
            QRectF(QPointF((kSide - drawn.width()) / 2, (kSide - drawn.height()) / 2), drawn));
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!square.save(&buffer, "PNG"))
        return std::nullopt;
    return png;
}
