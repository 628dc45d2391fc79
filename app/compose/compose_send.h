#pragma once

#include "content/mail_body.h"
#include "core/send_request.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <memory>
#include <optional>

class Api;

// What the compose screen sends, saves as a draft or schedules.
struct ComposeOutgoing
{
    QString action = QStringLiteral("send"); // "send", "draft" or "schedule"
    QString to; // the fields as typed
    QString cc;
    QString subject;
    MailBody body;
    std::optional<QString> replyFolder;
    std::optional<QString> replyId;
    QDateTime sendAt; // schedule only
    QStringList attachments;
};

namespace ComposeSend {

// The account's send request: To cleaned of a trailing comma, Cc and subject trimmed, the reply
// only when there is one, the time only for a schedule.
SendRequest request(const ComposeOutgoing &out);

// Sends through the account (the service, or the device's own SMTP for a direct mailbox),
// straight away and never through the outbox: without a connection it fails. Every attachment
// is opened first; one that cannot be read fails the whole send with ApiError
// "file_unreadable" before anything goes out.
QCoro::Task<QJsonObject> send(std::shared_ptr<Api> api, ComposeOutgoing out);

} // namespace ComposeSend
