#pragma once

#include "core/app_root.h"

#include <QWidget>

class AccountState;
class MessageStrips;
class Navigator;

// The application's root widget: the screen stack with the first screen that AppRoot chooses.
class TervanApp : public QWidget
{
    Q_OBJECT
public:
    explicit TervanApp(AccountState *accounts, QWidget *parent = nullptr);

    AppRoot &root() { return m_root; }
    Navigator &navigator() { return *m_navigator; }
    MessageStrips &strips() { return *m_strips; }
    AppRoot::Screen shownScreen() const { return m_shown; }

private:
    void rebuild();

    AppRoot m_root;
    Navigator *m_navigator;
    MessageStrips *m_strips;
    AppRoot::Screen m_shown;
    bool m_built = false;
};
