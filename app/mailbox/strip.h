#pragma once

#include <QList>
#include <QString>

// A short notice at the bottom of the main window (shown by the screens' message strips), as
// the logic below the screens describes it and learns how it ended.

// How a message strip ended; each strip ends exactly once.
enum class StripClose {
    Action, // one of its buttons was pressed
    TimedOut, // its life ran out
    Dismissed, // the person closed it, or a screen hid it
    Replaced, // another strip took its place
    Disposed, // the window went away under it
};

struct StripResult
{
    StripClose reason = StripClose::Disposed;
    QString action; // the pressed button's id when reason is Action
};

struct StripButton
{
    QString id;
    QString label;
};

struct Strip
{
    static constexpr int kShortLife = 4000;
    static constexpr int kLongLife = 6000;

    QString text;
    int lifeMs = kShortLife;
    QList<StripButton> buttons;
};
