/*
 * Turns the compose screen's outgoing data into the account's SendRequest and sends it. send
 * builds the request, makes sure every attachment opens for reading, then awaits api->send and
 * returns its JSON reply. request alone shapes the fields, so it can be used without sending.
 */
#include "compose/compose_send.h"

#include "compose/compose_logic.h"
#include "core/api.h"
#include "core/api_error.h"
#include "core/l10n_system.h"

#include <QFile>
#include <QFileInfo>

namespace ComposeSend {

namespace {

// Throws for the first attachment that cannot be opened for reading.
void checkReadable(const QStringList &files)
{
    for (const QString &path : files) {
        QFile file(path);
        // Each file is closed again when its QFile goes out of scope. The error names only the
        // file's base name and carries code 400.
        if (!file.open(QIODevice::ReadOnly))
            throw ApiError(ruEn("Не удалось прочитать файл: ", "Could not read the file: ")
                               + QFileInfo(path).fileName(),
                           QStringLiteral("file_unreadable"), 400, {});
    }
}

} // namespace

SendRequest request(const ComposeOutgoing &out)
{
    SendRequest r;
    r.action = out.action;
    r.to = ComposeLogic::cleanRecipients(out.to);
    r.cc = out.cc.trimmed();
    r.subject = out.subject.trimmed();
    r.bodyText = out.body.text;
    r.bodyHtml = out.body.html;
    // A missing reply folder or id is sent as an empty string rather than left out.
    r.replyFolder = out.replyFolder.value_or(QString());
    r.replyId = out.replyId.value_or(QString());
    // For any other action sendAt stays a default QDateTime, even if the outgoing data carries a
    // time.
    if (out.action == QLatin1String("schedule"))
        r.sendAt = out.sendAt;
    r.attachments = out.attachments;
    return r;
}

QCoro::Task<QJsonObject> send(std::shared_ptr<Api> api, ComposeOutgoing out)
{
    const SendRequest r = request(out);
    // This check runs before api->send is called, so an unreadable file stops the send without any
    // request being made.
    checkReadable(r.attachments);
    auto sending = api->send(r);
    co_return co_await std::move(sending);
}

} // namespace ComposeSend
