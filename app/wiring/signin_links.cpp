/*
 * Forwards the sign-in screens' calls to the engine: address detection returned as JSON, OAuth
 * client availability, and cancelling a pending browser sign-in.
 */
#include "wiring/signin_links.h"

#include "ext/ext_config.h"
#include "ext/ext_detect.h"
#include "ext/ext_oauth.h"

namespace SigninLinks {

QCoro::Task<QJsonObject> detect(QString email)
{
    const ExtDetect::Detected detected = co_await ExtDetect::detect(std::move(email));
    co_return detected.toJson();
}

bool oauthAvailable(const QString &provider)
{
    return OAuthClients::available(provider);
}

void cancelOAuth()
{
    ExtOAuth::cancelPending();
}

} // namespace SigninLinks
