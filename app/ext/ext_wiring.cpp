/*
 * wireExtEngine installs two hooks: each local account gets an ExtBackend, and forgetting a local
 * account calls ExtMail::forget and then awaits ExtConfig::remove for its address.
 */
#include "ext/ext_wiring.h"

#include "core/accounts.h"
#include "core/api.h"
#include "core/api_links.h"
#include "ext/ext_backend.h"
#include "ext/ext_config.h"
#include "ext/ext_mail.h"

namespace {

QCoro::Task<> forgetMailbox(std::shared_ptr<Api> api)
{
    ExtMail::forget(api->email);
    co_await ExtConfig::remove(api->email);
}

} // namespace

void wireExtEngine()
{
    ApiLinks::instance().makeLocalBackend = [](Api &api) -> std::unique_ptr<LocalBackend> {
        return std::make_unique<ExtBackend>(api);
    };
    Accounts::instance().forgetLocal = forgetMailbox;
}
