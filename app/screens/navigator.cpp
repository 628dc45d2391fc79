/*
 * Keeps a stack of screens over a first screen and gives each pushed screen a task, held in
 * m_results by widget. That task is completed by finish(), by the destroyed handler or by the
 * destructor. pop() and close() unwind through finish(), which removes the screen, completes its
 * task, refocuses the new top and reports the depth.
 */
#include "screens/navigator.h"

Navigator::~Navigator()
{
    // Every screen still waiting ends with no result; the screens' deletion that follows must
    // not call back into this half-destroyed navigator.
    for (int i = 0; i < count(); ++i)
        widget(i)->disconnect(this);
    // The map is copied and cleared before any task completes, so nothing resumed by a completion
    // finds an entry to complete again.
    const auto results = m_results;
    m_results.clear();
    for (auto done : results)
        done.complete(QVariant());
}

void Navigator::setFirst(QWidget *screen)
{
    // The old first screen is removed only after the new one sits at index 0, so pushed screens
    // keep their places. The current index changes only when nothing is pushed.
    QWidget *old = count() > 0 ? widget(0) : nullptr;
    insertWidget(0, screen);
    if (old) {
        removeWidget(old);
        old->deleteLater();
    }
    if (count() == 1)
        setCurrentIndex(0);
}

QCoro::Task<QVariant> Navigator::push(QWidget *screen)
{
    Completion<QVariant> done;
    m_results.insert(screen, done);
    // A screen deleted by someone else still ends its task.
    connect(screen, &QObject::destroyed, this, [this, screen] {
        if (auto it = m_results.find(screen); it != m_results.end()) {
            Completion<QVariant> d = *it;
            m_results.erase(it);
            d.complete(QVariant());
            Q_EMIT depthChanged(count());
        }
    });
    setCurrentIndex(addWidget(screen));
    screen->setFocus(Qt::OtherFocusReason);
    Q_EMIT depthChanged(count());
    co_return co_await done.wait();
}

void Navigator::finish(QWidget *screen, const QVariant &result)
{
    removeWidget(screen);
    // Dropping the screen's connections here keeps its later deletion from running the destroyed
    // handler.
    screen->disconnect(this);
    screen->deleteLater();
    setCurrentIndex(count() - 1);
    if (auto it = m_results.find(screen); it != m_results.end()) {
        Completion<QVariant> done = *it;
        m_results.erase(it);
        done.complete(result);
    }
    if (QWidget *shown = currentWidget())
        shown->setFocus(Qt::OtherFocusReason);
    Q_EMIT depthChanged(count());
}

void Navigator::pop(const QVariant &result)
{
    if (count() <= 1)
        return;
    finish(widget(count() - 1), result);
}

void Navigator::close(QWidget *screen, const QVariant &result)
{
    const int at = indexOf(screen);
    // -1 (not in the stack) and 0 (the first screen) both do nothing. With A, B, C, D and
    // close(B), D and then C are popped with no result, and B gets the result.
    if (at <= 0)
        return;
    while (count() - 1 > at)
        pop();
    finish(screen, result);
}

void Navigator::popToFirst()
{
    while (count() > 1)
        pop();
}

Navigator *Navigator::of(QWidget *w)
{
    for (QWidget *p = w; p; p = p->parentWidget())
        if (auto *nav = qobject_cast<Navigator *>(p))
            return nav;
    return nullptr;
}
