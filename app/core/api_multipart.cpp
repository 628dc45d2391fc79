// Multipart requests of the API client: sending mail and uploading an avatar.
#include "core/api.h"

#include "core/api_error.h"
#include "core/local_backend.h"

#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QMimeDatabase>

using namespace std::chrono_literals;

namespace {

// A quoted form-data parameter as browsers write it: UTF-8, with the quote and line breaks
// percent-escaped so that a file name cannot end the header.
QByteArray quotedParam(const QString &value)
{
    QByteArray out = value.toUtf8();
    // Each of the three characters becomes its percent code, so a file name such as a"b.pdf is
    // written as "a%22b.pdf" and cannot close the quoted value or start a new header line.
    out.replace('"', "%22").replace('\r', "%0D").replace('\n', "%0A");
    return '"' + out + '"';
}

void addField(QHttpMultiPart *parts, const QByteArray &name, const QString &value)
{
    QHttpPart part;
    part.setRawHeader("Content-Disposition",
                      "form-data; name=" + quotedParam(QString::fromLatin1(name)));
    part.setBody(value.toUtf8());
    parts->append(part);
}

// Adds a file part; the file is streamed from disk and owned by the multipart object.
void addFile(QHttpMultiPart *parts, const QByteArray &name, const QString &path)
{
    // The QFile is parented to the multipart object, so it is freed along with it, also when open
    // fails and the caller deletes the parts.
    auto *file = new QFile(path, parts);
    if (!file->open(QIODevice::ReadOnly))
        throw ApiError(
            QStringLiteral("Не удалось прочитать файл %1").arg(QFileInfo(path).fileName()),
            QStringLiteral("file_unreadable"));
    QHttpPart part;
    part.setRawHeader("Content-Disposition",
                      "form-data; name=" + quotedParam(QString::fromLatin1(name))
                          + "; filename=" + quotedParam(QFileInfo(path).fileName()));
    // The part's content type is guessed from the file by QMimeDatabase.
    part.setHeader(QNetworkRequest::ContentTypeHeader,
                   QMimeDatabase().mimeTypeForFile(path).name());
    // The body is read from the open file as the request goes out, not loaded into memory first.
    part.setBodyDevice(file);
    parts->append(part);
}

} // namespace

QCoro::Task<QJsonObject> Api::multipartPost(QString path, QHttpMultiPart *parts,
                                            std::chrono::milliseconds limit)
{
    const auto response = co_await Http::sendMultipart(request(routeUrl(path)), parts, limit);
    co_return decode(response);
}

QCoro::Task<QJsonObject> Api::send(SendRequest r)
{
    // A direct mailbox served by the device hands the whole request to its LocalBackend, and no
    // multipart is built.
    if (isLocal())
        co_return co_await backend().send(r);
    // If adding any part throws, for example on an unreadable attachment, the multipart object is
    // deleted here and the error rethrown; otherwise it is handed to multipartPost.
    auto *parts = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    try {
        addField(parts, "action", r.action);
        addField(parts, "to", r.to);
        addField(parts, "cc", r.cc);
        addField(parts, "subject", r.subject);
        addField(parts, "body_text", r.bodyText);
        if (!r.bodyHtml.isEmpty())
            addField(parts, "body_html", r.bodyHtml);
        // A reply is marked by both compose_mode and the replied message's id, while reply_folder
        // is sent on its own whenever it is set.
        if (!r.replyId.isEmpty()) {
            addField(parts, "compose_mode", QStringLiteral("reply"));
            addField(parts, "reply_msg_id", r.replyId);
        }
        if (!r.replyFolder.isEmpty())
            addField(parts, "reply_folder", r.replyFolder);
        if (r.sendAt.isValid())
            addField(parts, "send_at", r.sendAt.toUTC().toString(Qt::ISODate));
        for (const QString &file : std::as_const(r.attachments))
            addFile(parts, "attachments", file);
    } catch (...) {
        delete parts;
        throw;
    }
    co_return co_await multipartPost(QStringLiteral("/send"), parts, 120s);
}

QCoro::Task<QJsonObject> Api::uploadAvatar(QString file)
{
    // A device-served mailbox uploads nothing and answers with its current profile.
    if (isLocal())
        co_return co_await profile();
    auto *parts = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    try {
        addFile(parts, "avatar", file);
    } catch (...) {
        delete parts;
        throw;
    }
    cachedProfile = co_await multipartPost(QStringLiteral("/profile/avatar"), parts, 60s);
    co_return QJsonObject(*cachedProfile); // a copy: GCC 12 would move from the member
}
