#pragma once

#include <QList>
#include <QString>
#include <Qt>

#include <functional>
#include <optional>

// A key combination: a trigger key and the exact states of Ctrl, Shift, Alt and Meta. The
// keypad flag is ignored, and Return and Enter are one key.
struct KeyCombo
{
    int key = 0; // a Qt::Key
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    bool meta = false;

    static KeyCombo of(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    // Whether a key press with these modifiers is this combination.
    bool accepts(int pressedKey, Qt::KeyboardModifiers modifiers) const;
    bool operator==(const KeyCombo &) const = default;
};

// A key event as plain values (the widget layer reads them off its QKeyEvent).
struct KeyPress
{
    int key = 0;
    Qt::KeyboardModifiers modifiers;
    bool autoRepeat = false; // held keys repeat: accepted like a first press
    bool keyUp = false; // key releases are never commands
};

// A key command: a combination, what it runs, and whether it runs while text is being edited.
struct KeyCommand
{
    KeyCombo combo;
    std::function<void()> run;
    bool whileTyping = false;
};

// Tries the commands in list order and runs the first that accepts the key; while a text field
// has the focus only those allowed while typing are tried. Returns whether one ran (the event is
// then handled; otherwise it goes on to other handlers).
bool runKeyCommand(const QList<KeyCommand> &commands, const KeyPress &press, bool editingText);

// The display text of a combination: "Ctrl" (for Ctrl or Meta), "Alt", "Shift", then the key
// (Backspace, Del, Esc, ↩, ↑, ↓, or the key's own label upper-cased), joined with "+".
QString shortcutLabel(const KeyCombo &combo);

// A text of the key table that names keys by the other platform's symbols ("⌘↩", "⌥⌘↩"), as
// this desktop names them: "Ctrl+↩", "Ctrl+Alt+↩".
QString desktopKeyText(const QString &text);

// One entry of a key table: a combination naming a command.
struct KeyBinding
{
    KeyCombo combo;
    QString command;
    bool whileTyping = false;
};

// The mailbox's key table, in the order it is tried.
const QList<KeyBinding> &mailboxKeyBindings();
// The mailbox's key commands: each passes its command name to `command`.
QList<KeyCommand> mailboxKeyCommands(const std::function<void(const QString &)> &command);
// The command a key press names in the mailbox table; none when no entry matches.
std::optional<QString> mailboxCommandFor(const KeyPress &press, bool editingText);
