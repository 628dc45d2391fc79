/*
 * Opens the screen that signs an account in again and waits for it. screenFor picks the screen by
 * account kind, relogin pushes it and returns what the navigator's task yields, and reloginApi
 * takes the address, kind and provider from an Api.
 */
#include "screens/relogin.h"

#include "core/api.h"
#include "screens/add_account_screen.h"
#include "screens/login_screen.h"
#include "screens/navigator.h"

namespace Relogin {

namespace {

QWidget *screenFor(const QString &email, const QString &kind, const QString &provider)
{
    if (kind == QLatin1String("ext"))
        return new AddAccountScreen(email, provider);
    return new LoginScreen(true, email);
}

} // namespace

QCoro::Task<QVariant> relogin(QWidget *context, QString email, QString kind, QString provider)
{
    Navigator *navigator = Navigator::of(context);
    // Without a navigator nothing is shown and the result is an invalid QVariant.
    if (!navigator)
        co_return QVariant();
    QCoro::Task<QVariant> shown = navigator->push(screenFor(email, kind, provider));
    co_return co_await std::move(shown);
}

QCoro::Task<QVariant> reloginApi(QWidget *context, std::shared_ptr<Api> api)
{
    QCoro::Task<QVariant> shown = relogin(context, api->email, api->kind, api->provider);
    co_return co_await std::move(shown);
}

} // namespace Relogin
