#pragma once

#include "desktop/menu_model.h"

#include <QHash>
#include <QMenuBar>

#include <functional>

// The window's menu bar over a menu model. A new model updates the menus in place: titles,
// checks and enabled states change on the existing actions, and a menu that is open is never
// rebuilt under the pointer (that takes it down). Actions are named "winmenu_" + id; their
// shortcut labels are shown only ("\t" + label), keys act through the key-command layer.
class WinMenuBar : public QMenuBar
{
    Q_OBJECT
public:
    explicit WinMenuBar(QWidget *parent = nullptr);

    void setGroups(const QList<MacMenuGroup> &groups);
    // Receives the id of every enabled item chosen.
    void setCommand(std::function<void(const QString &id)> command)
    {
        m_command = std::move(command);
    }

    QAction *actionFor(const QString &id) const { return m_actions.value(id); }

private:
    void fill(QMenu *menu, const QList<MacItem> &items);
    static bool sameShape(QMenu *menu, const QList<MacItem> &items);

    QList<QMenu *> m_menus;
    QHash<QString, QAction *> m_actions;
    std::function<void(const QString &)> m_command;
};
