/*
 * Tests MailQuote, the record of a quoted or forwarded message, through its three outputs: the
 * HTML block put into a composed message, the plain-text block, and the JSON object it travels in.
 * Each test starts from reply() or forwarded(), which fill every field with the same sample
 * values, and changes only the fields a case is about. The HTML tests show that a reply writes an
 * attribution line and a blockquote, while a forward writes a header of From, Date, Subject and
 * To. Both fall back to the text when the HTML is blank. The JSON test pins the eight key names
 * and shows that values of the wrong type read back as empty.
 */
#include "content/mail_quote.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <string>

namespace {

// The exact opening tag of each reply quotation; the expected strings concatenate it, so a change
// of the quote styling shows up in every reply case at once.
const std::string kBlockquote
    = R"(<blockquote type="cite" style="margin:0 0 0 .8ex;border-left:2px solid #ccc;padding-left:1ex;color:#555">)";

// Sample reply: the subject holds an ampersand so escaping shows in the forward header, and the
// HTML is a whole document so the tests can show that only the body content is quoted.
MailQuote reply()
{
    MailQuote quote;
    quote.when = QStringLiteral("01.02.2024 09:05");
    quote.fromDisplay = QStringLiteral("Anna");
    quote.from = QStringLiteral("Anna <anna@example.org>");
    quote.to = QStringLiteral("bob@example.org");
    quote.subject = QStringLiteral("Hi & bye");
    quote.html
        = QStringLiteral("<html><head><title>t</title></head><body><p>Hello</p></body></html>");
    quote.text = QStringLiteral("Hello\nsecond");
    return quote;
}

// The same fields as reply() with only forward set, so the outputs of the two modes differ by mode
// alone.
MailQuote forwarded()
{
    MailQuote quote = reply();
    quote.forward = true;
    return quote;
}

TEST(MailQuote, ReplyHtmlBlock)
{
    struct
    {
        const char *name;
        MailQuote quote;
        std::string expected;
    } cases[] = {
        {"quotes the HTML body fragment", reply(),
         R"(<div><br></div><div class="tervan_quote"><div>01.02.2024 09:05, Anna:</div>)"
             + kBlockquote + "<p>Hello</p></blockquote></div>"},
        {"blank HTML falls back to the text",
         [] {
             // Whitespace-only HTML counts as no HTML; the text then gives one div per line with
             // markup escaped, and the empty line between the two CRLF pairs becomes
             // <div><br></div>.
             MailQuote q = reply();
             q.html = QStringLiteral(" \n ");
             q.text = QStringLiteral("a <b>\r\n\r\nc");
             return q;
         }(),
         R"(<div><br></div><div class="tervan_quote"><div>01.02.2024 09:05, Anna:</div>)"
             + kBlockquote
             + "<div>a &lt;b&gt;</div><div><br></div><div>c</div></blockquote></div>"},
        {"attribution escaped, empty date kept",
         [] {
             // With an empty date and empty bodies, the attribution still begins with the comma,
             // the display name is escaped including its quotes, and the blockquote holds one
             // empty line.
             MailQuote q = reply();
             q.when.clear();
             q.fromDisplay = QStringLiteral("A \"B\" <b@x.y>");
             q.html.clear();
             q.text.clear();
             return q;
         }(),
         R"(<div><br></div><div class="tervan_quote"><div>, A &quot;B&quot; &lt;b@x.y&gt;:</div>)"
             + kBlockquote + "<div><br></div></blockquote></div>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.quote.htmlBlock().toStdString(), c.expected);
    }
}

TEST(MailQuote, ForwardHtmlBlock)
{
    // The forward header shows the full from value, escaped, rather than fromDisplay; the body is
    // only the <p> from inside the HTML body, with head and title dropped.
    EXPECT_EQ(forwarded().htmlBlock().toStdString(),
              R"(<div><br></div><div class="tervan_forward"><div style="color:#555">)"
              "---------- Forwarded message ----------<br>"
              "From: Anna &lt;anna@example.org&gt;<br>"
              "Date: 01.02.2024 09:05<br>"
              "Subject: Hi &amp; bye<br>"
              "To: bob@example.org</div><br><p>Hello</p></div>");

    // With no HTML, the text is split into one div per line, and an empty date still leaves the
    // "Date: " label in place.
    MailQuote plainOnly = forwarded();
    plainOnly.html.clear();
    plainOnly.when.clear();
    EXPECT_EQ(plainOnly.htmlBlock().toStdString(),
              R"(<div><br></div><div class="tervan_forward"><div style="color:#555">)"
              "---------- Forwarded message ----------<br>"
              "From: Anna &lt;anna@example.org&gt;<br>"
              "Date: <br>"
              "Subject: Hi &amp; bye<br>"
              "To: bob@example.org</div><br><div>Hello</div><div>second</div></div>");
}

TEST(MailQuote, PlainBlocks)
{
    MailQuote noDate = reply();
    noDate.when.clear();
    MailQuote emptyText = reply(); // the HTML body is never used for the plain block
    emptyText.text.clear();
    MailQuote crlf = reply();
    // Plain quoting splits at LF only: each CR stays at the end of its line, and the trailing LF
    // yields a last, empty "> " line.
    crlf.text = QStringLiteral("a\r\n\r\nb\n");
    const struct
    {
        const char *name;
        MailQuote quote;
        std::string expected;
    } cases[] = {
        {"reply", reply(), "\n\n01.02.2024 09:05, Anna:\n> Hello\n> second"},
        {"reply without a date", noDate, "\n\n, Anna:\n> Hello\n> second"},
        {"reply to an empty text", emptyText, "\n\n01.02.2024 09:05, Anna:\n> "},
        {"reply split at LF only", crlf, "\n\n01.02.2024 09:05, Anna:\n> a\r\n> \r\n> b\n> "},
        {"forward", forwarded(),
         "\n\n---------- Forwarded message ----------\nFrom: Anna <anna@example.org>\n"
         "Date: 01.02.2024 09:05\nSubject: Hi & bye\nTo: bob@example.org\n\nHello\nsecond"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.quote.plain().toStdString(), c.expected);
    }
    // replyHeader is the attribution line alone, without the two leading newlines and quoted lines
    // that plain() adds.
    EXPECT_EQ(noDate.replyHeader().toStdString(), ", Anna:");
}

void expectSame(const MailQuote &a, const MailQuote &b)
{
    EXPECT_EQ(a.forward, b.forward);
    EXPECT_EQ(a.when, b.when);
    EXPECT_EQ(a.fromDisplay, b.fromDisplay);
    EXPECT_EQ(a.from, b.from);
    EXPECT_EQ(a.to, b.to);
    EXPECT_EQ(a.subject, b.subject);
    EXPECT_EQ(a.html, b.html);
    EXPECT_EQ(a.text, b.text);
}

TEST(MailQuote, TravelsAsJsonUnderItsFieldNames)
{
    const QByteArray wire = R"({"forward":true,"when":"01.02.2024 09:05","fromDisplay":"Anna",
        "from":"Anna <anna@example.org>","to":"bob@example.org","subject":"Hi & bye",
        "html":"<html><head><title>t</title></head><body><p>Hello</p></body></html>",
        "text":"Hello\nsecond"})";
    const QJsonObject expected = QJsonDocument::fromJson(wire).object();
    // Guards the fixture: the wire text must parse into all eight keys, or the comparisons below
    // would check fewer fields.
    ASSERT_EQ(expected.size(), 8);

    EXPECT_EQ(forwarded().toJson(), expected);
    // Reading is checked both from the fixed wire text and as a round trip of reply(), whose
    // forward is false.
    expectSame(MailQuote::fromJson(expected), forwarded());
    expectSame(MailQuote::fromJson(reply().toJson()), reply());

    // What the other side cannot read stays empty.
    const MailQuote partial = MailQuote::fromJson(
        QJsonDocument::fromJson(R"({"forward":"yes","when":5,"subject":"S"})").object());
    // forward given as a string and when given as a number are both left at their defaults; only
    // subject, which has the right type, is taken.
    expectSame(partial, [] {
        MailQuote q;
        q.subject = QStringLiteral("S");
        return q;
    }());
}

} // namespace
