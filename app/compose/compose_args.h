#pragma once

#include "content/mail_quote.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <optional>

class Api;

// What the compose screen opens with.
struct ComposeInputs
{
    QString to;
    QString cc;
    QString subject;
    QString body; // the initial plain body: for replies the user's text, then the quote's block
    QString ownText; // the user's text without the quote
    std::optional<MailQuote> quote;
    std::optional<QString> replyFolder;
    std::optional<QString> replyId;
    std::shared_ptr<Api> from; // none: the current account
    QStringList attachments; // files attached from the start (a forward's attachments)
};

// The compose arguments as they travel to a compose window in another process: text values
// under the inputs' names, "from" as the account's address, "quote" as a map of the quote's
// fields and "attachments" as a list of file paths.
namespace ComposeArgs {

QVariantMap toMap(const ComposeInputs &inputs);

// The inputs from a map, every value optional (missing text reads as ""). "from" names a
// signed-in account by address. Nothing is composed (none) when "from" names an address that
// is not signed in, since the mail would go out under another identity and a reply id would
// point into another mailbox, or when no account is signed in at all.
std::optional<ComposeInputs> fromMap(const QVariantMap &args,
                                     const QList<std::shared_ptr<Api>> &signedIn);
// The same against the signed-in accounts of this process.
std::optional<ComposeInputs> fromMap(const QVariantMap &args);

} // namespace ComposeArgs
