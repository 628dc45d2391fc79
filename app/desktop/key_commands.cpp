#include "desktop/key_commands.h"

#include "desktop/desktop_widgets.h"

#include <QApplication>
#include <QKeyEvent>

KeyCommands::KeyCommands(QWidget *root, QList<KeyCommand> commands)
    : QObject(root), m_root(root), m_commands(std::move(commands))
{
    // An application filter sees a key press before the focused widget does, so the screen's
    // keys win over a field's own (Ctrl+N in the search field); keys the table leaves to fields
    // while typing (Backspace, Delete, Ctrl+A) go on to them.
    qApp->installEventFilter(this);
}

void KeyCommands::leaveKeysTo(QWidget *w, QList<int> keys)
{
    m_keysOwner = w;
    m_ownedKeys = std::move(keys);
}

KeyCommands::~KeyCommands()
{
    qApp->removeEventFilter(this);
}

bool KeyCommands::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    auto *target = qobject_cast<QWidget *>(watched);
    if (!m_root || !target || !m_root->isVisible()
        || (target != m_root && !m_root->isAncestorOf(target)))
        return false;
    // Each key press passes the filter once per widget on its way up: act at the focus only.
    if (target != QApplication::focusWidget()
        && !(target == m_root && !QApplication::focusWidget()))
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    if (m_keysOwner && (target == m_keysOwner || m_keysOwner->isAncestorOf(target))
        && key->modifiers() == Qt::NoModifier && m_ownedKeys.contains(key->key()))
        return false;
    const KeyPress press{key->key(), key->modifiers(), key->isAutoRepeat(), false};
    return runKeyCommand(m_commands, press, editingText());
}
