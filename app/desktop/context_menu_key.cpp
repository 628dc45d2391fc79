/*
 * Turns Shift+F10 into a keyboard context-menu event on the focused widget, using one
 * application-wide event filter that is parented to the application.
 */
#include "desktop/context_menu_key.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QWidget>

void ContextMenuKey::install()
{
    static ContextMenuKey *filter = nullptr;
    if (filter || !qApp)
        return;
    filter = new ContextMenuKey(qApp);
    qApp->installEventFilter(filter);
}

bool ContextMenuKey::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    // The modifiers must be exactly Shift, so Ctrl+Shift+F10 passes through untouched.
    if (key->key() != Qt::Key_F10 || key->modifiers() != Qt::ShiftModifier)
        return false;
    QWidget *target = QApplication::focusWidget();
    // The filter sees the key on its window first, then on the focused widget: act once.
    if (!target || watched != target)
        return false;
    // The menu opens at the centre of the widget, which the event is given both in the widget's
    // own coordinates and on the screen.
    const QPoint at = target->rect().center();
    QContextMenuEvent menu(QContextMenuEvent::Keyboard, at, target->mapToGlobal(at));
    QApplication::sendEvent(target, &menu);
    return true;
}
