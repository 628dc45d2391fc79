/*
 * Keeps a Qt-drawn menu bar in step with a list of menu groups, reusing QMenu and QAction objects
 * where it can. setGroups trims or extends the menus to the group count. Then, for each menu, it
 * updates the existing actions in place when the layout of items matches, rebuilds the menu when
 * it is closed, or waits until it closes. Each action's object name is "winmenu_" plus the item
 * id; both the shape check and the id-to-action table rely on it.
 */
#include "desktop/win_menu_bar.h"

#include <QMenu>

WinMenuBar::WinMenuBar(QWidget *parent) : QMenuBar(parent)
{
    setObjectName(QStringLiteral("winMenuBar"));
    // Drawn inside the window rather than handed to the platform's global menu.
    setNativeMenuBar(false);
}

namespace {

// The tab makes QMenu show the shortcut text right-aligned as a label only; no key is bound here.
QString textOf(const MacItem &item)
{
    QString text = item.title;
    if (item.shortcut)
        text += QLatin1Char('\t') + shortcutLabel(*item.shortcut);
    return text;
}

void apply(QAction *action, const MacItem &item)
{
    action->setText(textOf(item));
    action->setEnabled(item.enabled);
    // Once checkable, an action stays checkable, so an item that was checked and now is not shows
    // an empty check.
    action->setCheckable(item.checked || action->isCheckable());
    action->setChecked(item.checked);
}

} // namespace

// Same shape means the same count, separators at the same positions, and every other action named
// after the matching item id, in order. Only then can actions be updated where they stand.
bool WinMenuBar::sameShape(QMenu *menu, const QList<MacItem> &items)
{
    const QList<QAction *> actions = menu->actions();
    if (actions.size() != items.size())
        return false;
    for (int i = 0; i < items.size(); ++i) {
        if (items[i].isSeparator() != actions[i]->isSeparator())
            return false;
        if (!items[i].isSeparator()
            && actions[i]->objectName() != QStringLiteral("winmenu_") + items[i].id)
            return false;
    }
    return true;
}

void WinMenuBar::fill(QMenu *menu, const QList<MacItem> &items)
{
    for (QAction *old : menu->actions()) {
        // mid(8) strips the eight-character "winmenu_" prefix to get the id back; a separator
        // yields an empty key.
        m_actions.remove(old->objectName().mid(8));
        menu->removeAction(old);
        old->deleteLater();
    }
    for (const MacItem &item : items) {
        if (item.isSeparator()) {
            menu->addSeparator();
            continue;
        }
        QAction *action = menu->addAction(QString());
        action->setObjectName(QStringLiteral("winmenu_") + item.id);
        apply(action, item);
        // The id is captured by value. With no command set, choosing the item does nothing.
        connect(action, &QAction::triggered, this, [this, id = item.id] {
            if (m_command)
                m_command(id);
        });
        m_actions.insert(item.id, action);
    }
}

void WinMenuBar::setGroups(const QList<MacMenuGroup> &groups)
{
    // Drop menus beyond the new count, add missing ones.
    while (m_menus.size() > groups.size()) {
        QMenu *menu = m_menus.takeLast();
        removeAction(menu->menuAction());
        for (QAction *a : menu->actions())
            m_actions.remove(a->objectName().mid(8));
        menu->deleteLater();
    }
    while (m_menus.size() < groups.size())
        m_menus.append(addMenu(QString()));
    for (int g = 0; g < groups.size(); ++g) {
        QMenu *menu = m_menus[g];
        menu->setTitle(groups[g].title);
        const QList<MacItem> items = collapseSeparators(groups[g].items);
        if (sameShape(menu, items)) {
            // The same entries: change them where they stand.
            const QList<QAction *> actions = menu->actions();
            for (int i = 0; i < items.size(); ++i)
                if (!items[i].isSeparator())
                    apply(actions[i], items[i]);
        } else if (!menu->isVisible()) {
            fill(menu, items);
        } else {
            // An open menu whose entries change (an account came or went) is refilled once it
            // closes; until then its entries keep their place and only their states follow.
            connect(
                menu, &QMenu::aboutToHide, this,
                [this, menu, items] {
                    QMetaObject::invokeMethod(
                        this, [this, menu, items] { fill(menu, items); }, Qt::QueuedConnection);
                },
                Qt::SingleShotConnection);
        }
    }
}
