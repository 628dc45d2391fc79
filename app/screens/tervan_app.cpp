/*
 * Builds the application's root widget and keeps its first screen in step with AppRoot. The
 * constructor creates the navigator and strips inside a content widget and sets translations,
 * layout direction, theme and hooks. It then wraps the content in LockGate, connects the AppRoot
 * and Prefs signals, starts the root and builds once. Later AppRoot::rebuild signals call rebuild,
 * which replaces the navigator's first screen only when AppRoot's choice differs from the one
 * shown.
 */
#include "screens/tervan_app.h"

#include "core/accounts.h"
#include "core/l10n.h"
#include "core/prefs.h"
#include "core/toolkit_translations.h"
#include "desktop/context_menu_key.h"
#include "screens/account_settings_screen.h"
#include "screens/ext_migration.h"
#include "screens/lock_gate.h"
#include "screens/login_screen.h"
#include "screens/mailbox_screen.h"
#include "screens/message_strips.h"
#include "screens/navigator.h"
#include "screens/placeholder_screen.h"
#include "screens/relogin.h"
#include "screens/rules/rules_screen.h"
#include "screens/server_watch_sheet.h"
#include "screens/server_watch_tile.h"
#include "screens/settings_screen.h"
#include "screens/theme.h"
#include "store/outbox.h"

#include <QGuiApplication>
#include <QLocale>
#include <QVBoxLayout>

TervanApp::TervanApp(AccountState *accounts, QWidget *parent, LockState::Clock lockClock)
    : QWidget(parent), m_root(accounts)
{
    // The screen stack and its message strips are the content that the lock hides.
    auto *content = new QWidget;
    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    m_navigator = new Navigator(content);
    contentLayout->addWidget(m_navigator);
    m_strips = new MessageStrips(content);
    const L l = L::system();
    setWindowTitle(l.t(QStringLiteral("app")));
    installToolkitTranslations(l.language());
    // The language's script decides the direction: an Arabic interface, for example, lays out
    // right to left.
    QGuiApplication::setLayoutDirection(QLocale(l.language()).textDirection());
    Theme::instance().apply();
    ContextMenuKey::install();
    linkSettingsScreens();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The gate is given the content and the accounts; the content widget has no parent until this
    // point.
    m_gate = new LockGate(content, accounts, std::move(lockClock), this);
    layout->addWidget(m_gate);
    connect(&m_root, &AppRoot::rebuild, this, &TervanApp::rebuild);
    connect(&m_root, &AppRoot::popToFirst, m_navigator, &Navigator::popToFirst);
    connect(&Prefs::instance(), &Prefs::changed, &m_root, &AppRoot::preferencesChanged);
    // A theme or accent change restyles every screen at once.
    connect(&Prefs::instance(), &Prefs::changed, &Theme::instance(), &Theme::apply);
    // Set before start, so the flush hook is in place from the moment the root starts.
    m_root.flushOutbox = [] { (void)Outbox::instance().flush(); };
    m_root.start();
    rebuild();
}

// The settings screens reach the rules screens, the server-watching tile and the move of a
// mailbox from the service through hooks, so that each can be tested alone.
void TervanApp::linkSettingsScreens()
{
    // Assigns static hooks, shared by every instance of those screens.
    AccountSettingsScreen::rulesOpener
        = [](QWidget *context, const QString &account, const QString &section) {
              RulesScreen::openOver(context, account, section);
          };
    AccountSettingsScreen::watchTileFactory = [](QString account, QWidget *parent) -> QWidget * {
        return new ServerWatchTile(std::move(account), parent);
    };
    SettingsScreen::moveToDevice = [](QWidget *context, std::shared_ptr<Api> api) {
        (void)offerExtMigration(context, std::move(api));
    };
}

void TervanApp::rebuild()
{
    const AppRoot::Screen screen = m_root.firstScreen();
    // m_shown has no initial value, so m_built makes the first call always build. Later calls with
    // the same screen keep the current one and its state.
    if (m_built && screen == m_shown)
        return;
    m_built = true;
    m_shown = screen;
    switch (screen) {
    case AppRoot::Screen::KeychainWait:
        m_navigator->setFirst(new KeychainWaitScreen);
        break;
    case AppRoot::Screen::Mailbox: {
        auto *mailbox = new MailboxScreen;
        // An account whose sign-in was refused signs in again over the mailbox.
        connect(mailbox, &MailboxScreen::reloginRequested, this, [this](const QString &email) {
            if (std::shared_ptr<Api> api = Accounts::instance().byEmail(email))
                (void)Relogin::reloginApi(m_navigator, api);
        });
        connect(mailbox, &MailboxScreen::settingsRequested, this,
                [this] { SettingsScreen::openOver(m_navigator); });
        m_navigator->setFirst(mailbox);
        runMailboxOffers(mailbox);
        break;
    }
    case AppRoot::Screen::Login:
        m_navigator->setFirst(new LoginScreen(false));
        break;
    }
}
