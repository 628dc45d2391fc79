/*
 * Pure helpers for the compose screen, working on strings, an editor document, a quote and times.
 * Signature placement, own-text extraction and mode switching all find the quote's trimmed plain
 * text with indexOf and treat what comes before it as the user's part. The recipient helpers work
 * on comma-separated text, and the scheduling helpers map a choice key to a time. Among the public
 * functions, only placeSignatureHtml changes its argument.
 */
#include "compose/compose_logic.h"

#include "content/delta.h"
#include "content/mail_html.h"
#include "core/models.h"
#include "mailbox/snooze_options.h"

#include <QRegularExpression>
#include <QSet>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace ComposeLogic {

namespace {

// Where the quote's plain block starts in `text`, or the end of the text: the signature is
// only ever looked for before it, so that a quoted signature of the user's own is not taken
// for the one to insert.
qsizetype quoteStart(const QString &text, const QString &quotePlain)
{
    // An empty quote leaves nothing to exclude, so the whole text counts as the head.
    const QString quote = quotePlain.trimmed();
    if (quote.isEmpty())
        return text.size();
    const qsizetype at = text.indexOf(quote);
    return at < 0 ? text.size() : at;
}

// Lines written at the cursor with empty block and character formats.
void insertLines(QTextCursor &cursor, const QString &text)
{
    // Example: "\n\n-- \nAnn" splits into "", "", "-- " and "Ann". That adds three new blocks, and
    // the empty lines insert no text.
    const QStringList lines = text.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0)
            cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
        if (!lines[i].isEmpty())
            cursor.insertText(lines[i], QTextCharFormat());
    }
}

// Starts from a copy of now so the result keeps now's time zone settings; only the date and the
// clock time are replaced.
QDateTime at(const QDateTime &now, const QDate &date, const QTime &time)
{
    QDateTime t = now;
    t.setDate(date);
    t.setTime(time);
    return t;
}

} // namespace

QString ownText(const QString &current, const QString &signatureBlock, const QString &initialBody,
                bool plainMode)
{
    // Example: with current "Hi\n\n-- \nAnn" and block "\n\n-- \nAnn", the block is found at 2, so
    // the result is "Hi".
    qsizetype cut = current.size();
    if (!signatureBlock.isEmpty()) {
        const qsizetype at = current.indexOf(signatureBlock);
        if (at >= 0)
            cut = std::min(cut, at);
    }
    const QString initial = initialBody.trimmed();
    // Only plain mode cuts at the initial body, because only there is the prefilled quote part of
    // the editable text.
    if (plainMode && !initial.isEmpty()) {
        const qsizetype at = current.indexOf(initial);
        if (at >= 0)
            cut = std::min(cut, at);
    }
    return current.left(cut);
}

bool isDirty(const QString &ownText, const QString &subject, const QString &initialSubject,
             qsizetype attachments)
{
    const QString typedSubject = subject.trimmed();
    // A subject that, once trimmed, equals the initial one is not a change. A subject cleared to
    // blank does not count either, even when the initial one had text.
    return !ownText.trimmed().isEmpty()
        || (!typedSubject.isEmpty() && typedSubject != initialSubject.trimmed()) || attachments > 0;
}

QString signatureBlock(const QString &signatureText)
{
    // "-- " with its trailing space is the usual line that separates a mail signature.
    return signatureText.isEmpty() ? QString() : QStringLiteral("\n\n-- \n") + signatureText;
}

QString placeSignaturePlain(const QString &body, const QString &previousBlock,
                            const QString &newBlock, const QString &signatureText,
                            const QString &ownText, const QString &quotePlain)
{
    // Both the search for the old block and the check for existing signature text are limited to
    // the part before the quote.
    const QString head = body.left(quoteStart(body, quotePlain));
    if (!previousBlock.isEmpty()) {
        const qsizetype at = head.indexOf(previousBlock);
        // Only the first occurrence in the head is replaced; the text after it, including the
        // quote, is kept as it is.
        if (at >= 0)
            return body.left(at) + newBlock + body.mid(at + previousBlock.size());
    }
    // When the signature text already appears before the quote, for example because the user typed
    // it, the body is left alone.
    if (newBlock.isEmpty() || head.contains(signatureText))
        return body;
    // Example: body "Thanks\n> quote", ownText "Thanks" and block "\n\n-- \nAnn" give at = 6. The
    // rest already starts with a newline, so the result is "Thanks\n\n-- \nAnn\n> quote". When
    // ownText is not a prefix of the body, the block goes first.
    const qsizetype at = !ownText.isEmpty() && body.startsWith(ownText) ? ownText.size() : 0;
    QString rest = body.mid(at);
    if (!rest.isEmpty() && !rest.startsWith(u'\n'))
        rest.prepend(u'\n');
    return body.left(at) + newBlock + rest;
}

bool placeSignatureHtml(QTextDocument *doc, const QString &previousBlock, const QString &newBlock,
                        const QString &signatureText, const QString &quotePlain)
{
    const QString text = doc->toPlainText();
    const QString head = text.left(quoteStart(text, quotePlain));
    if (!previousBlock.isEmpty()) {
        const qsizetype at = head.indexOf(previousBlock);
        if (at >= 0) {
            QTextCursor cursor(doc);
            // The removal and the insertion form one edit block, so a single undo step restores
            // the old signature.
            cursor.beginEditBlock();
            // The offset found in the document's plain text is used directly as the cursor
            // position.
            cursor.setPosition(int(at));
            cursor.setPosition(int(at + previousBlock.size()), QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
            insertLines(cursor, newBlock);
            cursor.endEditBlock();
            return true;
        }
    }
    if (newBlock.isEmpty() || head.contains(signatureText))
        return false;
    QTextCursor cursor(doc);
    cursor.beginEditBlock();
    // The new block goes at the end, because the quote is never inside the document in this mode.
    cursor.movePosition(QTextCursor::End);
    insertLines(cursor, newBlock);
    cursor.endEditBlock();
    return true;
}

QString cleanRecipients(const QString &field)
{
    QString out = field.trimmed();
    // Example: "a, b, , " is trimmed to "a, b, ,", then chopped and trimmed to "a, b,", then to
    // "a, b".
    while (out.endsWith(u',')) {
        out.chop(1);
        out = out.trimmed();
    }
    return out;
}

QString suggestionQuery(const QString &field)
{
    // With no comma, lastIndexOf gives -1, so the slice starts at 0 and the whole field is the
    // query.
    return field.mid(field.lastIndexOf(u',') + 1).trimmed();
}

bool wantsSuggestions(const QString &query)
{
    return query.size() > 1;
}

QString chooseSuggestion(const QString &field, const QString &email)
{
    const QString joined = field.left(field.lastIndexOf(u',') + 1) + u' ' + email;
    return joined.trimmed() + QStringLiteral(", ");
}

QString mergePicked(const QString &field, const QStringList &picked)
{
    QStringList parts;
    // The field's parts keep their typed form, display names included; only blank parts are
    // dropped.
    for (const QString &part : field.split(u','))
        if (!part.trimmed().isEmpty())
            parts << part.trimmed();
    // Whole addresses, not substrings: ann@x.com is new beside joann@x.com.
    QSet<QString> present;
    for (const Addr &a : Addr::parseList(field))
        present.insert(a.email.trimmed().toLower());
    for (const QString &address : picked) {
        const QString key = address.trimmed().toLower();
        // Adding each key as it is used also skips an address repeated within the picked list.
        if (key.isEmpty() || present.contains(key))
            continue;
        present.insert(key);
        parts << address.trimmed();
    }
    // The trailing ", " leaves the field ready for the next address, as chooseSuggestion does.
    return parts.isEmpty() ? QString() : parts.join(QStringLiteral(", ")) + QStringLiteral(", ");
}

ToRich switchToRich(const QString &body, const std::optional<MailQuote> &quote)
{
    ToRich out{body, true};
    if (!quote)
        return out;
    const qsizetype at = body.indexOf(quote->plain().trimmed());
    out.includeQuote = at >= 0;
    if (at >= 0) {
        QString text = body.left(at);
        // Only trailing whitespace is removed, so the blank lines before the quote disappear while
        // the user's leading text stays.
        while (!text.isEmpty() && text.back().isSpace())
            text.chop(1);
        out.text = text;
    }
    return out;
}

QString switchToPlain(const QJsonArray &delta, const std::optional<MailQuote> &quote,
                      bool includeQuote)
{
    QString out = MailText::deltaToPlain(delta);
    if (quote && includeQuote)
        out += quote->plain();
    return out;
}

QString quoteCardTitle(const MailQuote &quote, const L &l)
{
    if (quote.forward)
        return l.t(QStringLiteral("quote_forward_note"));
    return l.t(QStringLiteral("quote_note"), {{QStringLiteral("who"), quote.replyHeader()}});
}

QString reducedHtml(const QString &html)
{
    using RE = QRegularExpression;
    // The lazy match with dot-matches-all removes each style element with its content, even when
    // it spans several lines.
    static const RE style(QStringLiteral("<style\\b[^>]*>.*?</style\\s*>"),
                          RE::CaseInsensitiveOption | RE::DotMatchesEverythingOption);
    // Line breaks and closing block tags become newlines before all other tags are stripped, so
    // the paragraph structure survives as lines.
    static const RE breaks(QStringLiteral("<br\\b[^>]*>|</(?:p|div|li|tr|h[1-6])\\s*>"),
                           RE::CaseInsensitiveOption);
    static const RE tags(QStringLiteral("<[^>]*>"));
    static const RE blankLines(QStringLiteral("\n{3,}"));
    QString text = MailText::htmlFragment(html);
    text.remove(style);
    text.replace(breaks, QStringLiteral("\n"));
    text.remove(tags);
    text.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
    // Runs of three or more newlines collapse to a single blank line.
    text.replace(blankLines, QStringLiteral("\n\n"));
    return text.trimmed();
}

QString quoteCardText(const MailQuote &quote)
{
    // The quote's own text is preferred; the HTML is reduced only when that text is blank.
    return quote.text.trimmed().isEmpty() ? reducedHtml(quote.html) : quote.text;
}

QString collapsedQuote(const QString &text)
{
    constexpr qsizetype kLines = 8;
    const QStringList lines = text.split(u'\n');
    // Example: 10 lines give the first 8 joined, followed by "…"; text of exactly 8 lines is
    // returned untouched.
    if (lines.size() <= kLines)
        return text;
    return lines.mid(0, kLines).join(u'\n') + QStringLiteral("…");
}

MailBody richBody(const QJsonArray &delta, const std::optional<MailQuote> &quote, bool includeQuote)
{
    const bool withQuote = quote && includeQuote;
    MailBody body;
    // The quote's HTML block sits inside the same wrapped document, right after the user's HTML.
    body.html = MailText::wrapHtmlDocument(MailText::deltaToHtml(delta)
                                           + (withQuote ? quote->htmlBlock() : QString()));
    body.text = MailText::deltaToPlain(delta) + (withQuote ? quote->plain() : QString());
    return body;
}

MailBody plainBody(const QString &body)
{
    MailBody out;
    out.text = body;
    return out;
}

ScheduleChoice scheduleTime(const QString &choice, const QDateTime &now, const QDate &pickedDate,
                            const QTime &pickedTime)
{
    ScheduleChoice out;
    if (choice == QLatin1String("in1h")) {
        // addSecs keeps now's time zone, so the result is exactly one hour later.
        out.time = now.addSecs(3600);
    } else if (choice == QLatin1String("tomorrow9")) {
        out.time = at(now, now.date().addDays(1), QTime(9, 0));
    } else if (choice == QLatin1String("pick")) {
        // The refusal key is set only when snoozePicked yields no time.
        out.time = snoozePicked(pickedDate, pickedTime, now);
        if (!out.time)
            out.refusal = QStringLiteral("snooze_past");
    }
    // An unknown choice gives neither a time nor a refusal.
    return out;
}

SchedulePickRange schedulePickRange(const QDateTime &now)
{
    const QTime time = now.time();
    // Seconds are dropped from the preset: 14:37:52 becomes 14:37.
    return {now.date(), now.date().addDays(30), QTime(time.hour(), time.minute())};
}

QString scheduledNotice(const QDateTime &t, const L &l)
{
    // Example: 09:00 on 5 March shows as "05.03 09:00"; the year is not shown.
    return l.t(QStringLiteral("scheduled"),
               {{QStringLiteral("when"), t.toString(QStringLiteral("dd.MM HH:mm"))}});
}

} // namespace ComposeLogic
