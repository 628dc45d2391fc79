#include "screens/tervan_app.h"

#include "core/l10n.h"
#include "core/prefs.h"
#include "screens/navigator.h"
#include "screens/placeholder_screen.h"
#include "store/outbox.h"

#include <QVBoxLayout>

TervanApp::TervanApp(AccountState *accounts, QWidget *parent)
    : QWidget(parent), m_root(accounts), m_navigator(new Navigator(this))
{
    setWindowTitle(L::system().t(QStringLiteral("app")));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_navigator);
    connect(&m_root, &AppRoot::rebuild, this, &TervanApp::rebuild);
    connect(&m_root, &AppRoot::popToFirst, m_navigator, &Navigator::popToFirst);
    connect(&Prefs::instance(), &Prefs::changed, &m_root, &AppRoot::preferencesChanged);
    m_root.flushOutbox = [] { (void)Outbox::instance().flush(); };
    m_root.start();
    rebuild();
}

void TervanApp::rebuild()
{
    const AppRoot::Screen screen = m_root.firstScreen();
    if (m_built && screen == m_shown)
        return;
    m_built = true;
    m_shown = screen;
    switch (screen) {
    case AppRoot::Screen::KeychainWait:
        m_navigator->setFirst(new KeychainWaitScreen);
        break;
    case AppRoot::Screen::Mailbox:
        m_navigator->setFirst(new PlaceholderScreen(QStringLiteral("Mailbox")));
        break;
    case AppRoot::Screen::Login:
        m_navigator->setFirst(new PlaceholderScreen(QStringLiteral("Sign in")));
        break;
    }
}
