// The compose screen's rules as tables: own text and leaving, signatures, recipients,
// switching modes, the quote card, the bodies to send and the send-later clock.
#include "compose/compose_logic.h"

#include "content/delta.h"
#include "content/mail_html.h"

#include <QJsonObject>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>

#include <gtest/gtest.h>

using namespace ComposeLogic;

namespace {

// A reply quote whose own text ends in the user's signature, as a reply to one's own mail does.
MailQuote replyQuote()
{
    MailQuote q;
    q.when = QStringLiteral("14.03.2025 10:00");
    q.fromDisplay = QStringLiteral("Bob");
    q.text = QStringLiteral("Hi\n\n-- \nAnn");
    q.html = QStringLiteral("<p>Hi</p>");
    return q;
}

// Builds a one-op delta that inserts text, the smallest document the rich-mode helpers take.
QJsonArray delta(const QString &text)
{
    QJsonObject op;
    op.insert(QStringLiteral("insert"), text);
    return QJsonArray{op};
}

const QString kAnn = QStringLiteral("Ann");
// These are the blocks signatureBlock returns: two newlines, the "-- " separator line, then the
// signature text. B's signature spans two lines.
const QString kBlockA = QStringLiteral("\n\n-- \nAnn");
const QString kBlockB = QStringLiteral("\n\n-- \nBea\nBea Ltd");

} // namespace

TEST(ComposeLogic, OwnTextAndWhetherLeavingAsks)
{
    // The plain form of the reply quote serves as both the initial body and the tail of the editor
    // text.
    const QString quote = replyQuote().plain();
    struct Case
    {
        const char *name;
        QString current;
        QString block;
        QString initialBody;
        bool plain;
        QString subject;
        QString initialSubject;
        int attachments;
        QString own;
        bool dirty;
    };
    // current is the editor text, block the signature block placed in it, and initialBody the body
    // the window opened with. own is what the user wrote, and dirty is whether leaving should ask.
    // For example, "Sure" + block + quote minus the block and the quote leaves "Sure".
    const Case cases[] = {
        {"untouched plain reply", kBlockA + quote, kBlockA, quote, true, "Re: Hi", "Re: Hi", 0, "",
         false},
        {"text typed above the signature", "Sure" + kBlockA + quote, kBlockA, quote, true, "Re: Hi",
         "Re: Hi", 0, "Sure", true},
        // The quote's block is found after its leading empty lines.
        {"plain reply without signature", "Ok" + quote, "", quote, true, "Re: Hi", "Re: Hi", 0,
         "Ok\n\n", true},
        // An empty initial body is no candidate: found at 0, it would hide everything typed.
        {"new plain message", "typed", "", "", true, "", "", 0, "typed", true},
        {"new rich message, nothing typed", kBlockA, kBlockA, "", false, "", "", 0, "", false},
        {"rich text before the signature", "Hello" + kBlockA, kBlockA, "", false, "", "", 0,
         "Hello", true},
        // The initial body counts in plain mode only.
        {"rich mode ignores the initial body", "Fwd text", "", "text", false, "", "", 0, "Fwd text",
         true},
        {"subject changed", kBlockA + quote, kBlockA, quote, true, "Re: Hi!", "Re: Hi", 0, "",
         true},
        {"subject typed", "", "", "", false, "Plans", "", 0, "", true},
        {"attachment only", "", "", "", false, "", "", 1, "", true},
        {"blank own text", "  \n" + kBlockA, kBlockA, "", false, "", "", 0, "  \n", false},
    };
    // isDirty turns true on its own for non-blank own text, for a subject that differs from the
    // initial one, or for one or more attachments. The "subject typed" and "attachment only" rows
    // each rely on a single one of these.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString own = ownText(c.current, c.block, c.initialBody, c.plain);
        EXPECT_EQ(own, c.own);
        EXPECT_EQ(isDirty(own, c.subject, c.initialSubject, c.attachments), c.dirty);
    }
}

TEST(ComposeLogic, SignatureInPlainText)
{
    const QString quote = replyQuote().plain();
    struct Case
    {
        const char *name;
        QString body;
        QString previous;
        QString block;
        QString text;
        QString own;
        QString expected;
    };
    // placeSignaturePlain takes the body, the block placed before, the new block, the new
    // signature text, any prefilled own text and the quote. It returns the body with the previous
    // block swapped for the new one, or with the new block inserted in front of the quote.
    const Case cases[] = {
        {"new message", "", "", kBlockA, kAnn, "", kBlockA},
        {"body without a leading newline", "Hello", "", kBlockA, kAnn, "", kBlockA + "\nHello"},
        // Between the caret (0) and the quote; the quote quoting "Ann" does not count.
        {"plain reply", quote, "", kBlockA, kAnn, "", kBlockA + quote},
        {"switch from A to B", kBlockA + quote, kBlockA, kBlockB, "Bea\nBea Ltd", "",
         kBlockB + quote},
        {"switch to a sender without signature", kBlockA + quote, kBlockA, "", "", "", quote},
        {"no signature at all", quote, "", "", "", "", quote},
        // A prefilled quick reply stays above the signature.
        {"after the prefilled text", "Thanks!" + quote, "", kBlockA, kAnn, "Thanks!",
         "Thanks!" + kBlockA + quote},
        {"already written by hand", "Hi\n-- \nAnn" + quote, "", kBlockA, kAnn, "",
         "Hi\n-- \nAnn" + quote},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(placeSignaturePlain(c.body, c.previous, c.block, c.text, c.own, quote),
                  c.expected);
    }
    // An empty signature gives an empty block, which the cases above use to remove the previous
    // block.
    EXPECT_EQ(signatureBlock(kAnn), kBlockA);
    EXPECT_EQ(signatureBlock(QString()), QString());
}

TEST(ComposeLogic, SignatureInRichTextTakesNoFormatting)
{
    struct Case
    {
        const char *name;
        QString text;
        QString previous;
        QString block;
        QString signature;
        bool changed;
        QString expected;
    };
    // placeSignatureHtml returns whether it changed the document. The last row returns false
    // because "Ann" is already in the text.
    const Case cases[] = {
        {"appended", "Hello", "", kBlockA, kAnn, true, "Hello" + kBlockA},
        {"switch from A to B", "Hello" + kBlockA, kBlockA, kBlockB, "Bea\nBea Ltd", true,
         "Hello" + kBlockB},
        {"switch to a sender without signature", "Hello" + kBlockA, kBlockA, "", "", true, "Hello"},
        {"no signature", "Hello", "", "", "", false, "Hello"},
        {"text already present", "Hello\nAnn", "", kBlockA, kAnn, false, "Hello\nAnn"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTextDocument doc;
        QTextCursor cursor(&doc);
        cursor.insertText(c.text);
        // The last line is a bold list item: the signature must take neither.
        QTextCharFormat bold;
        bold.setFontWeight(QFont::Bold);
        // The cursor sits at the end after insertText, so BlockUnderCursor selects only the last
        // line for the bold format.
        cursor.select(QTextCursor::BlockUnderCursor);
        cursor.mergeCharFormat(bold);
        cursor.movePosition(QTextCursor::End);
        // The block holding the cursor, which is the last line, becomes a disc list item.
        cursor.createList(QTextListFormat::ListDisc);
        EXPECT_EQ(placeSignatureHtml(&doc, c.previous, c.block, c.signature, {}), c.changed);
        EXPECT_EQ(doc.toPlainText(), c.expected);
        if (!c.changed || c.block.isEmpty())
            continue;
        // Adding one skips the block's first "\n", which only ends the user's last line. The loop
        // therefore checks just the blocks the signature added.
        const qsizetype start = doc.toPlainText().indexOf(c.block) + 1;
        for (QTextBlock b = doc.findBlock(int(start)); b.isValid(); b = b.next()) {
            SCOPED_TRACE(b.text().toStdString());
            // A null textList means the block belongs to no list.
            EXPECT_EQ(b.textList(), nullptr);
            for (auto it = b.begin(); !it.atEnd(); ++it)
                EXPECT_NE(it.fragment().charFormat().fontWeight(), QFont::Bold);
        }
    }
}

TEST(ComposeLogic, RecipientsSuggestionsAndBookPicks)
{
    // cleanRecipients trims each comma-separated part, drops empty ones and joins the rest with ",
    // ", so "," alone becomes "".
    const std::pair<QString, QString> cleaned[] = {
        {"a@x, b@y, ", "a@x, b@y"}, {" a@x ,  ", "a@x"}, {"a@x", "a@x"}, {",", ""}, {"", ""},
    };
    for (const auto &[field, expected] : cleaned)
        EXPECT_EQ(cleanRecipients(field), expected) << field.toStdString();

    // The query is the part after the last comma, trimmed: "b@y,  an " gives "an".
    EXPECT_EQ(suggestionQuery("b@y,  an "), "an");
    EXPECT_EQ(suggestionQuery("ann"), "ann");
    // Suggestions start at two characters.
    EXPECT_TRUE(wantsSuggestions("an"));
    EXPECT_FALSE(wantsSuggestions("a"));
    // The part being typed is replaced by the chosen address, and ", " is appended so the next
    // address can follow.
    EXPECT_EQ(chooseSuggestion("an", "a@x"), "a@x, ");
    EXPECT_EQ(chooseSuggestion("b@y, an", "a@x"), "b@y, a@x, ");

    struct Case
    {
        const char *name;
        QString field;
        QStringList picked;
        QString expected;
    };
    // mergePicked appends each picked address that is not yet present, comparing whole addresses
    // regardless of case. It drops empty parts, keeps a quoted name with a comma as one entry, and
    // ends a non-empty result with ", ". A picked address listed twice is added once.
    const Case cases[] = {
        // ann@ is not joann@: whole addresses are compared, not substrings.
        {"ann beside joann",
         "joann@x.com",
         {"Ann@x.com", "joann@x.com"},
         "joann@x.com, Ann@x.com, "},
        {"case-insensitive duplicate", "Ann <ann@x.com>, ", {"ANN@x.com"}, "Ann <ann@x.com>, "},
        {"picked twice", "", {"c@x.com", "C@x.com"}, "c@x.com, "},
        {"empty parts dropped", "a@x.com, , ", {"b@x.com"}, "a@x.com, b@x.com, "},
        {"quoted name with a comma",
         "\"Doe, John\" <j@x.com>",
         {"j@x.com"},
         "\"Doe, John\" <j@x.com>, "},
        {"nothing at all", "", {}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mergePicked(c.field, c.picked), c.expected);
    }
}

TEST(ComposeLogic, SwitchingModesKeepsOrDropsTheQuote)
{
    const MailQuote q = replyQuote();
    const QString quote = q.plain();
    QString edited = "Sure" + quote;
    // A single quoted line is changed, so the body no longer ends in the quote's plain form.
    edited.replace("> Hi", "> Hey");
    struct Case
    {
        const char *name;
        QString body;
        bool hasQuote;
        QString text;
        bool include;
    };
    // When the body ends in the quote, the quote moves into the card together with the whitespace
    // line before it, and it stays included. An edited or removed quote leaves the whole body as
    // text with includeQuote false. With no quote, the body is kept as is and includeQuote stays
    // true.
    const Case cases[] = {
        {"plain reply moves its quote into the card", "Sure" + kBlockA + "\n \n" + quote, true,
         "Sure" + kBlockA, true},
        {"edited quote is no longer included", edited, true, edited, false},
        {"removed quote", "Sure", true, "Sure", false},
        {"no quote", "Sure\n", false, "Sure\n", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ToRich r = switchToRich(c.body, c.hasQuote ? std::optional(q) : std::nullopt);
        EXPECT_EQ(r.text, c.text);
        EXPECT_EQ(r.includeQuote, c.include);
    }

    const QJsonArray doc = delta("Sure\n");
    // The delta's trailing newline is dropped, and the quote's plain form is appended only when a
    // quote exists and is included.
    EXPECT_EQ(switchToPlain(doc, q, true), "Sure" + quote);
    EXPECT_EQ(switchToPlain(doc, q, false), "Sure");
    EXPECT_EQ(switchToPlain(doc, std::nullopt, true), "Sure");

    // The bodies sent: the quote's parts while included, none of them once removed.
    const MailBody with = richBody(doc, q, true);
    EXPECT_EQ(with.html, MailText::wrapHtmlDocument(MailText::deltaToHtml(doc) + q.htmlBlock()));
    EXPECT_EQ(with.text, MailText::deltaToPlain(doc) + quote);
    const MailBody without = richBody(doc, q, false);
    EXPECT_EQ(without.html, MailText::wrapHtmlDocument(MailText::deltaToHtml(doc)));
    EXPECT_FALSE(without.html.contains("tervan_quote"));
    EXPECT_EQ(without.text, "Sure");
    // plainBody fills text only. The service test's plain reply shows that an empty html sends no
    // body_html part.
    const MailBody plain = plainBody("Sure" + quote);
    EXPECT_EQ(plain.text, "Sure" + quote);
    EXPECT_TRUE(plain.html.isEmpty());
}

TEST(ComposeLogic, QuoteCard)
{
    const L l = L::system();
    MailQuote q = replyQuote();
    // A reply's card title puts the reply header in "quote_note"; a forward's title is
    // "quote_forward_note" with no arguments.
    EXPECT_EQ(quoteCardTitle(q, l), l.t("quote_note", {{"who", q.replyHeader()}}));
    // A non-blank quote text is shown in the card as it is.
    EXPECT_EQ(quoteCardText(q), q.text);
    q.forward = true;
    EXPECT_EQ(quoteCardTitle(q, l), l.t("quote_forward_note"));

    struct Case
    {
        const char *name;
        QString html;
        QString text;
    };
    // HTML becomes card text: block tags end lines, head and style content go, &nbsp; becomes a
    // space, and a run of breaks collapses to one empty line. For example,
    // "A<br>B&nbsp;C<br/><br><br><br>D" gives "A\nB C\n\nD".
    const Case cases[] = {
        {"blocks become lines", "<p>One</p><DIV>Two</DIV><ul><li>a</li><li>b</li></ul>",
         "One\nTwo\na\nb"},
        {"styles and head go",
         "<html><head><title>T</title></head><body><style>p{color:red}"
         "</style><p>Text</p></body></html>",
         "Text"},
        {"breaks, spaces and long gaps", "A<br>B&nbsp;C<br/><br><br><br>D", "A\nB C\n\nD"},
        {"headings and rows", "<h1>Title</h1><table><tr><td>x</td></tr></table>", "Title\nx"},
        {"other tags stripped", "<span class=\"a\">in <b>bold</b></span>", "in bold"},
    };
    // A blank text forces quoteCardText to build the card from the html set in each row.
    q.text = "  ";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        q.html = c.html;
        EXPECT_EQ(quoteCardText(q), c.text);
    }

    QStringList lines;
    for (int i = 1; i <= 10; ++i)
        lines << QString::number(i);
    // Ten lines keep the first eight, and "…" marks the cut on the eighth. Exactly eight lines
    // come back unchanged.
    EXPECT_EQ(collapsedQuote(lines.join('\n')), "1\n2\n3\n4\n5\n6\n7\n8…");
    EXPECT_EQ(collapsedQuote(lines.mid(0, 8).join('\n')), lines.mid(0, 8).join('\n'));
}

TEST(ComposeLogic, SendLaterClock)
{
    // At 23:30, "in1h" crosses midnight to 00:30 on the 15th, and "tomorrow9" still means the 15th
    // at 09:00.
    const QDateTime now(QDate(2025, 3, 14), QTime(23, 30));
    struct Case
    {
        const char *name;
        QString choice;
        QDate date;
        QTime time;
        std::optional<QDateTime> expected;
        QString refusal;
    };
    const QDate today = now.date();
    // A pick one minute ahead is refused with "snooze_past", just like a past time, while 23:45 is
    // accepted.
    const Case cases[] = {
        {"in an hour", "in1h", {}, {}, QDateTime(QDate(2025, 3, 15), QTime(0, 30)), ""},
        {"tomorrow at nine, late at night",
         "tomorrow9",
         {},
         {},
         QDateTime(QDate(2025, 3, 15), QTime(9, 0)),
         ""},
        {"a picked time already past", "pick", today, QTime(23, 0), std::nullopt, "snooze_past"},
        {"a pick within two minutes", "pick", today, QTime(23, 31), std::nullopt, "snooze_past"},
        {"a pick later", "pick", today, QTime(23, 45), QDateTime(today, QTime(23, 45)), ""},
        {"a pick in a month", "pick", today.addDays(30), QTime(8, 0),
         QDateTime(today.addDays(30), QTime(8, 0)), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ScheduleChoice got = scheduleTime(c.choice, now, c.date, c.time);
        EXPECT_EQ(got.time, c.expected);
        EXPECT_EQ(got.refusal, c.refusal);
    }
    // The range runs from today to 30 days later, 14 March to 13 April. Its default time drops the
    // seconds, so 23:30:17 gives 23:30.
    const SchedulePickRange range = schedulePickRange(now.addSecs(17));
    EXPECT_EQ(range.first, today);
    EXPECT_EQ(range.last, QDate(2025, 4, 13));
    EXPECT_EQ(range.time, QTime(23, 30));
    // The notice shows the time as day.month hour:minute, here "15.03 09:00".
    EXPECT_EQ(scheduledNotice(QDateTime(QDate(2025, 3, 15), QTime(9, 0)), L::system()),
              L::system().t("scheduled", {{"when", "15.03 09:00"}}));
}
