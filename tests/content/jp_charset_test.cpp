// Expected texts were worked out by hand from the decoding rules and checked against the
// public CP932, ISO-2022-JP and EUC-JP mappings; they are written as code points so that no
// decoder produced them.
#include "content/jp_charset.h"
#include "content/mime_message.h"

#include "maildir_seed.h"

#include <gtest/gtest.h>

namespace {

// One decoder case: the charset name given to JpCharset::decode, the raw bytes, and the expected
// text as UTF-16 code units.
struct Case
{
    const char *charset;
    QByteArray bytes;
    std::u16string_view expected;
};

// Wraps a string literal; QByteArray stops at the first zero byte, so a case containing a zero
// byte cannot be written this way.
QByteArray bytes(const char *text)
{
    return QByteArray(text);
}

// Renders text for failure messages: printable ASCII as itself and every other UTF-16 unit,
// surrogate halves included, as four hex digits in angle brackets, so invisible and look-alike
// characters can be told apart.
std::string show(const QString &text)
{
    std::string out;
    for (QChar c : text) {
        // Sixteen bytes hold the longest form, "<FFFF>" plus its terminator.
        char buf[16];
        std::snprintf(buf, sizeof buf, c.unicode() < 0x80 && c.isPrint() ? "%c" : "<%04X>",
                      c.unicode());
        out += buf;
    }
    return out;
}

void expectText(const QString &actual, std::u16string_view expected, const std::string &what)
{
    // The length is passed explicitly because a u16string_view need not end in a zero unit.
    const QString want = QString::fromUtf16(expected.data(), qsizetype(expected.size()));
    EXPECT_EQ(actual, want) << what << ": got " << show(actual) << ", want " << show(want);
}

} // namespace

// isJapanese must accept each listed alias of the ISO-2022-JP, EUC-JP and Shift_JIS families,
// whatever the letter case and whether hyphen or underscore is used.
TEST(JpCharset, JapaneseNames)
{
    for (const char *name : {"ISO-2022-JP", "iso-2022-jp-2", "ISO_2022_JP", "csISO2022JP", "EUC-JP",
                             "euc_jp", "x-euc-jp", "eucJP", "Shift_JIS", "SJIS", "x-sjis",
                             "MS_Kanji", "Windows-31J", "cp932", "csShiftJIS"})
        EXPECT_TRUE(JpCharset::isJapanese(QByteArray(name))) << name;
    // Near names are rejected: Shift_JISX0213, the bare "jis" and an empty name.
    for (const char *name : {"utf-8", "euc-kr", "iso-8859-1", "shift_jisx0213", "", "jis"})
        EXPECT_FALSE(JpCharset::isJapanese(QByteArray(name))) << name;
    // A missing charset parameter counts as not Japanese.
    EXPECT_FALSE(JpCharset::isJapanese(std::nullopt));
}

// Each case decodes whole bytes under the given charset name; an unrecognised name such as
// "anything-else" gives the same text as Shift_JIS for these bytes.
TEST(JpCharset, Decoders)
{
    // Where a hex escape is followed by a character that is also a hex digit, the literal is split
    // into adjacent strings, because a C++ hex escape would otherwise swallow that character; the
    // U+FFFD cases check that a bad or cut sequence costs one replacement for all the bytes it
    // took.
    const Case cases[] = {
        // Shift_JIS and its Windows names
        {"Shift_JIS", bytes("\x82\xA0"), u"\u3042"},
        {"shift_jis", bytes("\x88\x9F"), u"\u4E9C"},
        {"windows-31j", bytes("\x87\x40\x87\x53"), u"\u2460\u2473"},
        {"cp932", bytes("\x81\x60\x81\x61"), u"\uFF5E\u2225"},
        {"sjis", bytes("\xED\x40"), u"\u7E8A"}, // NEC-selected IBM extension, row 89
        {"x-sjis", bytes("\x93\xFA\x96{"), u"\u65E5\u672C"}, // trail byte below 0x80
        {"Shift_JIS", bytes("\xF0\x40"), u"\uFFFD"}, // user-defined area: one character
        {"Shift_JIS", bytes("A\xB1\xDF"), u"A\uFF71\uFF9F"},
        {"Shift_JIS", bytes("\x80\xA0\xFD\xFF"), u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"Shift_JIS", bytes("ab\x82"), u"ab\uFFFD"}, // lead byte at the end
        {"Shift_JIS", bytes("\x82 x"), u"\uFFFDx"}, // a bad trail byte is taken with its lead
        {"anything-else", bytes("\x82\xA0"), u"\u3042"},
        // EUC-JP
        {"EUC-JP", bytes("\xA4\xA2"), u"\u3042"},
        {"euc-jp", bytes("\xC6\xFC\xCB\xDC"), u"\u65E5\u672C"},
        {"euc-jp", bytes("\x8E\xB1"), u"\uFF71"},
        {"euc-jp",
         bytes("\x8E\x41"
               "B"),
         u"\uFFFDB"},
        {"euc-jp",
         bytes("\x8F\xB0\xA1"
               "A"),
         u"\uFFFDA"}, // JIS X 0212: three bytes, one replacement
        {"euc-jp", bytes("x\x8F\xB0"), u"x\uFFFD"},
        {"euc-jp", bytes("\xA1\xC1\xAD\xA1"), u"\uFF5E\u2460"}, // the CP932 forms
        {"euc-jp",
         bytes("\xA4"
               "AB"),
         u"\uFFFDB"},
        {"euc-jp", bytes("ab\xA4"), u"ab\uFFFD"},
        {"x-euc-jp", bytes("\x80\xFF\x8E"), u"\uFFFD\uFFFD\uFFFD"},
        // ISO-2022-JP
        {"ISO-2022-JP", bytes("\x1B$B$\"\x1B(BA"), u"\u3042A"},
        {"iso-2022-jp", bytes("\x1B$B$\"$$\nAB"), u"\u3042\u3044\nAB"}, // line break resets
        {"iso-2022-jp", bytes("\x1B$B$\"\r\n$\""), u"\u3042\r\n$\""},
        {"iso-2022-jp", bytes("\x1B$@-!\x1B(J~"), u"\u2460~"},
        {"iso-2022-jp", bytes("\x1B(I12\x1B(Ba"), u"\uFF71\uFF72a"},
        {"iso-2022-jp", bytes("\x1B$B$\" $\""), u"\u3042 \u3042"}, // blanks pass in any mode
        {"iso-2022-jp", bytes("\x1B$B$\x10"), u"\uFFFD"},
        {"iso-2022-jp", bytes("\x1B$B$"), u"$"}, // lone last byte written as ASCII
        {"iso-2022-jp", bytes("\x1B$Ax\xA4"), u"\x1B$Ax\uFFFD"}, // unknown escape kept
        {"csISO2022JP", bytes("\x1B$BF|K\\\x1B(B!"), u"\u65E5\u672C!"},
    };
    // The failure message names the charset and shows the input bytes as spaced hex.
    for (const Case &c : cases)
        expectText(JpCharset::decode(c.bytes, QByteArray(c.charset)), c.expected,
                   std::string(c.charset) + " " + c.bytes.toHex(' ').toStdString());
}

TEST(JpCharset, Headers)
{
    // Each raw header value is paired with the text header must return; adjacent encoded words
    // lose the white space between them, while a blank between plain text and a word is kept.
    const std::pair<const char *, std::u16string_view> cases[] = {
        // Two ISO-2022-JP words folded across lines join without a blank.
        {"=?ISO-2022-JP?B?GyRCJCIkJBsoQg==?=\r\n =?ISO-2022-JP?B?GyRCJCYbKEI=?=",
         u"\u3042\u3044\u3046"},
        // Padding left out; an RFC 2231 language suffix.
        {"=?ISO-2022-JP?B?GyRCJCIbKEI?=", u"\u3042"},
        {"=?iso-2022-jp*ja?B?GyRCJCIbKEI=?=", u"\u3042"},
        // White space inside the encoded text is dropped.
        {"=?ISO-2022-JP?B?GyRCJCIk JBsoQg==?=", u"\u3042\u3044"},
        // Q words: "_" is a blank; "=" with only one more character stays as it is.
        {"=?Shift_JIS?Q?=82=A0_=82=A2?=", u"\u3042 \u3044"},
        {"=?shift_jis?Q?=82=A0A=4?=", u"\u3042A=4"},
        // Bad Base64 and bad hexadecimal leave the word as written.
        {"Hi =?ISO-2022-JP?B?GyRC%%%?= there", u"Hi =?ISO-2022-JP?B?GyRC%%%?= there"},
        {"=?Shift_JIS?Q?=ZZ?=", u"=?Shift_JIS?Q?=ZZ?="},
        // Plain text around the words, and words in other charsets, go to the library.
        {"Re: =?ISO-2022-JP?B?GyRCJCIbKEI=?= and =?UTF-8?Q?caf=C3=A9?= ok",
         u"Re: \u3042 and caf\u00E9 ok"},
        {"=?ISO-2022-JP?B?GyRCJCIbKEI=?= =?UTF-8?Q?x?=", u"\u3042x"},
        {"=?UTF-8?Q?caf =C3=A9?=", u"caf\u00E9"},
        // Only UTF-8 words: the library alone, which also drops the blank between them.
        {"=?UTF-8?B?5pel5pys6Kqe?= =?UTF-8?Q?=E3=83=86=E3=82=B9=E3=83=88?=",
         u"\u65E5\u672C\u8A9E\u30C6\u30B9\u30C8"},
        {"Re: =?utf-8?q?caf=C3=A9?=", u"Re: caf\u00E9"},
        {"Plain subject", u"Plain subject"},
        {"\xE6\x97\xA5\xE6\x9C\xAC", u"\u65E5\u672C"}, // raw UTF-8
        {"", u""},
    };
    for (const auto &[raw, expected] : cases)
        expectText(JpCharset::header(QByteArray(raw)), expected, raw);
    // An absent header gives an absent result rather than an empty string, and a plain value comes
    // back unchanged.
    EXPECT_EQ(JpCharset::header(std::optional<QByteArray>()), std::nullopt);
    EXPECT_EQ(JpCharset::header(std::optional<QByteArray>("a")), std::optional<QString>(u"a"_qs));
}

TEST(JpCharset, HeadersOfAParsedMessage)
{
    // The Subject spans two lines, and Received appears twice with differently cased names.
    const MimeMessage m = MimeMessage::parse(crlfLines({
        "Subject: =?ISO-2022-JP?B?GyRCJCIkJBsoQg==?=",
        " =?ISO-2022-JP?B?GyRCJCYbKEI=?=",
        "From: =?Shift_JIS?B?gqA=?= <a@example.jp>",
        "Received: one",
        "received: two",
        "X-Raw: caf\xC3\xA9",
        "",
        "body",
    }));
    ASSERT_FALSE(m.isNull());
    // Lookup ignores the name's case, and the folded Subject comes back as one line, its line
    // break and leading blank turned into one space; the encoded words stay undecoded until
    // JpCharset::header runs.
    EXPECT_EQ(m.header("subject"),
              QByteArray("=?ISO-2022-JP?B?GyRCJCIkJBsoQg==?= =?ISO-2022-JP?B?GyRCJCYbKEI=?="));
    expectText(JpCharset::header(m.header("Subject")), u"\u3042\u3044\u3046", "subject");
    expectText(JpCharset::header(m.header("FROM")), u"\u3042 <a@example.jp>", "from");
    // headers returns every occurrence in order, matching names regardless of case.
    EXPECT_EQ(m.headers("Received"), (QList<QByteArray>{"one", "two"}));
    EXPECT_EQ(m.header("x-raw"), QByteArray("caf\xC3\xA9")); // 8-bit bytes kept as they came
    expectText(JpCharset::header(m.header("X-Raw")), u"caf\u00E9", "x-raw");
    EXPECT_TRUE(m.hasHeader("RECEIVED"));
    EXPECT_FALSE(m.hasHeader("Cc"));
    // A missing header reads as empty through both accessors, with no error.
    EXPECT_TRUE(m.header("Cc").isEmpty());
    EXPECT_TRUE(m.headers("Cc").isEmpty());
}

TEST(JpCharset, Bodies)
{
    struct Body
    {
        const char *what;
        QByteArray message;
        // nullopt means the message has no part of that kind, so textPlain or textHtml must return
        // nullopt.
        std::optional<std::u16string_view> plain;
        std::optional<std::u16string_view> html;
    };
    // The expected texts keep the final line break of a body written as lines but not of Base64
    // content, and a part's last break before its boundary is dropped; windows-1251, text/enriched
    // and the unknown charset go through the library, with UTF-8 as the fallback.
    const Body cases[] = {
        {"Shift_JIS, 8 bit",
         crlfLines({"Content-Type: text/plain; charset=Shift_JIS",
                    "Content-Transfer-Encoding: 8bit", "", "\x82\xA0\x82\xA2\x87\x40\r\n\x81\x60"}),
         u"\u3042\u3044\u2460\r\n\uFF5E\r\n", std::nullopt},
        {"ISO-2022-JP with a CP932 character, 7 bit",
         crlfLines({"MIME-Version: 1.0", "Content-Type: text/plain; charset=\"ISO-2022-JP\"", "",
                    "\x1B$B$3$s-!\x1B(B ok"}),
         u"\u3053\u3093\u2460 ok\r\n", std::nullopt},
        {"Shift_JIS in Base64",
         crlfLines({"Content-Type: text/plain; charset=windows-31j",
                    "Content-Transfer-Encoding: base64", "", "gqCCoodA"}),
         u"\u3042\u3044\u2460", std::nullopt},
        {"EUC-JP HTML beside a UTF-8 plain part",
         crlfLines({"Content-Type: multipart/alternative; boundary=\"b1\"", "", "--b1",
                    "Content-Type: text/plain; charset=utf-8",
                    "Content-Transfer-Encoding: quoted-printable", "", "caf=C3=A9 =E3=81=82",
                    "--b1", "Content-Type: text/html; charset=EUC-JP",
                    "Content-Transfer-Encoding: 8bit", "", "<p>\xC6\xFC\xCB\xDC</p>", "--b1--"}),
         u"caf\u00E9 \u3042", u"<p>\u65E5\u672C</p>"},
        {"windows-1251 through the library",
         crlfLines({"Content-Type: text/plain; charset=windows-1251", "",
                    "\xCF\xF0\xE8\xE2\xE5\xF2, "
                    "\xEC\xE8\xF0"}),
         u"\u041F\u0440\u0438\u0432\u0435\u0442, \u043C\u0438\u0440\r\n", std::nullopt},
        {"no charset: UTF-8", crlfLines({"Content-Type: text/plain", "", "caf\xC3\xA9"}),
         u"caf\u00E9\r\n", std::nullopt},
        {"unknown charset: UTF-8 with replacements",
         crlfLines({"Content-Type: text/plain; charset=x-no-such-charset", "", "caf\xC3\xA9\xFF"}),
         u"caf\u00E9\uFFFD\r\n", std::nullopt},
        {"HTML only", crlfLines({"Content-Type: text/html; charset=utf-8", "", "<b>x</b>"}),
         std::nullopt, u"<b>x</b>\r\n"},
        {"text/enriched only: the library's body",
         crlfLines({"Content-Type: text/enriched; charset=utf-8", "", "<bold>x</bold>"}),
         u"<bold>x</bold>\r\n", std::nullopt},
        {"only an attachment",
         crlfLines({"Content-Type: application/pdf", "Content-Transfer-Encoding: base64", "",
                    "JVBERg=="}),
         std::nullopt, std::nullopt},
    };
    for (const Body &c : cases) {
        const MimeMessage m = MimeMessage::parse(c.message);
        const std::optional<QString> plain = JpCharset::textPlain(m);
        const std::optional<QString> html = JpCharset::textHtml(m);
        // Presence is checked with ASSERT first, so the dereferences below never read an empty
        // optional; a mismatch ends the test at that case.
        ASSERT_EQ(plain.has_value(), c.plain.has_value()) << c.what;
        ASSERT_EQ(html.has_value(), c.html.has_value()) << c.what;
        if (plain)
            expectText(*plain, *c.plain, std::string(c.what) + " (plain)");
        if (html)
            expectText(*html, *c.html, std::string(c.what) + " (html)");
    }
}

TEST(JpCharset, UnparsableBytesGiveAnEmptyMessage)
{
    // A default-constructed message is null, and textPlain accepts it and returns nullopt.
    EXPECT_TRUE(MimeMessage().isNull());
    EXPECT_EQ(JpCharset::textPlain(MimeMessage()), std::nullopt);
    // Parsing zero bytes still yields a message that is not null, but it has no headers and no
    // text part.
    const MimeMessage empty = MimeMessage::parse(QByteArray());
    EXPECT_FALSE(empty.isNull());
    EXPECT_FALSE(empty.hasHeader("Subject"));
    EXPECT_EQ(JpCharset::textPlain(empty), std::nullopt);
    EXPECT_EQ(JpCharset::textHtml(empty), std::nullopt);
}

TEST(JpCharset, Chunks)
{
    // One decodeChunk case: the transfer encoding, the charset, the input bytes and the expected
    // text.
    struct Chunk
    {
        const char *encoding;
        const char *charset;
        QByteArray bytes;
        std::u16string_view expected;
    };
    // An incomplete tail is dropped before the charset decodes: "44GT4" keeps only its whole
    // quantum and gives one character, and "=E3=8" loses "=8", leaving a lone E3 byte that becomes
    // U+FFFD. Encoding names match in any case, an empty charset decodes as UTF-8, and an unknown
    // or US-ASCII label still keeps valid UTF-8.
    const Chunk cases[] = {
        // Base64 cut in the middle of a quantum (and with a line break inside).
        {"base64", "utf-8", bytes("44GT44\r\nKT44Gr4"), u"\u3053\u3093\u306B"},
        {"BASE64", "", bytes("44GT44KT44Gr44Gh44Gv"), u"\u3053\u3093\u306B\u3061\u306F"},
        {"base64", "utf-8", bytes("44GT4"), u"\u3053"},
        {"base64", "utf-8", bytes("@@@@"), u""},
        {"base64", "Shift_JIS", bytes("gqCC\noodA"), u"\u3042\u3044\u2460"},
        {"base64", "shift_jis", bytes("gqCCoo"), u"\u3042\uFFFD"}, // cut to "gqCC": 82 A0 82
        {"base64", "iso-2022-jp", bytes("@@@@"), u""},
        // Quoted-printable cut at "=".
        {"quoted-printable", "utf-8", bytes("caf=C3=A9 =E3=81=82=E3=8"), u"caf\u00E9 \u3042\uFFFD"},
        {"quoted-printable", "utf-8", bytes("line one=\r\n two ="), u"line one two "},
        {"quoted-printable", "utf-8", bytes("a=3Db"), u"a=b"},
        {"Quoted-Printable", "Shift_JIS", bytes("=82=A0=82=A2=8"), u"\u3042\u3044"},
        {"quoted-printable", "windows-1251", bytes("=CF=F0=E8=E2=E5=F2="),
         u"\u041F\u0440\u0438\u0432\u0435\u0442"},
        // Other encodings: the charset alone.
        {"7bit", "ISO-2022-JP", bytes("\x1B$B$\"\x1B(B!"), u"\u3042!"},
        {"8bit", "euc-jp", bytes("\xA4\xA2\xA4"), u"\u3042\uFFFD"},
        {"8bit", "windows-1251", bytes("\xCF\xF0\xE8"), u"\u041F\u0440\u0438"},
        {"", "", bytes("caf\xC3\xA9\xFF"), u"caf\u00E9\uFFFD"},
        {"8bit", "x-no-such-charset", bytes("caf\xC3\xA9"), u"caf\u00E9"},
        {"8bit", "US-ASCII", bytes("caf\xC3\xA9!"), u"caf\u00E9!"}, // mislabelled UTF-8 is kept
        {"8bit", "iso-8859-1", bytes("caf\xE9"), u"caf\u00E9"},
    };
    // Each case is labelled with its encoding, charset and raw input bytes.
    for (const Chunk &c : cases)
        expectText(JpCharset::decodeChunk(c.bytes, QByteArray(c.encoding), QByteArray(c.charset)),
                   c.expected,
                   std::string(c.encoding) + " " + c.charset + " " + c.bytes.toStdString());
}

TEST(MimeMessage, PartByContentId)
{
    // An HTML part and two parts carrying a Content-ID: a Base64 image, and a quoted-printable
    // text whose header name is lowercase.
    const MimeMessage m = MimeMessage::parse(crlfLines({
        "Content-Type: multipart/related; boundary=\"r\"",
        "",
        "--r",
        "Content-Type: text/html; charset=utf-8",
        "",
        "<img src=\"cid:logo@example.jp\">",
        "--r",
        "Content-Type: IMAGE/PNG; name=logo.png",
        "Content-ID: <logo@example.jp>",
        "Content-Transfer-Encoding: base64",
        "",
        "iVBORw0K",
        "Ggo=",
        "--r",
        "Content-Type: text/plain",
        "content-id: <note@example.jp>",
        "Content-Transfer-Encoding: quoted-printable",
        "",
        "a=3Db",
        "--r--",
    }));
    // The id is looked up without its angle brackets.
    const auto logo = m.partByContentId(u"logo@example.jp"_qs);
    ASSERT_TRUE(logo.has_value());
    // The media type comes back lowercased from "IMAGE/PNG", with its name parameter removed.
    EXPECT_EQ(logo->mediaType, QByteArray("image/png"));
    // The two Base64 lines are decoded as one stream.
    EXPECT_EQ(logo->bytes, QByteArray("\x89PNG\r\n\x1A\n"));
    const auto note = m.partByContentId(u"note@example.jp"_qs);
    ASSERT_TRUE(note.has_value());
    EXPECT_EQ(note->mediaType, QByteArray("text/plain"));
    EXPECT_EQ(note->bytes, QByteArray("a=b")); // the line break before a boundary is the boundary's
    // Lookup needs the bare id exactly: brackets, a change of case or an unknown id give nullopt,
    // as does a null message.
    EXPECT_EQ(m.partByContentId(u"<logo@example.jp>"_qs), std::nullopt);
    EXPECT_EQ(m.partByContentId(u"LOGO@example.jp"_qs), std::nullopt);
    EXPECT_EQ(m.partByContentId(u"missing@example.jp"_qs), std::nullopt);
    EXPECT_EQ(MimeMessage().partByContentId(u"logo@example.jp"_qs), std::nullopt);
}
