/*
 * Paints each message row from the shared RowLook and answers clicks and tool tips on the row's
 * buttons. geometry() lays out one row's boxes, and paint, buttonAt and helpEvent all use it, so
 * hit tests match what is drawn. Every row, the footer included, takes the height from rowHeight.
 * editorEvent takes left clicks on a button and emits buttonPressed on release. letterInitials and
 * letterColor turn a name or address into the avatar's text and colour.
 */
#include "screens/message_row_delegate.h"

#include "core/color_scheme.h"
#include "core/models.h"
#include "mailbox/message_list_model.h"
#include "mailbox/row_text.h"
#include "screens/row_icons.h"
#include "screens/theme.h"

#include <QAbstractItemView>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QTextLayout>
#include <QToolTip>

namespace {

// These are pixel offsets. The text column starts after the dot column and, when it is shown, the
// avatar.
constexpr int kPadX = 12;
constexpr int kPadY = 10;
constexpr int kDotColumn = 10;
constexpr int kAvatar = 40;
constexpr int kButtonW = 26;
constexpr int kButtonH = 22;

QFont pixelFont(const QFont &base, int px, bool bold = false)
{
    QFont f = base;
    f.setPixelSize(px);
    f.setWeight(bold ? QFont::DemiBold : QFont::Normal);
    return f;
}

int lineHeight(int px)
{
    // The line step is 1.35 times the pixel size, rounded up: 13 px gives ceil(17.55) = 18.
    return int(std::ceil(px * 1.35));
}

QColor withAlpha(QColor c, double a)
{
    c.setAlphaF(float(a));
    return c;
}

// Text laid out in at most `lines` lines, the last one elided.
void drawLines(QPainter *p, const QString &text, const QFont &font, const QRectF &box, int lines,
               int lh)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    double y = box.top();
    QFontMetricsF fm(font);
    for (int i = 0; i < lines; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(box.width());
        // Qt::AlignLeft is the leading edge: the painter mirrors it in a right-to-left layout.
        const QRectF lineBox(box.left(), y, box.width(), lh);
        p->setFont(font);
        // The last allowed line takes all the remaining text, folded onto one line and elided, so
        // a longer preview ends in an ellipsis.
        if (i == lines - 1) {
            const QString rest = text.mid(line.textStart()).simplified();
            p->drawText(lineBox, Qt::AlignLeft | Qt::AlignTop,
                        fm.elidedText(rest, Qt::ElideRight, box.width()));
            break;
        }
        // Earlier lines are cut where QTextLayout broke them, with the spaces at the break
        // trimmed.
        p->drawText(lineBox, Qt::AlignLeft | Qt::AlignTop,
                    text.mid(line.textStart(), line.textLength()).trimmed());
        // Lines advance by lh, not by the font's own height, so they match the space rowHeight
        // reserves.
        y += lh;
    }
    layout.endLayout();
}

} // namespace

// The boxes of one row. line1, line2, preview and account are the top y of each text line. buttons
// holds read, flag and delete in that order.
struct MessageRowDelegate::Geometry
{
    QRect dot, avatar, text;
    int line1 = 0, line2 = 0, preview = 0, account = 0;
    QRect buttons[3];
};

MessageRowDelegate::MessageRowDelegate(const RowLook *look, QObject *parent)
    : QStyledItemDelegate(parent),
      m_look(look),
      m_clock([] { return QDateTime::currentDateTime(); })
{}

void MessageRowDelegate::setTexts(const L &l, const QLocale &locale)
{
    m_l = l;
    m_locale = locale;
}

bool MessageRowDelegate::showsAvatarSlot() const
{
    // The slot stays while selecting, even with avatars off, because it holds the check or an
    // empty ring.
    return m_look->showAvatars || m_look->selecting;
}

bool MessageRowDelegate::showsHoverButtons(int row, const MailItem &item) const
{
    // Buttons appear only on the hovered row, never while selecting and never on an outgoing row.
    return row == m_hoverRow && !m_look->selecting && item.folder() != QLatin1String("outgoing");
}

int MessageRowDelegate::rowHeight() const
{
    // The name line is 21 px, then a 2 px gap, then the 20 px subject line. With two preview lines
    // and the account line: 53 + 2 + 36 + 20 + 10 = 121. With neither: 53 + 10 = 63, which is
    // raised to 64.
    int h = kPadY + 21 + 2 + 20;
    if (m_look->previewLines > 0)
        h += 2 + m_look->previewLines * lineHeight(13);
    if (m_look->showAccount)
        h += 4 + 16;
    return std::max(64, h + kPadY);
}

MessageRowDelegate::Geometry MessageRowDelegate::geometry(const QRect &rect) const
{
    Geometry g;
    const bool rtl = QGuiApplication::layoutDirection() == Qt::RightToLeft;
    // The dot starts 8 px in. The avatar follows at 20 and the text at 72, or the text starts at
    // 20 when there is no avatar.
    int x = kPadX - 4;
    g.dot = QRect(x, rect.top() + 16, kDotColumn, kDotColumn);
    x += kDotColumn + 2;
    if (showsAvatarSlot()) {
        g.avatar = QRect(x, rect.top() + kPadY + 2, kAvatar, kAvatar);
        x += kAvatar + 12;
    }
    g.text = QRect(x, rect.top() + kPadY, rect.width() - x - kPadX, rect.height() - 2 * kPadY);
    g.line1 = g.text.top();
    // Each line starts below the previous one: line2 is 23 px under line1 and the preview 22 px
    // under line2. The account line sits 4 px below the preview lines, or right at the preview's
    // top when there are no preview lines.
    g.line2 = g.line1 + 21 + 2;
    g.preview = g.line2 + 20 + 2;
    g.account
        = g.preview + (m_look->previewLines > 0 ? m_look->previewLines * lineHeight(13) + 4 : 0);
    for (int i = 0; i < 3; ++i)
        g.buttons[i] = QRect(g.text.right() - (3 - i) * kButtonW + 1, g.line1, kButtonW, kButtonH);
    if (rtl) {
        // Mirror every box around the row's centre line.
        auto mirror = [&rect](QRect r) {
            // Reflects the box horizontally: its new left edge is left + right minus its old right
            // edge.
            return QRect(rect.left() + rect.right() - r.right(), r.top(), r.width(), r.height());
        };
        g.dot = mirror(g.dot);
        g.avatar = g.avatar.isNull() ? g.avatar : mirror(g.avatar);
        g.text = mirror(g.text);
        for (QRect &b : g.buttons)
            b = mirror(b);
        // After mirroring, index 0 is the rightmost box. The swap makes it the leftmost again, so
        // read, flag and delete keep their left-to-right order in both directions.
        std::swap(g.buttons[0], g.buttons[2]);
    }
    return g;
}

QSize MessageRowDelegate::sizeHint(const QStyleOptionViewItem &option,
                                   const QModelIndex &index) const
{
    // One height for every row, the footer's included: the list measures a single row.
    Q_UNUSED(index);
    return {option.rect.width(), rowHeight()};
}

void MessageRowDelegate::paintFooter(QPainter *p, const QRect &rect, int state) const
{
    const ColorScheme &c = Theme::instance().scheme();
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    // Failed shows the retry text. Any other state draws the loading arc.
    if (state == int(MessageListModel::Footer::Failed)) {
        p->setPen(c.primary);
        p->setFont(pixelFont(p->font(), 14, true));
        p->drawText(rect, Qt::AlignCenter, m_l.t(QStringLiteral("retry")));
    } else {
        // A still arc stands for the running load; the list repaints it while it scrolls.
        const QRectF ring(rect.center().x() - 10, rect.center().y() - 10, 20, 20);
        p->setPen(QPen(c.primary, 2.5, Qt::SolidLine, Qt::RoundCap));
        // Angles are in sixteenths of a degree: the arc starts at twelve o'clock and runs 270
        // degrees clockwise.
        p->drawArc(ring, 90 * 16, -270 * 16);
    }
    p->restore();
}

void MessageRowDelegate::paint(QPainter *p, const QStyleOptionViewItem &option,
                               const QModelIndex &index) const
{
    // Rows from any other model are not painted.
    const auto *model = qobject_cast<const MessageListModel *>(index.model());
    if (!model)
        return;
    if (model->isFooter(index)) {
        paintFooter(p, option.rect, index.data(MessageListModel::FooterRole).toInt());
        return;
    }
    const MailItem *row = model->itemAt(index.row());
    if (!row)
        return;
    const ColorScheme &c = Theme::instance().scheme();
    const QString key = row->key();
    // Selection and the open message are matched by key, not by row number.
    const bool selected = m_look->selected.contains(key);
    // The open highlight applies only in the wide layout, where the message is shown beside the
    // list.
    const bool open = m_look->wide && key == m_look->openKey;
    const bool unread = !row->seen();
    const QRect rect = option.rect;
    const Geometry g = geometry(rect);
    const bool rtl = QGuiApplication::layoutDirection() == Qt::RightToLeft;
    // Leading and trailing edges: the painter mirrors Qt::AlignLeft and Qt::AlignRight itself in
    // a right-to-left layout; only the boxes below are placed by hand.
    const Qt::Alignment lead = Qt::AlignLeft;
    const Qt::Alignment trail = Qt::AlignRight;

    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    // Rows being dragged fade to 45 % opacity as a whole.
    if (m_dimmed.contains(key))
        p->setOpacity(0.45);
    // Only one background is drawn: selected wins over open, and open wins over hover.
    if (selected)
        p->fillRect(rect, withAlpha(c.primaryContainer, 0.45));
    else if (open)
        p->fillRect(rect, withAlpha(c.secondaryContainer, 0.60));
    else if (index.row() == m_hoverRow)
        p->fillRect(rect, withAlpha(c.onSurface, 0.04));
    if (option.state & QStyle::State_HasFocus) {
        p->setPen(QPen(c.primary, 2));
        p->setBrush(Qt::NoBrush);
        p->drawRect(rect.adjusted(1, 1, -1, -1));
    }

    // Unread dot.
    if (unread) {
        p->setPen(Qt::NoPen);
        p->setBrush(c.primary);
        p->drawEllipse(QRectF(g.dot.left(), g.dot.top(), 9, 9));
    }

    // Avatar slot: a check when selected, else the correspondent's letter avatar.
    const QString correspondent = rowCorrespondent(*row);
    const bool sentSide = row->folder() == QLatin1String("sent")
        || row->folder() == QLatin1String("drafts") || row->folder() == QLatin1String("outgoing");
    // Sent, drafts and outgoing rows show the first recipient; other rows show the first sender.
    // value(0) gives an empty Addr when the list is empty.
    const Addr peer = Addr::parseList(sentSide ? row->to() : row->from()).value(0);
    if (!g.avatar.isNull()) {
        // A selected row gets a check. Otherwise the letter avatar is shown unless selection mode
        // has avatars turned off, in which case an empty ring marks where the check will go.
        if (selected) {
            p->setPen(Qt::NoPen);
            p->setBrush(c.primary);
            p->drawEllipse(g.avatar);
            paintRowIcon(*p, RowIcon::Check, QRectF(g.avatar).adjusted(10, 10, -10, -10),
                         c.onPrimary);
        } else if (!m_look->selecting || m_look->showAvatars) {
            p->setPen(Qt::NoPen);
            p->setBrush(letterColor(peer.name, peer.email));
            p->drawEllipse(g.avatar);
            p->setPen(Qt::white);
            p->setFont(pixelFont(option.font, 15, true));
            p->drawText(g.avatar, Qt::AlignCenter, letterInitials(peer.name, peer.email));
        } else {
            p->setPen(QPen(c.outline, 1.5));
            p->setBrush(Qt::NoBrush);
            p->drawEllipse(QRectF(g.avatar).adjusted(1, 1, -1, -1));
        }
    }

    // First line: correspondent, thread chip, then the date or the hover buttons.
    const QFont nameFont = pixelFont(option.font, 15, unread);
    const QFont smallFont = pixelFont(option.font, 12);
    int trailWidth = 0;
    // On the hovered row the three buttons take the place of the date.
    if (showsHoverButtons(index.row(), *row)) {
        const RowIcon icons[3]
            = {unread ? RowIcon::MarkRead : RowIcon::MarkUnread,
               row->flagged() ? RowIcon::Star : RowIcon::StarOutline,
               row->folder() == QLatin1String("trash") ? RowIcon::Restore : RowIcon::Trash};
        for (int i = 0; i < 3; ++i) {
            p->setPen(Qt::NoPen);
            p->setBrush(withAlpha(c.onSurface, 0.06));
            p->drawRoundedRect(g.buttons[i].adjusted(1, 0, -1, 0), 6, 6);
            paintRowIcon(*p, icons[i], QRectF(g.buttons[i]).adjusted(5, 2.5, -5, -2.5),
                         c.onSurfaceVariant);
        }
        // This keeps 3 * 26 + 8 = 86 px free for the buttons.
        trailWidth = 3 * kButtonW + 8;
    } else {
        const QString date = rowDateText(row->date(), m_clock(), m_locale);
        p->setFont(smallFont);
        p->setPen(unread ? c.primary : c.onSurfaceVariant);
        const QRect dateBox(g.text.left(), g.line1, g.text.width(), 21);
        p->drawText(dateBox, trail | Qt::AlignVCenter, date);
        // The date's width plus an 8 px gap is kept free.
        trailWidth = QFontMetrics(smallFont).horizontalAdvance(date) + 8;
    }
    // The chip appears only for threads of two or more messages.
    const int threadCount = row->json().value(QStringLiteral("thread_count")).toInt();
    const QString chip = threadCount > 1 ? QString::number(threadCount) : QString();
    const int chipWidth = chip.isEmpty() ? 0 : QFontMetrics(smallFont).horizontalAdvance(chip) + 12;
    // The name gets what is left. For example, with 300 px of text, a 60 px date and a 24 px chip:
    // 300 - 68 - 30 = 202.
    const int nameRoom = std::max(0, g.text.width() - trailWidth - (chipWidth ? chipWidth + 6 : 0));
    QFontMetrics nameMetrics(nameFont);
    const QString name = nameMetrics.elidedText(correspondent, Qt::ElideRight, nameRoom);
    p->setFont(nameFont);
    p->setPen(c.onSurface);
    // In right-to-left layouts the name box is set against the right edge by hand.
    const QRect nameBox = rtl ? QRect(g.text.right() - nameRoom + 1, g.line1, nameRoom, 21)
                              : QRect(g.text.left(), g.line1, nameRoom, 21);
    p->drawText(nameBox, lead | Qt::AlignVCenter, name);
    if (chipWidth) {
        const int nameWidth = nameMetrics.horizontalAdvance(name);
        // The chip follows the drawn name's actual width plus 6 px, not the reserved room.
        const int cx
            = rtl ? g.text.right() - nameWidth - 6 - chipWidth : g.text.left() + nameWidth + 6;
        const QRect chipBox(cx, g.line1 + 2, chipWidth, 17);
        p->setPen(Qt::NoPen);
        p->setBrush(c.surfaceContainerHighest);
        p->drawRoundedRect(chipBox, 8, 8);
        p->setPen(c.onSurfaceVariant);
        p->setFont(smallFont);
        p->drawText(chipBox, Qt::AlignCenter, chip);
    }

    // Second line: spoof badge, subject, star, clip.
    int x = 0; // advance from the leading edge
    // Turns the advance x from the leading edge into a box, measured from the right edge in
    // right-to-left layouts.
    auto box = [&](int width, int top, int height) {
        return rtl ? QRect(g.text.right() - x - width + 1, top, width, height)
                   : QRect(g.text.left() + x, top, width, height);
    };
    if (row->spoof()) {
        const QString badge = m_l.t(QStringLiteral("spoof"));
        const QFont badgeFont = pixelFont(option.font, 11, true);
        const int w = QFontMetrics(badgeFont).horizontalAdvance(badge) + 10;
        const QRect b = box(w, g.line2 + 2, 16);
        p->setPen(Qt::NoPen);
        p->setBrush(QColor(0xFF, 0xED, 0xD5));
        p->drawRoundedRect(b, 4, 4);
        p->setPen(QColor(0x9A, 0x34, 0x12));
        p->setFont(badgeFont);
        p->drawText(b, Qt::AlignCenter, badge);
        x += w + 6;
    }
    // 20 px each is reserved for the star and the clip before the subject is elided, so the marks
    // always fit.
    const int marks = (row->flagged() ? 20 : 0) + (row->hasAttachment() ? 20 : 0);
    const QFont subjectFont = pixelFont(option.font, 14, unread);
    QString subject = row->subject().simplified();
    if (subject.isEmpty())
        subject = m_l.t(QStringLiteral("no_subject"));
    // For example, with 300 px of text, a 50 px badge (x = 56) and both marks (40): 300 - 56 - 40
    // = 204 px for the subject.
    const int subjectRoom = std::max(0, g.text.width() - x - marks);
    subject = QFontMetrics(subjectFont).elidedText(subject, Qt::ElideRight, subjectRoom);
    const int subjectWidth = QFontMetrics(subjectFont).horizontalAdvance(subject);
    p->setFont(subjectFont);
    p->setPen(c.onSurface);
    p->drawText(box(subjectWidth + 2, g.line2, 20), lead | Qt::AlignVCenter, subject);
    // The marks follow the drawn subject, not the end of its room.
    x += subjectWidth + 6;
    if (row->flagged()) {
        paintRowIcon(*p, RowIcon::Star, QRectF(box(16, g.line2 + 2, 16)), QColor(0xF5, 0x9E, 0x0B));
        x += 20;
    }
    if (row->hasAttachment())
        paintRowIcon(*p, RowIcon::Clip, QRectF(box(16, g.line2 + 2, 16)), c.onSurfaceVariant);

    // Preview.
    const QString preview = row->preview().simplified();
    // The preview is drawn only when the look asks for lines and the row has preview text.
    if (m_look->previewLines > 0 && !preview.isEmpty()) {
        p->setPen(c.onSurfaceVariant);
        drawLines(
            p, preview, pixelFont(option.font, 13),
            QRectF(g.text.left(), g.preview, g.text.width(), m_look->previewLines * lineHeight(13)),
            m_look->previewLines, lineHeight(13));
    }

    // The account it came from, in All inboxes.
    if (m_look->showAccount) {
        // An account missing from the list gives -1, which is clamped to 0, the first colour.
        const int position = std::max(0, int(m_look->accounts.indexOf(row->account())));
        // The account line starts again from the leading edge.
        x = 0;
        p->setPen(Qt::NoPen);
        p->setBrush(accountColor(position));
        p->drawEllipse(QRectF(box(8, g.account + 4, 8)));
        x += 14;
        p->setPen(c.onSurfaceVariant);
        p->setFont(smallFont);
        p->drawText(box(g.text.width() - x, g.account, 16), lead | Qt::AlignVCenter,
                    QFontMetrics(smallFont).elidedText(row->account(), Qt::ElideMiddle,
                                                       g.text.width() - x));
    }

    // The thin line between rows, from the text's edge.
    p->setPen(QPen(withAlpha(c.outlineVariant, 0.7), 1));
    // The separator starts at the text's edge, so it does not run under the dot and avatar. In
    // right-to-left layouts that edge is the text's right side.
    p->drawLine(rtl ? QPoint(rect.left(), rect.bottom()) : QPoint(g.text.left(), rect.bottom()),
                rtl ? QPoint(g.text.right(), rect.bottom()) : QPoint(rect.right(), rect.bottom()));
    p->restore();
}

MessageRowDelegate::Button MessageRowDelegate::buttonAt(const QRect &rect, const QPoint &pos,
                                                        const MailItem &row) const
{
    const Geometry g = geometry(rect);
    // The avatar is checked first; on an outgoing row it does nothing.
    if (!g.avatar.isNull() && g.avatar.contains(pos))
        return row.folder() == QLatin1String("outgoing") ? Button::None : Button::Avatar;
    // While selecting, only the avatar answers; the hover buttons are not drawn then.
    if (m_look->selecting || row.folder() == QLatin1String("outgoing"))
        return Button::None;
    const Button order[3] = {Button::Read, Button::Flag, Button::Delete};
    for (int i = 0; i < 3; ++i)
        if (g.buttons[i].contains(pos))
            return order[i];
    return Button::None;
}

bool MessageRowDelegate::editorEvent(QEvent *event, QAbstractItemModel *model,
                                     const QStyleOptionViewItem &option, const QModelIndex &index)
{
    // Only left-button presses, releases and double-clicks are handled here.
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonRelease
        && event->type() != QEvent::MouseButtonDblClick)
        return false;
    auto *mouse = static_cast<QMouseEvent *>(event);
    if (mouse->button() != Qt::LeftButton)
        return false;
    const auto *list = qobject_cast<const MessageListModel *>(model);
    const MailItem *row = list ? list->itemAt(index.row()) : nullptr;
    if (!row)
        return false;
    const Button button = buttonAt(option.rect, mouse->position().toPoint(), *row);
    // Returning false outside the buttons lets the view handle the event as a normal click.
    if (button == Button::None)
        return false;
    // The press and the double-click are swallowed; the release acts.
    if (event->type() == QEvent::MouseButtonRelease)
        Q_EMIT buttonPressed(row->key(), button);
    return true;
}

bool MessageRowDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view,
                                   const QStyleOptionViewItem &option, const QModelIndex &index)
{
    // Rows from other models, and help events other than tool tips, go to the default handling.
    const auto *list = qobject_cast<const MessageListModel *>(index.model());
    const MailItem *row = list ? list->itemAt(index.row()) : nullptr;
    if (!row || event->type() != QEvent::ToolTip)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    QString text;
    switch (buttonAt(option.rect, event->pos(), *row)) {
    case Button::Read:
        text = m_l.t(row->seen() ? QStringLiteral("sw_unread") : QStringLiteral("sw_read"));
        break;
    case Button::Flag:
        text = m_l.t(row->flagged() ? QStringLiteral("sw_unflag") : QStringLiteral("sw_flag"));
        break;
    case Button::Delete:
        text = m_l.t(row->folder() == QLatin1String("trash") ? QStringLiteral("sw_restore")
                                                             : QStringLiteral("sw_delete"));
        break;
    case Button::Avatar:
    case Button::None:
        break;
    }
    if (text.isEmpty()) {
        const Geometry g = geometry(option.rect);
        // The dot's area is grown by 4 px on each side so its tip is easier to hit.
        if (!row->seen() && g.dot.adjusted(-4, -4, 4, 4).contains(event->pos()))
            text = m_l.t(QStringLiteral("tip_unread"));
    }
    if (text.isEmpty()) {
        // Hiding the tip and returning true stops any default tip from appearing over the rest of
        // the row.
        QToolTip::hideText();
        return true;
    }
    QToolTip::showText(event->globalPos(), text, view);
    return true;
}

QString letterInitials(const QString &name, const QString &address)
{
    static const QRegularExpression separators(QStringLiteral("[\\s@._-]+"));
    // The name is used unless it is blank; otherwise the address is used.
    const QString source = (name.trimmed().isEmpty() ? address : name).trimmed();
    QString initials;
    int parts = 0;
    // Up to two pieces give their first letter or digit: "ab.cd@host" splits into ab, cd and host,
    // giving "AC".
    for (const QString &piece : source.split(separators, Qt::SkipEmptyParts)) {
        QString kept;
        for (QChar ch : piece)
            if (ch.isLetterOrNumber())
                kept += ch;
        if (kept.isEmpty())
            continue;
        // A letter outside the basic plane is two UTF-16 units: keep it whole.
        initials += kept.at(0).isHighSurrogate() && kept.size() > 1 ? kept.left(2) : kept.left(1);
        if (++parts == 2)
            break;
    }
    return initials.toUpper();
}

QColor letterColor(const QString &name, const QString &address)
{
    static constexpr QRgb kColors[]
        = {0x2F6BFF, 0x00A2A8, 0x7B4DFF, 0xE5484D, 0xF76808, 0x30A46C, 0xD6409F, 0x0091FF};
    // The address is preferred, so a sender keeps one colour whatever display name comes with it.
    const QString source = address.isEmpty() ? name : address;
    uint sum = 0;
    for (QChar ch : source)
        sum += ch.unicode();
    // The UTF-16 units are summed and taken modulo the 8 entries: "ab" gives 97 + 98 = 195, and
    // 195 % 8 = 3, the fourth colour.
    return QColor::fromRgb(kColors[sum % 8]);
}
