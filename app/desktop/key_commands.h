#pragma once

#include "desktop/key_command.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

// The key-command layer of a screen: watches key presses anywhere in the application and acts
// only on those whose focus lies inside `root`'s subtree, running the first command of its list
// that accepts the key (while a text field has the focus, only those allowed while typing).
class KeyCommands : public QObject
{
    Q_OBJECT
public:
    KeyCommands(QWidget *root, QList<KeyCommand> commands);
    ~KeyCommands() override;

    void setCommands(QList<KeyCommand> commands) { m_commands = std::move(commands); }
    // Presses of these keys without modifiers, while the focus lies in `w`, are left to `w`: a
    // list that moves and chooses with the arrows and Enter keeps them.
    void leaveKeysTo(QWidget *w, QList<int> keys);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> m_root;
    QList<KeyCommand> m_commands;
    QPointer<QWidget> m_keysOwner;
    QList<int> m_ownedKeys;
};
