// New mail end to end, as the running window meets it: a direct mailbox on Dovecot watched in
// IDLE, another client's message announced through the desktop's notification server (a test
// server on a private D-Bus session), and a click on it bringing the hidden window back with the
// message open.
#include "core/accounts.h"
#include "core/api.h"
#include "desktop/push.h"
#include "desktop/win_push.h"
#include "desktop/win_shell.h"
#include "ext/ext_config.h"
#include "ext/ext_mail.h"
#include "ext/ext_watch.h"
#include "main_window.h"
#include "net/imap_connection.h"
#include "screens/mailbox_screen.h"
#include "screens/message_screen.h"
#include "screens/message_strips.h"
#include "screens/navigator.h"
#include "window_channel.h"

#include "dovecot_server.h"
#include "offline_fixture.h"
#include "private_bus.h"
#include "screenshots.h"
#include "test_cert.h"
#include "wait.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using Reply = ServiceStub::Reply;

class NewMailNotification : public OfflineFixture
{
protected:
    void SetUp() override
    {
        OfflineFixture::SetUp();
        // The service account beside the mailbox has nothing to say.
        stub.on("GET", "/api/v1/folders", Reply::ok({{QStringLiteral("folders"), QJsonArray{}}}));
        stub.on("GET", "/api/v1/messages",
                Reply::ok({{QStringLiteral("items"), QJsonArray{}}, {QStringLiteral("total"), 0}}));
        stub.on("GET", "/api/v1/sync", Reply::ok({{QStringLiteral("version"), 1}}));
        stub.on("POST", "/api/v1/push/register", Reply::ok());
        stub.on("GET", "/api/v1/push/poll",
                Reply::ok({{QStringLiteral("items"), QJsonArray{}}, {QStringLiteral("last"), 0}}));
    }
    void TearDown() override
    {
        ExtWatch::instance().stopAll();
        window.reset();
        ExtMail::forget(DovecotServer::alice.name);
        ExtConfig::clearCache();
        OfflineFixture::TearDown();
    }

    // The direct mailbox, connected as the add-mailbox screen connects it.
    std::shared_ptr<Api> connectDirect()
    {
        ExtConfig::clearCache();
        ExtConfig c;
        c.email = DovecotServer::alice.name;
        c.imapHost = server.host();
        c.imapPort = server.tlsPort();
        c.username = c.email;
        c.password = DovecotServer::alice.password;
        wait(c.save());
        auto api = std::make_shared<Api>(c.email, QStringLiteral("device"), QStringLiteral("ext"),
                                         QStringLiteral("imap"));
        wait(Accounts::instance().add(api));
        return api;
    }

    // The window as the runner makes it: the navigator with the mailbox and the message strips.
    MailboxScreen *openWindow()
    {
        window = std::make_unique<MainWindow>();
        host = std::make_unique<WindowChannelHost>(window.get());
        auto *root = new QWidget;
        auto *column = new QVBoxLayout(root);
        column->setContentsMargins(0, 0, 0, 0);
        auto *navigator = new Navigator(root);
        column->addWidget(navigator);
        new MessageStrips(root);
        auto *screen = new MailboxScreen;
        navigator->setFirst(screen);
        window->setRoot(root);
        window->resize(1280, 800);
        window->show();
        return screen;
    }

    DovecotServer server;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<WindowChannelHost> host;
};

TEST_F(NewMailNotification, AnotherClientsMessageIsAnnouncedAndItsClickOpensIt)
{
    SeedMessage old;
    old.from = QStringLiteral("Old <old@example.org>");
    old.subject = QStringLiteral("old");
    server.seed(DovecotServer::alice, QStringLiteral("INBOX"), {old});
    Served served;
    ASSERT_FALSE(served.bus.address.isEmpty());
    WinPush &push = WinPush::instance();
    push.setBus(served.bus.connect());
    wait(push.init());
    ASSERT_TRUE(push.available());
    wait(WinShell::instance().init());

    const std::shared_ptr<Api> direct = connectDirect();
    MailboxScreen *screen = openWindow();
    ExtWatch::instance().start();
    ASSERT_TRUE(waitUntil([&] {
        const auto loop = ExtWatch::instance().loop(direct->email);
        return loop && loop->connection && loop->connection->idling();
    }));
    // The window waits in the tray.
    window->hide();
    QSignalSpy received(&Push::instance(), &Push::received);
    QList<Push::Payload> opened;
    const QMetaObject::Connection listening = QObject::connect(
        &Push::instance(), &Push::opened, [&](const Push::Payload &p) { opened << p; });
    const qsizetype shownBefore = served.fake.calls.size();

    TestCert::trustInThisProcess();
    Imap::Connection writer;
    Imap::Connection::Options o;
    o.host = server.host();
    o.port = server.tlsPort();
    o.security = Imap::Security::Tls;
    wait(writer.open(o));
    wait(writer.login(DovecotServer::alice.name, DovecotServer::alice.password));
    wait(writer.append(QStringLiteral("INBOX"), {},
                       "From: Alice <alice@example.org>\r\nSubject: Hi\r\n\r\nhello\r\n"));

    // A failure bound only: the announcement normally comes within a second.
    ASSERT_TRUE(waitUntil([&] { return served.fake.calls.size() > shownBefore; }, 15000));
    ASSERT_TRUE(waitUntil([&] { return received.count() >= 1; }));
    ASSERT_EQ(served.fake.calls.size(), shownBefore + 1);
    const FakeNotifications::Call &call = served.fake.calls.last();
    EXPECT_EQ(call.summary, QStringLiteral("Alice"));
    EXPECT_EQ(call.body, QStringLiteral("Hi"));
    ASSERT_FALSE(call.actions.isEmpty());
    EXPECT_EQ(call.actions.first(), QStringLiteral("default"));
    EXPECT_FALSE(window->isVisible());

    // The click: the window comes back with the message open.
    const uint id = served.fake.nextId - 1;
    sendSignal(served.server, "ActionInvoked", {id, QStringLiteral("default")});
    ASSERT_TRUE(waitUntil([&] { return opened.size() == 1; }));
    QObject::disconnect(listening);
    EXPECT_EQ(opened[0],
              (Push::Payload{{QStringLiteral("account"), direct->email},
                             {QStringLiteral("folder"), QStringLiteral("inbox")},
                             {QStringLiteral("id"), QStringLiteral("2")}}));
    ASSERT_TRUE(waitUntil([&] { return window->isVisible(); }));
    ASSERT_TRUE(waitUntil([&] { return screen->state().openMessage.has_value(); }));
    EXPECT_EQ(screen->state().openMessage->key(), direct->email + QStringLiteral("|inbox|2"));
    // The message itself, read from the server, beside the list.
    MessageScreen *shown = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        shown = window->findChild<MessageScreen *>();
        return shown && shown->state().message.has_value();
    }));
    EXPECT_EQ(shown->state().message->value(QStringLiteral("subject")).toString(),
              QStringLiteral("Hi"));
    screenshot(*window, QStringLiteral("new-mail-notification-opened"));
}
