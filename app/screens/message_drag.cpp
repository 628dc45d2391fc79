/*
 * Builds what a drag of message rows carries and the card shown under the pointer. MessageDragData
 * keeps the rows themselves and also writes their keys under its own MIME type. of() hands the
 * rows back only when the data object really is a MessageDragData. dragCard paints a rounded card
 * with an envelope and one line of text on a transparent pixmap scaled by the screen's pixel
 * ratio.
 */
#include "screens/message_drag.h"

#include "screens/theme.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

const QString MessageDragData::kMimeType = QStringLiteral("application/x-tervan-message-keys");

MessageDragData::MessageDragData(QList<MailItem> rows) : m_rows(std::move(rows))
{
    QStringList keys;
    for (const MailItem &r : m_rows)
        keys << r.key();
    // The keys are joined by newlines and stored as UTF-8, so two rows give "key1\nkey2" under
    // kMimeType.
    setData(kMimeType, keys.join(QLatin1Char('\n')).toUtf8());
}

const MessageDragData *MessageDragData::of(const QMimeData *data)
{
    const auto *ours = qobject_cast<const MessageDragData *>(data);
    // The cast fails for any other QMimeData, so foreign data gives null. Data without the format,
    // or with no rows, is refused as well.
    return ours && ours->hasFormat(kMimeType) && !ours->rows().isEmpty() ? ours : nullptr;
}

QPixmap dragCard(const QList<MailItem> &rows, const L &l, const QFont &font, qreal pixelRatio)
{
    const ColorScheme &c = Theme::instance().scheme();
    QString text;
    if (rows.size() == 1)
        text = rows.first().subject().isEmpty() ? l.t(QStringLiteral("no_subject"))
                                                : rows.first().subject();
    else
        text = l.t(QStringLiteral("drag_n"), {{QStringLiteral("n"), QString::number(rows.size())}});
    QFont f = font;
    f.setPixelSize(14);
    const QFontMetrics fm(f);
    constexpr int pad = 12, icon = 18, gap = 8, height = 40;
    // The text may use 260 - 24 - 18 - 8 = 210 px before it is elided.
    const int textRoom = kDragCardMaxWidth - 2 * pad - icon - gap;
    const QString shown = fm.elidedText(text.simplified(), Qt::ElideRight, textRoom);
    // The card fits its text: a subject 100 px wide gives 24 + 18 + 8 + 100 + 2 = 152 px, and the
    // width never exceeds 260.
    const int width
        = std::min(kDragCardMaxWidth, 2 * pad + icon + gap + fm.horizontalAdvance(shown) + 2);
    QPixmap card(QSize(width, height) * pixelRatio);
    card.setDevicePixelRatio(pixelRatio);
    card.fill(Qt::transparent);
    QPainter p(&card);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(0.5, 0.5, width - 1, height - 1), 10, 10);
    p.fillPath(shape, c.surfaceContainerHigh);
    p.setPen(QPen(c.outlineVariant, 1));
    p.drawPath(shape);
    // The envelope.
    const QRectF env(pad, (height - 13) / 2.0, icon, 13);
    p.setPen(QPen(c.primary, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(env, 2, 2);
    p.drawPolyline(
        QPolygonF{env.topLeft(), QPointF(env.center().x(), env.center().y() + 1), env.topRight()});
    p.setPen(c.onSurface);
    p.setFont(f);
    p.drawText(QRect(pad + icon + gap, 0, width - pad - icon - gap - pad + 2, height),
               Qt::AlignLeft | Qt::AlignVCenter, shown);
    return card;
}
