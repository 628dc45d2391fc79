/*
 * Shows this computer's pairing code as a QR image, keeps it alive and waits for another device to
 * approve it. The first show calls start(), which asks Pairing::start for a code and, on success,
 * runs two timers: countdownTick takes a second off the code's life and renews it at zero, and
 * pollTick asks Pairing::poll whether the code was approved, one request at a time. A poll that
 * comes back with clients calls finish(), which marks the screen closed and hands the clients to
 * the navigator. refresh() derives every widget's look from m_state, so each step changes the
 * state first and then calls it. pairFromPhone pushes the screen, awaits its result and registers
 * the approved accounts.
 */
#include "screens/pair_device_screen.h"

#include "core/accounts.h"
#include "core/api.h"
#include "core/api_error.h"
#include "core/l10n.h"
#include "core/pairing.h"
#include "screens/navigator.h"
#include "screens/theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// A word-wrapped label in plain text, so any markup characters in translated or server-sent text
// show as written.
QLabel *wrapped(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Formats seconds as m:ss and clamps negatives to zero: 125 gives "2:05" and -3 gives "0:00".
QString minutesSeconds(int seconds)
{
    const int s = std::max(0, seconds);
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

// Both timers are children of the screen, so they go when it does. They only run between a
// successful start() and the next stop.
PairNewDeviceScreen::PairNewDeviceScreen(QWidget *parent)
    : QWidget(parent), m_pollTimer(new QTimer(this)), m_countdown(new QTimer(this))
{
    const L l = L::system();
    const ColorScheme &c = Theme::instance().scheme();
    setObjectName(QStringLiteral("PairNewDevice"));
    m_pollTimer->setInterval(kPollMs);
    m_countdown->setInterval(kTickMs);
    // The task pollTick returns is dropped. The coroutine keeps its own guard against the screen
    // being deleted while it awaits.
    connect(m_pollTimer, &QTimer::timeout, this, [this] { (void)pollTick(); });
    connect(m_countdown, &QTimer::timeout, this, &PairNewDeviceScreen::countdownTick);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(8, 8, 8, 0);
    auto *back = new QPushButton(QStringLiteral("✕"), this);
    back->setObjectName(QStringLiteral("pairClose"));
    back->setFlat(true);
    back->setAccessibleName(l.t(QStringLiteral("close")));
    back->setToolTip(l.t(QStringLiteral("close")));
    // Closing with no clients makes pairFromPhone return false.
    connect(back, &QPushButton::clicked, this, [this] { finish({}); });
    bar->addWidget(back);
    bar->addStretch();
    outer->addLayout(bar);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll, 1);
    auto *page = new QWidget(scroll);
    scroll->setWidget(page);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(24, 8, 24, 24);
    column->setSpacing(10);
    auto *content = new QWidget(page);
    content->setMaximumWidth(460);
    auto *col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(10);
    // No alignment: the column gives the content the height its wrapped texts need at the
    // width it gets (it centres the narrower content by itself).
    column->addWidget(content);
    column->addStretch();

    auto *title = wrapped(l.t(QStringLiteral("pair_title")), content);
    QFont big = title->font();
    big.setPointSizeF(big.pointSizeF() * 1.5);
    big.setBold(true);
    title->setFont(big);
    title->setAlignment(Qt::AlignCenter);
    col->addWidget(title);
    auto *how = wrapped(l.t(QStringLiteral("pair_how")), content);
    how->setAlignment(Qt::AlignCenter);
    col->addWidget(how);

    // The code stays black on white whatever the theme: cameras read it best that way.
    m_box = new QFrame(content);
    m_box->setObjectName(QStringLiteral("qrBox"));
    // A fixed square. refresh() gives the QR image this size minus the 8 px margins on each side.
    m_box->setFixedSize(kBoxSize, kBoxSize);
    m_box->setAttribute(Qt::WA_StyledBackground);
    m_box->setStyleSheet(QStringLiteral("#qrBox { background: white; border: 1px solid %1;"
                                        " border-radius: 16px; } #qrBox QLabel { color: black; }")
                             .arg(c.outlineVariant.name()));
    auto *boxLayout = new QVBoxLayout(m_box);
    boxLayout->setContentsMargins(8, 8, 8, 8);
    m_qr = new QLabel(m_box);
    m_qr->setObjectName(QStringLiteral("qrCode"));
    m_qr->setAlignment(Qt::AlignCenter);
    m_qr->setAccessibleName(l.t(QStringLiteral("pair_s2")));
    boxLayout->addWidget(m_qr, 1);
    m_progress = new QProgressBar(m_box);
    // A 0..0 range makes Qt draw an indeterminate busy bar. It shows only while the first code of
    // a request is on its way.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setMaximumWidth(120);
    m_progress->setAccessibleName(l.t(QStringLiteral("loading")));
    boxLayout->addWidget(m_progress, 0, Qt::AlignCenter);
    col->addWidget(m_box, 0, Qt::AlignHCenter);
    m_left = wrapped(QString(), content);
    m_left->setObjectName(QStringLiteral("pairLeft"));
    m_left->setAlignment(Qt::AlignCenter);
    col->addWidget(m_left);

    // The numbered steps come from the keys pair_s1 to pair_s3.
    for (int i = 1; i <= 3; ++i)
        col->addWidget(wrapped(
            QStringLiteral("%1. ").arg(i) + l.t(QStringLiteral("pair_s%1").arg(i)), content));
    auto *line = new QFrame(content);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    col->addWidget(line);
    auto *noCamera = wrapped(l.t(QStringLiteral("pair_no_camera")), content);
    QFont bold = noCamera->font();
    bold.setBold(true);
    noCamera->setFont(bold);
    col->addWidget(noCamera);

    auto *addressRow = new QHBoxLayout;
    auto *addressLabel = new QLabel(l.t(QStringLiteral("email")), content);
    m_address = new QLineEdit(content);
    m_address->setObjectName(QStringLiteral("pairAddress"));
    m_address->setPlaceholderText(l.t(QStringLiteral("email")));
    m_address->setAccessibleName(l.t(QStringLiteral("email")));
    addressLabel->setBuddy(m_address);
    m_send = new QPushButton(QStringLiteral("➤"), content);
    m_send->setObjectName(QStringLiteral("pairPush"));
    m_send->setToolTip(l.t(QStringLiteral("pair_push")));
    m_send->setAccessibleName(l.t(QStringLiteral("pair_push")));
    addressRow->addWidget(addressLabel);
    addressRow->addWidget(m_address, 1);
    addressRow->addWidget(m_send);
    col->addLayout(addressRow);
    // Enter and the send button both start a pairing with the typed address. start() ignores the
    // call while a request is running.
    connect(m_address, &QLineEdit::returnPressed, this, [this] { (void)start(m_address->text()); });
    connect(m_send, &QPushButton::clicked, this, [this] { (void)start(m_address->text()); });

    m_pushSent = wrapped(l.t(QStringLiteral("pair_push_sent")), content);
    m_pushSent->setObjectName(QStringLiteral("pairPushSent"));
    // The confirmation colour is picked once, here, from whether the theme is dark.
    m_pushSent->setStyleSheet(
        QStringLiteral("color: %1;")
            .arg(Theme::instance().dark() ? QStringLiteral("#7fd48a") : QStringLiteral("#1b7a2e")));
    col->addWidget(m_pushSent);
    m_error = wrapped(QString(), content);
    m_error->setObjectName(QStringLiteral("pairError"));
    m_error->setStyleSheet(QStringLiteral("color: %1;").arg(c.error.name()));
    col->addWidget(m_error);
    m_newCode = new QPushButton(l.t(QStringLiteral("pair_new_code")), content);
    m_newCode->setObjectName(QStringLiteral("pairNewCode"));
    // A new code is requested without an address, so withAddress becomes false and the push
    // confirmation hides.
    connect(m_newCode, &QPushButton::clicked, this, [this] { (void)start(QString()); });
    col->addWidget(m_newCode, 0, Qt::AlignHCenter);
    // No url yet, so the code, the countdown and the error all start hidden.
    refresh();
}

// The first code is requested on the first show, not at construction. m_shownOnce keeps later
// shows from renewing the code.
void PairNewDeviceScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    (void)start(QString());
}

void PairNewDeviceScreen::stopTimers()
{
    m_pollTimer->stop();
    m_countdown->stop();
}

// The QPointer tells whether the screen still exists after the await. The timers stop first so the
// old code is neither counted down nor polled while its replacement is requested.
QCoro::Task<> PairNewDeviceScreen::start(QString address)
{
    if (m_state.busy || m_state.closed)
        co_return;
    QPointer<PairNewDeviceScreen> self(this);
    stopTimers();
    m_state.busy = true;
    m_state.requested = true;
    m_state.error.clear();
    refresh();
    const QString lang = L::system().language();
    try {
        // The screen may have been deleted or closed while this awaited. Then the new code is
        // dropped without touching any state.
        const Pairing::Code code = co_await Pairing::start(lang, address);
        if (!self || m_state.closed)
            co_return;
        m_state.id = code.id;
        m_state.secret = code.secret;
        m_state.url = code.url;
        m_state.left = code.expiresIn;
        // Only a non-blank address counts: "  " trims to empty and leaves withAddress false.
        m_state.withAddress = !address.trimmed().isEmpty();
        // The timers run only after a code arrives. After a failure they stay stopped, and the
        // error shows with the new-code button.
        m_pollTimer->start();
        m_countdown->start();
    } catch (const ApiError &e) {
        if (!self)
            co_return;
        m_state.error = e.message;
    } catch (const std::exception &e) {
        if (!self)
            co_return;
        m_state.error = QString::fromUtf8(e.what());
    }
    // Reached after success or a caught error. The early returns for a deleted or closed screen
    // skip it.
    m_state.busy = false;
    refresh();
}

// When left drops below 1 the code has expired and start() fetches a new one. For example, left 1
// becomes 0 and a renewal begins. start() stops this timer itself.
void PairNewDeviceScreen::countdownTick()
{
    if (m_state.closed)
        return;
    --m_state.left;
    if (m_state.left < 1) {
        (void)start(QString());
        return;
    }
    refresh();
}

QCoro::Task<> PairNewDeviceScreen::pollTick()
{
    // A poll may take as long as a POST may (90 s): one at a time.
    if (m_state.polling || m_state.closed || m_state.id.isEmpty() || m_state.secret.isEmpty())
        co_return;
    QPointer<PairNewDeviceScreen> self(this);
    // The id is copied before the await so a reply can be matched against the code that is current
    // when it arrives.
    const QString id = m_state.id;
    m_state.polling = true;
    std::optional<PairClients> clients;
    std::optional<QString> refusal;
    try {
        clients = co_await Pairing::poll(id, m_state.secret);
    } catch (const ApiError &e) {
        // An ApiError is the server's answer and ends the polling. Any other failure is only
        // retried on the next tick.
        refusal = e.message;
    } catch (const std::exception &) {
        // offline or slow: the next tick tries again
    }
    if (!self)
        co_return;
    // The flag clears even for a stale reply, so the next tick can poll the renewed code.
    m_state.polling = false;
    // A reply for a code that was renewed meanwhile, or that came after closing, is stale.
    if (m_state.closed || id != m_state.id)
        co_return;
    // Approved: the screen closes with the clients.
    if (clients) {
        finish(*clients);
        co_return;
    }
    // A refusal stops both timers. The error hides the code and shows the new-code button.
    if (refusal) {
        stopTimers();
        m_state.error = *refusal;
        refresh();
    }
}

// The closed flag makes this run once, however many polls or close clicks reach it. m_closings and
// m_result let the outcome be read without a navigator.
void PairNewDeviceScreen::finish(const PairClients &clients)
{
    if (m_state.closed)
        return;
    m_state.closed = true;
    stopTimers();
    ++m_closings;
    m_result = clients;
    // Without a navigator the screen only marks itself closed.
    if (Navigator *nav = Navigator::of(this))
        nav->close(this, QVariant::fromValue(clients));
}

// The code counts as shown only with a url and no error. During a renewal the old url is still
// set, so the old QR stays up and no progress bar appears.
void PairNewDeviceScreen::refresh()
{
    const L l = L::system();
    const bool codeShown = !m_state.url.isEmpty() && m_state.error.isEmpty();
    m_progress->setVisible(m_state.busy && m_state.url.isEmpty());
    if (codeShown) {
        // The QR is re-encoded only when the url changes or no image exists. Its size is in device
        // pixels: at ratio 2 the room is (260 - 16) * 2 = 488.
        if (m_qrUrl != m_state.url || m_qrImage.isNull()) {
            m_qrUrl = m_state.url;
            const qreal ratio = devicePixelRatioF();
            const int room = int((kBoxSize - 16) * ratio);
            // If the url cannot be encoded, the image stays null and the placeholder sign below
            // takes its place.
            if (const std::optional<QrMatrix> matrix = encodeQr(m_state.url)) {
                m_qrImage = renderQr(*matrix, room);
                QPixmap pixmap = QPixmap::fromImage(m_qrImage);
                pixmap.setDevicePixelRatio(ratio);
                m_qr->setPixmap(pixmap);
            } else {
                m_qrImage = QImage();
            }
        }
    } else {
        m_qrUrl.clear();
        m_qrImage = QImage();
    }
    // With no image, the label shows the large sign, or nothing while the progress bar already
    // fills the box.
    if (m_qrImage.isNull()) {
        m_qr->setPixmap(QPixmap());
        // A large QR sign where the code would be: the request failed or is still running.
        m_qr->setText(m_progress->isVisible() ? QString() : QStringLiteral("▦"));
        QFont font = m_qr->font();
        font.setPixelSize(96);
        m_qr->setFont(font);
    }
    m_left->setVisible(codeShown);
    // The countdown text is updated even while hidden, so it is current when it appears.
    m_left->setText(
        l.t(QStringLiteral("pair_left"), {{QStringLiteral("t"), minutesSeconds(m_state.left)}}));
    m_send->setEnabled(!m_state.busy);
    m_pushSent->setVisible(m_state.withAddress && codeShown);
    m_error->setVisible(!m_state.error.isEmpty());
    m_error->setText(m_state.error);
    // The new-code button appears only with an error and is disabled while a request runs.
    m_newCode->setVisible(!m_state.error.isEmpty());
    m_newCode->setEnabled(!m_state.busy);
}

// Without a living widget or a navigator above it, nothing opens and the result is false.
QCoro::Task<bool> pairFromPhone(QPointer<QWidget> from)
{
    Navigator *nav = from ? Navigator::of(from) : nullptr;
    if (!nav)
        co_return false;
    // Resumes when the screen closes. A close by ✕ carries an empty list, which ends here with
    // false.
    const QVariant result = co_await nav->push(new PairNewDeviceScreen);
    const PairClients clients = result.value<PairClients>();
    if (clients.isEmpty())
        co_return false;
    Accounts &accounts = Accounts::instance();
    // In reverse, so that the first one ends up current.
    for (auto it = clients.crbegin(); it != clients.crend(); ++it)
        co_await accounts.add(*it);
    // Linked accounts are pulled for every client not marked isExt. A failed pull is skipped, and
    // the result is still true.
    for (const std::shared_ptr<Api> &api : clients) {
        if (api->isExt())
            continue;
        try {
            co_await accounts.pullLinked(api);
        } catch (const std::exception &) {
            // the linked accounts come with the next sign-in
        }
    }
    co_return true;
}
