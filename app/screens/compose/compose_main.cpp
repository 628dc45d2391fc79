#include "screens/compose/compose_main.h"

#include "core/accounts.h"
#include "core/l10n.h"
#include "core/prefs.h"
#include "core/toolkit_translations.h"
#include "desktop/compose_channel.h"
#include "screens/compose/compose_window.h"
#include "screens/lock_gate.h"
#include "screens/message_strips.h"
#include "screens/navigator.h"
#include "screens/theme.h"
#include "wiring/links.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLocale>
#include <QTimer>
#include <QVBoxLayout>

ComposeShell::ComposeShell(ComposeChannel *channel, AccountState *accounts, ComposeSeams seams,
                           QWidget *parent, LockState::Clock lockClock)
    : QWidget(parent), m_channel(channel), m_seams(std::move(seams))
{
    const L l = L::system();
    setWindowTitle(l.t(QStringLiteral("compose")));
    auto *content = new QWidget;
    auto *inner = new QVBoxLayout(content);
    inner->setContentsMargins(0, 0, 0, 0);
    m_navigator = new Navigator(content);
    inner->addWidget(m_navigator);
    m_strips = new MessageStrips(content);
    // The empty start page under the compose screen.
    auto *start = new QWidget;
    start->setObjectName(QStringLiteral("composeStart"));
    m_navigator->setFirst(start);
    m_gate = new LockGate(content, accounts, std::move(lockClock), this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_gate);
    connect(m_channel, &ComposeChannel::closeRequested, this, [this] { (void)closeRequested(); });
}

QCoro::Task<bool> ComposeShell::run()
{
    QPointer<ComposeShell> self(this);
    auto asking = m_channel->args();
    const QVariantMap args = co_await std::move(asking);
    if (!self)
        co_return false;
    const std::optional<ComposeInputs> inputs = ComposeArgs::fromMap(args);
    if (!inputs) {
        // Another identity, or none at all: nothing is composed.
        auto reporting = report(false);
        co_return co_await std::move(reporting);
    }
    m_screen = new ComposeScreen(*inputs, m_seams);
    // The page opens once the window is up.
    auto opening = ComposeWindow::open(m_navigator, m_screen);
    const std::optional<bool> sent = co_await std::move(opening);
    if (!self)
        co_return sent.value_or(false);
    auto reporting = report(sent.value_or(false));
    co_return co_await std::move(reporting);
}

QCoro::Task<> ComposeShell::closeRequested()
{
    if (m_screen) {
        // As if the user left: a screen with typed text asks first, and one that stays open
        // reports nothing.
        auto leaving = m_screen->requestClose();
        co_await std::move(leaving);
        co_return;
    }
    // Nothing to close: the window reports at once.
    auto reporting = report(false);
    co_await std::move(reporting);
}

QCoro::Task<bool> ComposeShell::report(bool sent)
{
    if (m_reported)
        co_return sent;
    m_reported = true;
    QPointer<ComposeShell> self(this);
    auto closing = m_channel->close(sent);
    co_await std::move(closing);
    if (self)
        Q_EMIT finished(sent);
    co_return sent;
}

QCoro::Task<QWidget *> composeMain(QStringList args)
{
    // Only what composing needs: no mail store, outbox, watchers or tray.
    Prefs::instance().load();
    wireExtEngine();
    co_await Accounts::instance().load();

    const L l = L::system();
    installToolkitTranslations(l.language());
    QGuiApplication::setLayoutDirection(QLocale(l.language()).textDirection());
    Theme::instance().apply();
    QObject::connect(&Prefs::instance(), &Prefs::changed, &Theme::instance(), &Theme::apply);

    QString name;
    for (const QString &a : args)
        if (a.startsWith(QLatin1String("--compose-channel=")))
            name = a.mid(int(qstrlen("--compose-channel=")));
    ComposeChannel *channel = nullptr;
    if (!name.isEmpty()) {
        auto *socket = new SocketComposeChannel(name);
        auto connecting = socket->connectToHost();
        co_await std::move(connecting);
        channel = socket;
    } else {
        channel = new InProcessComposeChannel;
    }
    // The main window's lock: the same system prompt (set up with the start steps) and delay.
    auto *shell = new ComposeShell(channel, &Accounts::instance());
    channel->setParent(shell);
    QObject::connect(shell, &ComposeShell::finished, shell, [] { QCoreApplication::exit(0); });
    // After the first frame: the runner shows the shell when this returns.
    QTimer::singleShot(0, shell, [shell] { (void)shell->run(); });
    co_return shell;
}
