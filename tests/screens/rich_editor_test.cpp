// The rich-text editor with its formatting bar, driven as a person would: list markers, the
// send keys, the bar's controls against the selection, the link dialog, pasting, the keyboard
// path through the bar, and screenshots in the light and the dark theme.
#include "content/delta_bridge.h"
#include "core/l10n.h"
#include "core/prefs.h"
#include "screens/compose/format_bar.h"
#include "screens/compose/link_dialog.h"
#include "screens/compose/rich_editor.h"
#include "screens/theme.h"
#include "screenshots.h"
#include "temp_profile.h"
#include "wait.h"

#include <QAction>
#include <QApplication>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Looks up a key in the run's own language, so the name and tooltip checks below hold in any
// language the suite runs in.
QString t(const char *key)
{
    return L::system().t(QString::fromLatin1(key));
}

// Parses an expected delta. Text that is not valid JSON, or is not an array, gives an empty array,
// so a broken literal shows up as a mismatch against "[]".
QJsonArray json(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).array();
}

// Both sides of every delta check go through this compact form. QJsonObject keeps its keys sorted,
// so key order and spacing in the literals do not matter, and gtest prints the two strings when
// they differ.
std::string str(const QJsonArray &ops)
{
    return QJsonDocument(ops).toJson(QJsonDocument::Compact).toStdString();
}

// The editor with its paste entry point in reach.
class TestEditor : public RichEditor
{
public:
    using RichEditor::createMimeDataFromSelection;
    using RichEditor::insertFromMimeData;
};

// Each test builds a new 720 by 420 window. The editor fills a margin-free column and the format
// bar sits under it.
class RichEditorTest : public ::testing::Test
{
public:
    // The theme is applied before any widget is made. The window is shown, made active and given
    // focus before any key is sent, because the key and Tab checks rely on the editor really
    // holding focus. Focus can arrive after show() returns, hence the wait; a failed ASSERT here
    // stops the test.
    void SetUp() override
    {
        Theme::instance().apply();
        window = std::make_unique<QWidget>();
        window->resize(720, 420);
        // The layout puts the editor and the bar under the window, so resetting `window` in
        // TearDown deletes both. That is why `editor` and `bar` are plain pointers.
        auto *column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        editor = new TestEditor;
        // The bar is built with the editor it reads and formats; its checked states follow that
        // editor's selection.
        bar = new FormatBar(editor);
        column->addWidget(editor, 1);
        column->addWidget(bar);
        // Counts every linkFinished so that dialogGone can tell when a dialog's answer has come
        // through.
        QObject::connect(bar, &FormatBar::linkFinished, [this] { ++linkDone; });
        window->show();
        QApplication::setActiveWindow(window.get());
        editor->setFocus();
        ASSERT_TRUE(waitUntil([this] { return editor->hasFocus(); }));
    }

    void TearDown() override
    {
        // The window goes first, then the theme is set back to light. A test that ends in the dark
        // theme therefore does not carry it into the next one.
        window.reset();
        Prefs::instance().setTheme(QStringLiteral("light"));
        Theme::instance().apply();
    }

    // Searches every child of the bar by object name, nested ones too. It returns nullptr when
    // nothing has that name, and the callers dereference the result directly.
    QToolButton *button(const char *name) const
    {
        return bar->findChild<QToolButton *>(QString::fromLatin1(name));
    }

    // Menu entries such as the swatches, the sizes and strike are actions, not buttons, so they
    // are looked up as QAction.
    QAction *action(const char *name) const
    {
        return bar->findChild<QAction *>(QString::fromLatin1(name));
    }

    // The anchor is set at `from` and the position moved to `to`, so from == to gives a bare
    // caret. For example, select(1, 3) on "abcd" covers "bc".
    void select(int from, int to)
    {
        QTextCursor cursor = editor->textCursor();
        cursor.setPosition(from);
        cursor.setPosition(to, QTextCursor::KeepAnchor);
        editor->setTextCursor(cursor);
    }

    // The link dialog once it shows, with the editor's window blocked behind it.
    LinkDialog *linkDialog()
    {
        // Keeps the last visible dialog found among the window's children. It returns nullptr if
        // none shows before waitUntil gives up, which is why every caller asserts on the result.
        LinkDialog *dialog = nullptr;
        waitUntil([&] {
            for (LinkDialog *d : window->findChildren<LinkDialog *>())
                if (d->isVisible())
                    dialog = d;
            return dialog != nullptr;
        });
        return dialog;
    }

    // Waits until the dialog has closed and its answer has been applied.
    bool dialogGone()
    {
        // The count is read when this is called, so only a linkFinished emitted after the call
        // ends the wait. It must therefore be called right after the control that closes the
        // dialog.
        const int before = linkDone;
        return waitUntil([&] { return linkDone > before; });
    }

    int linkDone = 0;

    // Declared before `window`, so it is constructed before the window and destroyed after it.
    TempProfile profile;
    std::unique_ptr<QWidget> window;
    TestEditor *editor = nullptr;
    FormatBar *bar = nullptr;
};

} // namespace

TEST_F(RichEditorTest, ListMarkersStartAndEmptyItemsEndLists)
{
    // A "- " typed at the start of an empty line becomes a bullet marker, and Return then opens
    // the next item.
    QTest::keyClicks(editor, QStringLiteral("- one"));
    QTest::keyClick(editor, Qt::Key_Return);
    QTest::keyClicks(editor, QStringLiteral("two"));
    QTest::keyClick(editor, Qt::Key_Return);
    // Enter on the empty third item ends the list instead of adding a line.
    QTest::keyClick(editor, Qt::Key_Return);
    // "1. " at the start of the line after the ended list starts a numbered list.
    QTest::keyClicks(editor, QStringLiteral("1. first"));
    QTest::keyClick(editor, Qt::Key_Return);
    // Markers in the middle of a line stay text. The line is still an item of the numbered list
    // because Return continued it.
    QTest::keyClicks(editor, QStringLiteral("a- b 1. c"));
    // The list kind is carried on the "\n" op that ends each line, not on the text ops.
    EXPECT_EQ(
        str(editor->delta()),
        str(json(R"([{"insert":"one"},{"insert":"\n","attributes":{"list":"bullet"}},)"
                 R"({"insert":"two"},{"insert":"\n","attributes":{"list":"bullet"}},)"
                 R"({"insert":"first"},{"insert":"\n","attributes":{"list":"ordered"}},)"
                 R"({"insert":"a- b 1. c"},{"insert":"\n","attributes":{"list":"ordered"}}])")));
    // The marker typed again inside a list is text.
    editor->setDelta({});
    QTest::keyClicks(editor, QStringLiteral("- x"));
    // Home brings the caret to the start of a line that is already a bullet, so the "- " typed
    // there is inserted as text.
    QTest::keyClick(editor, Qt::Key_Home);
    QTest::keyClicks(editor, QStringLiteral("- "));
    EXPECT_EQ(str(editor->delta()),
              str(json(R"([{"insert":"- x"},{"insert":"\n","attributes":{"list":"bullet"}}])")));
}

TEST_F(RichEditorTest, ControlEnterAsksToSendAndTypesNothing)
{
    // A window shortcut on the same keys must not take them from the editor.
    QAction windowSend(window.get());
    // Ctrl+Return is bound on the window as well. The editor has to keep these keys, and the
    // window spy must stay at zero.
    windowSend.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
    window->addAction(&windowSend);
    QSignalSpy windowSpy(&windowSend, &QAction::triggered);
    QSignalSpy send(editor, &RichEditor::sendRequested);
    QTest::keyClicks(editor, QStringLiteral("Hello"));
    QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);
    // The keypad Enter carries KeypadModifier, so it is a second, separate key path that must also
    // send.
    QTest::keyClick(editor, Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier);
    EXPECT_EQ(send.count(), 2);
    EXPECT_EQ(windowSpy.count(), 0);
    // One block and "Hello\n" mean neither key inserted a line break.
    EXPECT_EQ(editor->document()->blockCount(), 1);
    EXPECT_EQ(str(editor->delta()), str(json(R"([{"insert":"Hello\n"}])")));
}

TEST_F(RichEditorTest, BarShowsTheSelectionsStyle)
{
    // Offsets: "bold" is 0–4, " plain " is 4–11, "it" is 11–13, the bulleted line's "\n" is at 13,
    // "q" is at 14 and the quoted line's "\n" is at 15.
    editor->setDelta(json(
        R"([{"insert":"bold","attributes":{"bold":true,"color":"#FF1A73E8"}},{"insert":" plain "},)"
        R"({"insert":"it","attributes":{"italic":true,"strike":true,"link":"https://x.org"}},)"
        R"({"insert":"\n","attributes":{"list":"bullet"}},{"insert":"q"},{"insert":"\n","attributes":{"blockquote":true}}])"));
    select(0, 4);
    EXPECT_TRUE(button("fmt_bold")->isChecked());
    EXPECT_FALSE(button("fmt_italic")->isChecked());
    EXPECT_TRUE(button("fmt_bullets")->isChecked());
    EXPECT_FALSE(button("fmt_numbers")->isChecked());
    EXPECT_FALSE(button("fmt_link")->isChecked());
    // The bar's style map carries the colour as a string, in the form the delta stored it.
    EXPECT_EQ(bar->style().value(QStringLiteral("color")).toString(), QStringLiteral("#FF1A73E8"));
    EXPECT_TRUE(action("size_normal")->isChecked());
    // Bold and plain together are not bold.
    select(0, 7);
    EXPECT_FALSE(button("fmt_bold")->isChecked());
    // A caret reads the character before it.
    select(13, 13);
    EXPECT_TRUE(button("fmt_italic")->isChecked());
    EXPECT_TRUE(button("fmt_link")->isChecked());
    EXPECT_TRUE(action("fmt_strike")->isChecked());
    // The caret at 15 is after "q" on the quoted second line. That line has no bullet and "q" is
    // not italic, so the first line's states all clear.
    select(15, 15);
    EXPECT_TRUE(button("fmt_quote")->isChecked());
    EXPECT_FALSE(button("fmt_bullets")->isChecked());
    EXPECT_FALSE(button("fmt_italic")->isChecked());
}

TEST_F(RichEditorTest, EveryControlWritesItsValue)
{
    // Each case starts from "abcd" with "bc" selected. Character styles mark only "bc", while
    // bullets, numbers and quote act on the whole line and so mark its "\n".
    const struct
    {
        const char *name;
        std::function<void(RichEditorTest &)> press;
        const char *delta; // after pressing once on "bc" of "abcd"
    } cases[] = {
        {"bold", [](RichEditorTest &f) { f.button("fmt_bold")->click(); },
         R"([{"insert":"a"},{"insert":"bc","attributes":{"bold":true}},{"insert":"d\n"}])"},
        {"italic", [](RichEditorTest &f) { f.button("fmt_italic")->click(); },
         R"([{"insert":"a"},{"insert":"bc","attributes":{"italic":true}},{"insert":"d\n"}])"},
        {"underline", [](RichEditorTest &f) { f.button("fmt_underline")->click(); },
         R"([{"insert":"a"},{"insert":"bc","attributes":{"underline":true}},{"insert":"d\n"}])"},
        {"second swatch", [](RichEditorTest &f) { f.action("swatch2")->trigger(); },
         R"([{"insert":"a"},{"insert":"bc","attributes":{"color":"#5F6368"}},{"insert":"d\n"}])"},
        {"last swatch", [](RichEditorTest &f) { f.action("swatch8")->trigger(); },
         R"([{"insert":"a"},{"insert":"bc","attributes":{"color":"#5A1A2E"}},{"insert":"d\n"}])"},
        {"strike", [](RichEditorTest &f) { f.action("fmt_strike")->trigger(); },
         R"([{"insert":"a"},{"insert":"bc","attributes":{"strike":true}},{"insert":"d\n"}])"},
        {"small", [](RichEditorTest &f) { f.action("size_small")->trigger(); },
         R"([{"insert":"a"},{"insert":"bc","attributes":{"size":"small"}},{"insert":"d\n"}])"},
        {"huge", [](RichEditorTest &f) { f.action("size_huge")->trigger(); },
         R"([{"insert":"a"},{"insert":"bc","attributes":{"size":"huge"}},{"insert":"d\n"}])"},
        {"bullets", [](RichEditorTest &f) { f.button("fmt_bullets")->click(); },
         R"([{"insert":"abcd"},{"insert":"\n","attributes":{"list":"bullet"}}])"},
        {"numbers", [](RichEditorTest &f) { f.button("fmt_numbers")->click(); },
         R"([{"insert":"abcd"},{"insert":"\n","attributes":{"list":"ordered"}}])"},
        {"quote", [](RichEditorTest &f) { f.button("fmt_quote")->click(); },
         R"([{"insert":"abcd"},{"insert":"\n","attributes":{"blockquote":true}}])"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The document is reset on every pass so that one case's formatting cannot carry into the
        // next.
        editor->setDelta(json(R"([{"insert":"abcd\n"}])"));
        select(1, 3);
        c.press(*this);
        EXPECT_EQ(str(editor->delta()), str(json(c.delta)));
    }
    // Toggles pressed twice leave the text unformatted; "normal" and the default colour remove.
    const struct
    {
        const char *name;
        std::function<void(RichEditorTest &)> on, off;
    } pairs[] = {
        {"bold", [](RichEditorTest &f) { f.button("fmt_bold")->click(); },
         [](RichEditorTest &f) { f.button("fmt_bold")->click(); }},
        {"numbers", [](RichEditorTest &f) { f.button("fmt_numbers")->click(); },
         [](RichEditorTest &f) { f.button("fmt_numbers")->click(); }},
        {"colour", [](RichEditorTest &f) { f.action("swatch3")->trigger(); },
         [](RichEditorTest &f) { f.action("color_default")->trigger(); }},
        {"size", [](RichEditorTest &f) { f.action("size_large")->trigger(); },
         [](RichEditorTest &f) { f.action("size_normal")->trigger(); }},
    };
    for (const auto &c : pairs) {
        SCOPED_TRACE(c.name);
        editor->setDelta(json(R"([{"insert":"abcd\n"}])"));
        select(1, 3);
        c.on(*this);
        // Checking that "on" changed something first makes sure "off" really removed a value
        // rather than both doing nothing.
        EXPECT_NE(str(editor->delta()), str(json(R"([{"insert":"abcd\n"}])")));
        c.off(*this);
        EXPECT_EQ(str(editor->delta()), str(json(R"([{"insert":"abcd\n"}])")));
    }

    // Bold with no selection applies to what is typed next.
    editor->setDelta(json(R"([{"insert":"ab\n"}])"));
    // A caret at 2, the end of "ab", with nothing selected.
    select(2, 2);
    button("fmt_bold")->click();
    // The bold button shows the pending style even though the character before the caret is not
    // bold.
    EXPECT_TRUE(button("fmt_bold")->isChecked());
    QTest::keyClicks(editor, QStringLiteral("cd"));
    EXPECT_EQ(
        str(editor->delta()),
        str(json(
            R"([{"insert":"ab"},{"insert":"cd","attributes":{"bold":true}},{"insert":"\n"}])")));
}

TEST_F(RichEditorTest, ClearRemovesOnlyTheSelectionsKeys)
{
    editor->setDelta(json(
        R"([{"insert":"ab","attributes":{"bold":true,"color":"#D93025"}},{"insert":"c","attributes":{"bold":true,"italic":true}},)"
        R"({"insert":"\n","attributes":{"list":"bullet"}},{"insert":"d"},{"insert":"\n","attributes":{"list":"bullet"}}])"));
    // "b" and "c" share only bold (and the list line): italic on "c" stays, the colour on "b"
    // does not count; the bullet goes from this line, not from the next.
    select(1, 3);
    // Expected, traced: "a" keeps bold and colour, "b" keeps only its colour, "c" keeps italic,
    // and the first line's "\n" loses its bullet, so it joins "d" in one plain op.
    button("fmt_clear")->click();
    EXPECT_EQ(
        str(editor->delta()),
        str(json(
            R"([{"insert":"a","attributes":{"bold":true,"color":"#D93025"}},)"
            R"({"insert":"b","attributes":{"color":"#D93025"}},{"insert":"c","attributes":{"italic":true}},)"
            R"({"insert":"\nd"},{"insert":"\n","attributes":{"list":"bullet"}}])")));
    // Bold and a colour on the selection: both go, the text stays.
    select(0, 1);
    button("fmt_clear")->click();
    EXPECT_EQ(
        str(editor->delta()),
        str(json(
            R"([{"insert":"a"},{"insert":"b","attributes":{"color":"#D93025"}},{"insert":"c","attributes":{"italic":true}},)"
            R"({"insert":"\nd"},{"insert":"\n","attributes":{"list":"bullet"}}])")));
}

TEST_F(RichEditorTest, LinkDialogInsertsChangesAndRemovesLinks)
{
    editor->setDelta(json(R"([{"insert":"see \n"}])"));
    // The caret sits at 4, after "see ", with nothing selected.
    select(4, 4);
    // Empty selection: the typed target itself is inserted, linked to its completed form.
    QTest::keyClick(editor, Qt::Key_K, Qt::ControlModifier);
    LinkDialog *dialog = linkDialog();
    ASSERT_NE(dialog, nullptr);
    auto *text = dialog->findChild<QLineEdit *>(QStringLiteral("linkText"));
    auto *url = dialog->findChild<QLineEdit *>(QStringLiteral("linkUrl"));
    auto *save = dialog->findChild<QPushButton *>(QStringLiteral("linkSave"));
    ASSERT_TRUE(text && url && save);
    // The remove button is only built when the caret or selection is on a link, so it is absent
    // here.
    EXPECT_EQ(dialog->findChild<QPushButton *>(QStringLiteral("linkRemove")), nullptr);
    EXPECT_EQ(url->accessibleName(), t("link_url"));
    // An address that makes no link is refused with a reason.
    QTest::keyClicks(url, QStringLiteral("not a link"));
    EXPECT_FALSE(save->isEnabled());
    EXPECT_TRUE(dialog->findChild<QLabel *>(QStringLiteral("linkProblem"))->isVisible());
    url->clear();
    QTest::keyClicks(url, QStringLiteral("example.com/x"));
    ASSERT_TRUE(save->isEnabled());
    save->click();
    ASSERT_TRUE(dialogGone());
    EXPECT_EQ(
        str(editor->delta()),
        str(json(
            R"([{"insert":"see "},{"insert":"example.com/x","attributes":{"link":"https://example.com/x"}},{"insert":"\n"}])")));
    // 4 for "see " plus 13 for "example.com/x" puts the caret at 17, just past the inserted link.
    EXPECT_EQ(editor->textCursor().position(), 17);
    // Typing after the link is not linked.
    QTest::keyClicks(editor, QStringLiteral("!"));
    EXPECT_EQ(
        str(editor->delta()),
        str(json(
            R"([{"insert":"see "},{"insert":"example.com/x","attributes":{"link":"https://example.com/x"}},{"insert":"!\n"}])")));

    // A selection is linked with the link button; the text field is not offered.
    select(0, 3);
    button("fmt_link")->click();
    dialog = linkDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QLineEdit *>(QStringLiteral("linkText")), nullptr);
    // An e-mail address completes to a mailto: link.
    QTest::keyClicks(dialog->findChild<QLineEdit *>(QStringLiteral("linkUrl")),
                     QStringLiteral("ann@x.org"));
    // Return in the address field saves, just as the save button does.
    QTest::keyClick(dialog->findChild<QLineEdit *>(QStringLiteral("linkUrl")), Qt::Key_Return);
    ASSERT_TRUE(dialogGone());
    // Reads back only offsets 0–3, so the rest of the document does not affect this check.
    EXPECT_EQ(str(DeltaBridge::toDelta(*editor->document(), 0, 3)),
              str(json(R"([{"insert":"see","attributes":{"link":"mailto:ann@x.org"}}])")));

    // Cancel changes nothing.
    const std::string before = str(editor->delta());
    // The caret at 8 lies inside the linked run at 4–17, so the dialog opens with the existing
    // link.
    select(8, 8);
    QTest::keyClick(editor, Qt::Key_K, Qt::ControlModifier);
    dialog = linkDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QPushButton *>(QStringLiteral("linkCancel"))->click();
    ASSERT_TRUE(dialogGone());
    EXPECT_EQ(str(editor->delta()), before);

    // With the caret inside a link, removing it removes it from the whole linked run, even where
    // part of the run is bold.
    DeltaBridge::formatRange(*editor->document(), 4, 3, QStringLiteral("bold"), true);
    select(8, 8);
    QTest::keyClick(editor, Qt::Key_K, Qt::ControlModifier);
    dialog = linkDialog();
    ASSERT_NE(dialog, nullptr);
    // The dialog is pre-filled with the link's target, not with the text as typed.
    EXPECT_EQ(dialog->findChild<QLineEdit *>(QStringLiteral("linkUrl"))->text(),
              QStringLiteral("https://example.com/x"));
    dialog->findChild<QPushButton *>(QStringLiteral("linkRemove"))->click();
    ASSERT_TRUE(dialogGone());
    // The link leaves all of 4–17, and the "!" that follows joins the now-plain text. The bold on
    // "exa" stays.
    EXPECT_EQ(
        str(editor->delta()),
        str(json(R"([{"insert":"see","attributes":{"link":"mailto:ann@x.org"}},{"insert":" "},)"
                 R"({"insert":"exa","attributes":{"bold":true}},{"insert":"mple.com/x!\n"}])")));
}

TEST_F(RichEditorTest, PasteKeepsMailFormattingAndDropsImages)
{
    editor->setDelta(json(R"([{"insert":"[]\n"}])"));
    // The caret sits between the brackets at offset 1, so the paste lands inside them.
    select(1, 1);
    QMimeData html;
    html.setHtml(QStringLiteral(
        R"(<b>Hi</b> <img src="data:image/png;base64,iVBORw0KGgo="><a href="https://x.org">there</a>)"));
    // A plain-text form is set too. The bold and the link in the result show that the HTML form
    // was used.
    html.setText(QStringLiteral("Hi there"));
    editor->insertFromMimeData(&html);
    EXPECT_EQ(
        str(editor->delta()),
        str(json(R"([{"insert":"["},{"insert":"Hi","attributes":{"bold":true}},{"insert":" "},)"
                 R"({"insert":"there","attributes":{"link":"https://x.org"}},{"insert":"]\n"}])")));
    // A copy inside the editor pastes back exactly, colour text and quote included.
    editor->setDelta(json(
        R"([{"insert":"x","attributes":{"color":"#5f6368","size":"large"}},{"insert":"\n","attributes":{"blockquote":true}},{"insert":"y\n"}])"));
    // Offsets 0–2 cover "x" and the quoted line's "\n", so the copy carries the line style as
    // well.
    select(0, 2);
    std::unique_ptr<QMimeData> copied(editor->createMimeDataFromSelection());
    // Offset 2 is the start of the "y" line, so the copied quoted line is inserted before it.
    select(2, 2);
    editor->insertFromMimeData(copied.get());
    EXPECT_EQ(
        str(editor->delta()),
        str(json(
            R"([{"insert":"x","attributes":{"color":"#5f6368","size":"large"}},{"insert":"\n","attributes":{"blockquote":true}},)"
            R"({"insert":"x","attributes":{"color":"#5f6368","size":"large"}},{"insert":"\n","attributes":{"blockquote":true}},{"insert":"y\n"}])")));
}

TEST_F(RichEditorTest, BarIsNamedAndReachedByKeyboard)
{
    // The order of this list is also the Tab order that is checked below.
    const char *keys[] = {"fmt_bold",    "fmt_italic", "fmt_underline", "fmt_color", "fmt_bullets",
                          "fmt_numbers", "fmt_quote",  "fmt_link",      "fmt_clear", "fmt_more"};
    EXPECT_EQ(bar->height(), FormatBar::kHeight);
    // The editor must keep at least 260 pixels of height in the window.
    EXPECT_GE(editor->minimumHeight(), 260);
    EXPECT_EQ(editor->accessibleName(), t("message"));
    for (const char *key : keys) {
        SCOPED_TRACE(key);
        QToolButton *b = button(key);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->accessibleName(), t(key));
        EXPECT_EQ(b->toolTip(), t(key));
    }
    // Each of the eight swatches must carry text, since a swatch is otherwise only a colour.
    for (int i = 1; i <= 8; ++i)
        EXPECT_FALSE(action(("swatch" + std::to_string(i)).c_str())->text().isEmpty());
    // Tab from the editor walks the bar's controls in order.
    editor->setFocus();
    ASSERT_TRUE(waitUntil([this] { return editor->hasFocus(); }));
    for (const char *key : keys) {
        SCOPED_TRACE(key);
        // Tab is sent to whichever widget has focus now. Each press must therefore move from the
        // previous control to the next key in the list, starting from the editor.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), button(key));
    }
    // Space on a focused toggle applies it.
    editor->setDelta(json(R"([{"insert":"abc\n"}])"));
    select(0, 3);
    // The bar's button gets focus, taking it from the editor, yet the editor's selection of 0–3
    // still receives the style.
    button("fmt_italic")->setFocus();
    QTest::keyClick(button("fmt_italic"), Qt::Key_Space);
    EXPECT_EQ(str(editor->delta()),
              str(json(R"([{"insert":"abc","attributes":{"italic":true}},{"insert":"\n"}])")));
}

TEST_F(RichEditorTest, ScreenshotsLightAndDark)
{
    editor->setDelta(json(
        R"([{"insert":"Hello "},{"insert":"bold","attributes":{"bold":true}},{"insert":" and "},)"
        R"({"insert":"grey","attributes":{"color":"#5F6368"}},{"insert":", "},{"insert":"a link","attributes":{"link":"https://example.com"}},)"
        R"({"insert":"\nfirst"},{"insert":"\n","attributes":{"list":"bullet"}},{"insert":"second"},{"insert":"\n","attributes":{"list":"bullet"}},)"
        R"({"insert":"quoted line"},{"insert":"\n","attributes":{"blockquote":true}},{"insert":"big","attributes":{"size":"huge"}},{"insert":"\n"}])"));
    // "Hello " is 6 characters, so 6–10 selects "bold". The bold button must show as checked in
    // both screenshots.
    select(6, 10);
    for (const char *theme : {"light", "dark"}) {
        Prefs::instance().setTheme(QString::fromLatin1(theme));
        Theme::instance().apply();
        // The expected window colour is worked out from the theme's own palette. The wait then
        // holds the screenshot until the application palette has changed over.
        const QColor target = Theme::paletteFor(Theme::instance().scheme()).color(QPalette::Window);
        ASSERT_TRUE(
            waitUntil([&] { return QApplication::palette().color(QPalette::Window) == target; }));
        EXPECT_TRUE(button("fmt_bold")->isChecked());
        screenshot(*window, QStringLiteral("rich_editor_") + QString::fromLatin1(theme));
    }
}
