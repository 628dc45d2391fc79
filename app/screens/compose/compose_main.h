#pragma once

#include "core/lock_state.h"
#include "screens/compose/compose_screen.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QStringList>
#include <QWidget>

class AccountState;
class ComposeChannel;
class LockGate;
class MessageStrips;
class Navigator;

// The compose window alone: an empty start page under one compose screen, with message strips,
// all behind the application's lock (the main window's gate, prompt and delay). It takes its
// arguments from the host, and reports once when the screen closes.
class ComposeShell : public QWidget
{
    Q_OBJECT
public:
    // `accounts` decides whether the lock applies (may be null: nothing locks); `lockClock` is
    // for tests.
    ComposeShell(ComposeChannel *channel, AccountState *accounts, ComposeSeams seams = {},
                 QWidget *parent = nullptr, LockState::Clock lockClock = LockState::bootClockMs);

    Navigator &navigator() const { return *m_navigator; }
    LockGate &gate() const { return *m_gate; }
    ComposeScreen *screen() const { return m_screen; }

    // Asks "args"; then opens the screen (none when the arguments name an account that is not
    // signed in, or none is), waits for it to close and calls "close" {"sent"}. Ends with sent.
    QCoro::Task<bool> run();

    // The host or the window's close button asks to close: the screen leaves as the user would
    // (asking first when typed text would be lost); with no screen, the shell reports at once.
    QCoro::Task<> closeRequested();

Q_SIGNALS:
    void finished(bool sent);

private:
    QCoro::Task<bool> report(bool sent);

    ComposeChannel *m_channel;
    ComposeSeams m_seams;
    LockGate *m_gate;
    Navigator *m_navigator;
    MessageStrips *m_strips;
    QPointer<ComposeScreen> m_screen;
    bool m_reported = false;
};

// The application as a compose window ("--compose"): loads only the preferences and the
// accounts, reaches the host over "--compose-channel=<name>" (with none, an empty message whose
// end is reported to nobody), and yields the shell; the application quits when the shell has
// reported.
QCoro::Task<QWidget *> composeMain(QStringList args);
