/*
 * Fills Qt menus from MenuEntry rows and shows one as a pop-up whose choice can be awaited.
 * fillMenu() adds an optional disabled title row, then the entries with separators deferred until
 * a real item follows. showMenuAt() settles one shared Completion from the triggered action's
 * data, or with none when the menu hides or is destroyed without a choice.
 */
#include "desktop/popup_menu.h"

#include "core/completion.h"

#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QWidgetAction>

void fillMenu(QMenu *menu, const QList<MenuEntry> &entries, const QString &title)
{
    if (!title.isEmpty()) {
        auto *row = new QWidgetAction(menu);
        // A screen reader reads the action, not the label it shows.
        row->setText(title);
        auto *label = new QLabel(title, menu);
        label->setObjectName(QStringLiteral("menuTitle"));
        label->setTextFormat(Qt::PlainText); // titles may carry folder names
        label->setContentsMargins(12, 0, 12, 0);
        label->setFixedHeight(30);
        QFont bold = label->font();
        bold.setWeight(QFont::DemiBold);
        label->setFont(bold);
        label->setForegroundRole(QPalette::PlaceholderText);
        row->setDefaultWidget(label);
        row->setEnabled(false);
        menu->addAction(row);
    }
    bool pendingSeparator = false;
    bool any = false;
    for (const MenuEntry &e : entries) {
        if (e.isSeparator()) {
            // A separator only marks that one is wanted, and only after some item. The next real
            // item emits it, so separators never lead or trail, and a run of them yields one.
            pendingSeparator = any;
            continue;
        }
        if (pendingSeparator)
            menu->addSeparator();
        pendingSeparator = false;
        any = true;
        QString text = e.label;
        if (!e.shortcut.isEmpty())
            text += QLatin1Char('\t') + e.shortcut;
        QAction *action = menu->addAction(e.icon, text);
        action->setData(e.value);
        action->setEnabled(e.enabled);
        // The flag is stored as a dynamic property on the action and nothing else in this code
        // reads it.
        action->setProperty("destructive", e.destructive);
    }
}

QCoro::Task<std::optional<QVariant>> showMenuAt(QWidget *context, QPoint globalPos,
                                                QList<MenuEntry> entries, QString title)
{
    QPointer<QMenu> menu = new QMenu(context);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    fillMenu(menu, entries, title);
    Completion<std::optional<QVariant>> chosen;
    QObject::connect(menu, &QMenu::triggered, menu,
                     [chosen](QAction *a) mutable { chosen.complete(a->data()); });
    // The menu hides before it reports the triggered entry: settle "none" only after that.
    QObject::connect(menu, &QMenu::aboutToHide, menu, [chosen] {
        // Deferred by one event-loop turn so that a triggered signal, which follows the hide,
        // settles the choice first.
        QTimer::singleShot(0, [chosen]() mutable { chosen.complete(std::nullopt); });
    });
    QObject::connect(menu, &QObject::destroyed,
                     [chosen]() mutable { chosen.complete(std::nullopt); });
    menu->popup(globalPos);
    std::optional<QVariant> result = co_await chosen.wait();
    // The menu may still be open when it settled through destruction or an unusual order; closing
    // it with WA_DeleteOnClose set also deletes it.
    if (menu)
        menu->close();
    co_return result;
}
