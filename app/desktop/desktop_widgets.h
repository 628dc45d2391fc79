#pragma once

#include <QString>

class QWidget;

// Gives `child` a tooltip (shown after the pointer rests 400 ms) that is also its accessible
// description; an empty text leaves the child as it is. Returns the child.
QWidget *tip(const QString &text, QWidget *child);

// Frames a settings page's list: at most 720 wide, centred at the top of the page.
QWidget *settingsFrame(QWidget *list);

// Whether the focused widget is, or lies inside, an editable text field.
bool editingText();

// How long the pointer rests before a tooltip shows.
constexpr int kTipDelayMs = 400;
