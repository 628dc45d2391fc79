#pragma once

#include "core/l10n.h"

#include <QCoroTask>
#include <QString>
#include <QWidget>

#include <optional>

class QCheckBox;
class QLabel;

// What the server-side watching row of a direct mailbox shows.
struct ServerWatchTileState
{
    bool on = false;
    bool busy = false;
    std::optional<bool> supported; // not yet known until the configuration is read
    QString error; // the stored error, shown in the error colour
};

// The row of a direct mailbox's settings that turns server-side watching on and off: a switch
// titled "watch_switch", and under it the last error, the hint, or why it is not available
// (sign-in through Google or Microsoft, or no password). Busy, it shows a spinner instead of
// the bell, and it cannot be switched while busy or when not supported.
class ServerWatchTile : public QWidget
{
    Q_OBJECT
public:
    explicit ServerWatchTile(QString account, QWidget *parent = nullptr);

    const ServerWatchTileState &state() const { return m_state; }
    QCheckBox *toggle() const { return m_switch; }
    QString subtitle() const;

Q_SIGNALS:
    // A switch finished (tests and the host screen).
    void settled();

private:
    void refresh();
    void reread();
    QCoro::Task<> load();
    QCoro::Task<> switched(bool on);

    QString m_account;
    L m_l;
    ServerWatchTileState m_state;
    QLabel *m_icon = nullptr;
    QCheckBox *m_switch = nullptr;
    QLabel *m_subtitle = nullptr;
};
