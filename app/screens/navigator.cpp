#include "screens/navigator.h"

void Navigator::setFirst(QWidget *screen)
{
    QWidget *old = count() > 0 ? widget(0) : nullptr;
    insertWidget(0, screen);
    if (old) {
        removeWidget(old);
        old->deleteLater();
    }
    if (count() == 1)
        setCurrentIndex(0);
}

void Navigator::push(QWidget *screen)
{
    setCurrentIndex(addWidget(screen));
}

void Navigator::pop()
{
    if (count() <= 1)
        return;
    QWidget *top = widget(count() - 1);
    removeWidget(top);
    top->deleteLater();
    setCurrentIndex(count() - 1);
}

void Navigator::popToFirst()
{
    while (count() > 1)
        pop();
}
