// The pieces every screen uses: the awaited screen stack, the message strips, the colour
// scheme, pop-up menus, pickers and the editing-text test.
#include "core/color_scheme.h"
#include "core/toolkit_translations.h"
#include "desktop/desktop_widgets.h"
#include "desktop/picker_dialog.h"
#include "desktop/popup_menu.h"
#include "screens/message_strips.h"
#include "screens/navigator.h"
#include "wait.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// Runs the event loop until the task ends.
template<typename T> T await(QCoro::Task<T> &&task)
{
    return QCoro::waitFor(std::move(task));
}

// The menu open over `w` (menus closed earlier may wait for their deletion).
QMenu *shownMenu(QWidget &w)
{
    for (QMenu *m : w.findChildren<QMenu *>())
        if (m->isVisible())
            return m;
    return nullptr;
}

} // namespace

TEST(Navigator, APushedScreenEndsWithItsResultHoweverItLeaves)
{
    Navigator nav;
    nav.setFirst(new QWidget);
    EXPECT_FALSE(nav.screenAbove());

    // Closed with a result.
    auto *a = new QWidget;
    auto ta = nav.push(a);
    EXPECT_TRUE(nav.screenAbove());
    EXPECT_EQ(nav.top(), a);
    nav.close(a, 42);
    EXPECT_EQ(await(std::move(ta)).toInt(), 42);
    EXPECT_FALSE(nav.screenAbove());

    // Closing a lower screen closes those above it first; each ends once, the upper with none.
    auto *b = new QWidget;
    auto *c = new QWidget;
    auto tb = nav.push(b);
    auto tc = nav.push(c);
    EXPECT_EQ(nav.depth(), 3);
    nav.close(b, QStringLiteral("done"));
    EXPECT_FALSE(await(std::move(tc)).isValid());
    EXPECT_EQ(await(std::move(tb)).toString(), QStringLiteral("done"));
    EXPECT_EQ(nav.depth(), 1);

    // Popped to the first, or deleted by someone else: no result, and the task still ends.
    auto td = nav.push(new QWidget);
    nav.popToFirst();
    EXPECT_FALSE(await(std::move(td)).isValid());
    auto *e = new QWidget;
    auto te = nav.push(e);
    delete e;
    EXPECT_FALSE(await(std::move(te)).isValid());
    EXPECT_EQ(nav.depth(), 1);

    // The first screen is never closed.
    nav.pop(1);
    nav.close(nav.widget(0), 1);
    EXPECT_EQ(nav.depth(), 1);
}

TEST(Navigator, ScreensWaitingWhenTheNavigatorGoesEndWithNoResult)
{
    auto *nav = new Navigator;
    nav->setFirst(new QWidget);
    auto t = nav->push(new QWidget);
    delete nav;
    EXPECT_FALSE(await(std::move(t)).isValid());
}

TEST(MessageStrips, EachStripEndsExactlyOnceWithItsReason)
{
    QWidget window;
    window.resize(800, 600);
    auto *strips = new MessageStrips(&window);
    window.show();

    // Its life runs out (a short life here; the screens use 4 s and 6 s).
    auto timed = strips->show({QStringLiteral("Saved"), 20, {}});
    EXPECT_TRUE(strips->showing());
    EXPECT_EQ(await(std::move(timed)).reason, StripClose::TimedOut);
    EXPECT_FALSE(strips->showing());

    // A button: the action and its id.
    auto undo = strips->show({QStringLiteral("Deleted"),
                              Strip::kLongLife,
                              {{QStringLiteral("undo"), QStringLiteral("Undo")},
                               {QStringLiteral("sender"), QStringLiteral("Always")}}});
    const auto buttons = strips->findChildren<QPushButton *>(QStringLiteral("messageStripAction"));
    ASSERT_EQ(buttons.size(), 2);
    QTest::mouseClick(buttons[1], Qt::LeftButton);
    const StripResult pressed = await(std::move(undo));
    EXPECT_EQ(pressed.reason, StripClose::Action);
    EXPECT_EQ(pressed.action, QStringLiteral("sender"));

    // A newer strip replaces it; the newer one is then dismissed; the replaced one does not
    // end a second time when its old timer would have run out.
    auto first = strips->show({QStringLiteral("One"), 30, {}});
    auto second = strips->show({QStringLiteral("Two"), Strip::kShortLife, {}});
    EXPECT_EQ(await(std::move(first)).reason, StripClose::Replaced);
    EXPECT_EQ(strips->text(), QStringLiteral("Two"));
    QTest::qWait(50);
    EXPECT_TRUE(strips->showing());
    strips->dismiss();
    EXPECT_EQ(await(std::move(second)).reason, StripClose::Dismissed);

    // The window goes away under a strip.
    auto last = strips->show({QStringLiteral("Three"), Strip::kShortLife, {}});
    delete strips;
    EXPECT_EQ(await(std::move(last)).reason, StripClose::Disposed);
}

namespace {

double luminance(const QColor &c)
{
    auto lin
        = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
}

double contrast(const QColor &a, const QColor &b)
{
    const double x = luminance(a), y = luminance(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

} // namespace

TEST(ColorScheme, TextRolesStayReadableWhateverTheSeed)
{
    // The default wine red, a grey, a pale yellow, a pure blue, a green, black and white.
    const QRgb seeds[]
        = {0xFF5A1A2E, 0xFF808080, 0xFFFFF59D, 0xFF0000FF, 0xFF30A46C, 0xFF000000, 0xFFFFFFFF};
    for (QRgb seed : seeds) {
        for (bool dark : {false, true}) {
            SCOPED_TRACE(QString::number(seed, 16).toStdString() + (dark ? " dark" : " light"));
            const ColorScheme c = ColorScheme::fromSeed(seed, dark);
            const std::pair<QColor, QColor> pairs[] = {
                {c.onSurface, c.surface},
                {c.onSurface, c.surfaceContainerHighest},
                {c.onSurfaceVariant, c.surfaceContainer},
                {c.onPrimary, c.primary},
                {c.onPrimaryContainer, c.primaryContainer},
                {c.onErrorContainer, c.errorContainer},
                {c.inverseOnSurface, c.inverseSurface},
                {c.primary, c.surface},
            };
            for (const auto &[fg, bg] : pairs)
                EXPECT_GE(contrast(fg, bg), 4.5)
                    << fg.name().toStdString() << " on " << bg.name().toStdString();
            // Containers step away from the surface in one direction.
            EXPECT_EQ(luminance(c.surfaceContainerHighest) > luminance(c.surfaceContainerLowest),
                      dark);
        }
    }
    // Pure black touches only the dark scheme's surfaces.
    const ColorScheme black = ColorScheme::fromSeed(0xFF5A1A2E, true, true);
    EXPECT_EQ(black.surface, QColor(Qt::black));
    EXPECT_EQ(black.surfaceContainerLowest, QColor(Qt::black));
    EXPECT_NE(black.surfaceContainer, QColor(Qt::black));
    EXPECT_NE(ColorScheme::fromSeed(0xFF5A1A2E, false, true).surface, QColor(Qt::black));
    // The primary follows the seed's hue: a blue seed gives a blue primary.
    const QColor blue = ColorScheme::fromSeed(0xFF0000FF, false).primary;
    EXPECT_GT(blue.blueF(), blue.redF());
    EXPECT_GT(blue.blueF(), blue.greenF());
}

TEST(ColorScheme, BlendingRunsFromOneSchemeToTheOther)
{
    const ColorScheme a = ColorScheme::fromSeed(0xFF5A1A2E, false);
    const ColorScheme b = ColorScheme::fromSeed(0xFF5A1A2E, true);
    EXPECT_EQ(ColorScheme::blend(a, b, 0).surface.rgb(), a.surface.rgb());
    EXPECT_EQ(ColorScheme::blend(a, b, 1).surface.rgb(), b.surface.rgb());
    const QColor mid = ColorScheme::blend(a, b, 0.5).surface;
    EXPECT_LT(mid.lightness(), a.surface.lightness());
    EXPECT_GT(mid.lightness(), b.surface.lightness());
}

TEST(PopupMenu, SeparatorsCollapseAndNeverLeadOrTrail)
{
    QMenu menu;
    const MenuEntry sep = MenuEntry::separator();
    fillMenu(&menu,
             {sep,
              {1, QStringLiteral("A")},
              sep,
              sep,
              {2, QStringLiteral("B"), {}, QStringLiteral("Del")},
              sep},
             QStringLiteral("Title"));
    const auto actions = menu.actions();
    ASSERT_EQ(actions.size(), 4); // title, A, one separator, B
    EXPECT_FALSE(actions[0]->isEnabled());
    EXPECT_EQ(actions[1]->data().toInt(), 1);
    EXPECT_TRUE(actions[2]->isSeparator());
    EXPECT_EQ(actions[3]->text(), QStringLiteral("B\tDel"));
}

TEST(PopupMenu, YieldsTheChosenValueOrNoneWhenDismissed)
{
    QWidget window;
    window.resize(400, 300);
    window.show();
    const QList<MenuEntry> entries
        = {{QStringLiteral("reply"), QStringLiteral("Reply")},
           MenuEntry::separator(),
           {QStringLiteral("delete"), QStringLiteral("Delete"), {}, {}, true}};
    auto pick = showMenuAt(&window, window.mapToGlobal(QPoint(20, 20)), entries);
    QMenu *menu = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (menu = shownMenu(window)) != nullptr; }));
    menu->setActiveAction(menu->actions().last());
    QTest::keyClick(menu, Qt::Key_Return);
    const auto chosen = await(std::move(pick));
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->toString(), QStringLiteral("delete"));

    auto dismissed = showMenuAt(&window, window.mapToGlobal(QPoint(20, 20)), entries);
    ASSERT_TRUE(waitUntil([&] { return (menu = shownMenu(window)) != nullptr; }));
    QTest::keyClick(menu, Qt::Key_Escape);
    EXPECT_FALSE(await(std::move(dismissed)).has_value());
}

TEST(Picker, YieldsWhatItsContentChoseOrNoneWhenDismissed)
{
    QWidget window;
    window.resize(800, 500);
    window.show();
    QPushButton *button = nullptr;
    auto build = [&button](QWidget *parent, PickerDone done) -> QWidget * {
        button = new QPushButton(QStringLiteral("Seven"), parent);
        QObject::connect(button, &QPushButton::clicked, [done] { done(7); });
        return button;
    };
    auto picked = showPicker(&window, build, 420, QStringLiteral("Choose"));
    ASSERT_NE(button, nullptr);
    auto *dialog = qobject_cast<QDialog *>(button->window());
    ASSERT_NE(dialog, nullptr);
    EXPECT_LE(dialog->maximumWidth(), 420);
    EXPECT_LE(dialog->maximumHeight(), 400);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(await(std::move(picked)).toInt(), 7);

    auto dismissed = showPicker(&window, build);
    ASSERT_TRUE(waitUntil([&] { return button->window()->isVisible(); }));
    QTest::keyClick(button->window(), Qt::Key_Escape);
    EXPECT_FALSE(await(std::move(dismissed)).isValid());
}

TEST(EditingText, FollowsTheFocusedFieldAndItsAncestors)
{
    QWidget window;
    auto *column = new QVBoxLayout(&window);
    auto *line = new QLineEdit(&window);
    auto *readOnly = new QLineEdit(&window);
    readOnly->setReadOnly(true);
    auto *text = new QTextEdit(&window);
    auto *button = new QPushButton(QStringLiteral("Go"), &window);
    // Something focusable inside an editor (as an editor's own pop-up or inner field would be).
    auto *inner = new QWidget(text->viewport());
    inner->setFocusPolicy(Qt::StrongFocus);
    for (QWidget *w : {(QWidget *)line, (QWidget *)readOnly, (QWidget *)text, (QWidget *)button})
        column->addWidget(w);
    window.show();
    QApplication::setActiveWindow(&window);
    const std::pair<QWidget *, bool> cases[]
        = {{line, true}, {readOnly, false}, {text, true}, {inner, true}, {button, false}};
    for (const auto &[w, expected] : cases) {
        w->setFocus();
        ASSERT_TRUE(waitUntil([w = w] { return QApplication::focusWidget() == w; }));
        EXPECT_EQ(editingText(), expected) << w->metaObject()->className();
    }
}

TEST(ToolkitTranslations, LoadForTheLanguagesTheToolkitSpeaks)
{
    EXPECT_TRUE(installToolkitTranslations(QStringLiteral("de")));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Abbrechen"));
    EXPECT_TRUE(installToolkitTranslations(QStringLiteral("pt")));
    // No catalogue for Hindi: the previous one is gone and the toolkit speaks English.
    EXPECT_FALSE(installToolkitTranslations(QStringLiteral("hi")));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
}
