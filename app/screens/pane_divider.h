#pragma once

#include <QVariantAnimation>
#include <QWidget>

// The draggable strip between two panes: a thin line that thickens in the accent colour while
// the pointer is over it or drags it. It reports the drag as an offset from where it began,
// positive when the pane before it (in reading order) grows.
class PaneDivider : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kWidth = 9;
    static constexpr int kKeyStep = 24;

    explicit PaneDivider(QWidget *parent = nullptr);
    QSize sizeHint() const override { return {kWidth, 0}; }

Q_SIGNALS:
    void dragStarted();
    void dragged(int offset);
    void dragEnded();
    void doubleClicked();

protected:
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void focusInEvent(QFocusEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;

private:
    void highlight(bool on);

    bool m_hover = false;
    bool m_dragging = false;
    int m_start = 0;
    double m_emphasis = 0; // 0 thin line, 1 thick accent line
    QVariantAnimation m_fade;
};
