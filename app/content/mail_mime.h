#pragma once

#include "content/mail_body.h"
#include "core/models.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <stdexcept>
#include <utility>

// A message to be sent by a mailbox the device serves itself.
struct OutgoingMail
{
    QStringList attachments; // paths of the files to attach, in order
    MailBody body;
    QList<Addr> cc;
    Addr from;
    QList<std::pair<QByteArray, QString>> headers; // extra headers, e.g. In-Reply-To
    QString subject;
    QList<Addr> to;
};

// An attached file that cannot be read.
class MailMimeError : public std::runtime_error
{
public:
    explicit MailMimeError(const QString &file)
        : std::runtime_error("cannot read " + file.toStdString()), file(file)
    {}
    QString file;
};

// The whole message with CR LF line ends: text and HTML as multipart/alternative when there is
// HTML, files after them in multipart/mixed, UTF-8 text, encoded words where headers need
// them, RFC 2231 file names, Date and a Message-Id in the sender's domain. Line breaks and other
// control characters in the subject, names, file names and header values become blanks, so
// that no text can add a header. Throws MailMimeError for a file that cannot be read.
QByteArray buildMailMime(const OutgoingMail &mail);

// The media type a file gets from its extension ("application/octet-stream" when unknown).
QByteArray attachmentType(const QString &path);
