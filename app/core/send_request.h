#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

// One outgoing message as the compose screen hands it to Api::send.
struct SendRequest
{
    QString action = QStringLiteral("send"); // "send", "draft" or "schedule"
    QString to;
    QString cc;
    QString subject;
    QString bodyText;
    QString bodyHtml;
    QString replyFolder;
    QString replyId;
    QDateTime sendAt; // invalid when not scheduled
    QStringList attachments; // paths of the files to attach
};
