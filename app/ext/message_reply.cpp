/*
 * Builds the JSON reply that describes one received message. Headers are decoded with the charset
 * of the message's own text, the HTML body is cleaned (counting trackers and blocked images) with
 * inline cid parts resolved from the message, and attachments come from the body structure. The
 * avatar, translation, invite, category, events and links_cleaned fields are always written with
 * fixed empty, null or zero values.
 */
#include "ext/message_reply.h"

#include "content/html_clean.h"
#include "content/html_text.h"
#include "content/jp_charset.h"
#include "content/mail_headers.h"
#include "ext/ext_attachments.h"
#include "ext/ext_rows.h"
#include "net/imap_fetch.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <gmime/gmime.h>

namespace ExtMessageReply {

namespace {

// Joins every Authentication-Results header, lowercased, and keeps the first value after each of
// spf=, dkim= and dmarc=. For example, "spf=pass smtp.mailfrom=x; dkim=fail" gives
// {"spf":"pass","dkim":"fail"}. The result is null when there is no such header or none of the
// keys is found.
QJsonValue authResults(const MimeMessage &mime)
{
    QStringList values;
    for (const QByteArray &v : mime.headers("Authentication-Results"))
        values << QString::fromUtf8(v);
    if (values.isEmpty())
        return QJsonValue::Null;
    const QString text = values.join(QLatin1Char(';')).toLower();
    QJsonObject o;
    for (const char *key : {"spf", "dkim", "dmarc"}) {
        const QRegularExpression re(QStringLiteral("\\b%1=(\\w+)").arg(QLatin1String(key)));
        if (const auto m = re.match(text); m.hasMatch())
            o.insert(QLatin1String(key), m.captured(1));
    }
    return o.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(o);
}

} // namespace

// Returns the first mailbox address in From, lowercased; group entries are skipped, and the result
// is empty when there is no message, no From, or no mailbox in it.
QString firstSender(const MimeMessage &mime)
{
    GMimeMessage *m = mime.gmime();
    if (!m)
        return {};
    InternetAddressList *list = g_mime_message_get_from(m);
    if (!list)
        return {};
    for (int i = 0; i < internet_address_list_length(list); ++i) {
        InternetAddress *a = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_MAILBOX(a))
            return QString::fromUtf8(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a)))
                .toLower();
    }
    return {};
}

QJsonObject build(const Input &input)
{
    const MimeMessage &mime = input.mime;
    const QString plain = JpCharset::textPlain(mime).value_or(QString());
    const QString html = JpCharset::textHtml(mime).value_or(QString());
    // Resolves a cid reference in the HTML to that part's media type and bytes, or to none when no
    // part has that Content-ID.
    const CidLookup cids = [&mime](const QString &cid) -> std::optional<InlinePart> {
        const auto part = mime.partByContentId(cid);
        if (!part)
            return std::nullopt;
        return InlinePart{part->mediaType, part->bytes};
    };
    // Without an HTML body, the default CleanedHtml supplies the body_html, trackers and
    // blocked_images fields.
    const CleanedHtml cleaned
        = html.isEmpty() ? CleanedHtml() : cleanMailHtml(html, input.showImages, cids);
    const QByteArray unsubscribe = mime.header("List-Unsubscribe").trimmed();
    // Messages in sent or drafts are the account's own, so they never offer an unsubscribe.
    const bool own
        = input.folder == QLatin1String("sent") || input.folder == QLatin1String("drafts");
    // Raw 8-bit header text is most likely in the charset of the message's own text.
    const QByteArray charset = JpCharset::textCharset(mime);
    const std::optional<Imap::BodyPart> structure
        = ExtAttachments::structureFor(input.structure, mime);

    QJsonObject o;
    o.insert(QStringLiteral("ok"), true);
    o.insert(QStringLiteral("avatar"), QString());
    o.insert(QStringLiteral("id"), input.id);
    o.insert(QStringLiteral("folder"), input.folder);
    o.insert(QStringLiteral("subject"), JpCharset::header(mime.header("Subject"), charset));
    o.insert(QStringLiteral("from"), MailHeaders::display(mime.header("From"), charset));
    o.insert(QStringLiteral("to"), MailHeaders::display(mime.header("To"), charset));
    o.insert(QStringLiteral("cc"), MailHeaders::display(mime.header("Cc"), charset));
    o.insert(QStringLiteral("reply_to"), MailHeaders::display(mime.header("Reply-To"), charset));
    o.insert(QStringLiteral("date"), MailHeaders::isoDate(mime.header("Date")));
    o.insert(QStringLiteral("seen"), Imap::hasFlag(input.flags, "\\Seen"));
    o.insert(QStringLiteral("flagged"), Imap::hasFlag(input.flags, "\\Flagged"));
    o.insert(QStringLiteral("message_id"), QString::fromUtf8(mime.header("Message-ID").trimmed()));
    o.insert(QStringLiteral("body_html"), cleaned.html);
    // Without a plain-text body, the text is derived from the cleaned HTML, so content removed by
    // the cleaning does not reappear here.
    o.insert(QStringLiteral("body_text"),
             plain.isEmpty() ? HtmlText::plainFromHtml(cleaned.html).trimmed() : plain);
    // Attachments are an empty array when no body structure is known.
    o.insert(QStringLiteral("attachments"),
             structure ? ExtRows::attachmentList(*structure, charset) : QJsonArray());
    o.insert(QStringLiteral("translation"), QJsonValue::Null);
    o.insert(QStringLiteral("trackers"), cleaned.trackers);
    o.insert(QStringLiteral("blocked_images"), cleaned.blockedImages);
    o.insert(QStringLiteral("links_cleaned"), 0);
    o.insert(QStringLiteral("images_known"), input.imagesKnown);
    // Unsubscribe is true only when List-Unsubscribe is non-empty after trimming and the folder is
    // not sent or drafts.
    o.insert(QStringLiteral("unsubscribe"), !unsubscribe.isEmpty() && !own);
    o.insert(QStringLiteral("auth"), authResults(mime));
    o.insert(QStringLiteral("invite"), QJsonValue::Null);
    o.insert(QStringLiteral("category"), QString());
    o.insert(QStringLiteral("events"), QJsonArray());
    return o;
}

} // namespace ExtMessageReply
