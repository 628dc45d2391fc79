/*
 * Registers five start-up coroutines with the Startup sequence, each under its own Step key; each
 * one loads a service or installs a hook, and Startup decides their order and which run in the
 * background.
 */
#include "core/start_steps.h"

#include "core/accounts.h"
#include "core/prefs.h"
#include "core/server_prefs.h"
#include "core/startup.h"
#include "core/swipe.h"

namespace {

QCoro::Task<> loadPrefs()
{
    // Prefs::load completes synchronously, so the step only wraps it in a task to match
    // Startup::Run.
    Prefs::instance().load();
    co_return;
}

QCoro::Task<> loadAccounts()
{
    co_await Accounts::instance().load();
}

QCoro::Task<> installSwipeHook()
{
    // The returned task is discarded, so every swipe change starts a push for the current owner
    // without waiting for it.
    Prefs::instance().swipeChanged = [] { (void)Swipe::push(Accounts::instance().owner()); };
    co_return;
}

QCoro::Task<> pullSwipe()
{
    co_await Swipe::pull(Accounts::instance().owner());
}

QCoro::Task<> loadServerPrefs()
{
    co_await ServerPrefs::instance().load();
}

} // namespace

void addStartSteps(Startup &startup)
{
    using Step = Startup::Step;
    startup.add(Step::Prefs, loadPrefs);
    startup.add(Step::Accounts, loadAccounts);
    startup.add(Step::SwipeHook, installSwipeHook);
    startup.add(Step::SwipePull, pullSwipe);
    startup.add(Step::ServerPrefs, loadServerPrefs);
}
