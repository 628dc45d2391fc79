#pragma once

#include <QJsonArray>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <memory>

class Api;

// The attachments of a message being forwarded, downloaded for the composer to send along: each
// forward gets a new folder of its own in the per-user folder (mode 0700), and the folder goes,
// files and all, when the last holder lets go (the composer has closed).
class ForwardFiles
{
public:
    ~ForwardFiles();
    ForwardFiles(const ForwardFiles &) = delete;
    ForwardFiles &operator=(const ForwardFiles &) = delete;

    QString folder() const { return m_folder; }
    // The downloaded files in the order of the records.
    QStringList paths() const { return m_paths; }

    // Downloads every attachment record ("part_id", "filename") of message `id` in `folder`.
    // Any failure throws, and what was downloaded so far is removed: a forward never goes out
    // silently short of an attachment.
    static QCoro::Task<std::shared_ptr<ForwardFiles>>
    fetch(std::shared_ptr<Api> api, QString folder, QString id, QJsonArray records);

private:
    explicit ForwardFiles(QString folder) : m_folder(std::move(folder)) {}

    QString m_folder;
    QStringList m_paths;
};
