/*
 * Checks the two converters from the editor's delta format, a JSON array of insert operations, to
 * mail bodies: MailText::deltaToHtml and MailText::deltaToPlain. Each case pairs a delta written
 * as JSON text with the exact output string. check parses the text with doc, runs the chosen
 * converter and compares, naming the case in the trace. The tables fix how the attributes on a
 * newline group lines into lists, quotes and headers, how inline attributes nest, which attribute
 * values are accepted, and how embeds and entries that are not objects are skipped.
 */
#include "content/delta.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <string>

namespace {

// Documents are written as the editor's JSON so that each case reads like the data it models.
QJsonArray doc(const char *json)
{
    // A parse error is reported as a failed expectation, not a fatal one, so the case still runs
    // on whatever array the failed parse yields and shows the bad JSON text.
    QJsonParseError error;
    const QJsonDocument parsed = QJsonDocument::fromJson(QByteArray(json), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json;
    return parsed.array();
}

// The opening tags the HTML converter must write byte for byte; the expected strings are built by
// joining these with item markup, so any change to the converter's list or quote styles has to be
// copied here.
const std::string kUl = R"(<ul style="margin:0 0 0 1.4em;padding:0">)";
const std::string kOl = R"(<ol style="margin:0 0 0 1.4em;padding:0">)";
const std::string kQuote
    = R"(<blockquote style="margin:0 0 0 .8ex;border-left:2px solid #ccc;padding-left:1ex;color:#555">)";

// One row of a table: name goes into the scoped trace, delta is the JSON text, and expected is the
// whole converted output.
struct Case
{
    const char *name;
    const char *delta;
    std::string expected;
};

// The converter is passed as a plain function pointer so one table shape serves both deltaToHtml
// and deltaToPlain; the QString result is turned into std::string to compare with expected.
void check(const Case &c, QString (*convert)(const QJsonArray &))
{
    SCOPED_TRACE(c.name);
    EXPECT_EQ(convert(doc(c.delta)).toStdString(), c.expected) << c.delta;
}

TEST(DeltaToHtml, Lines)
{
    // Block formatting rides on the newline that ends a line. Consecutive items of one list kind
    // share one list, and a change of kind closes it and opens the other: three bullets then one
    // ordered give one ul with three li, then one ol with one li. An empty line becomes <br> in
    // its block, text with no final newline still forms a line, and only the double quote, not the
    // apostrophe, is escaped. Headers count only for the numbers 1 to 3 (2.0 counts, "2" and 2.5
    // do not), and a header inside a quote becomes a plain div.
    const Case cases[] = {
        {"empty document", "[]", ""},
        {"lone newline", R"([{"insert":"\n"}])", "<div><br></div>"},
        {"text without final newline", R"([{"insert":"Hello"}])", "<div>Hello</div>"},
        {"empty line between lines", R"([{"insert":"a\n\nb\n"}])",
         "<div>a</div><div><br></div><div>b</div>"},
        {"text escaped, apostrophe kept", R"([{"insert":"<a & \"b\" 'c'>\n"}])",
         "<div>&lt;a &amp; &quot;b&quot; 'c'&gt;</div>"},
        {"embeds and non-objects skipped",
         R"([{"insert":"a"},{"insert":{"image":"x.png"}},5,{"insert":"b\n"}])", "<div>ab</div>"},
        {"three bullets then one ordered",
         R"([{"insert":"a"},{"insert":"\n","attributes":{"list":"bullet"}},
             {"insert":"b"},{"insert":"\n","attributes":{"list":"bullet"}},
             {"insert":"c"},{"insert":"\n","attributes":{"list":"bullet"}},
             {"insert":"d"},{"insert":"\n","attributes":{"list":"ordered"}}])",
         kUl + "<li>a</li><li>b</li><li>c</li></ul>" + kOl + "<li>d</li></ol>"},
        {"list closed before trailing text",
         R"([{"insert":"a"},{"insert":"\n","attributes":{"list":"bullet"}},{"insert":"tail"}])",
         kUl + "<li>a</li></ul><div>tail</div>"},
        {"empty list item", R"([{"insert":"\n","attributes":{"list":"ordered"}}])",
         kOl + "<li><br></li></ol>"},
        {"unknown list kind is an ordinary line",
         R"([{"insert":"a"},{"insert":"\n","attributes":{"list":"checked"}}])", "<div>a</div>"},
        {"consecutive quote lines share one blockquote",
         R"([{"insert":"q1"},{"insert":"\n","attributes":{"blockquote":true}},
             {"insert":"q2"},{"insert":"\n","attributes":{"blockquote":true}},
             {"insert":"p\n"}])",
         kQuote + "<div>q1</div><div>q2</div></blockquote><div>p</div>"},
        {"quote closed before a list opens",
         R"([{"insert":"q"},{"insert":"\n","attributes":{"blockquote":true}},
             {"insert":"l"},{"insert":"\n","attributes":{"list":"bullet"}}])",
         kQuote + "<div>q</div></blockquote>" + kUl + "<li>l</li></ul>"},
        {"list closed before a quote opens",
         R"([{"insert":"l"},{"insert":"\n","attributes":{"list":"ordered"}},
             {"insert":"q"},{"insert":"\n","attributes":{"blockquote":true}}])",
         kOl + "<li>l</li></ol>" + kQuote + "<div>q</div></blockquote>"},
        {"quote open at the end is closed",
         R"([{"insert":"q"},{"insert":"\n","attributes":{"blockquote":true}}])",
         kQuote + "<div>q</div></blockquote>"},
        {"header inside a quote is a div",
         R"([{"insert":"t"},{"insert":"\n","attributes":{"blockquote":true,"header":2}}])",
         kQuote + "<div>t</div></blockquote>"},
        {"header after a quote closes it",
         R"([{"insert":"q"},{"insert":"\n","attributes":{"blockquote":true}},
             {"insert":"h"},{"insert":"\n","attributes":{"header":1}}])",
         kQuote + "<div>q</div></blockquote><h1>h</h1>"},
        {"header levels",
         R"([{"insert":"a"},{"insert":"\n","attributes":{"header":1}},
             {"insert":"b"},{"insert":"\n","attributes":{"header":2.0}},
             {"insert":"c"},{"insert":"\n","attributes":{"header":3}}])",
         "<h1>a</h1><h2>b</h2><h3>c</h3>"},
        {"header outside 1 to 3 or not an integer",
         R"([{"insert":"a"},{"insert":"\n","attributes":{"header":4}},
             {"insert":"b"},{"insert":"\n","attributes":{"header":"2"}},
             {"insert":"c"},{"insert":"\n","attributes":{"header":2.5}},
             {"insert":"d"},{"insert":"\n","attributes":{"header":0}}])",
         "<div>a</div><div>b</div><div>c</div><div>d</div>"},
        {"empty header line", R"([{"insert":"\n","attributes":{"header":3}}])", "<h3><br></h3>"},
        {"blockquote only when exactly true",
         R"([{"insert":"a"},{"insert":"\n","attributes":{"blockquote":"true"}},
             {"insert":"b"},{"insert":"\n","attributes":{"blockquote":1}}])",
         "<div>a</div><div>b</div>"},
        {"one operation styles its text and carries the line",
         R"([{"insert":"x\n","attributes":{"bold":true,"header":1}}])", "<h1><b>x</b></h1>"},
        {"attributes apply to every line of an operation",
         R"([{"insert":"a\nb","attributes":{"italic":true}},{"insert":"\n"}])",
         "<div><i>a</i></div><div><i>b</i></div>"},
    };
    // check uses EXPECT, so every row runs even after an earlier row fails.
    for (const Case &c : cases)
        check(c, MailText::deltaToHtml);
}

TEST(DeltaToHtml, InlineMarkup)
{
    // Each case is one styled segment on its own line.
    const struct
    {
        // JSON object text that is spliced into the operation; it also serves as the case name.
        const char *attributes;
        // The expected markup for the styled "t", without the div that the newline adds.
        std::string inner;
    } cases[] = {
        {R"({})", "t"},
        {R"({"bold":true,"link":"example.com"})", R"(<a href="https://example.com"><b>t</b></a>)"},
        {R"({"bold":true,"italic":true,"color":"#ff0000"})",
         R"(<i><b><span style="color:#ff0000">t</span></b></i>)"},
        {R"({"strike":true,"underline":true,"italic":true,"bold":true,"link":"mailto:a@b.c","size":"small"})",
         R"(<a href="mailto:a@b.c"><s><u><i><b><span style="font-size:12px">t</span></b></i></u></s></a>)"},
        {R"({"bold":"true","italic":1,"underline":false})", "t"},
        {R"({"color":"#FF112233"})", R"(<span style="color:#112233">t</span>)"},
        {R"({"color":"#abc"})", R"(<span style="color:#abc">t</span>)"},
        {R"({"color":"#12345"})", R"(<span style="color:#12345">t</span>)"},
        {R"({"color":"red"})", "t"},
        {R"({"color":"#12"})", "t"},
        {R"({"color":"#123456789"})", "t"},
        {R"({"color":"#12345g"})", "t"},
        {R"({"color":"#123\n"})", "t"},
        {R"({"background":"#80FFEEDD","color":"#000"})",
         R"(<span style="color:#000;background-color:#FFEEDD">t</span>)"},
        {R"({"size":"large","background":"#fff","color":"#000"})",
         R"(<span style="color:#000;background-color:#fff;font-size:19px">t</span>)"},
        {R"({"size":14.5})", R"(<span style="font-size:15px">t</span>)"},
        {R"({"size":"14.5"})", R"(<span style="font-size:15px">t</span>)"},
        {R"({"size":13.4})", R"(<span style="font-size:13px">t</span>)"},
        {R"({"size":"12"})", R"(<span style="font-size:12px">t</span>)"},
        {R"({"size":-2.5})", R"(<span style="font-size:-3px">t</span>)"},
        {R"({"size":"huge"})", R"(<span style="font-size:26px">t</span>)"},
        {R"({"size":"enormous"})", "t"},
        {R"({"size":true})", "t"},
        {R"({"link":"https://x.y/?a=1&b=\"2\""})",
         R"(<a href="https://x.y/?a=1&amp;b=&quot;2&quot;">t</a>)"},
        {R"({"link":"a@b.com"})", R"(<a href="mailto:a@b.com">t</a>)"},
        {R"({"link":""})", "t"},
        {R"({"link":7})", "t"},
    };
    for (const auto &c : cases) {
        // The delta is kept in a named string so that the pointer c_str gives stays valid while
        // check runs.
        const std::string delta = std::string(R"([{"insert":"t","attributes":)") + c.attributes
            + R"(},{"insert":"\n"}])";
        // A plain newline ends the line with a div, so each expected output is the row's inner
        // markup inside one div.
        check({c.attributes, delta.c_str(), "<div>" + c.inner + "</div>"}, MailText::deltaToHtml);
    }
}

// Styling must not skip escaping: text inside an inline tag still has <, > and & escaped, so
// markup typed as text never becomes tags.
TEST(DeltaToHtml, StyledTextIsEscapedInside)
{
    // The text itself looks like a bold tag, which the expected output shows escaped inside the
    // real <b>.
    const QJsonArray ops = doc(R"([{"insert":"<b>&","attributes":{"bold":true}},{"insert":"\n"}])");
    EXPECT_EQ(MailText::deltaToHtml(ops).toStdString(), "<div><b>&lt;b&gt;&amp;</b></div>");
}

TEST(DeltaToPlain, Lines)
{
    // Plain output joins lines with \n and strips every trailing \n, but other trailing blanks and
    // a \r stay. Ordered items are numbered from 1, and the count restarts after any line that is
    // not ordered, a bullet line included; bullets get U+2022 and quoted lines "> ", with the list
    // marker first. A link whose target differs from its text is added in angle brackets,
    // normalised as in HTML. A link on a newline is added as written, which is why the first line
    // of "link on each linked line" ends with both forms.
    const Case cases[] = {
        {"empty document", "[]", ""},
        {"lone newline", R"([{"insert":"\n"}])", ""},
        {"trailing newlines removed, inner empty line kept", R"([{"insert":"a\n\nb\n\n\n"}])",
         "a\n\nb"},
        {"other trailing white space stays", R"([{"insert":"a  \n"}])", "a  "},
        {"carriage return is not a newline", R"([{"insert":"a\r\n"}])", "a\r"},
        {"text without final newline", R"([{"insert":"tail"}])", "tail"},
        {"embeds skipped", R"([{"insert":"a"},{"insert":{"image":"x.png"}},{"insert":"b\n"}])",
         "ab"},
        {"ordered numbering restarts after a plain line",
         R"([{"insert":"a"},{"insert":"\n","attributes":{"list":"ordered"}},
             {"insert":"b"},{"insert":"\n","attributes":{"list":"ordered"}},
             {"insert":"c\n"},
             {"insert":"d"},{"insert":"\n","attributes":{"list":"ordered"}}])",
         "1. a\n2. b\nc\n1. d"},
        {"a bullet line restarts the numbering",
         R"([{"insert":"a"},{"insert":"\n","attributes":{"list":"ordered"}},
             {"insert":"b"},{"insert":"\n","attributes":{"list":"bullet"}},
             {"insert":"c"},{"insert":"\n","attributes":{"list":"ordered"}}])",
         "1. a\n\u2022 b\n1. c"},
        {"quoted lines",
         R"([{"insert":"q"},{"insert":"\n","attributes":{"blockquote":true}},
             {"insert":"n"},{"insert":"\n","attributes":{"blockquote":"yes"}}])",
         "> q\nn"},
        {"list marker before quote marker",
         R"([{"insert":"x"},{"insert":"\n","attributes":{"list":"ordered","blockquote":true}}])",
         "1. > x"},
        {"last line ends without attributes",
         R"([{"insert":"a"},{"insert":"\n","attributes":{"list":"ordered"}},{"insert":"b"}])",
         "1. a\nb"},
        {"link equal to the text adds nothing",
         R"([{"insert":"https://x.y","attributes":{"link":"https://x.y"}},{"insert":"\n"}])",
         "https://x.y"},
        {"link compared before normalising",
         R"([{"insert":"x.y","attributes":{"link":"x.y"}},{"insert":"\n"}])", "x.y"},
        {"differing link added, normalised",
         R"([{"insert":"site","attributes":{"link":"x.y"}},{"insert":" and "},
             {"insert":"write","attributes":{"link":"a@b.cc"}},{"insert":"\n"}])",
         "site <https://x.y> and write <mailto:a@b.cc>"},
        {"link on each linked line",
         R"([{"insert":"a\nb","attributes":{"link":"x.y"}},{"insert":"\n"}])",
         "a <https://x.y> <x.y>\nb <https://x.y>"},
        {"link on the newline added as is",
         R"([{"insert":"a"},{"insert":"\n","attributes":{"link":"x.y"}}])", "a <x.y>"},
        {"empty or non-text link ignored",
         R"([{"insert":"a","attributes":{"link":""}},{"insert":"b","attributes":{"link":true}}])",
         "ab"},
    };
    // The same table shape and check run the plain converter, whose expected strings hold no
    // markup.
    for (const Case &c : cases)
        check(c, MailText::deltaToPlain);
}

} // namespace
