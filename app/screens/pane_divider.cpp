/*
 * Draws a vertical line whose colour and width blend with m_emphasis, which m_fade animates
 * towards 1 while the strip is hovered, focused or dragged, and towards 0 otherwise. A left press
 * records the pointer's global x, each move emits the offset from it, mirrored in right-to-left
 * layouts, and the release ends the drag. Arrow keys emit a whole start, drag and end sequence of
 * kKeyStep pixels, and Home acts as a double click.
 */
#include "screens/pane_divider.h"

#include "screens/theme.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

PaneDivider::PaneDivider(QWidget *parent) : QWidget(parent)
{
    setFixedWidth(kWidth);
    setCursor(Qt::SplitHCursor);
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::TabFocus);
    m_fade.setDuration(120);
    connect(&m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_emphasis = v.toDouble();
        update();
    });
}

// The fade starts from the current emphasis, so reversing it halfway continues smoothly instead of
// jumping.
void PaneDivider::highlight(bool on)
{
    m_fade.stop();
    m_fade.setStartValue(m_emphasis);
    m_fade.setEndValue(on ? 1.0 : 0.0);
    m_fade.start();
}

void PaneDivider::paintEvent(QPaintEvent *)
{
    const ColorScheme &c = Theme::instance().scheme();
    QColor thin = c.outline;
    QColor thick = c.primary;
    const double t = m_emphasis;
    // A linear blend from the outline colour to the primary colour at 60% opacity. At t 0.5 each
    // channel is halfway.
    QColor line = QColor::fromRgbF(float(thin.redF() + (thick.redF() - thin.redF()) * t),
                                   float(thin.greenF() + (thick.greenF() - thin.greenF()) * t),
                                   float(thin.blueF() + (thick.blueF() - thin.blueF()) * t), 0.6f);
    // The line widens from 1 px at t 0 to 3 px at t 1 and stays centred: with width 9 and w 3 it
    // starts at x 3.
    const double w = 1 + 2 * t;
    QPainter p(this);
    p.fillRect(QRectF((width() - w) / 2, 0, w, height()), line);
}

void PaneDivider::enterEvent(QEnterEvent *)
{
    m_hover = true;
    highlight(true);
}

void PaneDivider::leaveEvent(QEvent *)
{
    m_hover = false;
    // Leaving mid-drag keeps the highlight. The release removes it if the pointer is outside by
    // then.
    if (!m_dragging)
        highlight(false);
}

void PaneDivider::mousePressEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton)
        return;
    m_dragging = true;
    // Global coordinates, so the offset stays correct while the divider moves with the panes it
    // resizes.
    m_start = int(e->globalPosition().x());
    highlight(true);
    Q_EMIT dragStarted();
}

void PaneDivider::mouseMoveEvent(QMouseEvent *e)
{
    // The offset grows the pane before the divider, which sits on the right in a mirrored layout.
    const int dx = int(e->globalPosition().x()) - m_start;
    if (m_dragging)
        Q_EMIT dragged(isRightToLeft() ? -dx : dx);
}

void PaneDivider::mouseReleaseEvent(QMouseEvent *e)
{
    if (!m_dragging || e->button() != Qt::LeftButton)
        return;
    m_dragging = false;
    if (!m_hover)
        highlight(false);
    Q_EMIT dragEnded();
}

void PaneDivider::mouseDoubleClickEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton)
        Q_EMIT doubleClicked();
}

void PaneDivider::keyPressEvent(QKeyEvent *e)
{
    // The keys move the divider where they point, as the pointer would.
    int step = 0;
    if (e->key() == Qt::Key_Left)
        step = -kKeyStep;
    else if (e->key() == Qt::Key_Right)
        step = kKeyStep;
    if (step != 0 && isRightToLeft())
        step = -step;
    // Only unmodified arrows move the divider. Other keys go to QWidget.
    if (step != 0 && e->modifiers() == Qt::NoModifier) {
        Q_EMIT dragStarted();
        Q_EMIT dragged(step);
        Q_EMIT dragEnded();
        return;
    }
    if (e->key() == Qt::Key_Home && e->modifiers() == Qt::NoModifier) {
        Q_EMIT doubleClicked();
        return;
    }
    QWidget::keyPressEvent(e);
}

void PaneDivider::focusInEvent(QFocusEvent *e)
{
    QWidget::focusInEvent(e);
    highlight(true);
}

void PaneDivider::focusOutEvent(QFocusEvent *e)
{
    QWidget::focusOutEvent(e);
    if (!m_hover && !m_dragging)
        highlight(false);
}
