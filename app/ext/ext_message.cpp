// The message reply of a direct mailbox: the whole message, its bodies decoded and cleaned for
// the view, and what the screens show beside it.

#include "core/server_prefs.h"
#include "ext/ext_backend.h"
#include "ext/ext_mail.h"
#include "ext/ext_providers.h"
#include "ext/ext_rows.h"
#include "ext/html_clean.h"
#include "ext/html_text.h"
#include "ext/jp_charset.h"

#include "core/api.h"

#include <QRegularExpression>

#include <gmime/gmime.h>

namespace {

// Returns the first mailbox address in From, lowercased. Group entries are skipped, and the result
// is empty when there is no parsed message or no mailbox.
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

// Returns the text after the last '@', or empty when there is none.
QString domainOf(const QString &address)
{
    const qsizetype at = address.lastIndexOf(QLatin1Char('@'));
    return at < 0 ? QString() : address.mid(at + 1);
}

} // namespace

// The sender is expected lowercased, as firstSender gives it. It matches an "images_allow" entry
// either exactly or as "@domain". Mail in "sent" and "drafts" always shows images.
bool ExtBackend::imagesKnown(const QString &sender, const QString &folder, const QString &mailbox)
{
    if (sender.isEmpty())
        return false;
    QStringList allowed;
    for (const QString &a : ServerPrefs::instance().list(QStringLiteral("images_allow")))
        allowed << a.toLower();
    const QString domain = domainOf(sender);
    if (allowed.contains(sender) || allowed.contains(QLatin1Char('@') + domain))
        return true;
    // Mail from one's own domain is trusted, unless the domain is a public provider's: a
    // gmail.com user must not load the images of every stranger at gmail.com.
    if (!domain.isEmpty() && domain == domainOf(mailbox.toLower())
        && !ExtProviders::forDomain(domain))
        return true;
    return folder == QLatin1String("sent") || folder == QLatin1String("drafts");
}

namespace {

// All Authentication-Results headers are joined and lowercased. For each of spf, dkim and dmarc,
// the first "key=word" gives the value, so "dkim=pass" yields {"dkim":"pass"}. If there is no
// header or no match, the value is Null.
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

// Images are shown when the request asked, the server preference is "show", or the sender is
// known. The CID lookup lets the cleaner resolve "cid:" references to inline parts of this
// message. body_text falls back to plain text made from the cleaned HTML.
QJsonObject messageReply(const ExtMail::Full &full, const QString &folder, const QString &id,
                         const QString &mailbox, bool askedImages)
{
    const MimeMessage &mime = full.mime;
    const QString sender = firstSender(mime);
    const bool known = ExtBackend::imagesKnown(sender, folder, mailbox);
    const bool show
        = askedImages || ServerPrefs::instance().unknownImages() == QLatin1String("show") || known;
    const QString plain = JpCharset::textPlain(mime).value_or(QString());
    const QString html = JpCharset::textHtml(mime).value_or(QString());
    const CidLookup cids = [&mime](const QString &cid) -> std::optional<InlinePart> {
        const auto part = mime.partByContentId(cid);
        if (!part)
            return std::nullopt;
        return InlinePart{part->mediaType, part->bytes};
    };
    const CleanedHtml cleaned = html.isEmpty() ? CleanedHtml() : cleanMailHtml(html, show, cids);
    const QByteArray unsubscribe = mime.header("List-Unsubscribe").trimmed();
    // Unsubscribe is offered only outside "sent" and "drafts", even when the header is present.
    const bool own = folder == QLatin1String("sent") || folder == QLatin1String("drafts");

    QJsonObject o;
    o.insert(QStringLiteral("ok"), true);
    o.insert(QStringLiteral("avatar"), QString());
    o.insert(QStringLiteral("id"), id);
    o.insert(QStringLiteral("folder"), folder);
    o.insert(QStringLiteral("subject"), JpCharset::header(mime.header("Subject")));
    o.insert(QStringLiteral("from"), ExtRows::displayHeader(mime.header("From")));
    o.insert(QStringLiteral("to"), ExtRows::displayHeader(mime.header("To")));
    o.insert(QStringLiteral("cc"), ExtRows::displayHeader(mime.header("Cc")));
    o.insert(QStringLiteral("reply_to"), ExtRows::displayHeader(mime.header("Reply-To")));
    o.insert(QStringLiteral("date"), ExtRows::isoDate(mime.header("Date")));
    o.insert(QStringLiteral("seen"), ExtRows::hasFlag(full.flags, "\\Seen"));
    o.insert(QStringLiteral("flagged"), ExtRows::hasFlag(full.flags, "\\Flagged"));
    o.insert(QStringLiteral("message_id"), QString::fromUtf8(mime.header("Message-ID").trimmed()));
    o.insert(QStringLiteral("body_html"), cleaned.html);
    o.insert(QStringLiteral("body_text"),
             plain.isEmpty() ? ExtText::plainFromHtml(cleaned.html).trimmed() : plain);
    o.insert(QStringLiteral("attachments"),
             full.structure ? ExtRows::attachmentList(*full.structure) : QJsonArray());
    // Fields with no data for a direct mailbox are filled with empty or zero values, so the reply
    // has the same set of keys.
    o.insert(QStringLiteral("translation"), QJsonValue::Null);
    o.insert(QStringLiteral("trackers"), cleaned.trackers);
    o.insert(QStringLiteral("blocked_images"), cleaned.blockedImages);
    o.insert(QStringLiteral("links_cleaned"), 0);
    o.insert(QStringLiteral("images_known"), known);
    o.insert(QStringLiteral("unsubscribe"), !unsubscribe.isEmpty() && !own);
    o.insert(QStringLiteral("auth"), authResults(mime));
    o.insert(QStringLiteral("invite"), QJsonValue::Null);
    o.insert(QStringLiteral("category"), QString());
    o.insert(QStringLiteral("events"), QJsonArray());
    return o;
}

} // namespace

// The mailbox is the one of the API's email. markSeen is passed through to the fetch, and
// showImages only affects the reply.
QCoro::Task<QJsonObject> ExtBackend::message(QString folder, QString id, bool showImages,
                                             bool markSeen)
{
    const auto mail = ExtMail::of(m_api.email);
    const ExtMail::Full full = co_await mail->fetchMime(folder, id, markSeen);
    co_return messageReply(full, folder, id, m_api.email, showImages);
}
