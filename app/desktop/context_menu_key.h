#pragma once

#include <QObject>

// Shift+F10 opens the context menu of the focused control, as the Menu key does: most laptop
// keyboards have no Menu key, and keyboard and screen reader users expect this one.
class ContextMenuKey : public QObject
{
public:
    // Once per application; later calls do nothing.
    static void install();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    using QObject::QObject;
};
