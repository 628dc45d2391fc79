/*
 * Matches key presses against key combinations and builds the mailbox's shortcut table.
 * `KeyCombo::of` reduces Qt modifier flags to four booleans, `accepts` compares a press with a
 * combo, and `runKeyCommand` walks a command list in order and runs the first match. The mailbox
 * table is built once. `mailboxKeyCommands` wraps each entry in a callback that carries its name,
 * and `mailboxCommandFor` reuses that path with a callback that only records the name.
 */
#include "desktop/key_command.h"

#include <QKeySequence>

KeyCombo KeyCombo::of(int key, Qt::KeyboardModifiers modifiers)
{
    KeyCombo combo;
    combo.key = key;
    combo.ctrl = modifiers.testFlag(Qt::ControlModifier);
    combo.shift = modifiers.testFlag(Qt::ShiftModifier);
    combo.alt = modifiers.testFlag(Qt::AltModifier);
    combo.meta = modifiers.testFlag(Qt::MetaModifier);
    return combo;
}

namespace {

int normalKey(int key)
{
    // Keypad Enter and Return compare as one key, both when matching and when labelling.
    return key == Qt::Key_Enter ? int(Qt::Key_Return) : key;
}

} // namespace

bool KeyCombo::accepts(int pressedKey, Qt::KeyboardModifiers modifiers) const
{
    if (normalKey(pressedKey) != normalKey(key))
        return false;
    // Only Ctrl, Shift, Alt and Meta count: the keypad flag is left out.
    const KeyCombo pressed = of(pressedKey, modifiers);
    return pressed.ctrl == ctrl && pressed.shift == shift && pressed.alt == alt
        && pressed.meta == meta;
}

bool runKeyCommand(const QList<KeyCommand> &commands, const KeyPress &press, bool editingText)
{
    // A key release never matches, whatever the table holds.
    if (press.keyUp)
        return false;
    for (const KeyCommand &command : commands) {
        // While text is being edited, non-typing commands are skipped rather than ending the
        // search, so a later typing entry for the same keys can still match.
        if (editingText && !command.whileTyping)
            continue;
        if (command.combo.accepts(press.key, press.modifiers)) {
            // A matching command with no callable still counts as handled.
            if (command.run)
                command.run();
            return true;
        }
    }
    return false;
}

QString shortcutLabel(const KeyCombo &combo)
{
    QStringList parts;
    // Meta is also shown as Ctrl, so Meta+N and Ctrl+N read alike.
    if (combo.ctrl || combo.meta)
        parts << QStringLiteral("Ctrl");
    if (combo.alt)
        parts << QStringLiteral("Alt");
    if (combo.shift)
        parts << QStringLiteral("Shift");
    switch (normalKey(combo.key)) {
    case Qt::Key_Backspace:
        parts << QStringLiteral("Backspace");
        break;
    case Qt::Key_Delete:
        parts << QStringLiteral("Del");
        break;
    case Qt::Key_Escape:
        parts << QStringLiteral("Esc");
        break;
    case Qt::Key_Return:
        parts << QStringLiteral("↩");
        break;
    case Qt::Key_Up:
        parts << QStringLiteral("↑");
        break;
    case Qt::Key_Down:
        parts << QStringLiteral("↓");
        break;
    default:
        // Keys in this range label as their own character; for example, Qt::Key_Comma with Ctrl
        // gives "Ctrl+,". Other keys take the toolkit's portable name.
        if (combo.key >= 0x20 && combo.key <= 0xff)
            parts << QString(QChar(combo.key)).toUpper();
        else
            parts << QKeySequence(combo.key).toString(QKeySequence::PortableText).toUpper();
    }
    return parts.join(QLatin1Char('+'));
}

const QList<KeyBinding> &mailboxKeyBindings()
{
    static const QList<KeyBinding> table = [] {
        const auto C = Qt::ControlModifier;
        const auto CS = Qt::ControlModifier | Qt::ShiftModifier;
        const auto CA = Qt::ControlModifier | Qt::AltModifier;
        auto key = [](int k, Qt::KeyboardModifiers m, const char *command, bool typing = false) {
            return KeyBinding{KeyCombo::of(k, m), QLatin1String(command), typing};
        };
        // Order matters, because the first entry that accepts a press wins; only compose, search
        // and escape stay live while typing.
        QList<KeyBinding> t{
            key(Qt::Key_N, C, "compose", true),
            key(Qt::Key_N, CS, "refresh"),
            key(Qt::Key_F, C, "search", true),
            key(Qt::Key_R, C, "reply"),
            key(Qt::Key_R, CS, "reply_all"),
            key(Qt::Key_F, CS, "forward"),
            key(Qt::Key_U, CS, "read"),
            key(Qt::Key_L, CS, "flag"),
            key(Qt::Key_M, CS, "move"),
            key(Qt::Key_J, CS, "spam"),
            key(Qt::Key_Backspace, C, "delete"),
            key(Qt::Key_Backspace, Qt::NoModifier, "delete"),
            key(Qt::Key_Delete, Qt::NoModifier, "delete"),
            key(Qt::Key_Down, Qt::NoModifier, "next"),
            key(Qt::Key_Up, Qt::NoModifier, "prev"),
            key(Qt::Key_Return, Qt::NoModifier, "open"),
            key(Qt::Key_Escape, Qt::NoModifier, "escape", true),
            key(Qt::Key_A, C, "select_all"),
        };
        // Ctrl+1 through Ctrl+9 name box_0 through box_8, since the index is the key's offset from
        // 1.
        for (int n = 0; n < 9; ++n)
            t << KeyBinding{KeyCombo::of(Qt::Key_1 + n, C), QStringLiteral("box_%1").arg(n)};
        t << key(Qt::Key_1, CA, "cat_people") << key(Qt::Key_2, CA, "cat_bulk")
          << key(Qt::Key_3, CA, "cat_all");
        // The menu shows Ctrl+, for the settings: the key does what it says.
        t << key(Qt::Key_Comma, C, "settings");
        return t;
    }();
    return table;
}

QList<KeyCommand> mailboxKeyCommands(const std::function<void(const QString &)> &command)
{
    QList<KeyCommand> commands;
    for (const KeyBinding &binding : mailboxKeyBindings()) {
        const QString name = binding.command;
        commands << KeyCommand{binding.combo, [command, name] { command(name); },
                               binding.whileTyping};
    }
    return commands;
}

std::optional<QString> mailboxCommandFor(const KeyPress &press, bool editingText)
{
    std::optional<QString> found;
    // The callback only records the name, and `found` stays empty when nothing matched, so the
    // boolean result is not needed.
    runKeyCommand(mailboxKeyCommands([&](const QString &name) { found = name; }), press,
                  editingText);
    return found;
}

QString desktopKeyText(const QString &text)
{
    QString out = text;
    // The two-symbol pairs are replaced first: after the single-symbol replacements, "⌥⌘" would
    // read "Alt+Ctrl+".
    out.replace(QStringLiteral("⌥⌘"), QStringLiteral("Ctrl+Alt+"));
    out.replace(QStringLiteral("⌘⌥"), QStringLiteral("Ctrl+Alt+"));
    out.replace(QStringLiteral("⇧⌘"), QStringLiteral("Ctrl+Shift+"));
    out.replace(QStringLiteral("⌘"), QStringLiteral("Ctrl+"));
    out.replace(QStringLiteral("⌥"), QStringLiteral("Alt+"));
    return out;
}
