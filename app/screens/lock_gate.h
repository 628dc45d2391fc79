#pragma once

#include "core/lock_state.h"

#include <QPointer>
#include <QWidget>

class AccountState;
class QLabel;
class QPushButton;

// The application lock around some content (the main window's screen stack, or the compose
// window): while the mail is locked, or covered because the application is away, the content is
// hidden, not merely painted over, so that neither the keyboard focus, the shortcuts nor a web
// view can act behind the lock view. Follows the application's state and the window's
// visibility by itself.
class LockGate : public QWidget
{
    Q_OBJECT
public:
    // `accounts` may be null (nothing then locks); `clock` is for tests.
    explicit LockGate(QWidget *content, AccountState *accounts,
                      LockState::Clock clock = LockState::bootClockMs, QWidget *parent = nullptr);
    ~LockGate() override;

    LockState &state() { return m_state; }
    QWidget *content() const { return m_content; }
    // The view shown instead of the content, and its button (shown only while locked).
    QWidget *lockView() const { return m_view; }
    QPushButton *unlockButton() const { return m_unlock; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();
    void applicationState(Qt::ApplicationState state);
    void windowShown(bool shown);

    LockState m_state;
    QWidget *m_content;
    QWidget *m_view;
    QLabel *m_icon;
    QPushButton *m_unlock;
    QLabel *m_unavailable;
    QPointer<QWidget> m_focus; // the content's focus when it was hidden
    bool m_shownOnce = false;
    bool m_hiding = false;
};
