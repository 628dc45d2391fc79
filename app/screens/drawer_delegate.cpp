/*
 * Paints and sizes each row of a DrawerModel in a list view: account rows are 56 pixels high and
 * all other rows are 40. paint() looks the row up through the model and fills a rounded background
 * by the first state that holds (accepted drop, then selection, then hover). It draws a focus ring
 * on top of that fill. It then places the leading badge or icon, the trailing chevron and count,
 * and the title between them, mirroring every rectangle for right-to-left. The drop row and the
 * chevron's turn are set from outside through setDropRow() and setTurn(), and paint reads them on
 * every call.
 */
#include "screens/drawer_delegate.h"

#include "core/color_scheme.h"
#include "mailbox/drawer_model.h"
#include "screens/theme.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>

namespace {

// Works on a copy, so the caller's colour keeps its alpha; `a` is a fraction from 0 to 1.
QColor withAlpha(QColor c, double a)
{
    c.setAlphaF(float(a));
    return c;
}

// Returns a copy of `base` set to `px` pixels and `weight`, leaving the base font unchanged.
QFont sized(const QFont &base, int px, int weight = QFont::Normal)
{
    QFont f = base;
    f.setPixelSize(px);
    f.setWeight(QFont::Weight(weight));
    return f;
}

// Special kinds map to fixed icons first. Any other kind falls through to the folder's slug, and a
// slug that none of the checks match, such as a custom folder, gets the plain directory icon.
QStyle::StandardPixmap iconOf(DrawerRow::Kind kind, const QString &slug)
{
    switch (kind) {
    case DrawerRow::Kind::NewFolder:
        return QStyle::SP_FileDialogNewFolder;
    case DrawerRow::Kind::BoxSettings:
        return QStyle::SP_FileDialogDetailedView;
    case DrawerRow::Kind::AllInboxes:
        return QStyle::SP_DirHomeIcon;
    default:
        break;
    }
    if (slug == QLatin1String("inbox"))
        return QStyle::SP_DirHomeIcon;
    if (slug == QLatin1String("trash"))
        return QStyle::SP_TrashIcon;
    if (slug == QLatin1String("sent") || slug == QLatin1String("outgoing"))
        return QStyle::SP_ArrowForward;
    if (slug == QLatin1String("drafts"))
        return QStyle::SP_FileIcon;
    if (slug == QLatin1String("junk"))
        return QStyle::SP_MessageBoxWarning;
    return QStyle::SP_DirIcon;
}

// A chevron pointing to the trailing side, turned by `degrees` (90 points down).
void paintChevron(QPainter *p, const QRectF &box, qreal degrees, const QColor &color, bool rtl)
{
    // Saved and restored so the translation and rotation do not leak into the rest of the row's
    // painting.
    p->save();
    p->translate(box.center());
    p->rotate(rtl ? -degrees : degrees);
    p->setPen(QPen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p->setBrush(Qt::NoBrush);
    const qreal s = 4;
    // Left-to-right, the points (-2,-4), (2,0), (-2,4) make an arrow pointing right. `dir` mirrors
    // it to point left, and the rotation above is negated so that 90 still turns it down.
    const qreal dir = rtl ? -1 : 1;
    QPainterPath path;
    path.moveTo(-s / 2 * dir, -s);
    path.lineTo(s / 2 * dir, 0);
    path.lineTo(-s / 2 * dir, s);
    p->drawPath(path);
    p->restore();
}

} // namespace

DrawerDelegate::DrawerDelegate(QObject *parent) : QStyledItemDelegate(parent) {}

// Only stores the values; nothing here asks the view to repaint, so the caller must update the
// affected rows.
void DrawerDelegate::setDropRow(int row, bool accepted)
{
    m_dropRow = row;
    m_dropAccepted = accepted;
}

QRect DrawerDelegate::chevronRect(const QRect &rowRect, Qt::LayoutDirection direction)
{
    // Example: a row at x 0 that is 300 wide has right() 299, so the chevron box starts at 267
    // left-to-right and at 0 right-to-left. It is always kChevronWidth wide and the row's full
    // height.
    const int x = direction == Qt::RightToLeft ? rowRect.left() : rowRect.right() - kChevronWidth;
    return {x, rowRect.top(), kChevronWidth, rowRect.height()};
}

QSize DrawerDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // Only the row kind decides the height; the width is whatever the view offers.
    const bool account = index.data(DrawerModel::KindRole).toInt() == int(DrawerRow::Kind::Account);
    return {option.rect.width(), account ? kAccountRowHeight : kRowHeight};
}

void DrawerDelegate::paint(QPainter *p, const QStyleOptionViewItem &option,
                           const QModelIndex &index) const
{
    // An index from any other model, or a row the model does not return, paints nothing. This
    // early return comes before save(), so there is no state to restore.
    const auto *model = qobject_cast<const DrawerModel *>(index.model());
    const DrawerRow *row = model ? model->rowAt(index.row()) : nullptr;
    if (!row)
        return;
    const ColorScheme &c = Theme::instance().scheme();
    const bool rtl = option.direction == Qt::RightToLeft;
    // The visible card is inset 6 pixels on each side and 1 at top and bottom, but span() still
    // measures offsets from the unadjusted option.rect.
    const QRect rect = option.rect.adjusted(6, 1, -6, -1);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);

    // Background: the current view, a drag that may land here, the pointer, the keyboard.
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect), 10, 10);
    // A drag over a row that would not take the drop falls through to the selected or hover fill.
    // The focus ring below is drawn over whichever fill was chosen.
    if (index.row() == m_dropRow && m_dropAccepted) {
        p->fillPath(shape, withAlpha(c.primary, 0.16));
        p->setPen(QPen(c.primary, 1.5));
        p->drawPath(shape);
    } else if (row->selected) {
        p->fillPath(shape, c.secondaryContainer);
    } else if (option.state & QStyle::State_MouseOver) {
        p->fillPath(shape, withAlpha(c.onSurface, 0.05));
    }
    if (option.state & QStyle::State_HasFocus) {
        p->setPen(QPen(c.primary, 2));
        p->setBrush(Qt::NoBrush);
        p->drawRoundedRect(QRectF(rect).adjusted(1, 1, -1, -1), 9, 9);
    }

    // Leading: the account badge or an icon, at the row's indent.
    const int lead = row->kind == DrawerRow::Kind::Folder || row->kind == DrawerRow::Kind::Loading
            || row->kind == DrawerRow::Kind::NewFolder || row->kind == DrawerRow::Kind::BoxSettings
        ? row->indent
        : 16;
    // Maps an offset from the row's leading edge and a width to a rectangle, mirrored in
    // right-to-left. With option.rect from 0 and 300 wide, span(16, 20) starts at x 16, or at 299
    // - 16 - 20 = 263 when mirrored.
    auto span = [&](int from, int width) {
        return rtl ? QRect(option.rect.right() - from - width, rect.top(), width, rect.height())
                   : QRect(option.rect.left() + from, rect.top(), width, rect.height());
    };
    const QColor text = c.onSurface;
    // Text starts 30 pixels after the leading offset; an account's wider badge pushes it to 34
    // below.
    int textFrom = lead + 30;
    if (row->kind == DrawerRow::Kind::Account) {
        // A negative position falls back to the scheme's primary colour for the badge.
        const int position = model->accountPosition(row->account);
        const QRect badge = span(lead - 4, 28);
        const QRectF circle(badge.center().x() - 14, badge.center().y() - 14, 28, 28);
        p->setPen(Qt::NoPen);
        p->setBrush(position >= 0 ? accountColor(position) : c.primary);
        p->drawEllipse(circle);
        p->setPen(Qt::white);
        p->setFont(sized(option.font, 13, QFont::DemiBold));
        // The badge shows the first character of the account string, upper-cased and centred in
        // the 28-pixel circle.
        p->drawText(circle, Qt::AlignCenter, row->account.left(1).toUpper());
        textFrom = lead + 34;
    } else if (row->kind == DrawerRow::Kind::AddAccount) {
        p->setPen(c.primary);
        p->setFont(sized(option.font, 20));
        p->drawText(span(lead, 20), Qt::AlignCenter, QStringLiteral("+"));
    } else if (row->kind == DrawerRow::Kind::Loading) {
        const QRect box = span(lead, 20);
        p->setPen(QPen(c.primary, 2, Qt::SolidLine, Qt::RoundCap));
        // Qt arc angles are in sixteenths of a degree, so this arc starts at 12 o'clock and sweeps
        // 270 degrees clockwise, leaving a quarter open.
        p->drawArc(QRectF(box.center().x() - 7, box.center().y() - 7, 14, 14), 90 * 16, -270 * 16);
    } else {
        // Uses the view widget's style when there is one, otherwise the application style.
        const QStyle *style = option.widget ? option.widget->style() : QApplication::style();
        const QIcon icon = style->standardIcon(iconOf(row->kind, row->folder.slug));
        const QRect box = span(lead, 20);
        icon.paint(p, QRect(box.center().x() - 9, box.center().y() - 9, 18, 18));
    }

    // Trailing: the chevron, then the count before it.
    int trailing = 12;
    if (row->chevron) {
        // A turn callback fully overrides the open flag; without one, the chevron snaps between 0
        // and 90.
        const qreal turn = m_turn ? m_turn(*row) : (row->open ? 90 : 0);
        paintChevron(p, chevronRect(option.rect, option.direction), turn, c.onSurfaceVariant, rtl);
        // `trailing` is measured from the trailing edge: 12 without a chevron and 34 with one.
        trailing = kChevronWidth + 2;
    }
    if (row->count) {
        const QString n = QString::number(*row->count);
        p->setFont(sized(option.font, 13, row->countIsUnread ? QFont::DemiBold : QFont::Normal));
        p->setPen(row->countIsUnread ? c.primary : c.onSurfaceVariant);
        const int w = p->fontMetrics().horizontalAdvance(n) + 4;
        // The count is right-aligned just before what already trails. At width 300 with a chevron
        // and a 14-pixel advance, w is 18 and the count starts 300 - 34 - 18 = 248 from the
        // leading edge; trailing then becomes 58.
        p->drawText(span(option.rect.width() - trailing - w, w), Qt::AlignVCenter | Qt::AlignRight,
                    n);
        trailing += w + 6;
    }

    // The name, and under an account's e-mail its provider.
    const int width = std::max(0, option.rect.width() - textFrom - trailing);
    // Continuing the example with lead 16, the title gets 300 - 46 - 58 = 196 pixels; the width is
    // clamped at 0 for narrow rows.
    const QRect textBox = span(textFrom, width);
    const QString title = model->title(*row);
    const QString subtitle = index.data(DrawerModel::SubtitleRole).toString();
    const QColor titleColor
        = row->kind == DrawerRow::Kind::AddAccount || row->kind == DrawerRow::Kind::AllInboxes
        ? c.primary
        : text;
    p->setPen(titleColor);
    p->setFont(sized(option.font, 15, row->selected ? QFont::DemiBold : QFont::Normal));
    const Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter;
    // Without a subtitle, the title is centred vertically in the full box; with one, the box
    // splits into two lines.
    if (subtitle.isEmpty()) {
        p->drawText(textBox, align, p->fontMetrics().elidedText(title, Qt::ElideRight, width));
    } else {
        const QRect top(textBox.left(), textBox.top() + 6, textBox.width(),
                        textBox.height() / 2 - 4);
        // The second line starts where the first ends, and both are textBox.height() / 2 - 4 high.
        // So an account row's 54-pixel box gives two 23-pixel lines, the first starting 6 pixels
        // down.
        const QRect bottom(textBox.left(), top.bottom(), textBox.width(), textBox.height() / 2 - 4);
        p->drawText(top, align, p->fontMetrics().elidedText(title, Qt::ElideRight, width));
        p->setFont(sized(option.font, 12));
        p->setPen(c.onSurfaceVariant);
        p->drawText(bottom, align, p->fontMetrics().elidedText(subtitle, Qt::ElideRight, width));
    }
    // Undoes the pen, brush, font and antialiasing changes made for this row.
    p->restore();
}
