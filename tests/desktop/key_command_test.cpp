/*
 * Pins the desktop keyboard rules. shortcutLabel turns a KeyCombo into text, with modifiers in
 * Ctrl, Alt, Shift order and symbols for some keys. desktopKeyText rewrites other platforms' key
 * glyphs inside text. mailboxCommandFor maps a key press and a typing state to a mailbox command
 * name, or to none. runKeyCommand runs the first matching entry of a list. The last test also
 * fixes the size, the ends and the number of typing-allowed entries of mailboxKeyBindings.
 */
#include "desktop/key_command.h"

#include <gtest/gtest.h>

namespace {

// Short modifier aliases keep each table row on one line.
constexpr auto C = Qt::ControlModifier;
constexpr auto S = Qt::ShiftModifier;
constexpr auto Al = Qt::AltModifier;
constexpr auto Me = Qt::MetaModifier;
constexpr auto Kp = Qt::KeypadModifier;

} // namespace

TEST(ShortcutLabel, ModifiersInOrderThenTheKey)
{
    struct Case
    {
        int key;
        Qt::KeyboardModifiers modifiers;
        const char *label;
    };
    // Meta is shown as Ctrl, so both Meta+N and Ctrl+Meta+N read "Ctrl+N". With three modifiers
    // the label keeps Ctrl, Alt, Shift order, whatever order they are combined in.
    const QList<Case> cases{
        {Qt::Key_N, C | S, "Ctrl+Shift+N"},
        {Qt::Key_Backspace, C, "Ctrl+Backspace"},
        {Qt::Key_Delete, {}, "Del"},
        {Qt::Key_Return, {}, "↩"},
        {Qt::Key_Enter, {}, "↩"},
        {Qt::Key_Up, {}, "↑"},
        {Qt::Key_Down, {}, "↓"},
        {Qt::Key_Escape, {}, "Esc"},
        {Qt::Key_1, C | Al, "Ctrl+Alt+1"},
        {Qt::Key_N, Me, "Ctrl+N"},
        {Qt::Key_N, C | Me, "Ctrl+N"},
        {Qt::Key_Comma, C, "Ctrl+,"},
        {Qt::Key_F, C | S | Al, "Ctrl+Alt+Shift+F"},
        {Qt::Key_F5, {}, "F5"},
    };
    // Streaming the expected label names the failing row.
    for (const Case &c : cases)
        EXPECT_EQ(shortcutLabel(KeyCombo::of(c.key, c.modifiers)), QString::fromUtf8(c.label))
            << c.label;
}

TEST(ShortcutLabel, TheKeyTablesOtherPlatformSymbolsReadAsThisDesktopsKeys)
{
    const struct
    {
        const char *text;
        const char *shown;
    } cases[] = {
        {"Quick reply… ⌘↩ to send", "Quick reply… Ctrl+↩ to send"},
        {"Send later (⌥⌘↩)", "Send later (Ctrl+Alt+↩)"},
        {"Send (⌘↩)", "Send (Ctrl+↩)"},
        {"Быстрый ответ… ⌘↩ — отправить", "Быстрый ответ… Ctrl+↩ — отправить"},
        {"No keys here", "No keys here"},
    };
    // The command glyph becomes "Ctrl+" and option plus command becomes "Ctrl+Alt+". Text around
    // the glyphs, Cyrillic included, is left as it is, and text without glyphs comes back
    // unchanged.
    for (const auto &c : cases)
        EXPECT_EQ(desktopKeyText(QString::fromUtf8(c.text)), QString::fromUtf8(c.shown)) << c.text;
}

TEST(MailboxKeys, TheTableInOrderWithExactModifiersAndTypingLimits)
{
    struct Case
    {
        const char *name;
        int key;
        Qt::KeyboardModifiers modifiers;
        bool typing;
        std::optional<QString> command;
    };
    // typing true stands for focus in the search field, where only compose, search and escape
    // fire. Ctrl+, does nothing while typing, though it opens the settings from the list.
    const QList<Case> cases{
        // In the search field.
        {"Backspace edits", Qt::Key_Backspace, {}, true, {}},
        {"Delete edits", Qt::Key_Delete, {}, true, {}},
        {"Ctrl+R does nothing", Qt::Key_R, C, true, {}},
        {"Ctrl+N composes", Qt::Key_N, C, true, "compose"},
        {"Ctrl+F searches", Qt::Key_F, C, true, "search"},
        {"Escape leaves", Qt::Key_Escape, {}, true, "escape"},
        {"Ctrl+, waits until typing ends", Qt::Key_Comma, C, true, {}},
        {"Ctrl+A selects text, not mail", Qt::Key_A, C, true, {}},
        // In the list.
        {"Delete", Qt::Key_Delete, {}, false, "delete"},
        {"Backspace", Qt::Key_Backspace, {}, false, "delete"},
        {"Ctrl+Backspace", Qt::Key_Backspace, C, false, "delete"},
        {"Down", Qt::Key_Down, {}, false, "next"},
        {"Up", Qt::Key_Up, {}, false, "prev"},
        {"Ctrl+2", Qt::Key_2, C, false, "box_1"},
        {"Ctrl+9", Qt::Key_9, C, false, "box_8"},
        {"Ctrl+Alt+2", Qt::Key_2, C | Al, false, "cat_bulk"},
        {"Ctrl+Alt+Shift+2 is no entry", Qt::Key_2, C | Al | S, false, {}},
        {"Ctrl+Shift+N refreshes, not composes", Qt::Key_N, C | S, false, "refresh"},
        {"Ctrl+N", Qt::Key_N, C, false, "compose"},
        {"Shift+Down is no entry", Qt::Key_Down, S, false, {}},
        {"Return opens", Qt::Key_Return, {}, false, "open"},
        {"keypad Enter opens", Qt::Key_Enter, Kp, false, "open"},
        {"keypad Down steps", Qt::Key_Down, Kp, false, "next"},
        {"Ctrl+, opens the settings", Qt::Key_Comma, C, false, "settings"},
        {"Meta+N is not Ctrl+N", Qt::Key_N, Me, false, {}},
        {"Ctrl+Shift+J", Qt::Key_J, C | S, false, "spam"},
        {"Ctrl+A", Qt::Key_A, C, false, "select_all"},
        {"plain N", Qt::Key_N, {}, false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mailboxCommandFor(KeyPress{c.key, c.modifiers}, c.typing), c.command);
    }
    // Key releases are never commands; held keys repeat.
    EXPECT_EQ(mailboxCommandFor(KeyPress{Qt::Key_Down, {}, false, true}, false), std::nullopt);
    EXPECT_EQ(mailboxCommandFor(KeyPress{Qt::Key_Down, {}, true, false}, false), "next");
}

TEST(MailboxKeys, TheFirstMatchRunsAndAnUnmatchedKeyGoesOn)
{
    QStringList ran;
    QList<KeyCommand> commands{
        {KeyCombo::of(Qt::Key_X, C), [&] { ran << "first"; }, false},
        {KeyCombo::of(Qt::Key_X, C), [&] { ran << "second"; }, true},
        {KeyCombo::of(Qt::Key_Y), [&] { ran << "y"; }, false},
    };
    // Not typing, so the first Ctrl+X entry matches and runs. Typing, the first entry is passed
    // over and the second runs instead.
    EXPECT_TRUE(runKeyCommand(commands, KeyPress{Qt::Key_X, C}, false));
    EXPECT_TRUE(runKeyCommand(commands, KeyPress{Qt::Key_X, C}, true));
    // Y exists but is not allowed while typing, so nothing runs and false lets the key go on. An
    // unknown Z also returns false.
    EXPECT_FALSE(runKeyCommand(commands, KeyPress{Qt::Key_Y, {}}, true));
    EXPECT_FALSE(runKeyCommand(commands, KeyPress{Qt::Key_Z, {}}, false));
    EXPECT_EQ(ran, (QStringList{"first", "second"}));
    // The table's order: Ctrl+N comes before the box and tab entries, Escape may run while
    // typing; the settings entry comes last.
    const QList<KeyBinding> &table = mailboxKeyBindings();
    // The table has exactly 31 bindings, and only 3 of them, the compose, search and escape seen
    // above, may run while typing.
    ASSERT_EQ(table.size(), 31);
    EXPECT_EQ(table.first().command, "compose");
    EXPECT_EQ(table.last().command, "settings");
    EXPECT_FALSE(table.last().whileTyping);
    int typing = 0;
    for (const KeyBinding &b : table)
        typing += b.whileTyping ? 1 : 0;
    EXPECT_EQ(typing, 3);
}
