/*
 * Asks the user to approve or refuse a new device joining their accounts, for the pairing request
 * named by an id. On first show it fetches the device's details through the main account. allow()
 * may ask the system to confirm the user, then approves the request once per ticked account;
 * deny() refuses it once through the main account. Each step writes m_state and calls refresh(),
 * which brings the widgets in line, and after every await the screen checks that it still exists.
 * finish() shows the outcome, waits doneMs and closes the screen in its navigator with true or
 * false as the result.
 */
#include "screens/pair_approve_screen.h"

#include "core/accounts.h"
#include "core/api.h"
#include "core/api_error.h"
#include "core/app_lock.h"
#include "core/l10n.h"
#include "core/models.h"
#include "screens/navigator.h"
#include "screens/theme.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <QCoroTimer>

namespace {

// The label is plain text and word-wrapped, so text from the server, such as device names, is
// never read as markup.
QLabel *wrapped(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Builds the body of one approval request; final marks the last request of a run.
QJsonObject idQuery(const QString &id, bool final)
{
    QJsonObject body;
    body.insert(QStringLiteral("id"), id);
    body.insert(QStringLiteral("final"), final);
    return body;
}

QJsonObject denial(const QString &id)
{
    QJsonObject body;
    body.insert(QStringLiteral("id"), id);
    body.insert(QStringLiteral("allow"), false);
    return body;
}

QString outcomeText(bool allowed)
{
    return L::system().t(allowed ? QStringLiteral("pair_done") : QStringLiteral("pair_denied"));
}

} // namespace

// Any other platform code gives an empty string, which refresh() then leaves out.
QString PairApproveScreen::platformName(const QString &platform)
{
    if (platform == QLatin1String("ios"))
        return QStringLiteral("iPhone / iPad");
    if (platform == QLatin1String("macos"))
        return QStringLiteral("Mac");
    if (platform == QLatin1String("android"))
        return QStringLiteral("Android");
    if (platform == QLatin1String("windows"))
        return QStringLiteral("Windows");
    return QString();
}

PairApproveScreen::PairApproveScreen(QString id, QWidget *parent)
    : QWidget(parent), m_id(std::move(id))
{
    const L l = L::system();
    setObjectName(QStringLiteral("PairApprove"));
    auto *outer = new QVBoxLayout(this);
    auto *bar = new QHBoxLayout;
    auto *title = wrapped(l.t(QStringLiteral("pair_add_device")), this);
    QFont big = title->font();
    big.setPointSizeF(big.pointSizeF() * 1.5);
    big.setBold(true);
    title->setFont(big);
    bar->addWidget(title, 1);
    outer->addLayout(bar);

    // Page order matters: refresh() picks 0 for the progress bar, 1 for the load error and 2 for
    // the device and buttons.
    m_stack = new QStackedWidget(this);
    outer->addWidget(m_stack, 1);
    m_progress = new QProgressBar(m_stack);
    // A 0..0 range turns the bar into a busy indicator with no percentage.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setMaximumWidth(160);
    m_progress->setAccessibleName(l.t(QStringLiteral("loading")));
    m_stack->addWidget(m_progress);
    m_loadError = wrapped(QString(), m_stack);
    m_loadError->setObjectName(QStringLiteral("pairLoadError"));
    m_loadError->setAlignment(Qt::AlignCenter);
    m_stack->addWidget(m_loadError);

    auto *content = new QWidget(m_stack);
    auto *col = new QVBoxLayout(content);
    auto *deviceRow = new QHBoxLayout;
    m_deviceIcon = new QLabel(content);
    QFont iconFont = m_deviceIcon->font();
    iconFont.setPixelSize(36);
    m_deviceIcon->setFont(iconFont);
    deviceRow->addWidget(m_deviceIcon);
    auto *deviceText = new QVBoxLayout;
    m_deviceName = wrapped(QString(), content);
    m_deviceName->setObjectName(QStringLiteral("pairDeviceName"));
    QFont bold = m_deviceName->font();
    bold.setBold(true);
    m_deviceName->setFont(bold);
    m_deviceDetail = wrapped(QString(), content);
    deviceText->addWidget(m_deviceName);
    deviceText->addWidget(m_deviceDetail);
    deviceRow->addLayout(deviceText, 1);
    col->addLayout(deviceRow);
    col->addWidget(wrapped(l.t(QStringLiteral("pair_warn")), content));
    m_accounts = new QVBoxLayout;
    col->addLayout(m_accounts);
    m_error = wrapped(QString(), content);
    m_error->setObjectName(QStringLiteral("pairError"));
    m_error->setStyleSheet(
        QStringLiteral("color: %1;").arg(Theme::instance().scheme().error.name()));
    col->addWidget(m_error);
    m_done = wrapped(QString(), content);
    m_done->setObjectName(QStringLiteral("pairOutcome"));
    col->addWidget(m_done);
    auto *buttons = new QHBoxLayout;
    m_deny = new QPushButton(l.t(QStringLiteral("pair_deny")), content);
    m_deny->setObjectName(QStringLiteral("pairDeny"));
    m_allow = new QPushButton(l.t(QStringLiteral("pair_allow")), content);
    m_allow->setObjectName(QStringLiteral("pairAllow"));
    m_allow->setDefault(true);
    buttons->addWidget(m_deny);
    buttons->addWidget(m_allow);
    col->addLayout(buttons);
    col->addStretch();
    m_stack->addWidget(content);
    connect(m_allow, &QPushButton::clicked, this, [this] { (void)allow(); });
    connect(m_deny, &QPushButton::clicked, this, [this] { (void)deny(); });

    // Every non-local account starts ticked, and the checkboxes are then built from this
    // selection.
    for (const std::shared_ptr<Api> &api : Accounts::instance().list())
        if (!api->isLocal())
            m_state.selected << api->email;
    buildAccounts();
    refresh();
}

// Returns the owner account, else the first listed account, else null; load() and deny() report
// null as "No account".
std::shared_ptr<Api> PairApproveScreen::mainAccount() const
{
    Accounts &accounts = Accounts::instance();
    if (std::shared_ptr<Api> owner = accounts.owner())
        return owner;
    return accounts.list().isEmpty() ? nullptr : accounts.list().constFirst();
}

void PairApproveScreen::buildAccounts()
{
    const bool russian = L::system().language() == QLatin1String("ru");
    for (const std::shared_ptr<Api> &api : Accounts::instance().list()) {
        if (api->isLocal())
            continue;
        const QString provider
            = api->isExt() ? Api::providerName(api->provider, russian) : QStringLiteral("dunmere");
        auto *check = new QCheckBox(api->email + QLatin1Char('\n') + provider, this);
        check->setAccessibleName(api->email);
        check->setAccessibleDescription(provider);
        check->setChecked(m_state.selected.contains(api->email));
        const QString email = api->email;
        connect(check, &QCheckBox::toggled, this, [this, email](bool on) {
            // Removing before appending keeps each email in the selection at most once, whatever
            // the toggle order.
            m_state.selected.removeAll(email);
            if (on)
                m_state.selected << email;
            refresh();
        });
        m_accounts->addWidget(check);
        m_checks << check;
    }
}

void PairApproveScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Loading happens on the first show only, so coming back to the screen does not fetch the
    // device again.
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    (void)load();
}

QCoro::Task<> PairApproveScreen::load()
{
    QPointer<PairApproveScreen> self(this);
    const std::shared_ptr<Api> main = mainAccount();
    m_state.loading = true;
    refresh();
    QString failure;
    QJsonObject reply;
    // A missing account and a failed request both end up as the text of the load-error page. An
    // empty failure means the reply is shown.
    try {
        if (!main)
            throw ApiError(QStringLiteral("No account"));
        Api::Query query;
        query.insert(QStringLiteral("id"), m_id);
        reply = co_await main->get(QStringLiteral("/pair/info"), query);
    } catch (const ApiError &e) {
        failure = e.message;
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    m_state.loading = false;
    m_state.loadError = failure;
    m_state.device = reply;
    refresh();
}

QCoro::Task<> PairApproveScreen::allow()
{
    // Does nothing while a request runs, after an outcome, or when no account is ticked.
    if (m_state.busy || m_state.closed || m_state.selected.isEmpty())
        co_return;
    QPointer<PairApproveScreen> self(this);
    m_state.busy = true;
    m_state.error.clear();
    refresh();
    AppLock &lock = AppLock::instance();
    // The owner of this computer confirms, where the system can ask.
    const bool canAsk = co_await lock.supported();
    if (!self)
        co_return;
    // Where the system cannot ask, approval goes ahead without confirmation. A refused
    // confirmation only re-enables the buttons and shows no error.
    if (canAsk) {
        const QString reason = L::system().t(QStringLiteral("pair_confirm_reason"));
        const bool confirmed = co_await lock.authenticate(reason);
        if (!self)
            co_return;
        if (!confirmed) {
            m_state.busy = false;
            refresh();
            co_return;
        }
    }
    QList<std::shared_ptr<Api>> chosen;
    // Accounts are taken in the order of the account list, not the order in which they were
    // ticked.
    for (const std::shared_ptr<Api> &api : Accounts::instance().list())
        if (m_state.selected.contains(api->email))
            chosen << api;
    try {
        // Requests go one at a time, and only the last carries final true: with three accounts the
        // flags are false, false, true. The first failure stops the run, and its message is shown
        // with the buttons enabled again.
        for (qsizetype i = 0; i < chosen.size(); ++i) {
            const QJsonObject body = idQuery(m_id, i == chosen.size() - 1);
            co_await chosen.at(i)->postDirect(QStringLiteral("/pair/approve"), body);
        }
    } catch (const ApiError &e) {
        if (self) {
            m_state.error = e.message;
            m_state.busy = false;
            refresh();
        }
        co_return;
    } catch (const std::exception &e) {
        if (self) {
            m_state.error = QString::fromUtf8(e.what());
            m_state.busy = false;
            refresh();
        }
        co_return;
    }
    if (!self)
        co_return;
    co_await finish(true);
}

QCoro::Task<> PairApproveScreen::deny()
{
    if (m_state.busy || m_state.closed)
        co_return;
    QPointer<PairApproveScreen> self(this);
    // The refusal is sent once, through the main account only, whichever accounts are ticked.
    const std::shared_ptr<Api> main = mainAccount();
    m_state.busy = true;
    m_state.error.clear();
    refresh();
    QString failure;
    try {
        if (!main)
            throw ApiError(QStringLiteral("No account"));
        const QJsonObject body = denial(m_id);
        co_await main->postDirect(QStringLiteral("/pair/approve"), body);
    } catch (const ApiError &e) {
        failure = e.message;
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    if (!failure.isEmpty()) {
        m_state.error = failure;
        m_state.busy = false;
        refresh();
        co_return;
    }
    co_await finish(false);
}

QCoro::Task<> PairApproveScreen::finish(bool allowed)
{
    QPointer<PairApproveScreen> self(this);
    m_state.busy = false;
    m_state.doneText = outcomeText(allowed);
    // closed stays set, so allow and deny remain disabled for the rest of the screen's life.
    m_state.closed = true;
    refresh();
    QTimer pause;
    pause.setSingleShot(true);
    pause.start(doneMs);
    // The outcome stays on screen for doneMs before the screen closes.
    co_await qCoro(pause).waitForTimeout();
    if (!self)
        co_return;
    m_result = allowed;
    // The bool becomes the result of the task the navigator gave to whoever pushed this screen.
    if (Navigator *nav = Navigator::of(this))
        nav->close(this, allowed);
}

void PairApproveScreen::refresh()
{
    // Loading outranks a load error, and a load error outranks the content page.
    if (m_state.loading)
        m_stack->setCurrentIndex(0);
    else if (!m_state.loadError.isEmpty())
        m_stack->setCurrentIndex(1);
    else
        m_stack->setCurrentIndex(2);
    m_loadError->setText(m_state.loadError);
    const QString platform = m_state.device.value(QStringLiteral("platform")).toString();
    const QString shownPlatform = platformName(platform);
    QString name = m_state.device.value(QStringLiteral("device_name")).toString();
    // Without a device name the platform name is used, and both may be empty.
    if (name.isEmpty())
        name = shownPlatform;
    // A laptop for a Mac, else a phone, drawn with shapes every font has.
    m_deviceIcon->setText(platform == QLatin1String("macos") ? QStringLiteral("▭")
                                                             : QStringLiteral("▯"));
    m_deviceName->setText(name);
    // The detail line joins the platform name and "IP" plus the address, leaving out whichever is
    // missing.
    QStringList detail;
    if (!shownPlatform.isEmpty())
        detail << shownPlatform;
    const QString ip = m_state.device.value(QStringLiteral("ip")).toString();
    if (!ip.isEmpty())
        detail << QStringLiteral("IP ") + ip;
    m_deviceDetail->setText(detail.join(QStringLiteral(" · ")));
    m_error->setVisible(!m_state.error.isEmpty());
    m_error->setText(m_state.error);
    m_done->setVisible(!m_state.doneText.isEmpty());
    m_done->setText(m_state.doneText);
    // The buttons and checkboxes are locked while busy or closed, and allow also needs at least
    // one ticked account.
    const bool open = !m_state.busy && !m_state.closed;
    m_allow->setEnabled(open && !m_state.selected.isEmpty());
    m_deny->setEnabled(open);
    for (QCheckBox *check : std::as_const(m_checks))
        check->setEnabled(open);
}

void openPairApproval(QWidget *from, const QString &id)
{
    Navigator *nav = Navigator::of(from);
    // Nothing opens without a navigator above from, or with an empty id. The push task is dropped,
    // so nothing waits for the result.
    if (!nav || id.isEmpty())
        return;
    (void)nav->push(new PairApproveScreen(id));
}
