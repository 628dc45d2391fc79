/*
 * Turns a mailbox configuration handed over by the service into a saved direct mailbox and an Api
 * for it. The address is normalised into the record, both servers must accept it, and only then is
 * it saved and the mailbox's cached engine for that address dropped.
 */
#include "ext/ext_export.h"

#include "core/accounts.h"
#include "core/api.h"
#include "core/api_error.h"
#include "ext/ext_config.h"
#include "ext/ext_error.h"
#include "ext/ext_mail.h"

namespace ExtExport {

QCoro::Task<std::shared_ptr<Api>> adopt(QString email, QJsonObject config)
{
    const QString address = Accounts::normalAddress(email);
    config.insert(QStringLiteral("email"), address);
    const ExtConfig record = ExtConfig::fromJson(config);
    std::optional<ApiError> refused;
    try {
        co_await ExtMail::verify(record);
    } catch (const ExtError &e) {
        refused = ApiError(e.message, e.code, e.status);
    }
    if (refused)
        throw *refused;
    // Reached only when verification threw nothing, so a refused record is never stored.
    co_await record.save();
    ExtMail::forget(address);
    co_return std::make_shared<Api>(address, QStringLiteral("device"), QStringLiteral("ext"),
                                    record.provider);
}

} // namespace ExtExport
