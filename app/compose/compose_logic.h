#pragma once

#include "content/mail_body.h"
#include "content/mail_quote.h"
#include "core/l10n.h"

#include <QDate>
#include <QDateTime>
#include <QJsonArray>
#include <QString>
#include <QStringList>
#include <QTime>

#include <optional>

class QTextDocument;

// The compose screen's rules as pure functions: what the user wrote, whether leaving loses it,
// where the signature goes, how recipients are cleaned and completed, how the two editing modes
// turn into each other, the quote card's text, the bodies to send and the send-later times.
namespace ComposeLogic {

// The text the user wrote: the part of `current` before the earliest of the signature block
// (when one is set) and, in plain mode, the trimmed initial body (when that is not empty); the
// whole text when neither is found.
QString ownText(const QString &current, const QString &signatureBlock, const QString &initialBody,
                bool plainMode);

// Whether leaving would lose something: own text, a subject typed or changed from the one the
// screen opened with (a reply's "Re: …" alone does not count), or an attachment.
bool isDirty(const QString &ownText, const QString &subject, const QString &initialSubject,
             qsizetype attachments);

// "\n\n-- \n" + the signature text; "" when the text is empty.
QString signatureBlock(const QString &signatureText);

// Plain mode: `body` with the signature placed. A previous block found before the quote is
// replaced by the new one; otherwise a non-empty new block whose text does not yet occur before
// the quote goes in front of the body, after the prefilled `ownText` when the body starts with
// it, with a newline between it and text that does not start with one.
QString placeSignaturePlain(const QString &body, const QString &previousBlock,
                            const QString &newBlock, const QString &signatureText,
                            const QString &ownText, const QString &quotePlain);

// Html mode: the same on the editor's document, where the quote is never part of the text: a
// previous block found is replaced, else a new block whose text does not occur yet is appended.
// The inserted lines carry empty block and character formats, so the signature never takes
// the formatting of the text around it. Returns whether the document changed.
bool placeSignatureHtml(QTextDocument *doc, const QString &previousBlock, const QString &newBlock,
                        const QString &signatureText, const QString &quotePlain);

// The To field as sent: trimmed, without trailing commas and the blanks after them.
QString cleanRecipients(const QString &field);

// The text after the field's last comma, trimmed: what suggestions are looked up for.
QString suggestionQuery(const QString &field);
// Only queries longer than one character are looked up; shorter ones clear the suggestions.
bool wantsSuggestions(const QString &query);
// The field after choosing a suggestion: the text after the last comma becomes " " + email,
// the whole is trimmed and ", " follows.
QString chooseSuggestion(const QString &field, const QString &email);

// The field after a pick from the address book: its comma-separated parts, trimmed and without
// empty ones, then each picked address not yet among the field's addresses (or picked before),
// compared in lower case, all joined with ", " and followed by ", " ("" when there are none).
QString mergePicked(const QString &field, const QStringList &picked);

// Switching a plain body to rich text: the text for the new document and whether the quote
// stays included. With a quote, its trimmed plain block is looked for: found, the text is cut
// before it and right-trimmed and the quote stays included; not found (the user edited or
// removed it), the quote is no longer included.
struct ToRich
{
    QString text;
    bool includeQuote = true;
};
ToRich switchToRich(const QString &body, const std::optional<MailQuote> &quote);

// Switching rich text to plain: the document's plain text, then the quote's plain block while
// the quote is included.
QString switchToPlain(const QJsonArray &delta, const std::optional<MailQuote> &quote,
                      bool includeQuote);

// The quote card: its first line, its text and the collapsed view of at most 8 lines.
QString quoteCardTitle(const MailQuote &quote, const L &l);
QString quoteCardText(const MailQuote &quote);
QString reducedHtml(const QString &html); // the rules of quoteCardText for an HTML body
QString collapsedQuote(const QString &text);

// The bodies to send. Rich mode: the document as HTML followed by the quote's HTML block, as a
// whole document, and its plain text followed by the quote's plain block, the quote parts only
// while it is included. Plain mode: the body field alone, no HTML.
MailBody richBody(const QJsonArray &delta, const std::optional<MailQuote> &quote,
                  bool includeQuote);
MailBody plainBody(const QString &body);

// Send-later choices: "in1h" (now + 1 h), "tomorrow9" (09:00 local tomorrow) and "pick" (the
// picked local date and time). A pick earlier than now + 2 minutes is refused with the text key
// `snooze_past`, as the snooze sheet does.
struct ScheduleChoice
{
    std::optional<QDateTime> time;
    QString refusal; // a text key when refused
};
ScheduleChoice scheduleTime(const QString &choice, const QDateTime &now,
                            const QDate &pickedDate = {}, const QTime &pickedTime = {});
// The pickers of "pick": dates from today to 30 days on, then a time preset to now's h:m.
struct SchedulePickRange
{
    QDate first;
    QDate last;
    QTime time;
};
SchedulePickRange schedulePickRange(const QDateTime &now);
// The notice after scheduling: `scheduled` with the time as "dd.MM HH:mm".
QString scheduledNotice(const QDateTime &t, const L &l);

} // namespace ComposeLogic
