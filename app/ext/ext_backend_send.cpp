// The direct mailbox's sending route and the sender move.

#include "content/mail_address.h"
#include "content/mail_mime.h"
#include "core/api.h"
#include "core/api_error.h"
#include "core/prefs.h"
#include "ext/ext_backend.h"
#include "ext/ext_config.h"
#include "ext/ext_error.h"
#include "ext/ext_mail.h"
#include "ext/ext_rules.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace {

// The mailbox domain of the service's own accounts, the only ones that can send later.
QString serviceMailDomain()
{
    // The domain is a build-time macro, fixed for each build.
    return QStringLiteral(TERVAN_SERVICE_MAIL_DOMAIN);
}

Addr mailbox(const QString &name, const QString &address)
{
    return Addr{name, address};
}

} // namespace

// Refuses scheduling, needs a stored config, then builds one outgoing message. A draft is appended
// to "drafts" and is not sent. Otherwise `mail->send` sends it, and its returned text becomes the
// reply's "message".
QCoro::Task<QJsonObject> ExtBackend::sendMail(SendRequest r)
{
    // Either condition refuses the request: an action that is not "schedule" but carries a valid
    // `sendAt` is refused as well.
    if (r.action == QLatin1String("schedule") || r.sendAt.isValid())
        throw unsupported(ruEn("Отложенная отправка доступна только для ящиков на %1. Письма "
                               "из стороннего ящика приложение отправляет само — сразу.",
                               "Scheduled sending is only available for %1 mailboxes.")
                              .arg(serviceMailDomain()));
    const std::optional<ExtConfig> config = co_await ExtConfig::load(m_api.email);
    // Without a stored config the mailbox cannot be reached, so this reports 401 with the kExtAuth
    // code.
    if (!config)
        throw ApiError(QStringLiteral("no config"), ApiErrorCode::kExtAuth, 401, {});
    const auto mail = ExtMail::of(m_api.email);
    const bool draft = r.action == QLatin1String("draft");

    OutgoingMail out;
    // Threading needs a reply id that parses as a UID and a folder; other ids send without
    // threading headers.
    const std::optional<Imap::Uid> replyUid = Imap::Uid::parse(r.replyId);
    if (replyUid && !r.replyFolder.isEmpty()) {
        try {
            // Fetched with markSeen false, so replying leaves the original's seen state unchanged.
            const ExtMail::Full replied = co_await mail->fetchMime(r.replyFolder, *replyUid, false);
            const QString id = QString::fromUtf8(replied.mime.header("Message-ID")).trimmed();
            if (!id.isEmpty()) {
                const QString references = QString::fromUtf8(replied.mime.header("References"));
                out.headers.append({QByteArray("In-Reply-To"), id});
                // The old References plus the replied Message-ID: "<a>" and "<b>" give "<a> <b>";
                // with no References, trimming leaves "<b>".
                out.headers.append({QByteArray("References"), (references + u' ' + id).trimmed()});
            }
        } catch (const std::exception &) {
            // The message goes without threading headers.
        }
    }
    out.from = mailbox(config->displayName, m_api.email);
    out.to = Addr::parseList(r.to);
    // A sent message with no recipients goes to the mailbox itself, while a draft may keep an
    // empty To.
    if (out.to.isEmpty() && !draft)
        out.to = Addr::parseList(m_api.email);
    out.cc = Addr::parseList(r.cc);
    out.subject = r.subject;
    out.body.text = r.bodyText;
    out.body.html = r.bodyHtml;
    out.attachments = r.attachments;

    if (draft) {
        QByteArray bytes;
        try {
            // On the draft path an unreadable attachment becomes a 400 "attachment_unreadable"
            // error naming the file.
            bytes = buildMailMime(out);
        } catch (const MailMimeError &e) {
            throw ApiError(ruEn("Не удалось прочитать файл: ", "Could not read the file: ")
                               + e.file,
                           QStringLiteral("attachment_unreadable"), 400, {});
        }
        // The draft is stored already flagged seen and draft.
        co_await mail->append(QStringLiteral("drafts"), bytes, "(\\Seen \\Draft)");
        QJsonObject saved;
        saved.insert(QStringLiteral("ok"), true);
        saved.insert(QStringLiteral("message"), ruEn("Черновик сохранён", "Draft saved"));
        co_return saved;
    }
    const QString text = co_await mail->send(out);
    QJsonObject sent;
    sent.insert(QStringLiteral("ok"), true);
    sent.insert(QStringLiteral("message"), text);
    co_return sent;
}

// Finds inbox messages from one sender and tells whether an identical sort rule exists. When
// asked, it also moves those messages to `dest` and adds that rule.
QCoro::Task<QJsonObject> ExtBackend::senderMove(QJsonObject body)
{
    // Trimmed and lowercased so the address and rule comparisons below ignore case.
    const QString sender = body.value(QStringLiteral("sender")).toString().trimmed().toLower();
    const QString dest = body.value(QStringLiteral("dest")).toString();
    if (!sender.contains(u'@') || dest.isEmpty())
        throw ExtBackend::badRequest(QStringLiteral("bad request"));
    const auto mail = ExtMail::of(m_api.email);
    const QJsonObject found
        = co_await mail->search(QStringLiteral("inbox"), QStringLiteral("from:") + sender);
    QStringList ids;
    for (const QJsonValue &v : found.value(QStringLiteral("items")).toArray()) {
        const QJsonObject item = v.toObject();
        // The sender's own address, not any address that merely holds it (ann@ in joann@). The
        // text is the decoded header, whose name may hold commas and so split into pieces.
        const QList<Addr> from = Addr::parseList(item.value(QStringLiteral("from")).toString());
        if (std::any_of(from.cbegin(), from.cend(),
                        [&](const Addr &a) { return a.email.toLower() == sender; }))
            ids << item.value(QStringLiteral("id")).toVariant().toString();
    }
    bool ruleExists = false;
    for (const QJsonValue &v : ExtRules::list(m_api.email)) {
        const QJsonObject rule = v.toObject();
        // Only an exact match on all four fields counts; a rule for the same sender with another
        // folder does not.
        if (rule.value(QStringLiteral("type")).toString() == QLatin1String("sort")
            && rule.value(QStringLiteral("field")).toString() == QLatin1String("from")
            && rule.value(QStringLiteral("contains")).toString() == sender
            && rule.value(QStringLiteral("folder_slug")).toString() == dest)
            ruleExists = true;
    }
    QJsonObject reply;
    reply.insert(QStringLiteral("ok"), true);
    // `count_only` returns before any move or rule change.
    if (body.value(QStringLiteral("count_only")).toBool()) {
        reply.insert(QStringLiteral("count"), int(ids.size()));
        reply.insert(QStringLiteral("rule_exists"), ruleExists);
        co_return reply;
    }
    int moved = 0;
    // A move to "inbox" would leave the messages where they are, so it is skipped; `moved` is then
    // the number of matched ids.
    if (body.value(QStringLiteral("move")).toBool() && !ids.isEmpty()
        && dest != QLatin1String("inbox")) {
        co_await mail->action(QStringLiteral("inbox"), uidsOf(ids), QStringLiteral("move"), dest);
        moved = int(ids.size());
    }
    bool ruleCreated = false;
    QString warning;
    // An existing identical rule is not added again.
    if (body.value(QStringLiteral("rule")).toBool() && !ruleExists) {
        QJsonObject rule;
        rule.insert(QStringLiteral("action"), QStringLiteral("add"));
        rule.insert(QStringLiteral("type"), QStringLiteral("sort"));
        rule.insert(QStringLiteral("field"), QStringLiteral("from"));
        rule.insert(QStringLiteral("contains"), sender);
        rule.insert(QStringLiteral("folder_slug"), dest);
        // The messages have moved already: a refused rule (the limit) is a warning, not an
        // error that would hide the move.
        try {
            ExtRules::save(m_api.email, rule);
            ruleCreated = true;
        } catch (const ApiError &e) {
            warning = e.message;
        }
    }
    reply.insert(QStringLiteral("moved"), moved);
    reply.insert(QStringLiteral("rule_exists"), true);
    // What the sender sheet reports back.
    reply.insert(QStringLiteral("rule_created"), ruleCreated);
    if (!warning.isEmpty())
        reply.insert(QStringLiteral("warning"), warning);
    co_return reply;
}
