#pragma once

#include "core/completion.h"
#include "mailbox/strip.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

class QHBoxLayout;
class QLabel;

// The one overlay of the main window that shows short notices at its bottom: one strip at a
// time, with up to two buttons and a close button. Showing a strip replaces the one on screen.
class MessageStrips : public QWidget
{
    Q_OBJECT
public:
    // Lies over `window`, following its size.
    explicit MessageStrips(QWidget *window);
    ~MessageStrips() override;

    QCoro::Task<StripResult> show(Strip strip);
    // Hides the strip on screen, if any, as dismissed.
    void dismiss() { end({StripClose::Dismissed, {}}); }
    bool showing() const { return m_current.has_value(); }
    QString text() const;
    // The life of the strip on screen, in milliseconds.
    int lifeMs() const { return m_life.interval(); }
    // The strips over `w` or its nearest ancestor that has them (null when none has).
    static MessageStrips *of(QWidget *w);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void end(StripResult result);
    void place();

    QLabel *m_text;
    QHBoxLayout *m_buttons;
    QTimer m_life;
    std::optional<Completion<StripResult>> m_current;
};
