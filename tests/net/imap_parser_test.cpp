/*
 * Tests for the parser side of the IMAP client: `parseResponse` and `ResponseReader` turning
 * server bytes into `Response` values, `BodyPart::fromValue` turning a BODYSTRUCTURE value into a
 * part tree, and modified UTF-7 mailbox names. A reader is fed raw bytes and hands out one
 * complete response per `next()` call, returning `std::nullopt` until the bytes for the next one
 * have all arrived; `hasPartial()` tells whether unfinished bytes remain. Malformed input, numbers
 * out of range and responses over a reader's limits are expected to throw `ProtocolError`. A
 * structure nested past the reader's depth is expected to become a placeholder value instead.
 */
#include "net/imap_body.h"
#include "net/imap_response.h"
#include "net/utf7.h"

#include <gtest/gtest.h>

using namespace Imap;

namespace {

// Parses one complete response held in a single buffer, its CRLF included, with no reader in
// between.
Response parse(const char *text)
{
    return parseResponse(QByteArray(text));
}

// The value of a FETCH attribute ("UID", "BODYSTRUCTURE", "BODY[HEADER]"…).
Value attribute(const Response &r, const char *name)
{
    // Looks the item up by its name exactly as the server wrote it, so a section name such as
    // "BODY[HEADER.FIELDS (SUBJECT FROM)]" is matched with its spaces and parentheses.
    const Value *value = r.fetchItem(name);
    if (!value)
        ADD_FAILURE() << "no item " << name;
    // On a miss the test records a failure and gets an empty Value back instead of a null pointer,
    // so the checks after it can still run.
    return value ? *value : Value();
}

} // namespace

TEST(ImapResponse, StatusResponses)
{
    // A tagged status splits into tag, status word, the bracketed response code and the free text
    // after it.
    const Response tagged = parse("a12 OK [READ-WRITE] SELECT completed\r\n");
    EXPECT_EQ(tagged.kind, Response::Kind::Tagged);
    EXPECT_EQ(tagged.tag, QByteArray("a12"));
    EXPECT_TRUE(tagged.isOk());
    EXPECT_EQ(tagged.code, QByteArray("READ-WRITE"));
    EXPECT_EQ(tagged.text, QStringLiteral("SELECT completed"));

    const Response flags
        = parse("* OK [PERMANENTFLAGS (\\Answered \\Seen \\*)] Flags permitted.\r\n");
    EXPECT_EQ(flags.kind, Response::Kind::Untagged);
    EXPECT_EQ(flags.code, QByteArray("PERMANENTFLAGS"));
    ASSERT_EQ(flags.codeArgs.size(), 1);
    EXPECT_EQ(flags.codeArgs[0].items.size(), 3);
    EXPECT_EQ(flags.codeArgs[0].items[2].text(), QByteArray("\\*"));

    const Response appended = parse("a3 OK [APPENDUID 38505 3955] APPEND completed\r\n");
    // APPENDUID arguments read as numbers: 38505, then 3955.
    EXPECT_EQ(appended.codeArgs.at(0).number(), 38505u);
    EXPECT_EQ(appended.codeArgs.at(1).number(), 3955u);

    const Response copied = parse("a4 OK [COPYUID 38505 304,319:320 3956:3958] Done\r\n");
    // A sequence set such as "304,319:320" stays one text argument and is not split or read as a
    // number.
    EXPECT_EQ(copied.codeArgs.at(1).text(), QByteArray("304,319:320"));

    // Free text may hold anything, brackets and quotes included.
    const Response no
        = parse("a5 NO [AUTHENTICATIONFAILED] Authentication failed (\"wrong\" [x]\r\n");
    // The text runs verbatim to the line end, so an unbalanced "(" and a lone "[" after the code
    // are kept and not parsed.
    EXPECT_EQ(no.status, QByteArray("NO"));
    EXPECT_EQ(no.text, QStringLiteral("Authentication failed (\"wrong\" [x]"));
    EXPECT_EQ(parse("* BYE Logging out\r\n").status, QByteArray("BYE"));
    EXPECT_EQ(parse("* PREAUTH welcome\r\n").status, QByteArray("PREAUTH"));
    const Response greeting = parse("* OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=PLAIN] ready\r\n");
    // Each capability in the greeting's CAPABILITY code is a separate argument: IMAP4rev1, SASL-IR
    // and AUTH=PLAIN make three.
    EXPECT_EQ(greeting.codeArgs.size(), 3);
    EXPECT_EQ(greeting.codeArgs[2].text(), QByteArray("AUTH=PLAIN"));

    const Response more = parse("+ dXNlcg==\r\n");
    // A continuation keeps the text after "+ " unchanged; it is not decoded here.
    EXPECT_EQ(more.kind, Response::Kind::Continuation);
    EXPECT_EQ(more.text, QStringLiteral("dXNlcg=="));
}

TEST(ImapResponse, DataResponses)
{
    const Response exists = parse("* 172 EXISTS\r\n");
    // For a numbered data response the number before the name goes into `number` and the word
    // after it into `name`.
    EXPECT_EQ(exists.number, std::optional<quint64>(172));
    EXPECT_EQ(exists.name, QByteArray("EXISTS"));

    const Response list = parse("* LIST (\\HasNoChildren \\Sent) \"/\" \"Sent Items\"\r\n");
    EXPECT_EQ(list.name, QByteArray("LIST"));
    // LIST data holds three values: the flag list, the delimiter and the mailbox name.
    ASSERT_EQ(list.data.size(), 3);
    EXPECT_EQ(list.data[0].items.size(), 2);
    EXPECT_EQ(list.data[1].text(), QByteArray("/"));
    EXPECT_EQ(list.data[2].text(), QByteArray("Sent Items"));
    const Response flat = parse("* LIST () NIL INBOX\r\n");
    // A NIL delimiter stays a NIL value and is not read as the atom text "NIL".
    EXPECT_TRUE(flat.data[1].isNil());

    const Response quoted = parse("* LIST () \"/\" \"a \\\"q\\\" \\\\ b\"\r\n");
    EXPECT_EQ(quoted.data[2].text(), QByteArray("a \"q\" \\ b"));

    const Response search = parse("* SEARCH 2 84 882\r\n");
    EXPECT_EQ(search.data.size(), 3);
    EXPECT_EQ(search.data[2].number(), 882u);
    // A SEARCH with no matches gives empty data rather than an error.
    EXPECT_TRUE(parse("* SEARCH\r\n").data.isEmpty());

    const Response status = parse("* STATUS \"Deleted Items\" (MESSAGES 231 UIDNEXT 44292)\r\n");
    // The parenthesised STATUS list is data[1]; within it, item 1 is the value that follows
    // MESSAGES.
    EXPECT_EQ(status.data[1].items[1].number(), 231u);

    const Response fetch = parse(
        "* 12 FETCH (UID 4827313 FLAGS (\\Seen) RFC822.SIZE 44827 "
        "INTERNALDATE \"17-Jul-1996 02:44:25 -0700\" "
        "BODY[HEADER.FIELDS (SUBJECT FROM)] {28}\r\nSubject: Hi\r\nFrom: a@b.c\r\n\r\n)\r\n");
    EXPECT_EQ(fetch.number, std::optional<quint64>(12));
    EXPECT_EQ(attribute(fetch, "UID").number(), 4827313u);
    EXPECT_EQ(attribute(fetch, "FLAGS").items[0].text(), QByteArray("\\Seen"));
    EXPECT_EQ(attribute(fetch, "INTERNALDATE").text(), QByteArray("17-Jul-1996 02:44:25 -0700"));
    EXPECT_EQ(attribute(fetch, "BODY[HEADER.FIELDS (SUBJECT FROM)]").text(),
              QByteArray("Subject: Hi\r\nFrom: a@b.c\r\n\r\n"));

    // A ~{3} literal carrying the raw bytes 1, 2, 3 after a <0> partial marker must not throw the
    // parser off: the UID after it still reads.
    const Response partial = parse("* 3 FETCH (BODY[1]<0> ~{3}\r\n\1\2\3 UID 9)\r\n");
    EXPECT_EQ(attribute(partial, "UID").number(), 9u);
}

TEST(ImapResponse, MalformedResponsesAreProtocolErrors)
{
    // Each entry breaks the grammar in one place. The unlabelled ones are a bare "*", an empty
    // line and a literal length that is not a number.
    const char *bad[] = {
        "a1 FETCH done\r\n", // tagged but not a status
        "* 1 FETCH (UID 5\r\n", // unclosed list
        "* OK [UIDVALIDITY 5 no end\r\n", // unclosed response code
        "* 1 FETCH (BODY[] {10}\r\nshort)\r\n", // literal longer than the response
        "* LIST () \"/\" \"open\r\n", // unterminated string
        "* 1 FETCH (BODY[HEADER {3}\r\nabc)\r\n", // unclosed section
        "*\r\n",
        "\r\n",
        "* 1 FETCH (BODY[] {x}\r\nabc)\r\n",
    };
    for (const char *text : bad) {
        SCOPED_TRACE(text);
        EXPECT_THROW(parse(text), ProtocolError);
    }
    // This is 200 opening parentheses against 199 closing ones, so one list stays open. That is
    // past the nesting depth too, yet the missing close still makes it an error and not a
    // placeholder.
    QByteArray unclosed = "* X ";
    unclosed += QByteArray(200, '(') + QByteArray(199, ')') + "\r\n";
    EXPECT_THROW(parseResponse(unclosed), ProtocolError);
    // The number() accessor refuses atom text that is only partly digits.
    EXPECT_THROW(Value::atom("12x").number(), ProtocolError);
}

// A message of many nested parts gives a body structure deeper than the reader goes: the deep
// list becomes a placeholder and everything around it still reads, so that one such message
// costs its own structure and not the FETCH answer for every message beside it.
TEST(ImapResponse, ListsNestedTooDeeplyArePlaceholders)
{
    // A plain text part is wrapped 70 times in multipart/mixed lists. Each boundary value "b(i"
    // puts an unbalanced "(" inside a quoted string, which must not count as a list opening.
    QByteArray structure = "(\"text\" \"plain\" (\"charset\" \"us-ascii\") NIL NIL \"7bit\" 2 1)";
    for (int i = 0; i < 70; ++i)
        structure = '(' + structure + " \"mixed\" (\"boundary\" \"b(" + QByteArray::number(i)
            + "\") NIL NIL)";
    // A literal holding parentheses, and a section, inside the part that is skipped.
    structure.replace("\"us-ascii\"", "{3}\r\n)((");
    // The inner part is also given a section name with parentheses, so the skipped part holds
    // brackets, a literal and quoted text that the skipping must step over correctly.
    structure.replace("NIL NIL \"7bit\"", "BODY[HEADER.FIELDS (X)] NIL \"7bit\"");
    const QByteArray deep = "* 1 FETCH (UID 7 BODYSTRUCTURE " + structure + " FLAGS (\\Seen))\r\n";
    const QByteArray next = "* 2 FETCH (UID 8 FLAGS ())\r\n";

    ResponseReader reader;
    // Both responses arrive in one feed; `next()` must hand them out one at a time.
    reader.feed(deep + next);
    const std::optional<Response> first = reader.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(attribute(*first, "UID").number(), 7u);
    ASSERT_EQ(attribute(*first, "FLAGS").items.size(), 1);
    EXPECT_EQ(attribute(*first, "FLAGS").items.at(0).text(), "\\Seen");
    // Down the first child of each level to the placeholder.
    const Value *v = first->fetchItem("BODYSTRUCTURE");
    int depth = 0;
    // The walk starts at the outermost wrapper, and each level's first child is the next wrapper
    // inward.
    while (v && v->isList()) {
        EXPECT_EQ(v->at(1).text(), "mixed");
        v = &v->at(0);
        ++depth;
    }
    ASSERT_TRUE(v);
    EXPECT_TRUE(v->isTooDeep());
    // There are 64 "mixed" lists before the placeholder, so the innermost six wrappers and the
    // text part are folded into it.
    EXPECT_EQ(depth, 64);
    // The FETCH still parses, but building a part tree from a placeholder is refused.
    EXPECT_THROW(BodyPart::fromValue(attribute(*first, "BODYSTRUCTURE")), ProtocolError);

    const std::optional<Response> second = reader.next();
    ASSERT_TRUE(second);
    EXPECT_EQ(attribute(*second, "UID").number(), 8u);
    // Nothing is left over, so the skipped part's brackets did not leave the reader mid-response.
    EXPECT_FALSE(reader.hasPartial());
}

TEST(ImapReader, PutsSplitLinesAndLiteralsTogether)
{
    // The {11} literal is "hello" (5), "\r\n" (2) and "worl" (4), so the reader must count bytes,
    // not look for line ends.
    const QByteArray stream
        = "* 1 FETCH (BODY[] {11}\r\nhello\r\nworl UID 7)\r\n* 2 EXISTS\r\na1 OK done\r\n";
    // Every way of cutting the stream in two gives the same three responses.
    for (qsizetype cut = 0; cut <= stream.size(); ++cut) {
        ResponseReader reader;
        QList<Response> got;
        reader.feed(stream.left(cut));
        while (auto r = reader.next())
            got << *r;
        reader.feed(stream.mid(cut));
        while (auto r = reader.next())
            got << *r;
        ASSERT_EQ(got.size(), 3) << "cut at " << cut;
        EXPECT_EQ(attribute(got[0], "BODY[]").text(), QByteArray("hello\r\nworl"));
        EXPECT_EQ(got[1].number, std::optional<quint64>(2));
        EXPECT_EQ(got[2].tag, QByteArray("a1"));
        // After each split, nothing is left half-read.
        EXPECT_FALSE(reader.hasPartial());
    }
}

TEST(ImapReader, LimitsAndLineEnds)
{
    // Both limits are small. A 200-byte line is under 1000 yet refused, so the second argument,
    // 100, is the one it breaks.
    ResponseReader reader(1000, 100);
    reader.feed("* 1 FETCH (BODY[] {5000}\r\n");
    // The announced 5000 exceeds 1000 and is refused on the announcement alone, with none of its
    // bytes sent.
    EXPECT_THROW(reader.next(), ProtocolError);

    ResponseReader longLine(1000, 100);
    // The 200 bytes have no line end at all; the line limit trips without waiting for one.
    longLine.feed(QByteArray(200, 'x'));
    EXPECT_THROW(longLine.next(), ProtocolError);

    ResponseReader lenient;
    // The reader is built with no arguments. A bare LF is accepted as a line end alongside CRLF.
    lenient.feed("* 4 EXISTS\n* 1 RECENT\r\n");
    EXPECT_EQ(lenient.next()->number, std::optional<quint64>(4));
    EXPECT_EQ(lenient.next()->name, QByteArray("RECENT"));
    // With both responses taken the reader has nothing more and gives `std::nullopt`.
    EXPECT_EQ(lenient.next(), std::nullopt);

    ResponseReader cleared;
    cleared.feed("* OK injected before the handshake\r\n* 1 EXI");
    // `clear()` drops the complete response that was not yet taken as well as the partial "* 1
    // EXI".
    cleared.clear();
    EXPECT_FALSE(cleared.hasPartial());
    EXPECT_EQ(cleared.next(), std::nullopt);
}

TEST(ImapResponse, NumbersAreDecimalAndCountsFit32Bits)
{
    // Counts and message numbers are 32-bit in the grammar: a server that claims 2^64 - 1
    // messages is refused, not read as -1 or as a name.
    EXPECT_EQ(parse("* 4294967295 EXISTS\r\n").number, std::optional<quint64>(4294967295u));
    for (const char *text :
         {"* 4294967296 EXISTS\r\n", "* 18446744073709551615 EXISTS\r\n",
          "* 18446744073709551616 EXISTS\r\n", "* 99999999999999999999999999 FETCH (UID 1)\r\n"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(parse(text), ProtocolError);
    }
    // Values are plain decimal digits, checked for overflow; wider values (sizes) still read.
    EXPECT_EQ(Value::atom("18446744073709551615").number(), 18446744073709551615u);
    for (const char *text : {"18446744073709551616", "-1", "+5", " 5", "0x10", ""}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(Value::atom(text).number(), ProtocolError);
        // `parseNumber` refuses the same inputs by returning `std::nullopt` instead of throwing.
        EXPECT_EQ(parseNumber(QByteArray(text)), std::nullopt);
    }
}

TEST(ImapReader, OneResponseStaysWithinItsLimitAcrossLiterals)
{
    // Each literal is below the limit; together with the line they are above it.
    const QByteArray twoLiterals = "* 1 FETCH (BODY[1] {600}\r\n" + QByteArray(600, 'a')
        + " BODY[2] {600}\r\n" + QByteArray(600, 'b') + ")\r\n";
    ResponseReader limited(1000, 100);
    // The first 300 bytes are the 26-byte line plus 274 bytes of the first literal: still under
    // the limit and not complete.
    limited.feed(twoLiterals.left(300));
    EXPECT_EQ(limited.next(), std::nullopt);
    // Refused once the second literal is announced, before its bytes come.
    limited.feed(twoLiterals.mid(300, 400));
    // These bytes finish the first literal at 626 and bring the second announcement to 642. Adding
    // its 600 gives 1242, over 1000, before any 'b' is read.
    try {
        limited.next();
        ADD_FAILURE() << "no error";
    } catch (const ProtocolError &e) {
        // The message names the limit that was broken.
        EXPECT_NE(std::string(e.what()).find("1000 bytes"), std::string::npos) << e.what();
    }

    // Fed one byte at a time, a response of many literals is put together as it was.
    QByteArray many = "* 7 FETCH (UID 9";
    // There are 20 literals of three bytes each, with letters 'a' up to 't'; BODY[20] therefore
    // holds "ttt".
    for (int i = 0; i < 20; ++i)
        many += " BODY[" + QByteArray::number(i + 1) + "] {3}\r\n" + QByteArray(3, char('a' + i));
    many += ")\r\na1 OK done\r\n";
    ResponseReader reader;
    QList<Response> got;
    // Feeding one byte at a time makes every literal boundary and every CRLF fall at the end of a
    // feed.
    for (char ch : std::as_const(many)) {
        reader.feed(QByteArray(1, ch));
        while (auto r = reader.next()) {
            got << *r;
            // `lastLength()` is the byte size of the response just taken. The first one ends where
            // "a1 OK" begins, and "a1 OK done\r\n" is 12 bytes.
            EXPECT_EQ(reader.lastLength(), got.size() == 1 ? many.indexOf("a1 OK") : 12);
        }
    }
    ASSERT_EQ(got.size(), 2);
    EXPECT_EQ(attribute(got[0], "BODY[20]").text(), QByteArray("ttt"));
    EXPECT_EQ(attribute(got[0], "UID").number(), 9u);
    EXPECT_EQ(got[1].tag, QByteArray("a1"));
}

TEST(ImapBody, SinglePartAndMissingExtensionData)
{
    const Response r = parse("* 1 FETCH (BODYSTRUCTURE (\"TEXT\" \"PLAIN\" (\"CHARSET\" \"UTF-8\") "
                             "NIL NIL \"7BIT\" 1315 42))\r\n");
    const BodyPart body = BodyPart::fromValue(attribute(r, "BODYSTRUCTURE"));
    // A single part on its own gets the part number "1".
    EXPECT_EQ(body.partId, QByteArray("1"));
    // Type, subtype, encoding and parameter names come out in lower case, but the parameter value
    // "UTF-8" keeps its case.
    EXPECT_EQ(body.type, QByteArray("text"));
    EXPECT_EQ(body.subtype, QByteArray("plain"));
    EXPECT_EQ(body.params.value("charset"), QByteArray("UTF-8"));
    EXPECT_EQ(body.encoding, QByteArray("7bit"));
    EXPECT_EQ(body.size, 1315u);
    EXPECT_EQ(body.lines, 42u);
    // Without extension data the disposition is left empty.
    EXPECT_TRUE(body.disposition.isEmpty());
}

TEST(ImapBody, NestedMultipartsAttachmentsAndAttachedMessages)
{
    // The tree is a mixed part holding an alternative pair, an inline image, a PDF attachment and
    // an attached message that has its own envelope and a two-part body.
    const Response r = parse(
        "* 1 FETCH (BODYSTRUCTURE ("
        "((\"TEXT\" \"PLAIN\" (\"CHARSET\" \"utf-8\") NIL NIL \"QUOTED-PRINTABLE\" 100 5 NIL NIL "
        "NIL NIL)"
        "(\"TEXT\" \"HTML\" (\"CHARSET\" \"utf-8\") NIL NIL \"BASE64\" 200 3 NIL NIL NIL NIL)"
        " \"ALTERNATIVE\" (\"BOUNDARY\" \"b1\") NIL NIL NIL)"
        "(\"IMAGE\" \"PNG\" (\"NAME\" \"logo.png\") \"<logo@x>\" NIL \"BASE64\" 900 NIL "
        "(\"INLINE\" NIL) NIL NIL)"
        "(\"APPLICATION\" \"PDF\" (\"NAME\" \"r.pdf\") NIL \"Report\" \"BASE64\" 5000 NIL"
        " (\"ATTACHMENT\" (\"FILENAME*0*\" \"utf-8''%D0%9E\" \"FILENAME*1*\" \"%D1%82.pdf\")) "
        "\"RU\" \"http://x/\")"
        "(\"MESSAGE\" \"RFC822\" NIL NIL NIL \"7BIT\" 3000"
        " (\"Mon, 7 Feb 1994 21:52:25 -0800\" \"Fwd\" ((\"Ann\" NIL \"ann\" \"x.test\")) NIL NIL"
        " ((NIL NIL \"team\" NIL)(\"Bob\" NIL \"bob\" \"y.test\")(NIL NIL NIL NIL)) NIL NIL NIL "
        "\"<m@x>\")"
        " ((\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 10 1)(\"APPLICATION\" \"OCTET-STREAM\" NIL NIL "
        "NIL \"BASE64\" 20) \"MIXED\")"
        " 60 NIL (\"ATTACHMENT\" NIL) NIL)"
        " \"MIXED\" (\"BOUNDARY\" \"b0\") NIL NIL))\r\n");
    const BodyPart body = BodyPart::fromValue(attribute(r, "BODYSTRUCTURE"));
    EXPECT_TRUE(body.isMultipart());
    EXPECT_EQ(body.subtype, QByteArray("mixed"));
    EXPECT_EQ(body.params.value("boundary"), QByteArray("b0"));
    QList<QByteArray> ids;
    // `flatten()` lists the root first and then each child before its siblings, depth first.
    for (const BodyPart *p : body.flatten())
        ids << p->partId + ':' + p->type + '/' + p->subtype;
    EXPECT_EQ(
        ids,
        QList<QByteArray>({":multipart/mixed", "1:multipart/alternative", "1.1:text/plain",
                           "1.2:text/html", "2:image/png", "3:application/pdf", "4:message/rfc822",
                           "4.1:text/plain", "4.2:application/octet-stream"}));
    const BodyPart &image = body.children[1];
    EXPECT_EQ(image.contentId, QByteArray("<logo@x>"));
    EXPECT_EQ(image.disposition, QByteArray("inline"));
    EXPECT_EQ(image.filename(), QByteArray("logo.png"));
    const BodyPart &pdf = body.children[2];
    EXPECT_EQ(pdf.disposition, QByteArray("attachment"));
    // The RFC 2231 pieces FILENAME*0* and FILENAME*1* are joined in order; the result is left
    // percent-encoded.
    EXPECT_EQ(pdf.filename(), QByteArray("utf-8''%D0%9E%D1%82.pdf"));
    EXPECT_EQ(pdf.description, QByteArray("Report"));
    // The language value "RU" keeps its case.
    EXPECT_EQ(pdf.language, QList<QByteArray>{"RU"});
    EXPECT_EQ(pdf.location, QByteArray("http://x/"));
    const BodyPart &message = body.children[3];
    ASSERT_TRUE(message.envelope);
    EXPECT_EQ(message.envelope->subject, QByteArray("Fwd"));
    EXPECT_EQ(message.envelope->from.at(0).email(), QByteArray("ann@x.test"));
    ASSERT_EQ(message.envelope->to.size(), 1); // group markers are not addresses
    EXPECT_EQ(message.envelope->to.at(0).name, QByteArray("Bob"));
    EXPECT_EQ(message.envelope->messageId, QByteArray("<m@x>"));
    // For message/rfc822 the line count comes after the envelope and the nested body, here 60.
    EXPECT_EQ(message.lines, 60u);
    EXPECT_EQ(message.disposition, QByteArray("attachment"));
}

TEST(ImapBody, AnAttachedMessageWithASinglePartAndOddValues)
{
    // Here the attached message's body is a single part, and its envelope is all NIL.
    const Response r = parse(
        "* 1 FETCH (BODYSTRUCTURE ((\"text\" \"plain\" NIL NIL NIL \"7bit\" 4 1)"
        "(\"message\" \"rfc822\" NIL NIL NIL \"7bit\" 50 (NIL NIL NIL NIL NIL NIL NIL NIL NIL NIL)"
        " (\"text\" \"html\" NIL NIL NIL \"8bit\" 20 2) 5) \"mixed\"))\r\n");
    const BodyPart body = BodyPart::fromValue(attribute(r, "BODYSTRUCTURE"));
    ASSERT_EQ(body.children.size(), 2);
    const BodyPart &message = body.children[1];
    // A single-part body of an attached message still becomes its one child, numbered 2.1 under
    // the message's 2.
    ASSERT_EQ(message.children.size(), 1);
    EXPECT_EQ(message.children[0].partId, QByteArray("2.1"));
    EXPECT_EQ(message.children[0].subtype, QByteArray("html"));
    EXPECT_TRUE(message.envelope->from.isEmpty());

    // Neither a NIL nor an empty list is a body structure.
    EXPECT_THROW(BodyPart::fromValue(Value::nil()), ProtocolError);
    EXPECT_THROW(BodyPart::fromValue(Value::list({})), ProtocolError);
    // NIL in every slot of a single part: read as empty fields.
    const BodyPart nils = BodyPart::fromValue(
        parse("* 1 FETCH (BODYSTRUCTURE (NIL NIL NIL NIL NIL NIL NIL))\r\n").data[0].items[1]);
    EXPECT_TRUE(nils.type.isEmpty());
    EXPECT_EQ(nils.size, 0u);
}

TEST(ImapUtf7, BothWays)
{
    // Each pair must round-trip, encoding the plain name and decoding the encoded one; names that
    // are plain ASCII stay unchanged.
    const std::pair<const char *, const char *> cases[] = {
        {"INBOX", "INBOX"},
        {"Entwürfe", "Entw&APw-rfe"},
        {"Tom & Jerry", "Tom &- Jerry"},
        {"台北", "&U,BTFw-"},
        {"Отправленные", "&BB4EQgQ,BEAEMAQyBDsENQQ9BD0ESwQ1-"},
        {"[Gmail]/Sent Mail", "[Gmail]/Sent Mail"},
        {"😀", "&2D3eAA-"},
    };
    for (const auto &[plain, encoded] : cases) {
        EXPECT_EQ(Utf7::encode(QString::fromUtf8(plain)), QByteArray(encoded)) << plain;
        EXPECT_EQ(Utf7::decode(encoded), QString::fromUtf8(plain)) << encoded;
    }
    // Not modified UTF-7: shown as the bytes read as UTF-8.
    EXPECT_EQ(Utf7::decode("Caf\xc3\xa9"), QStringLiteral("Café"));
    // An unterminated "&" shift and the short "&A-" do not decode, so the input is returned
    // unchanged instead of throwing.
    EXPECT_EQ(Utf7::decode("&unterminated"), QStringLiteral("&unterminated"));
    EXPECT_EQ(Utf7::decode("&A-"), QStringLiteral("&A-"));
}
