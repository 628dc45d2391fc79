#pragma once

#include "core/completion.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QPointer>
#include <QStackedWidget>
#include <QVariant>

// The screen stack: the first screen at the bottom, pushed screens above it. Pushing a screen
// gives a task that completes with the screen's result when it leaves the stack, however it
// leaves (closed with a result, popped, popped to the first, or deleted): a result that was
// not given is an invalid QVariant.
class Navigator : public QStackedWidget
{
    Q_OBJECT
public:
    using QStackedWidget::QStackedWidget;
    ~Navigator() override;

    // Replaces the first screen, keeping whatever was pushed above it.
    void setFirst(QWidget *screen);
    QCoro::Task<QVariant> push(QWidget *screen);
    // Closes the top screen with `result`.
    void pop(const QVariant &result = {});
    // Closes `screen` with `result`, and first every screen above it; the first screen stays.
    void close(QWidget *screen, const QVariant &result = {});
    void popToFirst();

    int depth() const { return count(); }
    // Whether another screen covers the first one.
    bool screenAbove() const { return count() > 1; }
    QWidget *top() const { return count() > 0 ? widget(count() - 1) : nullptr; }

    // The navigator that shows `w`, if any.
    static Navigator *of(QWidget *w);

Q_SIGNALS:
    void depthChanged(int depth);

private:
    void finish(QWidget *screen, const QVariant &result);

    QHash<QWidget *, Completion<QVariant>> m_results;
};
