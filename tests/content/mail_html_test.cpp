/*
 * Checks the mail text helpers as tables of input and expected output: link normalizing, plain
 * text to HTML, the document wrapper, extracting a body fragment, HTML to plain text, and guessing
 * whether text is HTML. Most tables go through checkAll with the function under test; the last two
 * tests loop by hand. MailBody counts as HTML only when its HTML part has visible content.
 */
#include "content/mail_body.h"
#include "content/mail_html.h"
#include "text_cases.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(MailHtml, NormalizeLink)
{
    checkAll(MailText::normalizeLink,
             {
                 {u"mailto:a@b.c", u"mailto:a@b.c"},
                 {u"tel:+49 30 1234", u"tel:+49 30 1234"},
                 {u"FTP://host/x", u"FTP://host/x"},
                 {u"x+y.z-1:rest", u"x+y.z-1:rest"},
                 {u"localhost:8080", u"localhost:8080"},
                 {u"  https://x.y/a b \n", u"https://x.y/a b"},
                 {u"a@b.cc", u"mailto:a@b.cc"},
                 {u" user.name+tag@mail.example.org\t", u"mailto:user.name+tag@mail.example.org"},
                 {u"example.com", u"https://example.com"},
                 {u"1http://x", u"https://1http://x"},
                 {u"a@b", u"https://a@b"},
                 {u"a@b.", u"https://a@b."},
                 {u"a@.b", u"https://a@.b"},
                 {u"a@@b.c", u"https://a@@b.c"},
                 {u"a b@c.d", u"https://a b@c.d"},
                 {u"my site", u"https://my site"},
                 {u"", u"https://"},
             });
}

TEST(MailHtml, PlainToHtml)
{
    // Lines split at LF or CR LF and each goes into its own div, an empty line becomes a div
    // holding a br, a lone CR stays in its line, and the four special characters are escaped.
    checkAll(MailText::plainToHtml,
             {
                 {u"", u"<div><br></div>"},
                 {u"a\r\n\r\nb", u"<div>a</div><div><br></div><div>b</div>"},
                 {u"a\n", u"<div>a</div><div><br></div>"},
                 {u"a\rb", u"<div>a\rb</div>"},
                 {u"<x> & \"y\"", u"<div>&lt;x&gt; &amp; &quot;y&quot;</div>"},
             });
}

TEST(MailHtml, WrapHtmlDocument)
{
    // The wrapper is fixed: a doctype, a UTF-8 meta tag and one styled div around the given
    // markup.
    EXPECT_EQ(MailText::wrapHtmlDocument(QStringLiteral("<p>x</p>")).toStdString(),
              "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body><div "
              "style=\"font-family:-apple-system,system-ui,'Segoe UI',Roboto,Arial,sans-serif;"
              "font-size:15px;line-height:1.45\"><p>x</p></div></body></html>");
}

TEST(MailHtml, HtmlFragment)
{
    // The fragment is the content of the first body, or of html when there is no body, with head,
    // style and script removed and the outside trimmed. Elements such as header are not taken for
    // head, an unclosed head is left as it is, and a stray low surrogate at the start changes
    // nothing.
    checkAll(
        MailText::htmlFragment,
        {
            {u"<!DOCTYPE html><html><head><title>T</title></head><body class=\"x\">"
             u"<p>Hi</p></body></html>",
             u"<p>Hi</p>"},
            {u"<HTML><BODY bgcolor=white>\n  <div>x</div>\n</BODY></HTML>", u"<div>x</div>"},
            {u"<!doctype html><html><head>\n<style>p{}</style>\n</head>"
             u"<script>alert(1)</script><p>a</p></html>",
             u"<p>a</p>"},
            {u"<body><p>a</p><SCRIPT type=x>\nvar s;\n</Script> tail </html> ", u"<p>a</p> tail"},
            {u"<body>a</body><body>b</body>", u"a"},
            {u"  <b>x</b>\n", u"<b>x</b>"},
            {u"<header>kept</header><p>x</p>", u"<header>kept</header><p>x</p>"},
            {u"<head><title>never closed", u"<head><title>never closed"},
            {u"\xDC00<body><script>x</script>a</body>", u"a"},
            {u"", u""},
        });
}

TEST(MailHtml, HtmlToText)
{
    // Block ends become line breaks, with an extra one after a table, and cell or inline ends
    // become spaces. Title, style and script are cut up to their own closing tag, or to the end
    // when none follows. A comment becomes a space, and a bare < is kept.
    checkAll(MailText::htmlToText,
             {
                 {u"<p>Hello</p><p>World</p>", u"Hello\nWorld"},
                 {u"<html><head><title>T</title><style>p{}</style></head><body>"
                  u"<script>var x = '<p>';</script>Text</body></html>",
                  u"Text"},
                 {u"<TITLE>Subject</TITLE>\nBody", u"Body"},
                 {u"<style>a</script>b</style>c", u"c"},
                 {u"<title><script></title>x</script>y", u"x y"},
                 {u"a<script>b", u"a"},
                 {u"<header>kept</header>", u"kept"},
                 {u"a<!-- x\n<p>y</p> -->b", u"a b"},
                 {u"a<br>b<BR/>c<br />d<br class=x>e", u"a\nb\nc\nd\ne"},
                 {u"<div>a</div ><li>b</LI><h3>c</h3><blockquote>d</blockquote>"
                  u"<table><tr><td>e</td></tr></table>f",
                  u"a\nb\nc\nd\ne\n\nf"},
                 {u"<span>a</span><td>b</td>", u"a b"},
                 {u"1 < 2 and 3 > 2", u"1 < 2 and 3 > 2"},
                 {u"a < b", u"a < b"},
                 // Entities: decoded in one pass (HtmlEntities::decode).
                 {u"&lt;b&gt; &quot;q&quot; &#39;s&apos; &laquo;x&raquo; a&mdash;b&ndash;c",
                  u"<b> \"q\" 's' \u00abx\u00bb a\u2014b\u2013c"},
                 {u"&amp;lt; &amp;amp; &amp;#65;", u"&lt; &amp; &#65;"},
                 {u"&#x41;&#65;&#x1F600;", u"AA\U0001F600"},
                 {u"&#X41;", u"A"},
                 {u"a&#6A;b", u"a&#6A;b"},
                 {u"a&#1114112;b&#x110000;c&#99999999999999999999;d", u"a\uFFFDb\uFFFDc\uFFFDd"},
                 {u"&#1114111;", u"\U0010FFFF"},
                 {u"a&nbsp;&nbsp;b", u"a b"},
                 // White space: runs collapse, spaces at line ends go, at most one empty line.
                 {u"  a \t b\r\n\n\n\n c \f ", u"a b\n\nc"},
                 {u"<p> a </p>\n<p> b </p>", u"a\n\nb"},
                 // A broken surrogate must not stop the patterns from working.
                 {u"a\xD800<p>x</p>\xDC00", u"a\uFFFD x\n\uFFFD"},
                 {u"", u""},
             });
}

// Only certain formatting tags count, open or closed and in any case, h1 to h6 but not h7; html,
// body and section do not, and neither does a tag left unfinished.
TEST(MailHtml, LooksLikeHtml)
{
    const struct
    {
        const char16_t *text;
        bool html;
    } cases[] = {
        {u"<BR>", true},
        {u"cell</td>", true},
        {u"<p>x", true},
        {u"<a href=\"https://x.y\">x", true},
        {u"<img src=x />", true},
        {u"line<br/>", true},
        {u"<H6>t", true},
        {u"<font\ncolor=red>", true},
        {u"</FONT>", true},
        {u"", false},
        {u"a < b > c", false},
        {u"<3 you> and <<>>", false},
        {u"<html><body>x</body></html>", false},
        {u"<section>x</section><bx>", false},
        {u"</br></ul></tr>", false},
        {u"<h7>x", false},
        {u"<p", false},
        {u"<a href=x", false},
    };
    for (const auto &c : cases) {
        const QString text = QString::fromUtf16(c.text);
        EXPECT_EQ(MailText::looksLikeHtml(text), c.html) << text.toStdString();
    }
}

TEST(MailBody, IsHtmlWhenTheHtmlHasContent)
{
    // The text part plays no role; an HTML part made only of white space is not enough.
    EXPECT_FALSE((MailBody{QStringLiteral("text"), QString()}.isHtml()));
    EXPECT_FALSE((MailBody{QStringLiteral("text"), QStringLiteral(" \n\t")}.isHtml()));
    EXPECT_TRUE((MailBody{QString(), QStringLiteral(" <p>x</p> ")}.isHtml()));
}

} // namespace
