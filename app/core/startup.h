#pragma once

#include <QMap>
#include <QStringList>

#include <QCoroTask>

#include <functional>

// The services that come up before the first screen, in their fixed order. Each subsystem
// joins the sequence with its own step; `run` keeps the order whatever the order of joining.
class Startup
{
public:
    // Awaited one after another, in this order.
    enum class Step {
        Prefs,
        MailStore,
        Outbox,
        ServerWatch,
        AppUpdate,
        Accounts,
        WinShell,
        Push,
        // Started in this order without waiting; the first screen may appear before they end.
        ExtWatch,
        SwipeHook,
        SwipePull,
        ServerPrefs,
    };
    enum class Mode { Main, Compose };

    using Run = std::function<QCoro::Task<>()>;

    // Installs the step's work; a second call for the same step replaces the first.
    void add(Step step, Run run);
    bool has(Step step) const { return m_steps.contains(step); }

    // True when the arguments ask for the separate compose window.
    static bool wantsCompose(const QStringList &args);

    // Compose mode runs none of the steps. Otherwise the awaited steps run in order (an error
    // in one of them stops start-up and reaches the caller), then the background steps start.
    // A background step's error is logged and absorbed.
    QCoro::Task<Mode> run(QStringList args);

    // The process's sequence.
    static Startup &instance();

private:
    static bool isBackground(Step step) { return step >= Step::ExtWatch; }
    QMap<Step, Run> m_steps;
};
