#pragma once

#include "content/mail_quote.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUrl>

// What the message screen hands to the composer for a reply, a reply to all or a forward.
struct ReplyDraft
{
    QString to;
    QString cc;
    QString subject;
    QString body; // the user's text, then the quote's plain block
    MailQuote quote;
};

// A reply to the message record for the account `ownAddress`: To is the "reply_to" address when
// there is one, else the sender's (empty for a forward); a reply to all copies every other
// address of "to" and "cc" once, without the account's own address or the target's (addresses
// compared without regard to case); the subject gets "Re: " or "Fwd: " unless it already starts
// with that prefix in any case. The quote carries the message as received, except that its HTML
// loses images that were held back and inline pictures too large to send again.
ReplyDraft prepareReply(const QJsonObject &record, const QString &ownAddress, bool all,
                        bool forward, const QString &text = {});

// The HTML to quote: without held-back images (data-blocked-src) and without data: pictures
// longer than `maxDataUrl` characters.
QString quotableHtml(const QString &html, qsizetype maxDataUrl = 65536);

// Verified sender: "auth" is a record whose "dmarc" passed and whose "dkim" or "spf" passed.
bool isVerified(const QJsonValue &auth);

// What a link clicked in a message does.
struct LinkAction
{
    enum class Kind {
        Compose, // mailto: a new message to `address` (any query is ignored)
        External, // http, https, tel: the system's application opens it
        Unhandled, // any other scheme
    };
    Kind kind = Kind::Unhandled;
    QString address;
};
LinkAction classifyLink(const QUrl &url);
