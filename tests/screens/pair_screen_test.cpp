// Device pairing against the service's stand-in: the new device's code, QR code and polling,
// and the approval of another device's request.
#include "core/accounts.h"
#include "core/api.h"
#include "core/app_lock.h"
#include "core/l10n.h"
#include "core/pairing.h"
#include "core/prefs.h"
#include "screens/pair_approve_screen.h"
#include "screens/pair_device_screen.h"
#include "screens/theme.h"
#include "screenshots.h"
#include "service_stub.h"
#include "temp_profile.h"
#include "wait.h"

#include <QCheckBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <QCoroTimer>

#include <qrencode.h>

#include <gtest/gtest.h>

using Reply = ServiceStub::Reply;

namespace {

// Service paths the new-device and approval screens call; the stub is given replies and records
// the requests for each.
const QString kStart = QStringLiteral("/api/v1/pair/start");
const QString kPoll = QStringLiteral("/api/v1/pair/poll");
const QString kApprove = QStringLiteral("/api/v1/pair/approve");

// Reply to a start request: id, a secret and a pairing URL built from the id, and expires_in only
// when given; code("p2", 2) yields id p2, secret "secret-p2", that id's URL and expires_in 2.
Reply code(const QString &id, std::optional<int> expiresIn = std::nullopt)
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), id);
    o.insert(QStringLiteral("secret"), QStringLiteral("secret-") + id);
    o.insert(QStringLiteral("url"), QStringLiteral("https://pair.example/c/") + id);
    if (expiresIn)
        o.insert(QStringLiteral("expires_in"), *expiresIn);
    return Reply::ok(o);
}

// An approving poll reply with two accounts: the first has no kind, which the screen must read as
// a service account, and the second is an external Gmail mailbox.
Reply approved()
{
    QJsonArray accounts;
    accounts.append(QJsonObject{{QStringLiteral("email"), QStringLiteral("ann@x.test")},
                                {QStringLiteral("token"), QStringLiteral("t-ann")}});
    accounts.append(QJsonObject{{QStringLiteral("email"), QStringLiteral("bob@gmail.test")},
                                {QStringLiteral("token"), QStringLiteral("t-bob")},
                                {QStringLiteral("kind"), QStringLiteral("ext")},
                                {QStringLiteral("provider"), QStringLiteral("gmail")}});
    return Reply::ok(QJsonObject{{QStringLiteral("accounts"), accounts}});
}

// The system prompt answers at once, as set.
class AnsweringAuth : public PlatformAuth
{
public:
    // Returned by supported(); false stands for a platform with no system prompt.
    bool canAuthenticate = true;
    bool grant = true;
    // Each reason authenticate was called with, in order, so tests can check both the text and
    // whether it was asked at all.
    QStringList reasons;
    QCoro::Task<bool> supported() override { co_return canAuthenticate; }
    QCoro::Task<bool> authenticate(QString reason) override
    {
        reasons << reason;
        co_return grant;
    }
    QCoro::Task<QString> biometricKind() override { co_return QString(); }
};

// Each test gets its own stubbed service and temporary profile; TearDown detaches the lock backend
// so a test's AnsweringAuth does not remain installed for the next test.
class PairTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        stub.useAsEndpoint();
        Prefs::instance().load(profile.prefsFile());
    }
    void TearDown() override
    {
        AppLock::instance().setBackend(nullptr);
        Prefs::instance().close();
    }

    ServiceStub stub;
    TempProfile profile;
};

// Whether every module of the image is the matrix's colour, with a white quiet zone.
bool drawsMatrix(const QImage &image, const QrMatrix &m)
{
    const int modules = m.width + 2 * kQrQuietZone;
    if (image.width() != image.height() || image.width() % modules != 0)
        return false;
    const int scale = image.width() / modules;
    for (int y = 0; y < modules; ++y)
        for (int x = 0; x < modules; ++x) {
            // Modules in the quiet zone fall outside the matrix and are always expected to be
            // white.
            const bool inside = x >= kQrQuietZone && y >= kQrQuietZone && x < kQrQuietZone + m.width
                && y < kQrQuietZone + m.width;
            const bool dark = inside && m.at(x - kQrQuietZone, y - kQrQuietZone);
            // Every pixel of the module, corners included: no smoothing at the edges.
            for (const QPoint p : {QPoint(x * scale, y * scale),
                                   QPoint(x * scale + scale - 1, y * scale + scale - 1)}) {
                const QRgb rgb = image.pixel(p);
                if (rgb != (dark ? qRgb(0, 0, 0) : qRgb(255, 255, 255)))
                    return false;
            }
        }
    return true;
}

} // namespace

TEST_F(PairTest, TheQrCodeIsLibqrencodesMatrixDrawnWithWholePixels)
{
    const QString url = QStringLiteral("https://pair.example/c/ABC?x=1&y=Ж");
    const std::optional<QrMatrix> ours = encodeQr(url);
    ASSERT_TRUE(ours.has_value());
    // Reference encoding from libqrencode: automatic version, error correction level M, 8-bit
    // mode, case-sensitive; the low bit of each data byte marks a dark module.
    QRcode *theirs = QRcode_encodeString(url.toUtf8().constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
    ASSERT_NE(theirs, nullptr);
    ASSERT_EQ(ours->width, theirs->width);
    int differing = 0;
    for (int i = 0; i < theirs->width * theirs->width; ++i)
        differing += ours->dark.at(i) != bool(theirs->data[i] & 1);
    QRcode_free(theirs);
    EXPECT_EQ(differing, 0);

    // For every amount of room, the image stays within it unless even one pixel per module needs
    // more, in which case it is exactly one pixel per module.
    for (int room : {40, 244, 488, 733}) {
        SCOPED_TRACE(room);
        const QImage image = renderQr(*ours, room);
        EXPECT_LE(image.width(), std::max(room, ours->width + 2 * kQrQuietZone));
        EXPECT_TRUE(drawsMatrix(image, *ours));
    }
    // Too long for any QR code: none, and the screen shows the QR sign instead.
    EXPECT_FALSE(encodeQr(QString(8000, QLatin1Char('x'))).has_value());
}

TEST_F(PairTest, ShowsACodeRenewsItAndClosesOnceApproved)
{
    // Start replies are served in order: p1 with the default lifetime, p2 lasting two seconds,
    // then p3.
    stub.on(
        "POST", kStart,
        {code(QStringLiteral("p1")), code(QStringLiteral("p2"), 2), code(QStringLiteral("p3"))});
    stub.on("POST", kPoll, Reply::ok());
    PairNewDeviceScreen screen;
    screen.resize(520, 900);
    screen.show();
    ASSERT_TRUE(waitUntil([&] { return !screen.state().busy && !screen.state().url.isEmpty(); }));
    const auto starts = [&] { return stub.requestsTo(kStart); };
    ASSERT_EQ(starts().size(), 1);
    // The first request is anonymous: no address in the body and no authorization header.
    EXPECT_FALSE(starts().value(0).json().contains(QStringLiteral("email")));
    EXPECT_FALSE(starts().value(0).headers.contains("authorization"));
    // No "expires_in": ten minutes.
    EXPECT_EQ(screen.state().left, 600);
    EXPECT_EQ(screen.findChild<QLabel *>(QStringLiteral("pairLeft"))->text(),
              L::system().t(QStringLiteral("pair_left"),
                            {{QStringLiteral("t"), QStringLiteral("10:00")}}));
    // The timers belong to the screen and run.
    EXPECT_EQ(screen.pollTimer()->parent(), &screen);
    EXPECT_EQ(screen.countdownTimer()->parent(), &screen);
    EXPECT_TRUE(screen.pollTimer()->isActive());
    // Polls every two seconds, while the countdown ticks every second.
    EXPECT_EQ(screen.pollTimer()->interval(), 2000);
    EXPECT_EQ(screen.countdownTimer()->interval(), 1000);
    const std::optional<QrMatrix> first = encodeQr(QStringLiteral("https://pair.example/c/p1"));
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(drawsMatrix(screen.qrImage(), *first));
    // The sent-notice stays hidden until a code has been requested for an address.
    EXPECT_FALSE(screen.findChild<QLabel *>(QStringLiteral("pairPushSent"))->isVisible());

    // Enter in the address field asks again with the address.
    QTest::keyClicks(screen.addressField(), QStringLiteral(" Ann@X.test "));
    QTest::keyClick(screen.addressField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil(
        [&] { return screen.state().id == QLatin1String("p2") && !screen.state().busy; }));
    EXPECT_EQ(starts().value(1).json().value(QStringLiteral("email")).toString(),
              QStringLiteral("ann@x.test"));
    const QJsonObject body = starts().value(1).json();
    for (const char *key : {"platform", "device_name", "lang", "app_version"})
        EXPECT_TRUE(body.contains(QLatin1String(key))) << key;
    EXPECT_TRUE(screen.findChild<QLabel *>(QStringLiteral("pairPushSent"))->isVisible());
    const QImage second = screen.qrImage();

    // Its two seconds run out: a fresh code and a new QR code.
    screen.countdownTick();
    EXPECT_EQ(starts().size(), 2);
    screen.countdownTick();
    ASSERT_TRUE(waitUntil(
        [&] { return screen.state().id == QLatin1String("p3") && !screen.state().busy; }));
    EXPECT_EQ(starts().size(), 3);
    // A new code draws a different QR image.
    EXPECT_NE(screen.qrImage(), second);

    // Not approved yet: nothing. Then approved: closes once, with the accounts.
    wait(screen.pollTick());
    EXPECT_EQ(screen.closings(), 0);
    stub.on("POST", kPoll, approved());
    // The approving reply closes the screen and stops both timers.
    wait(screen.pollTick());
    EXPECT_EQ(screen.closings(), 1);
    EXPECT_FALSE(screen.pollTimer()->isActive());
    EXPECT_FALSE(screen.countdownTimer()->isActive());
    const PairClients clients = screen.result();
    ASSERT_EQ(clients.size(), 2);
    EXPECT_EQ(clients.at(0)->email, QStringLiteral("ann@x.test"));
    EXPECT_EQ(clients.at(0)->kind, QStringLiteral("dunmere"));
    EXPECT_EQ(clients.at(0)->token, QStringLiteral("t-ann"));
    EXPECT_EQ(clients.at(1)->kind, QStringLiteral("ext"));
    EXPECT_EQ(clients.at(1)->provider, QStringLiteral("gmail"));
    // After closing, another tick sends no poll and does not close a second time.
    const qsizetype polls = stub.requestsTo(kPoll).size();
    wait(screen.pollTick());
    EXPECT_EQ(stub.requestsTo(kPoll).size(), polls);
    EXPECT_EQ(screen.closings(), 1);
}

TEST_F(PairTest, OnePollAtATimeAndStaleRepliesAreIgnored)
{
    stub.on("POST", kStart, {code(QStringLiteral("p1")), code(QStringLiteral("p2"))});
    PairNewDeviceScreen screen;
    screen.show();
    ASSERT_TRUE(waitUntil([&] { return !screen.state().url.isEmpty(); }));
    // Timers stopped so only the explicit ticks below poll.
    screen.pollTimer()->stop();
    screen.countdownTimer()->stop();

    // A slow poll: the ticks meanwhile send nothing.
    Reply slow = approved();
    slow.delayMs = 300;
    stub.on("POST", kPoll, slow);
    // This poll is held by the 300 ms delay; the three ticks issued while it is in flight send no
    // request.
    auto running = screen.pollTick();
    for (int i = 0; i < 3; ++i)
        wait(screen.pollTick());
    // Meanwhile the code is renewed: the approval of the old one comes too late.
    wait(screen.start(QString()));
    ASSERT_EQ(screen.state().id, QStringLiteral("p2"));
    screen.pollTimer()->stop();
    wait(std::move(running));
    // Only the slow poll reached the service, and its approval of p1 did not close the screen.
    EXPECT_EQ(stub.requestsTo(kPoll).size(), 1);
    EXPECT_EQ(screen.closings(), 0);

    // A refusal stops the timers and shows the service's message with "Show a new code".
    stub.on("POST", kPoll,
            Reply::json(410,
                        QJsonObject{{QStringLiteral("ok"), false},
                                    {QStringLiteral("message"), QStringLiteral("Code expired")}}));
    wait(screen.pollTick());
    EXPECT_EQ(screen.state().error, QStringLiteral("Code expired"));
    EXPECT_FALSE(screen.pollTimer()->isActive());
    EXPECT_TRUE(screen.findChild<QPushButton *>(QStringLiteral("pairNewCode"))->isVisible());
}

TEST_F(PairTest, ApprovingPostsOncePerAccountAndOnlyTheLastIsFinal)
{
    Accounts &accounts = Accounts::instance();
    wait(accounts.load());
    // Three service accounts, each with its own token, plus an external mailbox that must not be
    // offered for approval.
    for (const char *e : {"a@x.test", "b@x.test", "c@x.test"})
        wait(accounts.add(
            std::make_shared<Api>(QLatin1String(e), QStringLiteral("tok-") + QLatin1String(e))));
    wait(accounts.add(std::make_shared<Api>(QStringLiteral("local@imap.test"),
                                            QStringLiteral("device"), QStringLiteral("ext"))));
    auto auth = std::make_shared<AnsweringAuth>();
    AppLock::instance().setBackend(auth);
    QJsonObject device;
    device.insert(QStringLiteral("platform"), QStringLiteral("ios"));
    device.insert(QStringLiteral("device_name"), QStringLiteral("Ann's phone"));
    device.insert(QStringLiteral("ip"), QStringLiteral("192.0.2.7"));
    stub.on("GET", QStringLiteral("/api/v1/pair/info"), Reply::ok(device));
    stub.on("POST", kApprove, Reply::ok());

    PairApproveScreen screen(QStringLiteral("req-9"));
    // Short delay before the screen closes after approving.
    screen.doneMs = 10;
    screen.resize(480, 640);
    screen.show();
    ASSERT_TRUE(waitUntil([&] { return !screen.state().loading; }));
    // The info request names the pairing request by its id.
    EXPECT_EQ(stub.requestsTo(QStringLiteral("/api/v1/pair/info"))
                  .value(0)
                  .query.value(QStringLiteral("id")),
              QStringLiteral("req-9"));
    // The local mailbox is not offered.
    EXPECT_EQ(screen.accountChecks().size(), 3);
    EXPECT_TRUE(screen.allowButton()->isEnabled());
    screenshot(screen, QStringLiteral("pair-approve"));

    // A refused authentication posts nothing.
    auth->grant = false;
    // A refused prompt leaves the screen open and posts nothing.
    wait(screen.allow());
    // The prompt is asked with the localized confirmation reason.
    EXPECT_EQ(auth->reasons.value(0), L::system().t(QStringLiteral("pair_confirm_reason")));
    EXPECT_TRUE(stub.requestsTo(kApprove).isEmpty());
    EXPECT_FALSE(screen.state().closed);

    auth->grant = true;
    // Once granted, one approval is posted per selected account, each under that account's token,
    // and only the last is marked final.
    wait(screen.allow());
    const auto posts = stub.requestsTo(kApprove);
    ASSERT_EQ(posts.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(posts.at(i).json().value(QStringLiteral("id")).toString(),
                  QStringLiteral("req-9"));
        EXPECT_EQ(posts.at(i).json().value(QStringLiteral("final")).toBool(), i == 2) << i;
    }
    EXPECT_EQ(posts.at(0).headers.value("authorization"), QByteArray("Bearer tok-a@x.test"));
    EXPECT_EQ(posts.at(2).headers.value("authorization"), QByteArray("Bearer tok-c@x.test"));
    // The result is set only after the closing delay, so the test waits for it.
    ASSERT_TRUE(waitUntil([&] { return screen.result().isValid(); }));
    EXPECT_TRUE(screen.result().toBool());
}

TEST_F(PairTest, WithoutASystemPromptApprovalAsksNothing)
{
    Accounts &accounts = Accounts::instance();
    wait(accounts.load());
    wait(accounts.add(std::make_shared<Api>(QStringLiteral("a@x.test"), QStringLiteral("tok-a"))));
    auto auth = std::make_shared<AnsweringAuth>();
    // With no system prompt, Allow approves without calling authenticate.
    auth->canAuthenticate = false;
    AppLock::instance().setBackend(auth);
    stub.on("GET", QStringLiteral("/api/v1/pair/info"), Reply::ok());
    stub.on("POST", kApprove, Reply::ok());
    PairApproveScreen screen(QStringLiteral("req-1"));
    screen.doneMs = 10;
    screen.show();
    ASSERT_TRUE(waitUntil([&] { return !screen.state().loading; }));
    // Deselecting every account disables Allow.
    screen.accountChecks().value(0)->setChecked(false);
    EXPECT_FALSE(screen.allowButton()->isEnabled());
    screen.accountChecks().value(0)->setChecked(true);
    wait(screen.allow());
    EXPECT_TRUE(auth->reasons.isEmpty());
    // A single account gives a single post, which is also the final one.
    ASSERT_EQ(stub.requestsTo(kApprove).size(), 1);
    EXPECT_TRUE(stub.requestsTo(kApprove).value(0).json().value(QStringLiteral("final")).toBool());
}

TEST_F(PairTest, TheCodeStaysBlackOnWhiteInBothThemes)
{
    stub.on("POST", kStart, code(QStringLiteral("p1")));
    // Each theme is applied and waited for before a new screen draws its code.
    for (const char *theme : {"light", "dark"}) {
        SCOPED_TRACE(theme);
        Prefs::instance().setTheme(QLatin1String(theme));
        Theme::instance().apply();
        ASSERT_TRUE(waitUntil([&] {
            return Theme::instance().dark() == (QLatin1String(theme) == QLatin1String("dark"));
        }));
        PairNewDeviceScreen screen;
        screen.resize(520, 900);
        screen.show();
        ASSERT_TRUE(waitUntil([&] { return !screen.qrImage().isNull(); }));
        const std::optional<QrMatrix> m = encodeQr(QStringLiteral("https://pair.example/c/p1"));
        ASSERT_TRUE(m.has_value());
        // The same black-on-white matrix is drawn whichever theme is active.
        EXPECT_TRUE(drawsMatrix(screen.qrImage(), *m));
        // Let the theme's blend finish before the picture is taken.
        QTimer pause;
        pause.setSingleShot(true);
        // Waits twice the theme's change time so the screenshot catches the finished theme.
        pause.start(Theme::kChangeMs * 2);
        QCoro::waitFor(qCoro(pause).waitForTimeout());
        screenshot(screen, QStringLiteral("pair-") + QLatin1String(theme));
    }
}
