#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

// The small line icons of the message rows and their buttons, drawn as paths so that they
// scale with the screen and take any colour of the theme.
enum class RowIcon { MarkRead, MarkUnread, Star, StarOutline, Trash, Restore, Clip, Check };

void paintRowIcon(QPainter &p, RowIcon icon, const QRectF &box, const QColor &color);
