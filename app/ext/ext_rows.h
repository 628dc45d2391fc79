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
QString displayHeader(const QByteArray &raw);
// The date as UTC ISO-8601 text: the Date header, else the INTERNALDATE, else "".
QString isoDate(const QByteArray &dateHeader, const QByteArray &internalDate = {});

// The item "BODY[…]" of a FETCH answer, whatever its section; null when absent.
const Imap::Value *bodyItem(const Imap::Response &fetch);
std::optional<quint64> uidOf(const Imap::Response &fetch);
QList<QByteArray> flagsOf(const Imap::Response &fetch);
bool hasFlag(const QList<QByteArray> &flags, const char *flag);
// The body structure of a FETCH answer; none when absent or malformed.
std::optional<Imap::BodyPart> structureOf(const Imap::Response &fetch);

// A part's file name for display: RFC 2231 values and encoded words decoded; "" when none.
QString attachmentName(const Imap::BodyPart &part);
// Undoes a transfer encoding: base64 (white space ignored), quoted-printable, else as is.
QByteArray transferDecode(const QByteArray &bytes, const QByteArray &encoding);

// The parts shown as attachments: "attachment" parts, and named parts other than inline
// images with a Content-ID and inline text.
QList<const Imap::BodyPart *> attachmentsOf(const Imap::BodyPart &root);
// The attachments as the API lists them: part_id from 1, filename (made safe as a file name,
// "file" when none), content_type and size.
QJsonArray attachmentList(const Imap::BodyPart &root);
// The part a preview is made from: the first plain part unless `html`, else the first HTML one.
const Imap::BodyPart *textPart(const Imap::BodyPart &root, bool html);
bool hasHtmlPart(const Imap::BodyPart &root);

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
