#pragma once

#include "content/attachment_port.h"
#include "core/models.h"

#include <QByteArray>
#include <QJsonArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class Api;

// One attachment to fetch.
struct AttRef
{
    std::shared_ptr<Api> account;
    QString folder;
    QString id;
    int partId = 0;
    QString filename; // may be empty

    // One reference per attachment record ("part_id", "filename").
    static QList<AttRef> ofMessage(std::shared_ptr<Api> account, const QString &folder,
                                   const QString &id, const QJsonArray &records);
};

// Saves attachments into a folder the user picks: never over an existing file, under safe
// names, with a progress notice that can cancel the run, and a report of what was saved and
// what was not. A failed fetch or write is reported by name at the end; the others go on.
namespace AttachmentSaver {

struct Collected
{
    QList<AttRef> refs;
    QStringList failed; // messages whose attachment list could not be fetched
};
using Collect = std::function<QCoro::Task<Collected>()>;

// The whole flow: folder picker (starting at "att_last_dir" while that folder exists), progress,
// collecting, fetching and writing, the result notice.
QCoro::Task<> save(std::shared_ptr<AttachmentPort> port, Collect collect);
// The same for references at hand (the open message's attachments).
QCoro::Task<> save(std::shared_ptr<AttachmentPort> port, QList<AttRef> refs);
// The same for list items: save with collect(items).
QCoro::Task<> saveFromList(std::shared_ptr<AttachmentPort> port, QList<MailItem> items);

// The attachments of list items marked "has_attachment" outside "outgoing": every message of
// a conversation row. A message whose list cannot be fetched is named in `failed`.
QCoro::Task<Collected> collect(QList<MailItem> items);

// The name as a file name that stays in its folder and does not mislead (SafeFile::cleanName).
QString safeName(const QString &name);
// The first free path of "name", "name (2).ext", "name (3).ext", … in the folder.
QString uniqueFile(const QString &folder, const QString &name);

} // namespace AttachmentSaver

// The last part of a folder path, trailing slashes and backslashes ignored.
QString folderLabel(const QString &path);
