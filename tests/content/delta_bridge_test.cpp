// The editor document read as a delta and written from one: round trips, the attribute values
// the formatting bar writes, removal, the selection's style, pasting HTML, and the HTML that a
// formatted document sends.
#include "content/delta.h"
#include "content/delta_bridge.h"

#include <QJsonDocument>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>

#include <gtest/gtest.h>

#include <string>

namespace {

// Parses a JSON literal from the test tables; a parse error fails the current test and reports the
// text, and input that is not an array yields an empty array.
QJsonArray json(const char *text)
{
    QJsonParseError error;
    const QJsonDocument parsed = QJsonDocument::fromJson(QByteArray(text), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
    return parsed.array();
}

// Both sides of every comparison go through compact serialisation, so deltas compare byte for byte
// rather than as Qt objects.
std::string str(const QJsonArray &ops)
{
    return QJsonDocument(ops).toJson(QJsonDocument::Compact).toStdString();
}

// QJsonObject keeps its keys sorted, so an expected style written in any key order serialises the
// same as the one the bridge returns.
std::string str(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

// A document of plain lines.
void plain(QTextDocument &doc, const QString &text)
{
    // The round-trip cases show a missing final line end is added, so "abcd" and "abcd\n" load the
    // same document; reusing a document replaces its earlier content.
    DeltaBridge::fromDelta(doc, QJsonArray{QJsonObject{{QStringLiteral("insert"), text}}});
}

// Gives -1 when the text is absent; it is used directly as a document position, which holds
// because each block break counts as one character in both.
int at(const QTextDocument &doc, const QString &text)
{
    return int(doc.toPlainText().indexOf(text));
}

// The anchor stays at from and the position moves to to; equal values give a caret with no
// selection.
QTextCursor select(QTextDocument &doc, int from, int to)
{
    QTextCursor cursor(&doc);
    cursor.setPosition(from);
    cursor.setPosition(to, QTextCursor::KeepAnchor);
    return cursor;
}

} // namespace

// Each case loads a delta and reads it back in merged form: adjacent inserts with equal attributes
// are joined, a final line end is added, and false flags, unknown keys, unknown list kinds, embeds
// and carriage returns are dropped.
TEST(DeltaBridge, RoundTripGivesTheMergedDelta)
{
    const struct
    {
        const char *name;
        const char *delta;
        const char *merged; // nullptr: the delta itself
    } cases[] = {
        {"empty document", "[]", R"([{"insert":"\n"}])"},
        {"lone line end", R"([{"insert":"\n"}])", nullptr},
        {"final line end added", R"([{"insert":"Hello"}])", R"([{"insert":"Hello\n"}])"},
        {"equal neighbours merged", R"([{"insert":"a"},{"insert":"b"},{"insert":"\n\nc\n"}])",
         R"([{"insert":"ab\n\nc\n"}])"},
        {"equal styled neighbours merged",
         R"([{"insert":"a","attributes":{"bold":true}},{"insert":"b","attributes":{"bold":true}},{"insert":"\n"}])",
         R"([{"insert":"ab","attributes":{"bold":true}},{"insert":"\n"}])"},
        {"character flags",
         R"([{"insert":"x","attributes":{"bold":true,"italic":true}},{"insert":" y "},{"insert":"z","attributes":{"strike":true,"underline":true}},{"insert":"\n"}])",
         nullptr},
        {"false flags are no flags",
         R"([{"insert":"x","attributes":{"bold":false,"italic":true}},{"insert":"\n"}])",
         R"([{"insert":"x","attributes":{"italic":true}},{"insert":"\n"}])"},
        {"colours kept exactly as written",
         R"([{"insert":"a","attributes":{"color":"#5f6368"}},{"insert":"b","attributes":{"color":"#FF1A73E8"}},{"insert":"c","attributes":{"color":"#abc"}},{"insert":"d","attributes":{"background":"#FFEEDD","color":"red"}},{"insert":"\n"}])",
         nullptr},
        {"sizes named and numeric",
         R"([{"insert":"s","attributes":{"size":"small"}},{"insert":"l","attributes":{"size":"large"}},{"insert":"h","attributes":{"size":"huge"}},{"insert":"n","attributes":{"size":18}},{"insert":"\n"}])",
         nullptr},
        {"link with other attributes",
         R"([{"insert":"see "},{"insert":"here","attributes":{"bold":true,"link":"https://example.com/x"}},{"insert":"\n"}])",
         nullptr},
        {"bullet and ordered lines",
         R"([{"insert":"a"},{"insert":"\n","attributes":{"list":"bullet"}},{"insert":"b"},{"insert":"\n","attributes":{"list":"bullet"}},{"insert":"c"},{"insert":"\n","attributes":{"list":"ordered"}},{"insert":"d\n"}])",
         nullptr},
        {"empty list item", R"([{"insert":"\n","attributes":{"list":"ordered"}}])", nullptr},
        {"styled text on a list line",
         R"([{"insert":"a","attributes":{"bold":true}},{"insert":"\n","attributes":{"list":"bullet"}}])",
         nullptr},
        {"quote and headers",
         R"([{"insert":"q"},{"insert":"\n","attributes":{"blockquote":true}},{"insert":"H"},{"insert":"\n","attributes":{"header":1}},{"insert":"h"},{"insert":"\n","attributes":{"header":2}},{"insert":"p\n"}])",
         nullptr},
        {"one operation carrying text and line",
         R"([{"insert":"x\n","attributes":{"italic":true,"blockquote":true}}])",
         R"([{"insert":"x","attributes":{"italic":true}},{"insert":"\n","attributes":{"blockquote":true}}])"},
        {"unknown list kind, unknown keys and embeds dropped",
         R"([{"insert":"a","attributes":{"font":"serif"}},{"insert":{"image":"x.png"}},{"insert":"b"},{"insert":"\n","attributes":{"list":"checked"}}])",
         R"([{"insert":"ab\n"}])"},
        {"carriage returns dropped, paragraph separator a line end",
         "[{\"insert\":\"a\\r\\nb\\u2029c\"}]", R"([{"insert":"a\nb\nc\n"}])"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTextDocument doc;
        DeltaBridge::fromDelta(doc, json(c.delta));
        // A null merged value means the delta must come back unchanged, as with "character flags".
        EXPECT_EQ(str(DeltaBridge::toDelta(doc)), str(json(c.merged ? c.merged : c.delta)));
    }
}

TEST(DeltaBridge, DocumentShapes)
{
    QTextDocument doc;
    // Consecutive lines of one kind share one list, of another kind do not.
    DeltaBridge::fromDelta(
        doc,
        json(
            R"([{"insert":"a"},{"insert":"\n","attributes":{"list":"bullet"}},{"insert":"b"},{"insert":"\n","attributes":{"list":"bullet"}},{"insert":"c"},{"insert":"\n","attributes":{"list":"ordered"}}])"));
    // Three list lines give three blocks; the two bullets must share one QTextList with disc
    // style, while the ordered line gets its own decimal list.
    ASSERT_EQ(doc.blockCount(), 3);
    ASSERT_NE(doc.begin().textList(), nullptr);
    EXPECT_EQ(doc.begin().textList(), doc.begin().next().textList());
    EXPECT_EQ(doc.begin().textList()->format().style(), QTextListFormat::ListDisc);
    EXPECT_EQ(doc.lastBlock().textList()->format().style(), QTextListFormat::ListDecimal);
    EXPECT_NE(doc.lastBlock().textList(), doc.begin().textList());

    // A line turned into a bullet between two bullet lists joins them into one.
    plain(doc, QStringLiteral("a\nb\nc\n"));
    // A length of 0 still sets a line attribute on the block holding the position, so "a" and then
    // "c" become bullets, in two lists because "b" lies between them.
    DeltaBridge::formatRange(doc, 0, 0, QStringLiteral("list"), QStringLiteral("bullet"));
    DeltaBridge::formatRange(doc, at(doc, "c"), 0, QStringLiteral("list"),
                             QStringLiteral("bullet"));
    EXPECT_NE(doc.begin().textList(), doc.lastBlock().textList());
    // Making "b" a bullet as well must merge the neighbouring lists into one list of three items.
    DeltaBridge::formatRange(doc, at(doc, "b"), 0, QStringLiteral("list"),
                             QStringLiteral("bullet"));
    EXPECT_EQ(doc.begin().textList(), doc.lastBlock().textList());
    EXPECT_EQ(doc.begin().textList()->count(), 3);

    // A line separator (Shift+Enter) ends a line in the delta, with its paragraph's attributes;
    // the plain text has no final line end and no embeds.
    DeltaBridge::fromDelta(
        doc, json(R"([{"insert":"x"},{"insert":"\n","attributes":{"blockquote":true}}])"));
    QTextCursor cursor(&doc);
    // The cursor starts at 0; EndOfBlock puts it just after "x", inside the blockquote line.
    cursor.movePosition(QTextCursor::EndOfBlock);
    // U+2028 keeps "y" in the same block, yet toDelta must end a line there and give that line the
    // block's blockquote attribute; the image inserted next must not appear in the delta.
    cursor.insertText(QStringLiteral("\u2028y"));
    cursor.insertImage(QStringLiteral("pic.png"));
    EXPECT_EQ(
        str(DeltaBridge::toDelta(doc)),
        str(json(
            R"([{"insert":"x"},{"insert":"\n","attributes":{"blockquote":true}},{"insert":"y"},{"insert":"\n","attributes":{"blockquote":true}}])")));
    // A new block after the image adds "z"; richPlainText turns the separator into a line end,
    // omits the image and adds no final line end.
    cursor.insertBlock();
    cursor.insertText(QStringLiteral("z"));
    EXPECT_EQ(DeltaBridge::richPlainText(doc), QStringLiteral("x\ny\nz"));

    // A range gives the line ends inside it only.
    plain(doc, QStringLiteral("one\ntwo\n"));
    // The arguments are start and end positions: in "one\ntwo\n" positions 1 to 5 cover "ne\nt",
    // and no final line end is added to a range that lacks one.
    EXPECT_EQ(str(DeltaBridge::toDelta(doc, 1, 5)), str(json(R"([{"insert":"ne\nt"}])")));
    // An end of -1 reads to the end of the document, so from 4 the result is "two\n".
    EXPECT_EQ(str(DeltaBridge::toDelta(doc, 4, -1)), str(json(R"([{"insert":"two\n"}])")));
}

// Each case sets one key on "bc" (start 1, length 2) and then passes Null; character keys split
// "abcd" into a, bc and d, line keys (list, blockquote, header) cover the whole line though only
// two characters are selected, and Null must give back plain "abcd\n".
TEST(DeltaBridge, FormatRangeWritesTheBarValues)
{
    // Each attribute set on "bc" of "abcd", then removed again.
    const struct
    {
        const char *key;
        // Values as the bar passes them: true for flags, a string for colour, size, link and list
        // kind, an integer for header level.
        QJsonValue value;
        const char *set;
    } cases[] = {
        {"bold", true,
         R"([{"insert":"a"},{"insert":"bc","attributes":{"bold":true}},{"insert":"d\n"}])"},
        {"italic", true,
         R"([{"insert":"a"},{"insert":"bc","attributes":{"italic":true}},{"insert":"d\n"}])"},
        {"underline", true,
         R"([{"insert":"a"},{"insert":"bc","attributes":{"underline":true}},{"insert":"d\n"}])"},
        {"strike", true,
         R"([{"insert":"a"},{"insert":"bc","attributes":{"strike":true}},{"insert":"d\n"}])"},
        {"color", QStringLiteral("#5F6368"),
         R"([{"insert":"a"},{"insert":"bc","attributes":{"color":"#5F6368"}},{"insert":"d\n"}])"},
        {"size", QStringLiteral("huge"),
         R"([{"insert":"a"},{"insert":"bc","attributes":{"size":"huge"}},{"insert":"d\n"}])"},
        {"link", QStringLiteral("https://example.com/x"),
         R"([{"insert":"a"},{"insert":"bc","attributes":{"link":"https://example.com/x"}},{"insert":"d\n"}])"},
        {"list", QStringLiteral("bullet"),
         R"([{"insert":"abcd"},{"insert":"\n","attributes":{"list":"bullet"}}])"},
        {"list", QStringLiteral("ordered"),
         R"([{"insert":"abcd"},{"insert":"\n","attributes":{"list":"ordered"}}])"},
        {"blockquote", true,
         R"([{"insert":"abcd"},{"insert":"\n","attributes":{"blockquote":true}}])"},
        {"header", 2, R"([{"insert":"abcd"},{"insert":"\n","attributes":{"header":2}}])"},
    };
    for (const auto &c : cases) {
        // The value is wrapped in a one-element array because a bare JSON scalar cannot be
        // serialised as a document.
        SCOPED_TRACE(std::string(c.key) + " " + str(QJsonArray{c.value}));
        QTextDocument doc;
        plain(doc, QStringLiteral("abcd\n"));
        DeltaBridge::formatRange(doc, 1, 2, QString::fromLatin1(c.key), c.value);
        EXPECT_EQ(str(DeltaBridge::toDelta(doc)), str(json(c.set)));
        DeltaBridge::formatRange(doc, 1, 2, QString::fromLatin1(c.key), QJsonValue::Null);
        EXPECT_EQ(str(DeltaBridge::toDelta(doc)), str(json(R"([{"insert":"abcd\n"}])")));
    }
}

TEST(DeltaBridge, RemovalTouchesOnlyItsKey)
{
    QTextDocument doc;
    // Start state: "ab" bold with colour and size, "c" bold only, and two ordered lines sharing
    // one list.
    DeltaBridge::fromDelta(
        doc,
        json(
            R"([{"insert":"ab","attributes":{"bold":true,"color":"#D93025","size":"large"}},{"insert":"c","attributes":{"bold":true}},{"insert":"\n","attributes":{"list":"ordered"}},{"insert":"d"},{"insert":"\n","attributes":{"list":"ordered"}}])"));
    // Part of a run, and a run beyond it: only "bold", only there.
    DeltaBridge::formatRange(doc, 1, 2, QStringLiteral("bold"), QJsonValue::Null);
    // Clearing bold from position 1, length 2, splits "ab": "a" keeps all three keys, "b" keeps
    // colour and size, and "c" loses its only attribute.
    EXPECT_EQ(
        str(DeltaBridge::toDelta(doc)),
        str(json(
            R"([{"insert":"a","attributes":{"bold":true,"color":"#D93025","size":"large"}},{"insert":"b","attributes":{"color":"#D93025","size":"large"}},{"insert":"c"},{"insert":"\n","attributes":{"list":"ordered"}},{"insert":"d"},{"insert":"\n","attributes":{"list":"ordered"}}])")));
    // The colour is gone from what the text shows too, the size shows until it is removed.
    const QTextCharFormat shown = doc.begin().begin().fragment().charFormat();
    EXPECT_EQ(shown.foreground().color(), QColor(0xD9, 0x30, 0x25));
    EXPECT_EQ(shown.intProperty(QTextFormat::FontPixelSize), 19);
    // Removing colour and size over the first three characters must clear the foreground brush and
    // the pixel size property as well.
    DeltaBridge::formatRange(doc, 0, 3, QStringLiteral("color"), QJsonValue::Null);
    DeltaBridge::formatRange(doc, 0, 3, QStringLiteral("size"), QJsonValue::Null);
    const QTextCharFormat cleared = doc.begin().begin().fragment().charFormat();
    EXPECT_EQ(cleared.foreground().style(), Qt::NoBrush);
    EXPECT_FALSE(cleared.hasProperty(QTextFormat::FontPixelSize));
    // A line attribute removed over both lines; undo brings it back in one step.
    DeltaBridge::formatRange(doc, 0, 5, QStringLiteral("list"), QJsonValue::Null);
    // Length 5 from 0 covers "abc\nd", so both lines lose the list; bold on "a" survives, and the
    // now-plain "bc\nd\n" merges into one insert.
    EXPECT_EQ(str(DeltaBridge::toDelta(doc)),
              str(json(R"([{"insert":"a","attributes":{"bold":true}},{"insert":"bc\nd\n"}])")));
    // Removing the list must also leave no indentation behind on the block.
    EXPECT_EQ(doc.begin().blockFormat().indent(), 0);
    // One undo must restore the list on both lines, so the removal over the two blocks must be a
    // single undo step.
    doc.undo();
    EXPECT_EQ(doc.begin().textList(), doc.lastBlock().textList());
    // Without this check, two blocks with no list at all would also pass the equality above.
    ASSERT_NE(doc.begin().textList(), nullptr);
}

// The style holds only the character and line attributes that every selected character shares.
TEST(DeltaBridge, SelectionStyleIsWhatTheSelectionShares)
{
    QTextDocument doc;
    DeltaBridge::fromDelta(
        doc,
        json(
            R"([{"insert":"ab","attributes":{"bold":true,"color":"#188038"}},{"insert":"c","attributes":{"bold":true}},{"insert":"\n","attributes":{"list":"bullet"}},{"insert":"d","attributes":{"bold":true}},{"insert":"\n","attributes":{"list":"bullet","blockquote":true}}])"));
    // In "abc\nd\n", 0..3 adds "c" without colour, so colour drops; 1..5 reaches "d", whose line
    // alone is a quote, so blockquote drops; 4..5 covers only "d" and keeps it.
    const struct
    {
        int from;
        int to;
        const char *style;
    } cases[] = {
        {0, 2, R"({"bold":true,"color":"#188038","list":"bullet"})"},
        {0, 3, R"({"bold":true,"list":"bullet"})"},
        {1, 5, R"({"bold":true,"list":"bullet"})"},
        {4, 5, R"({"blockquote":true,"bold":true,"list":"bullet"})"},
        // A caret reads the character before it.
        {2, 2, R"({"bold":true,"color":"#188038","list":"bullet"})"},
        {3, 3, R"({"bold":true,"list":"bullet"})"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + ".." + std::to_string(c.to));
        const QJsonObject expected = QJsonDocument::fromJson(c.style).object();
        // The expected style is parsed into a QJsonObject so its keys are sorted before
        // comparison.
        EXPECT_EQ(str(DeltaBridge::selectionStyle(select(doc, c.from, c.to))), str(expected));
    }
}

// HTML is turned into a delta that keeps text, character styles, lists, quotes and headings, and
// drops images.
TEST(DeltaBridge, PastedHtmlKeepsTextAndFormattingButNoEmbeds)
{
    const struct
    {
        const char *name;
        const char *html;
        const char *delta;
    } cases[] = {
        {"image dropped", R"(<p>before<img src="file:///nonexistent/x.png" width="40">after</p>)",
         R"([{"insert":"beforeafter\n"}])"},
        {"link without the reader's blue underline",
         R"(<p>see <a href="https://example.com/x">this</a></p>)",
         R"([{"insert":"see "},{"insert":"this","attributes":{"link":"https://example.com/x"}},{"insert":"\n"}])"},
        {"colours as upper-case hex",
         R"x(<p><span style="color:#1a73e8">a</span><span style="color:red">b</span><span style="color:rgb(24,128,56)">c</span></p>)x",
         R"([{"insert":"a","attributes":{"color":"#1A73E8"}},{"insert":"b","attributes":{"color":"#FF0000"}},{"insert":"c","attributes":{"color":"#188038"}},{"insert":"\n"}])"},
        {"lists, quote and heading",
         R"(<h2>T</h2><ul><li>x</li><li><b>y</b></li></ul><ol><li>z</li></ol><blockquote>q</blockquote>)",
         R"([{"insert":"T","attributes":{"bold":true}},{"insert":"\n","attributes":{"header":2}},{"insert":"x"},{"insert":"\n","attributes":{"list":"bullet"}},{"insert":"y","attributes":{"bold":true}},{"insert":"\n","attributes":{"list":"bullet"}},{"insert":"z"},{"insert":"\n","attributes":{"list":"ordered"}},{"insert":"q"},{"insert":"\n","attributes":{"blockquote":true}}])"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(str(DeltaBridge::deltaFromHtml(QString::fromUtf8(c.html))), str(json(c.delta)));
    }

    // Inserted at a caret in the middle of a line: the first pasted line joins the text before,
    // each line end splits, and the text after the caret keeps its own line attributes.
    QTextDocument doc;
    DeltaBridge::fromDelta(
        doc, json(R"([{"insert":"XY"},{"insert":"\n","attributes":{"blockquote":true}}])"));
    QTextCursor cursor(&doc);
    cursor.setPosition(1);
    // Inserted at position 1 of "XY": "X" and the italic "a" become one bullet line, "b" ends on a
    // plain line with the image dropped, and "Y" keeps the blockquote that ended the original
    // line.
    DeltaBridge::insertDelta(
        cursor,
        json(
            R"([{"insert":"a","attributes":{"italic":true}},{"insert":"\n","attributes":{"list":"bullet"}},{"insert":"b"},{"insert":{"image":"i.png"}},{"insert":"\n"}])"));
    EXPECT_EQ(
        str(DeltaBridge::toDelta(doc)),
        str(json(
            R"([{"insert":"X"},{"insert":"a","attributes":{"italic":true}},{"insert":"\n","attributes":{"list":"bullet"}},{"insert":"b\nY"},{"insert":"\n","attributes":{"blockquote":true}}])")));
    // The cursor ends after the inserted content, at position 5 just before "Y" in "Xa\nb\nY".
    EXPECT_EQ(cursor.position(), at(doc, "Y"));
}

// colourFromText accepts only "#" followed by six or eight hex digits in either case; with eight,
// the first pair is alpha, so "#801A73E8" gives alpha 0x80.
TEST(DeltaBridge, ColoursShownOnlyWhenWrittenAsHex)
{
    const struct
    {
        const char *text;
        // nullopt means the text must not become a colour, though the round-trip test shows such
        // text still stays in the delta as written.
        std::optional<QRgb> colour;
    } cases[] = {
        {"#1A73E8", 0xFF1A73E8},    {"#1a73e8", 0xFF1A73E8}, {"#FF1A73E8", 0xFF1A73E8},
        {"#801A73E8", 0x801A73E8},  {"#abc", std::nullopt},  {"#12345", std::nullopt},
        {"#GGGGGG", std::nullopt},  {"red", std::nullopt},   {"1A73E8", std::nullopt},
        {"#1A73E8 ", std::nullopt}, {"", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<QColor> colour
            = DeltaBridge::colourFromText(QString::fromLatin1(c.text));
        // Stops a case whose presence differs before the optional is dereferenced.
        ASSERT_EQ(colour.has_value(), c.colour.has_value());
        if (colour) {
            EXPECT_EQ(colour->rgba(), *c.colour);
        }
    }
    // colourText writes six upper-case hex digits with no alpha.
    EXPECT_EQ(DeltaBridge::colourText(QColor(0x5f, 0x63, 0x68)), QStringLiteral("#5F6368"));
}

TEST(DeltaBridge, FormattedDocumentSendsTheseBytes)
{
    // Bold, a palette colour, two bullets and a link, as the bar writes them; the compose
    // screen's send test compares the sent HTML with these bytes.
    QTextDocument doc;
    // The text is "Hello world\nfirst\nsecond\nsee example\n"; lengths below are counted in it.
    plain(doc, QStringLiteral("Hello world\nfirst\nsecond\nsee example\n"));
    DeltaBridge::formatRange(doc, at(doc, "Hello"), 5, QStringLiteral("bold"), true);
    DeltaBridge::formatRange(doc, at(doc, "world"), 5, QStringLiteral("color"),
                             QStringLiteral("#5F6368"));
    // Length 12 covers "first\nsecond", so both lines become bullets in one list and the HTML has
    // a single ul.
    DeltaBridge::formatRange(doc, at(doc, "first"), 12, QStringLiteral("list"),
                             QStringLiteral("bullet"));
    DeltaBridge::formatRange(doc, at(doc, "example"), 7, QStringLiteral("link"),
                             QStringLiteral("https://example.com/x"));
    // The HTML puts each plain line in a div and each bullet in an li.
    EXPECT_EQ(MailText::deltaToHtml(DeltaBridge::toDelta(doc)).toStdString(),
              "<div><b>Hello</b> <span style=\"color:#5F6368\">world</span></div>"
              "<ul style=\"margin:0 0 0 1.4em;padding:0\"><li>first</li><li>second</li></ul>"
              "<div>see <a href=\"https://example.com/x\">example</a></div>");
    // The plain form marks bullets with U+2022, appends the link target in angle brackets and has
    // no final line end.
    EXPECT_EQ(MailText::deltaToPlain(DeltaBridge::toDelta(doc)).toStdString(),
              "Hello world\n\u2022 first\n\u2022 second\nsee example <https://example.com/x>");
}
