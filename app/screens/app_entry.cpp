/*
 * Registers the start steps on the Startup singleton before running it on the arguments. After
 * that it either hands over to the compose entry or yields the main application widget over the
 * accounts.
 */
#include "screens/app_entry.h"

#include "core/accounts.h"
#include "core/startup.h"
#include "screens/compose/compose_main.h"
#include "screens/tervan_app.h"
#include "wiring/start_steps.h"

QCoro::Task<QWidget *> appMain(QStringList args)
{
    Startup &startup = Startup::instance();
    addStartSteps(startup);
    const Startup::Mode mode = co_await startup.run(args);
    if (mode == Startup::Mode::Compose) {
        auto composing = composeMain(args);
        co_return co_await std::move(composing);
    }
    co_return new TervanApp(&Accounts::instance());
}
