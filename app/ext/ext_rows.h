#pragma once

#include "net/imap_body.h"
#include "net/imap_response.h"

#include <QJsonObject>
#include <QMap>
#include <QString>

#include <optional>

// Reading the server's FETCH answers into the rows, states and queries of the local API.
namespace ExtRows {

// The list items that a page and a search fetch, with the headers a row shows.
extern const QByteArray kListItems;

// Header fields of a header block, unfolded; names lower-cased, the first of each kept.
QMap<QByteArray, QByteArray> headerFields(const QByteArray &block);
// A header decoded for display: encoded words decoded, white-space runs one blank, trimmed.
// textCharset: the charset of the message's text part, tried for raw 8-bit text.
QString displayHeader(const QByteArray &raw, const QByteArray &textCharset = {});
// The date as UTC ISO-8601 text: the Date header, else the INTERNALDATE, else "".
QString isoDate(const QByteArray &dateHeader, const QByteArray &internalDate = {});

// The item "BODY[…]" of a FETCH answer, whatever its section; null when absent.
const Imap::Value *bodyItem(const Imap::Response &fetch);
std::optional<quint64> uidOf(const Imap::Response &fetch);
QList<QByteArray> flagsOf(const Imap::Response &fetch);
bool hasFlag(const QList<QByteArray> &flags, const char *flag);
// The body structure of a FETCH answer; none when absent or malformed.
std::optional<Imap::BodyPart> structureOf(const Imap::Response &fetch);

// A part's file name for display: RFC 2231 values and encoded words decoded; "" when none. The
// first that is not empty of: filename*, name*, filename, name.
QString attachmentName(const Imap::BodyPart &part, const QByteArray &textCharset = {});
// Undoes a transfer encoding: base64 (white space ignored), quoted-printable, else as is.
QByteArray transferDecode(const QByteArray &bytes, const QByteArray &encoding);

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

// A search query: "is:unread", the first "from:" value, "has:attachment" dropped, the rest text.
struct Query
{
    QString from;
    bool unseen = false;
    QString text;
    // The UID SEARCH criteria in order; values lose backslashes and double quotes.
    QList<std::pair<QByteArray, QString>> criteria() const;
};
Query parseQuery(const QString &q);

// One row of a page or a search.
QJsonObject row(const Imap::Response &fetch, const QString &folder, const QString &preview);

} // namespace ExtRows
