/*
 * Checks HtmlText::plainFromHtml and HtmlText::stripCssJunk against tables of inputs and exact
 * expected outputs. The plainFromHtml cases expect comments and the contents of head, style,
 * script and title to become one blank. Other tags also become a blank, or a line break for br and
 * for the ends of p, div and tr. References are decoded in one pass, and anything left open at the
 * end swallows the rest.
 */
#include "content/html_text.h"

#include <gtest/gtest.h>

TEST(HtmlText, PlainFromHtml)
{
    // Blanks in the expected output count: header keeps its text, and a mismatched end tag such as
    // "</styles>" or "</style>" inside a script does not close the element.
    const std::pair<const char16_t *, const char16_t *> cases[] = {
        {u"a<!-- hidden -->b", u"a b"},
        {u"a<!-- never closed <p>x</p>", u"a "},
        {u"<head><title>T</title><style>p{}</style></head>x", u" x"},
        {u"<STYLE type=\"text/css\">p{color:red}</sTyLe >Hi", u" Hi"},
        {u"<script>var a = \"<b>\";</script>ok", u" ok"},
        {u"before<script>never closed <b>x</b>", u"before "},
        {u"<title>Subject</title>Body", u" Body"},
        {u"<header>kept</header>", u" kept "},
        {u"a<br>b<BR/>c<p>d</p>e<div>f</div >g<tr><td>h</td></tr>", u"a\nb\nc d\ne f\ng  h \n"},
        {u"&lt;b&gt; &amp;amp; &quot;q&quot; &#39;s&#39;&nbsp;!", u"<b> &amp; \"q\" 's'\u00a0!"},
        {u"&#65;&#x42;&#X43;&#1114112;&#x110000;&#99999999999999999999;.",
         u"ABC\uFFFD\uFFFD\uFFFD."},
        {u"&#x1F600;", u"\U0001F600"},
        {u"&unknown; &AMP;", u"&unknown; &AMP;"},
        {u"text <a href=\"x", u"text  "},
        {u"<p>x</p", u" x "},
        {u"1 < 2 and 3 > 2", u"1 < 2 and 3 > 2"},
        {u"&lt;p&gt;shown as text", u"<p>shown as text"},
        {u"<style", u" "},
        {u"a<style x<b>c", u"a "},
        {u"<head>h</header></head >x", u" x"},
        {u"<style>a</style\n\t>b", u" b"},
        {u"<style>a</styles></style>b</style>c", u" b c"},
        {u"<title_x>t</title_x><script\n>s</SCRIPT>e", u" t  e"},
        {u"<script>a</style></script>b", u" b"},
    };
    for (const auto &[in, out] : cases) {
        const QString input = QString::fromUtf16(in);
        EXPECT_EQ(HtmlText::plainFromHtml(input), QString::fromUtf16(out)) << input.toStdString();
    }
}

// The text version of a message must come in time whatever it holds: many element starts with
// no end anywhere once took minutes for half a megabyte. The result shows it read them all.
TEST(HtmlText, HostileInputIsReadInOnePass)
{
    // With no ">" anywhere, the first "<style" runs to the end, so every copy and "tail" collapse
    // into one blank.
    const QString unclosed = QStringLiteral("<style").repeated(100000) + QStringLiteral("tail");
    EXPECT_EQ(HtmlText::plainFromHtml(unclosed), QStringLiteral(" "));
    // Start tags of an open script do not nest: the first "</script>" ends it however many starts
    // came before.
    const QString opened
        = QStringLiteral("<script>x").repeated(100000) + QStringLiteral("</script>after");
    EXPECT_EQ(HtmlText::plainFromHtml(opened), QStringLiteral(" after"));
    // The first "<br" never reaches a ">", so only the leading "a" survives.
    const QString tagStarts = QStringLiteral("a<br<p").repeated(100000);
    EXPECT_EQ(HtmlText::plainFromHtml(tagStarts), QStringLiteral("a "));
    // References without a semicolon stay as written, so the output must equal the input.
    const QString references = QStringLiteral("&nbsp&#x41").repeated(100000);
    EXPECT_EQ(HtmlText::plainFromHtml(references), references);
}

TEST(HtmlText, LastCodePointIsKept)
{
    const char32_t last[] = {U'x', 0x10ffff, U'y'};
    // 1114111 is the largest value the decimal cases accept; fromUcs4 builds the expected string,
    // which needs a surrogate pair for it.
    EXPECT_EQ(HtmlText::plainFromHtml(QStringLiteral("x&#1114111;y")), QString::fromUcs4(last, 3));
}

TEST(HtmlText, StripCssJunk)
{
    struct Case
    {
        const char *in;
        std::optional<const char *> out;
    };
    // A single rule before text is kept, two or more are removed and the rest trimmed; nullopt is
    // expected when only rules, white space or an unclosed rule remain, while empty input gives an
    // empty string.
    const Case cases[] = {
        {"Hello world", "Hello world"},
        {"a{color:red} Hello", "a{color:red} Hello"},
        {"a{color:red} b{margin:0}  Hello there  ", "Hello there"},
        {".x{a:b}\n.y{c:d}\nDear customer,\n", "Dear customer,"},
        {"a{color:red} b{margin:0}", std::nullopt},
        {"a{color:red} b{margin:0}   \n ", std::nullopt},
        {"a{color:red} b{margin:0} c{padding:1px", std::nullopt},
        {"p{a:b}q{c:d}text{}", "text{}"},
        {"", ""},
    };
    for (const Case &c : cases) {
        const std::optional<QString> got = HtmlText::stripCssJunk(QString::fromUtf8(c.in));
        if (!c.out) {
            EXPECT_FALSE(got.has_value()) << c.in;
        } else {
            ASSERT_TRUE(got.has_value()) << c.in;
            EXPECT_EQ(*got, QString::fromUtf8(*c.out)) << c.in;
        }
    }
}
