#pragma once

#include "content/attachment_port.h"

#include <QJsonObject>
#include <QString>

#include <QCoroTask>

#include <memory>

class Api;

// Opening an attachment from the message screen's strip with one click.
namespace AttachmentOpen {

// Whether opening a file of this name or media type could run a program or a script
// (executables, installers, shortcuts, scripts, desktop entries, disk images).
bool isExecutable(const QString &filename, const QString &contentType);

// The text of a chip: the file name without control and invisible format characters (a
// right-to-left override cannot make "exe" read as "pdf"), or "file".
QString chipLabel(const QString &filename);

// The per-user folder (mode 0700) that holds the attachments of one message while they are
// open: "att_" + folder + "_" + id, each part made a safe name. Empty when it cannot be made.
QString messageFolder(const QString &folder, const QString &id);

// Downloads the attachment (a record with "part_id", "filename", "content_type") into the
// message's private folder and opens it with the system's default application. Executable and
// script types are never opened: the user is offered to save them instead. Failures are shown
// as notices.
QCoro::Task<> open(std::shared_ptr<AttachmentPort> port, std::shared_ptr<Api> api, QString folder,
                   QString id, QJsonObject record);

} // namespace AttachmentOpen
