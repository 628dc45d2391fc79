/*
 * Paints the row icons with QPainter in one colour, each on a square of the box's shorter side
 * mapped to a 24-unit grid. star builds the five-pointed outline that both the filled and the
 * outlined star use. paintRowIcon saves the painter, strokes with a round-capped pen and restores
 * the painter, so the caller's pen, brush and hints come back unchanged.
 */
#include "screens/row_icons.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <numbers>

namespace {

QPainterPath star(const QRectF &box)
{
    QPainterPath path;
    const QPointF c = box.center();
    // The inner points sit at 45% of the outer radius: a 20-unit box gives an outer radius of 10
    // and an inner one of 4.5.
    const double outer = std::min(box.width(), box.height()) / 2, inner = outer * 0.45;
    for (int i = 0; i < 10; ++i) {
        const double r = i % 2 ? inner : outer;
        // Ten points step by 36 degrees from straight up, outer on even i and inner on odd i,
        // which makes five tips.
        const double a = -std::numbers::pi / 2 + i * std::numbers::pi / 5;
        const QPointF pt(c.x() + r * std::cos(a), c.y() + r * std::sin(a));
        i ? path.lineTo(pt) : path.moveTo(pt);
    }
    path.closeSubpath();
    return path;
}

} // namespace

void paintRowIcon(QPainter &p, RowIcon icon, const QRectF &box, const QColor &color)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const double s = std::min(box.width(), box.height());
    const QRectF r(box.center().x() - s / 2, box.center().y() - s / 2, s, s);
    // The stroke grows with the size but has a floor: at s = 24 the pen is 24 / 11 ≈ 2.2, and
    // below s = 13.2 it stays at 1.2.
    QPen pen(color, std::max(1.2, s / 11), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const double u = s / 24; // the icons are drawn on a 24-unit grid
    auto at = [&](double x, double y) { return QPointF(r.left() + x * u, r.top() + y * u); };
    switch (icon) {
    case RowIcon::MarkRead: { // an opened envelope
        QPainterPath path;
        path.moveTo(at(3, 10));
        path.lineTo(at(12, 4));
        path.lineTo(at(21, 10));
        path.lineTo(at(21, 20));
        path.lineTo(at(3, 20));
        path.closeSubpath();
        p.drawPath(path);
        p.drawPolyline(QList<QPointF>{at(3, 10), at(12, 15), at(21, 10)});
        break;
    }
    case RowIcon::MarkUnread: { // a closed envelope with a dot
        p.drawRoundedRect(QRectF(at(3, 6), at(19, 19)), u, u);
        p.drawPolyline(QList<QPointF>{at(3, 7), at(11, 13), at(19, 7)});
        p.setBrush(color);
        // The dot is filled with no outline and drawn last, so it covers the envelope's corner.
        p.setPen(Qt::NoPen);
        p.drawEllipse(at(19.5, 5.5), 3 * u, 3 * u);
        break;
    }
    case RowIcon::Star:
        p.setBrush(color);
        p.setPen(Qt::NoPen);
        // Inset by 2 units on each side, the star spans 20 of the 24 units.
        p.drawPath(star(r.adjusted(2 * u, 2 * u, -2 * u, -2 * u)));
        break;
    case RowIcon::StarOutline:
        p.drawPath(star(r.adjusted(2 * u, 2 * u, -2 * u, -2 * u)));
        break;
    case RowIcon::Trash:
        p.drawLine(at(4, 6), at(20, 6));
        p.drawPolyline(QList<QPointF>{at(9, 6), at(9, 3.5), at(15, 3.5), at(15, 6)});
        p.drawPolyline(QList<QPointF>{at(6, 6), at(7, 21), at(17, 21), at(18, 6)});
        p.drawLine(at(10, 10), at(10, 17));
        p.drawLine(at(14, 10), at(14, 17));
        break;
    case RowIcon::Restore: // an arrow turning back
        // Qt arc angles are in sixteenths of a degree: the stroke starts at twelve o'clock and
        // runs 270 degrees clockwise to nine; the arrowhead's tip at (12, 5) sits on the arc's
        // start.
        p.drawArc(QRectF(at(5, 5), at(19, 19)), 90 * 16, -270 * 16);
        p.drawPolyline(QList<QPointF>{at(8, 2), at(12, 5), at(8, 8)});
        break;
    case RowIcon::Clip: {
        QPainterPath path;
        path.moveTo(at(16, 7));
        path.lineTo(at(16, 17));
        path.arcTo(QRectF(at(8, 13), at(16, 21)), 0, -180);
        path.lineTo(at(8, 6));
        path.arcTo(QRectF(at(8, 2), at(13, 8)), 180, -180);
        path.lineTo(at(13, 16));
        path.arcTo(QRectF(at(11, 14.5), at(13, 17.5)), 0, -180);
        path.lineTo(at(11, 8));
        p.drawPath(path);
        break;
    }
    case RowIcon::Check:
        // The tick gets a heavier pen, at least 1.6, for example 3 at s = 24.
        pen.setWidthF(std::max(1.6, s / 8));
        p.setPen(pen);
        p.drawPolyline(QList<QPointF>{at(5, 12.5), at(10, 17.5), at(19, 7)});
        break;
    }
    p.restore();
}
