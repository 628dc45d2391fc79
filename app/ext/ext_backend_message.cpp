// The message reply of a direct mailbox: the whole message, its bodies decoded and cleaned for
// the view, and what the screens show beside it.

#include "core/server_prefs.h"
#include "ext/ext_backend.h"
#include "ext/ext_mail.h"
#include "ext/ext_providers.h"
#include "ext/message_reply.h"

#include "core/api.h"

namespace {

QString domainOf(const QString &address)
{
    const qsizetype at = address.lastIndexOf(QLatin1Char('@'));
    return at < 0 ? QString() : address.mid(at + 1);
}

} // namespace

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

QCoro::Task<QJsonObject> ExtBackend::message(QString folder, Imap::Uid uid, bool showImages,
                                             bool markSeen)
{
    const auto mail = ExtMail::of(m_api.email);
    const ExtMail::Full full = co_await mail->fetchMime(folder, uid, markSeen);
    ExtMessageReply::Input input;
    input.mime = full.mime;
    input.flags = full.flags;
    input.structure = full.structure;
    input.folder = folder;
    input.id = QString::number(uid.value());
    input.imagesKnown = imagesKnown(ExtMessageReply::firstSender(full.mime), folder, m_api.email);
    input.showImages = showImages
        || ServerPrefs::instance().unknownImages() == QLatin1String("show") || input.imagesKnown;
    co_return ExtMessageReply::build(input);
}
