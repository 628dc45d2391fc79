/*
 * Fills the hooks through which the API client, account registry, new-mail check, notifier and
 * push layer reach the outbox, mail store, direct mailbox engine and server-side watching. Each
 * link function assigns lambdas or functions to fields of singletons, so running it again replaces
 * the hooks instead of adding to them. The lambdas look the singletons up when they are called,
 * not when they are installed. wireServices runs every link except linkPrefsToSwipe, which
 * start-up installs as a step of its own.
 */
#include "wiring/links.h"

#include "core/accounts.h"
#include "core/api.h"
#include "core/api_links.h"
#include "core/prefs.h"
#include "core/swipe.h"
#include "desktop/push.h"
#include "desktop/win_push.h"
#include "ext/ext_backend.h"
#include "ext/ext_check.h"
#include "ext/ext_config.h"
#include "ext/ext_connect.h"
#include "ext/ext_export.h"
#include "ext/ext_mail.h"
#include "ext/ext_oauth.h"
#include "ext/server_watch.h"
#include "store/mail_store.h"
#include "store/outbox.h"

#include <QDesktopServices>

namespace {

// Installed as the registry's forgetLocal. It stops server-side watching of the address and waits
// for that to finish, then drops the engine's state for the address, then waits for its saved
// settings to be removed.
QCoro::Task<> forgetMailbox(std::shared_ptr<Api> api)
{
    co_await ServerWatch::instance().forget(api->email);
    ExtMail::forget(api->email);
    co_await ExtConfig::remove(api->email);
}

} // namespace

void wireServices()
{
    linkApiToOutbox();
    linkApiToMailStore();
    linkAccountsToMailStore();
    wireExtEngine();
    linkWatchToNotifications();
    linkServerWatch();
}

void linkApiToOutbox()
{
    ApiLinks &links = ApiLinks::instance();
    links.applyLocal
        = [](const QString &email, const QJsonObject &body) { Outbox::applyLocal(email, body); };
    links.enqueue = [](const QString &email, const QJsonObject &body) {
        return Outbox::instance().add(email, body);
    };
}

void linkApiToMailStore()
{
    ApiLinks &links = ApiLinks::instance();
    // An address with no mail store makes either reset do nothing.
    links.dropStates = [](const QString &email) {
        if (MailStore *store = MailStore::of(email))
            store->dropStates();
    };
    links.dropFolder = [](const QString &email, const QString &folder) {
        if (MailStore *store = MailStore::of(email))
            store->dropFolder(folder);
    };
}

void linkAccountsToMailStore()
{
    Accounts::instance().dropCache = [](const QString &email) { MailStore::drop(email); };
}

void wireExtEngine()
{
    // Each call makes a new engine backend bound to the given client and hands its ownership to
    // the caller.
    ApiLinks::instance().makeLocalBackend = [](Api &api) -> std::unique_ptr<LocalBackend> {
        return std::make_unique<ExtBackend>(api);
    };
    ApiLinks::instance().connectExternal = ExtConnect::connectExternal;
    ApiLinks::instance().connectOAuth = ExtConnect::connectOAuth;
    ExtOAuth::openBrowser = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    Accounts::instance().forgetLocal = forgetMailbox;
}

void linkWatchToNotifications()
{
    Notifier::onShow = [](const QString &title, const QString &body, const QJsonObject &data) {
        (void)WinPush::instance().showLocal(title, body, data);
    };
    ExtCheck::onReceived = [] { Push::instance().emitReceived(); };
}

void linkPrefsToSwipe()
{
    Prefs::instance().swipeChanged = [] { (void)Swipe::push(Accounts::instance().owner()); };
}

void linkServerWatch()
{
    ServerWatch &watch = ServerWatch::instance();
    ExtCheck::serverWatching
        = [](const QString &email) { return bool(ServerWatch::instance().apiFor(email)); };
    ExtBackend::watchApi
        = [](const QString &email) { return ServerWatch::instance().apiFor(email); };
    WinPush::instance().pushApis = [] { return ServerWatch::instance().pushApis(); };
    // The device is registered again with the new handles only once the push layer has started;
    // the returned result is discarded.
    watch.handlesChanged = [] {
        if (WinPush::instance().started())
            (void)WinPush::instance().registerDevice();
    };
    Accounts::instance().localAdded
        = [](std::shared_ptr<Api> api) { (void)ServerWatch::instance().onAdded(std::move(api)); };
    Accounts::instance().revokeReplaced = [](QString email, QString token) {
        return ServerWatch::instance().revoke(std::move(email), std::move(token));
    };
    ApiLinks::instance().adoptExport = ExtExport::adopt;
}
