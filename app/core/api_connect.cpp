// Adding a direct mailbox: the address is checked here, the engine does the rest.
#include "core/api.h"

#include "core/api_error.h"
#include "core/api_links.h"
#include "core/l10n_system.h"

#include <QRegularExpression>

QCoro::Task<std::shared_ptr<Api>> Api::connectExternal(QString email, QString password,
                                                       QJsonObject settings)
{
    const QString address = email.trimmed().toLower();
    static const QRegularExpression whole(QStringLiteral("^[^\\s@]+@[^\\s@]+\\.[^\\s@]+$"));
    if (!whole.match(address).hasMatch())
        throw ApiError(ruEn("Введите адрес почты полностью", "Enter the full email address"),
                       QStringLiteral("bad_email"));
    // Each engine entry stays empty until the direct mailbox engine fills it, so these paths throw
    // a plain ApiError instead of calling an empty std::function.
    const auto &engine = ApiLinks::instance().connectExternal;
    if (!engine)
        throw ApiError(QStringLiteral("The direct mailbox engine is not running"));
    co_return co_await engine(address, std::move(password), std::move(settings));
}

QCoro::Task<std::shared_ptr<Api>> Api::connectOAuth(QString provider, QString hint)
{
    const auto &engine = ApiLinks::instance().connectOAuth;
    if (!engine)
        throw ApiError(QStringLiteral("The direct mailbox engine is not running"));
    co_return co_await engine(std::move(provider), std::move(hint));
}

QCoro::Task<std::shared_ptr<Api>> Api::exportToDevice()
{
    const QJsonObject reply = co_await postDirect(QStringLiteral("/ext/export"), QJsonObject());
    const QJsonObject config = reply.value(QStringLiteral("account")).toObject();
    // The service's copy is checked for OAuth before the engine sees it, so such a mailbox is
    // refused with "oauth_reconnect" and nothing is handed to the engine.
    if (config.value(QStringLiteral("auth")).toString() == QLatin1String("oauth"))
        throw ApiError(QStringLiteral("oauth"), QStringLiteral("oauth_reconnect"));
    const auto &engine = ApiLinks::instance().adoptExport;
    if (!engine)
        throw ApiError(QStringLiteral("The direct mailbox engine is not running"));
    QCoro::Task<std::shared_ptr<Api>> adopting = engine(email, config);
    co_return co_await std::move(adopting);
}
