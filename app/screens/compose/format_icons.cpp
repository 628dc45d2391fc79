/*
 * Paints the formatting bar's icons on a transparent 40 by 40 pixmap at device pixel ratio 2, so
 * each icon covers 20 logical pixels and every coordinate here is in that 20-unit space.
 * formatIcon picks a helper for each icon kind, or draws the shape inline, using the single colour
 * passed in, so the bar can redraw the icons in any theme colour. swatchIcon draws a filled circle
 * for the colour menu.
 */
#include "screens/compose/format_icons.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

constexpr int kSize = 20;
constexpr qreal kScale = 2;

// The pixmap is transparent, so the button's own background, including its hover and checked fill,
// shows through.
QPixmap canvas()
{
    QPixmap pm(int(kSize * kScale), int(kSize * kScale));
    pm.setDevicePixelRatio(kScale);
    pm.fill(Qt::transparent);
    return pm;
}

// Draws text in Noto Sans at 15 pixels, bold or medium weight; italic text switches to Noto Serif.
// Callers shift the box up to leave room for a bar beneath the letter.
void letter(QPainter &p, const QString &text, const QColor &color, bool bold, bool italic,
            const QRectF &box = QRectF(0, 0, kSize, kSize))
{
    QFont f(QStringLiteral("Noto Sans"));
    f.setPixelSize(15);
    f.setWeight(bold ? QFont::Bold : QFont::Medium);
    f.setItalic(italic);
    if (italic)
        f.setFamily(QStringLiteral("Noto Serif"));
    p.setFont(f);
    p.setPen(color);
    p.drawText(box, Qt::AlignCenter, text);
}

// Three rows beside a marker each: dots for bullets, small numerals for numbers.
void listRows(QPainter &p, const QColor &color, bool numbered)
{
    QPen pen(color, 1.6, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    for (int i = 0; i < 3; ++i) {
        const qreal y = 5 + i * 5;
        p.drawLine(QPointF(8, y), QPointF(17, y));
    }
    if (!numbered) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        for (int i = 0; i < 3; ++i)
            p.drawEllipse(QPointF(4, 5 + i * 5), 1.4, 1.4);
        return;
    }
    QFont f(QStringLiteral("Noto Sans"));
    f.setPixelSize(5);
    f.setWeight(QFont::Bold);
    p.setFont(f);
    p.setPen(color);
    for (int i = 0; i < 3; ++i)
        p.drawText(QRectF(0, 2.5 + i * 5, 6.5, 5), Qt::AlignCenter, QString::number(i + 1));
}

// Draws two marks starting at x 3 and x 11. Each is a dot of radius 2.5 centred at y 8, with a
// curved tail running down and to the left.
void quoteMarks(QPainter &p, const QColor &color)
{
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    for (qreal x : {3.0, 11.0}) {
        p.drawEllipse(QPointF(x + 2.5, 8), 2.5, 2.5);
        QPainterPath tail;
        tail.moveTo(x + 4.9, 8.5);
        tail.quadTo(x + 4.6, 13.5, x + 0.8, 15);
        tail.lineTo(x + 0.4, 14.2);
        tail.quadTo(x + 2.6, 12.6, x + 2.4, 9.5);
        tail.closeSubpath();
        p.drawPath(tail);
    }
}

// Rotates -45 degrees about the centre, so the two rounded links meet at the middle with a bar
// across the joint. resetTransform then undoes the rotation for any later drawing.
void chain(QPainter &p, const QColor &color)
{
    p.setPen(QPen(color, 1.8, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.translate(10, 10);
    p.rotate(-45);
    p.drawRoundedRect(QRectF(-9, -3, 9, 6), 3, 3);
    p.drawRoundedRect(QRectF(0, -3, 9, 6), 3, 3);
    p.drawLine(QPointF(-3, 0), QPointF(3, 0));
    p.resetTransform();
}

} // namespace

QIcon formatIcon(FormatIcon icon, const QColor &color, const QColor &accent)
{
    QPixmap pm = canvas();
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    switch (icon) {
    case FormatIcon::Bold:
        letter(p, QStringLiteral("B"), color, true, false);
        break;
    case FormatIcon::Italic:
        letter(p, QStringLiteral("I"), color, false, true);
        break;
    case FormatIcon::Underline:
        // The letter is raised by 2 units so that the underline at y 16.5 fits below it.
        letter(p, QStringLiteral("U"), color, false, false, QRectF(0, -2, kSize, kSize));
        p.fillRect(QRectF(5, 16.5, 10, 1.6), color);
        break;
    case FormatIcon::Colour:
        letter(p, QStringLiteral("A"), color, false, false, QRectF(0, -2.5, kSize, kSize));
        // An invalid accent falls back to the ink colour, so with no colour at the selection the
        // bar matches the letter.
        p.fillRect(QRectF(3.5, 15.5, 13, 3), accent.isValid() ? accent : color);
        break;
    case FormatIcon::Bullets:
        listRows(p, color, false);
        break;
    case FormatIcon::Numbers:
        listRows(p, color, true);
        break;
    case FormatIcon::Quote:
        quoteMarks(p, color);
        break;
    case FormatIcon::Link:
        chain(p, color);
        break;
    case FormatIcon::Clear:
        // The T is shifted left and up to leave room for the cross in the lower right corner.
        letter(p, QStringLiteral("T"), color, false, false, QRectF(-2, -1, kSize, kSize));
        p.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(12.5, 12.5), QPointF(17.5, 17.5));
        p.drawLine(QPointF(17.5, 12.5), QPointF(12.5, 17.5));
        break;
    case FormatIcon::More:
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        for (int i = 0; i < 3; ++i)
            p.drawEllipse(QPointF(10, 4.5 + i * 5.5), 1.8, 1.8);
        break;
    }
    // Ends painting before the pixmap is turned into an icon.
    p.end();
    return QIcon(pm);
}

QIcon swatchIcon(const QColor &color, const QColor &rim)
{
    QPixmap pm = canvas();
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(rim, 1));
    p.setBrush(color);
    p.drawEllipse(QPointF(10, 10), 7.5, 7.5);
    p.end();
    return QIcon(pm);
}
