/*
 * Shows and changes server-side watching for one mailbox. The constructor builds the icon, switch
 * and subtitle. It reads the on and error state from WatchLinks at once, then starts load() to
 * learn later whether the account supports watching. All display goes through m_state and
 * refresh(). A WatchLinks change for this address calls reread(). A click runs switched(), which
 * marks the tile busy, enables or disables watching, then rereads and emits settled().
 */
#include "screens/server_watch_tile.h"

#include "core/accounts.h"
#include "core/api.h"
#include "screens/signin_widgets.h"
#include "wiring/watch_links.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QStyle>
#include <QVBoxLayout>

ServerWatchTile::ServerWatchTile(QString account, QWidget *parent)
    : QWidget(parent), m_account(Accounts::normalAddress(account)), m_l(L::system())
{
    setObjectName(QStringLiteral("serverWatchTile"));
    setStyleSheet(Signin::styleSheet());
    auto *row = new QHBoxLayout(this);
    m_icon = new QLabel(this);
    m_icon->setObjectName(QStringLiteral("watchIcon"));
    m_icon->setAccessibleName(m_l.t(QStringLiteral("watch_title")));
    row->addWidget(m_icon, 0, Qt::AlignTop);
    auto *column = new QVBoxLayout;
    m_switch = new QCheckBox(m_l.t(QStringLiteral("watch_switch")), this);
    m_switch->setObjectName(QStringLiteral("watchSwitch"));
    m_subtitle = new QLabel(this);
    m_subtitle->setObjectName(QStringLiteral("watchSubtitle"));
    m_subtitle->setWordWrap(true);
    m_subtitle->setTextFormat(Qt::PlainText);
    column->addWidget(m_switch);
    column->addWidget(m_subtitle);
    row->addLayout(column, 1);
    // A click asks for the change; the state decides what the switch shows.
    connect(m_switch, &QCheckBox::clicked, this, [this](bool checked) {
        // The click has already flipped the box, so it is put back at once. The switch moves only
        // when reread() finds WatchLinks changed, which means a failed enable leaves it off.
        m_switch->setChecked(m_state.on);
        (void)switched(checked);
    });
    // Changes for other mailboxes are ignored. A match rereads on and error only; the supported
    // flag stays as load() left it.
    WatchLinks::onChanged(this, [this](const QString &address) {
        if (address == m_account)
            reread();
    });
    reread();
    (void)load();
}

void ServerWatchTile::reread()
{
    // A missing error becomes an empty string, which subtitle() and refresh() treat as no error.
    m_state.on = WatchLinks::isOn(m_account);
    m_state.error = WatchLinks::error(m_account).value_or(QString());
    refresh();
}

QCoro::Task<> ServerWatchTile::load()
{
    // The tile may be destroyed while supported() is awaited, so m_state is touched only if the
    // pointer still holds it.
    QPointer<ServerWatchTile> self(this);
    const std::shared_ptr<Api> api = Accounts::instance().byEmail(m_account);
    const bool can = co_await WatchLinks::supported(api);
    if (!self)
        co_return;
    m_state.supported = can;
    refresh();
}

QString ServerWatchTile::subtitle() const
{
    // Only a known false shows the unsupported text. While support is still unknown (nullopt), the
    // subtitle falls through to the error or the hint.
    if (m_state.supported == false)
        return m_l.t(QStringLiteral("watch_oauth"));
    if (!m_state.error.isEmpty())
        return m_l.t(QStringLiteral("watch_failed")).replace(QStringLiteral("{e}"), m_state.error);
    return m_l.t(QStringLiteral("watch_switch_hint"));
}

void ServerWatchTile::refresh()
{
    m_icon->setText(m_state.busy ? QStringLiteral("⟳") : QStringLiteral("🔔"));
    m_switch->setChecked(m_state.on);
    // The switch stays greyed both while support is unknown and when it is false; only a known
    // true with no work running enables it.
    m_switch->setEnabled(m_state.supported == true && !m_state.busy);
    m_subtitle->setText(subtitle());
    // A stored error is coloured as an error unless watching is known to be unsupported, so it
    // still shows red before load() finishes.
    const bool error = m_state.supported != false && !m_state.error.isEmpty();
    m_subtitle->setProperty("error", error);
    m_subtitle->setProperty("muted", !error);
    // Repolishing makes the style sheet re-evaluate the error and muted property selectors that
    // were just changed.
    m_subtitle->style()->unpolish(m_subtitle);
    m_subtitle->style()->polish(m_subtitle);
    m_switch->setAccessibleDescription(m_subtitle->text());
}

QCoro::Task<> ServerWatchTile::switched(bool on)
{
    // A second click while busy, or before support is known true, does nothing.
    if (m_state.busy || m_state.supported != true)
        co_return;
    QPointer<ServerWatchTile> self(this);
    // This is a local copy, so disable() still gets the address after the awaits even if the tile
    // is gone.
    const QString account = m_account;
    m_state.busy = true;
    refresh();
    if (on) {
        // Turning one mailbox on is consent for that mailbox only.
        const std::shared_ptr<Api> api = Accounts::instance().byEmail(account);
        // If no Api exists for the address, nothing is enabled; the tile just leaves busy and
        // rereads.
        if (api)
            (void)co_await WatchLinks::enable(api);
    } else {
        co_await WatchLinks::disable(account);
    }
    // If the tile was destroyed during the work, busy is never cleared and settled() is not
    // emitted.
    if (!self)
        co_return;
    m_state.busy = false;
    reread();
    Q_EMIT settled();
}
