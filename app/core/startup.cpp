/*
 * Keeps start-up steps keyed by Step and runs them in key order: foreground steps are awaited one
 * at a time, background steps are started and left to finish alone, with their exceptions logged
 * instead of propagated. A --compose argument skips every step.
 */
#include "core/startup.h"

#include "core/log.h"

void Startup::add(Step step, Run run)
{
    // Adding a step that is already present replaces its earlier run.
    m_steps.insert(step, std::move(run));
}

bool Startup::wantsCompose(const QStringList &args)
{
    return args.contains(QStringLiteral("--compose"));
}

namespace {

QCoro::Task<> absorb(Startup::Run run, int step)
{
    // No one awaits a background step, so an uncaught exception could reach no caller.
    try {
        co_await run();
    } catch (const std::exception &e) {
        qCDebug(lcStartup) << "background start-up step" << step << "failed:" << e.what();
    } catch (...) {
        qCDebug(lcStartup) << "background start-up step" << step << "failed";
    }
}

} // namespace

QCoro::Task<Startup::Mode> Startup::run(QStringList args)
{
    if (wantsCompose(args))
        co_return Mode::Compose;
    // QMap iterates in key order, which is the fixed order of the steps.
    const auto steps = m_steps;
    for (auto it = steps.cbegin(); it != steps.cend(); ++it) {
        if (isBackground(it.key()))
            (void)absorb(it.value(), int(it.key())); // runs on by itself
        else
            co_await it.value()();
    }
    co_return Mode::Main;
}

Startup &Startup::instance()
{
    static Startup startup;
    return startup;
}
