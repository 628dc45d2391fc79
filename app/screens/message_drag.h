#pragma once

#include "core/l10n.h"
#include "core/models.h"

#include <QList>
#include <QMimeData>
#include <QPixmap>
#include <QPoint>

// Messages dragged out of the list. The data names the rows by key under a type of our own and
// carries the rows themselves, so only a drag that started in this process can be read: another
// program's drop never has this object behind it.
class MessageDragData : public QMimeData
{
    Q_OBJECT
public:
    static const QString kMimeType;

    explicit MessageDragData(QList<MailItem> rows);
    const QList<MailItem> &rows() const { return m_rows; }

    // The rows of a drag from this process's message list; null for anything else.
    static const MessageDragData *of(const QMimeData *data);

private:
    QList<MailItem> m_rows;
};

// Where the card stands from the pointer: right and down.
inline constexpr QPoint kDragCardOffset{14, 10};
inline constexpr int kDragCardMaxWidth = 260;

// The card under the pointer: a mail icon and the subject (or "no subject") for one row, the
// count for several; rounded, at most 260 wide.
QPixmap dragCard(const QList<MailItem> &rows, const L &l, const QFont &font, qreal pixelRatio);
