/*
 * Downloads a message's attachments into a fresh private folder for forwarding and ties the
 * folder's lifetime to a ForwardFiles object. fetch creates a uniquely named folder, then
 * downloads the records one after another and collects the returned paths. The destructor deletes
 * the folder recursively, so the files last only while a shared pointer to the object lives.
 */
#include "compose/forward_files.h"

#include "core/api.h"
#include "core/api_error.h"
#include "core/private_files.h"

#include <QDir>
#include <QJsonObject>
#include <QUuid>

ForwardFiles::~ForwardFiles()
{
    if (!m_folder.isEmpty())
        QDir(m_folder).removeRecursively();
}

QCoro::Task<std::shared_ptr<ForwardFiles>>
ForwardFiles::fetch(std::shared_ptr<Api> api, QString folder, QString id, QJsonArray records)
{
    const QString base = PrivateFiles::userFolder();
    const QString path = base.isEmpty()
        ? QString()
        : QDir(base).filePath(QStringLiteral("fwd_") + QUuid::createUuid().toString(QUuid::Id128));
    // With no user folder, or when the folder cannot be made, the error comes before any download.
    if (path.isEmpty() || !PrivateFiles::makeFolder(path))
        throw ApiError(QStringLiteral("Вложение не загружено"));
    // Owned from here on: a failure below removes the folder with what it holds.
    std::shared_ptr<ForwardFiles> files(new ForwardFiles(path));
    for (const QJsonValue &v : records) {
        const QJsonObject record = v.toObject();
        QString name = record.value(QStringLiteral("filename")).toString();
        // A blank file name falls back to "file".
        if (name.trimmed().isEmpty())
            name = QStringLiteral("file");
        // A missing "part_id" reads as 0.
        const int part = record.value(QStringLiteral("part_id")).toInt();
        // Same names are numbered by the download ("a.pdf", "a (2).pdf").
        auto downloading = api->download(folder, id, part, name, path);
        const QString got = co_await std::move(downloading);
        // The path kept is the one the download returns, which may differ from the requested name
        // when names repeat.
        files->m_paths << got;
    }
    co_return files;
}
