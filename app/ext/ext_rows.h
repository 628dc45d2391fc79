#pragma once

#include "net/imap_body.h"
#include "net/imap_response.h"

#include <QJsonObject>
#include <QString>

#include <optional>

// The rows of a page or a search and what they say about a message's parts, from the server's
// FETCH answers.
namespace ExtRows {

// The list items that a page and a search fetch, with the headers a row shows.
extern const QByteArray kListItems;

// A part's file name for display: RFC 2231 values and encoded words decoded; "" when none. The
// first that is not empty of: filename*, name*, filename, name.
QString attachmentName(const Imap::BodyPart &part, const QByteArray &textCharset = {});

// The parts shown as attachments (ext_attachments.cpp). First, in document order, "attachment"
// parts and named parts other than inline images with a Content-ID and inline text; then, in
// document order, the parts that would otherwise be shown nowhere: attached messages without
// a name (forwarded mail, the original in a bounce, with the bounce's delivery report and
// returned headers), and unnamed parts that are not text (an image without a Content-ID, a
// body whose Content-Type names no media type and is not text).
QList<const Imap::BodyPart *> attachmentsOf(const Imap::BodyPart &root);
// The attachments as the API lists them: part_id from 1, filename, content_type and size. A
// part of the first kind without a name is "file"; one of the second kind gets a name made
// from what it is ("image.jpg", the attached message's subject + ".eml", "message.eml").
// Names are reported as they will be saved: made safe as file names.
QJsonArray attachmentList(const Imap::BodyPart &root, const QByteArray &textCharset = {});
// The part a preview is made from: the first plain part unless `html`, else the first HTML one.
// A part whose Content-Type names no media type counts as plain text when it reads as text.
const Imap::BodyPart *textPart(const Imap::BodyPart &root, bool html);
bool hasHtmlPart(const Imap::BodyPart &root);
// The charset of the message's text part (plain, else HTML); empty when none is named.
QByteArray textCharsetOf(const Imap::BodyPart &root);
// Whether the part's Content-Type named no "type/subtype" (the server then reports the token
// as the type and an empty subtype, or both empty).
bool invalidType(const Imap::BodyPart &part);

// The page state: a hash over the folder's UIDVALIDITY, its size and every UID with its flags.
QString fingerprint(std::optional<quint64> uidValidity, quint64 exists,
                    const QList<Imap::Response> &uidsAndFlags);

// One row of a page or a search.
QJsonObject row(const Imap::Response &fetch, const QString &folder, const QString &preview);

} // namespace ExtRows
