/*
 * Converts ComposeInputs to and from a QVariantMap. toMap always writes the text fields and writes
 * optional ones only when they are set, with the sender as its address and the quote as its JSON
 * map. fromMap reads them back and resolves the sender against the signed-in accounts, giving none
 * when it cannot. The overload without a list uses this process's accounts.
 */
#include "compose/compose_args.h"

#include "core/accounts.h"
#include "core/api.h"

#include <QJsonObject>

namespace ComposeArgs {

namespace {

// A missing key or an explicit null gives none; any other value is converted to text, so a present
// "" stays an empty string rather than none.
std::optional<QString> optionalText(const QVariantMap &args, const QString &key)
{
    const QVariant v = args.value(key);
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    return v.toString();
}

} // namespace

QVariantMap toMap(const ComposeInputs &inputs)
{
    QVariantMap map;
    map.insert(QStringLiteral("to"), inputs.to);
    map.insert(QStringLiteral("cc"), inputs.cc);
    map.insert(QStringLiteral("subject"), inputs.subject);
    map.insert(QStringLiteral("body"), inputs.body);
    map.insert(QStringLiteral("ownText"), inputs.ownText);
    if (inputs.replyFolder)
        map.insert(QStringLiteral("replyFolder"), *inputs.replyFolder);
    if (inputs.replyId)
        map.insert(QStringLiteral("replyId"), *inputs.replyId);
    if (inputs.from)
        map.insert(QStringLiteral("from"), inputs.from->email);
    // The quote travels as its toJson map and is rebuilt in fromMap with MailQuote::fromJson.
    if (inputs.quote)
        map.insert(QStringLiteral("quote"), inputs.quote->toJson().toVariantMap());
    if (!inputs.attachments.isEmpty())
        map.insert(QStringLiteral("attachments"), inputs.attachments);
    return map;
}

std::optional<ComposeInputs> fromMap(const QVariantMap &args,
                                     const QList<std::shared_ptr<Api>> &signedIn)
{
    // Refused even when the map names no sender, since the current account would have nobody to
    // send as.
    if (signedIn.isEmpty())
        return std::nullopt;
    ComposeInputs in;
    in.to = args.value(QStringLiteral("to")).toString();
    in.cc = args.value(QStringLiteral("cc")).toString();
    in.subject = args.value(QStringLiteral("subject")).toString();
    in.body = args.value(QStringLiteral("body")).toString();
    in.ownText = args.value(QStringLiteral("ownText")).toString();
    in.replyFolder = optionalText(args, QStringLiteral("replyFolder"));
    in.replyId = optionalText(args, QStringLiteral("replyId"));
    const QVariant quote = args.value(QStringLiteral("quote"));
    // Only a map-typed "quote" is read; a value of any other type leaves the quote unset without
    // refusing the inputs.
    if (quote.typeId() == QMetaType::QVariantMap)
        in.quote = MailQuote::fromJson(QJsonObject::fromVariantMap(quote.toMap()));
    // Paths only; a blank entry names no file.
    for (const QString &path : args.value(QStringLiteral("attachments")).toStringList())
        if (!path.trimmed().isEmpty())
            in.attachments << path;
    // A blank "from" is no choice: the current account sends.
    const std::optional<QString> from = optionalText(args, QStringLiteral("from"));
    // The loop does not stop at a match, so when several signed-in accounts match the address, the
    // last one in the list is used; null entries are skipped.
    if (from && !from->trimmed().isEmpty()) {
        for (const std::shared_ptr<Api> &api : signedIn)
            if (api && Accounts::sameAddress(api->email, *from))
                in.from = api;
        // A named sender that matches no signed-in account refuses the whole inputs, not just the
        // sender.
        if (!in.from)
            return std::nullopt;
    }
    return in;
}

std::optional<ComposeInputs> fromMap(const QVariantMap &args)
{
    return fromMap(args, Accounts::instance().list());
}

} // namespace ComposeArgs
