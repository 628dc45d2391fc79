#include "content/html_entities.h"
#include "text_cases.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(HtmlEntities, Decode)
{
    checkAll(HtmlEntities::decode,
             {
                 {u"", u""},
                 {u"no references & no semicolon", u"no references & no semicolon"},
                 // Names.
                 {u"&amp;&lt;&gt;&quot;&apos;", u"&<>\"'"},
                 {u"a&nbsp;b", u"a\u00a0b"},
                 {u"&laquo;x&raquo; a&mdash;b&ndash;c", u"\u00abx\u00bb a\u2014b\u2013c"},
                 // Unknown names, names in another case and names without a semicolon stay.
                 {u"&unknown; &AMP; &Lt;", u"&unknown; &AMP; &Lt;"},
                 {u"&amp &lt b &nbsp", u"&amp &lt b &nbsp"},
                 // One pass: what a reference gives is not read again.
                 {u"&amp;lt; &amp;amp; &amp;#65;", u"&lt; &amp; &#65;"},
                 // Decimal, and hexadecimal with either x.
                 {u"&#65;&#039;&#x42;&#X43;&#x6a;&#X6A;", u"A'BCjj"},
                 {u"&#x1F600;&#128512;", u"\U0001F600\U0001F600"},
                 {u"&#1114111;&#x10FFFF;", u"\U0010FFFF\U0010FFFF"},
                 // Not references: no digits, digits of the wrong base, no semicolon.
                 {u"&#; &#x; &#6A; &#65 &#x41", u"&#; &#x; &#6A; &#65 &#x41"},
                 // Numbers that name no character.
                 {u"a&#0;b&#x0;c", u"a\uFFFDb\uFFFDc"},
                 {u"&#xD800;&#xdfff;&#55296;", u"\uFFFD\uFFFD\uFFFD"},
                 {u"&#1114112;&#x110000;&#99999999999999999999;&#x0000000000041;",
                  u"\uFFFD\uFFFD\uFFFD\uFFFD"},
             });
}

TEST(HtmlEntities, Escape)
{
    checkAll(HtmlEntities::escape,
             {
                 {u"", u""},
                 {uR"(a & b < c > d "e" 'f')", uR"(a &amp; b &lt; c &gt; d &quot;e&quot; 'f')"},
                 {u"&lt;", u"&amp;lt;"},
                 {u"a\u00a0b", u"a&nbsp;b"},
                 {u"caf\u00e9 \U0001F600\n\t", u"caf\u00e9 \U0001F600\n\t"},
             });
}

// What is escaped reads back as it was.
TEST(HtmlEntities, EscapedTextDecodesToItself)
{
    const QString text = QStringLiteral("<p class=\"x\">1 & 2 &amp; 'q'\u00a0</p>");
    EXPECT_EQ(HtmlEntities::decode(HtmlEntities::escape(text)), text);
}

} // namespace
