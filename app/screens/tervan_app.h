#pragma once

#include "core/app_root.h"
#include "core/lock_state.h"

#include <QWidget>

class AccountState;
class LockGate;
class MessageStrips;
class Navigator;

// The application's root widget: the screen stack with the first screen that AppRoot chooses,
// behind the app lock's gate. `lockClock` is for tests.
class TervanApp : public QWidget
{
    Q_OBJECT
public:
    explicit TervanApp(AccountState *accounts, QWidget *parent = nullptr,
                       LockState::Clock lockClock = LockState::bootClockMs);

    AppRoot &root() { return m_root; }
    Navigator &navigator() { return *m_navigator; }
    MessageStrips &strips() { return *m_strips; }
    LockGate &gate() { return *m_gate; }
    AppRoot::Screen shownScreen() const { return m_shown; }

private:
    static void linkSettingsScreens();
    void rebuild();

    AppRoot m_root;
    Navigator *m_navigator;
    MessageStrips *m_strips;
    LockGate *m_gate;
    AppRoot::Screen m_shown;
    bool m_built = false;
};
