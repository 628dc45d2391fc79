/*
 * Registers each service's start-up step with Startup under its Step key. Each step is a
 * coroutine: the synchronous ones do their work and finish with co_return, and the others await
 * the service's own start. The hooks are filled inside the outbox step. The swipe hook is
 * installed in a later step of its own.
 */
#include "wiring/start_steps.h"

#include "core/accounts.h"
#include "core/app_lock.h"
#include "core/app_update.h"
#include "core/prefs.h"
#include "core/private_files.h"
#include "core/server_prefs.h"
#include "core/startup.h"
#include "core/swipe.h"
#include "desktop/polkit_auth.h"
#include "desktop/win_push.h"
#include "desktop/win_shell.h"
#include "ext/ext_watch.h"
#include "ext/server_watch.h"
#include "store/mail_store.h"
#include "store/outbox.h"
#include "wiring/links.h"

namespace {

QCoro::Task<> loadPrefs()
{
    // Profiles written by older versions, or under a wide umask, become the user's alone.
    PrivateFiles::restrictProfile();
    Prefs::instance().load();
    co_return;
}

QCoro::Task<> initMailStore()
{
    MailStore::init();
    co_return;
}

QCoro::Task<> initOutbox()
{
    // Every hook of wireServices is filled before the outbox starts.
    wireServices();
    Outbox::instance().init();
    co_return;
}

QCoro::Task<> initServerWatch()
{
    co_await ServerWatch::instance().init();
}

QCoro::Task<> initAppUpdate()
{
    AppUpdate::instance().init();
    co_return;
}

QCoro::Task<> loadAccounts()
{
    co_await Accounts::instance().load();
}

QCoro::Task<> initWinShell()
{
    co_await WinShell::instance().init();
}

QCoro::Task<> initPush()
{
    co_await WinPush::instance().init();
}

QCoro::Task<> startExtWatch()
{
    ExtWatch::instance().start();
    co_return;
}

QCoro::Task<> installSwipeHook()
{
    linkPrefsToSwipe();
    co_return;
}

QCoro::Task<> pullSwipe()
{
    // Reads the owner account when the step runs, so it uses whatever the accounts step has loaded
    // by then.
    co_await Swipe::pull(Accounts::instance().owner());
}

QCoro::Task<> loadServerPrefs()
{
    co_await ServerPrefs::instance().load();
}

} // namespace

// Installs PolkitAuth as the app lock's backend only when none is set, so a backend set earlier is
// kept, then adds the twelve steps.
void addStartSteps(Startup &startup)
{
    using Step = Startup::Step;
    // The app lock asks the system's authority (the compose window's lock too).
    if (!AppLock::instance().hasBackend())
        AppLock::instance().setBackend(std::make_shared<PolkitAuth>());
    startup.add(Step::Prefs, loadPrefs);
    startup.add(Step::MailStore, initMailStore);
    startup.add(Step::Outbox, initOutbox);
    startup.add(Step::ServerWatch, initServerWatch);
    startup.add(Step::AppUpdate, initAppUpdate);
    startup.add(Step::Accounts, loadAccounts);
    startup.add(Step::WinShell, initWinShell);
    startup.add(Step::Push, initPush);
    startup.add(Step::ExtWatch, startExtWatch);
    startup.add(Step::SwipeHook, installSwipeHook);
    startup.add(Step::SwipePull, pullSwipe);
    startup.add(Step::ServerPrefs, loadServerPrefs);
}
