// Header decoding word by word, charset names as mailers write them, raw 8-bit header text,
// duplicate Content-Type headers, and the attachment rule with its generated names.
#include "content/charsets.h"
#include "content/jp_charset.h"
#include "content/mime_message.h"
#include "ext/ext_attachments.h"
#include "ext/ext_rows.h"
#include "ext/mime_structure.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gmime/gmime.h>

#include "maildir_seed.h"

#include <gtest/gtest.h>

namespace {

// Reference decoder: GMime's own header decoding, which the first test compares JpCharset::header
// against value by value. MimeLib::ensure runs before the GMime call, and the returned C string
// belongs to the caller, so it is copied into a QString and then released with g_free.
QString gmimeDecoded(const QByteArray &raw)
{
    MimeLib::ensure();
    gchar *decoded = g_mime_utils_header_decode_text(nullptr, raw.constData());
    const QString out = QString::fromUtf8(decoded);
    g_free(decoded);
    return out;
}

} // namespace

// Ties JpCharset::header to GMime on inputs GMime already handles: single and adjacent encoded
// words, words glued to text or to each other, a language suffix, malformed words and raw 8-bit
// bytes. Any mismatch here would change how headers that already decoded well are shown.
TEST(HeaderDecode, WhatGMimeDecodedRightStaysTheSame)
{
    // Well-formed values, which the library has always decoded right: word by word they come
    // out the same.
    for (const char *raw : {
             "Plain subject",
             "  spaced   out  ",
             "Re: =?utf-8?q?caf=C3=A9?=",
             "=?UTF-8?B?5pel5pys6Kqe?= =?UTF-8?Q?=E3=83=86=E3=82=B9=E3=83=88?=",
             "=?UTF-8?Q?a?= b =?UTF-8?Q?c?=",
             "=?UTF-8?Q?a?=\t=?UTF-8?Q?b?=",
             "\"=?UTF-8?Q?J=C3=B6rg?=\" <j@x.test>",
             "=?utf-8?b?w6k=?=, =?utf-8?b?w6k=?=",
             "=?ISO-8859-1?Q?Andr=E9?= Pirard <PIRARD@vm1.ulg.ac.be>",
             "=?windows-1251?B?z/Do4uXy?=",
             "=?koi8-r?B?8NLJ18XU?=",
             "=?gb2312?B?xOO6ww==?=",
             "=?big5?B?pKSk5Q==?=",
             "=?UTF-8*en?Q?x?=",
             "foo=?UTF-8?Q?x?=bar",
             "=?UTF-8?Q?a?==?ISO-8859-1?Q?=E9?=",
             "=?UTF-8?Q?a=ZZb?=",
             "=?UTF-8?B?SGVs*bG8=?=",
             "=?utf-7?Q?+BB8EQAQ4BDIENQRC-?=",
             "=??Q?x?=",
             "caf\xC3\xA9 au lait",
             "caf\xE9 \xCF\xF0\xE8",
             "=?UTF-8?B?SGVsbG8gV29ybGQ=?= tail",
         }) {
        // Only the raw bytes are passed, and the raw value is printed when a row fails.
        EXPECT_EQ(JpCharset::header(QByteArray(raw)), gmimeDecoded(raw)) << raw;
    }
}

// Adjacent encoded words are joined with the whitespace between them dropped, a folded CRLF
// included, while plain text between words keeps its blanks. Missing Base64 padding is accepted,
// and a UTF-8 character split over two words still comes out whole. Each word is read with its own
// charset, so ISO-8859-1, ISO-2022-JP and UTF-8 words mix in one value. An unknown charset does
// not lose the word: ASCII stays and valid UTF-8 is read.
TEST(HeaderDecode, EncodedWordsOneByOne)
{
    // The expected values are UTF-8 source text, turned into QString with fromUtf8 below.
    const std::pair<const char *, const char *> cases[] = {
        {"=?UTF-8?B?SGVsbG8=?=\r\n =?UTF-8?B?IFdvcmxk?=", "Hello World"},
        {"=?UTF-8?B?SGVsbG8=?= =?UTF-8?B?IFdvcmxk?= =?UTF-8?B?IQ==?=", "Hello World!"},
        {"=?UTF-8?B?SGVsbG8?= =?UTF-8?B?IFdvcmxk?=", "Hello World"}, // padding left out
        {"=?UTF-8?B?7ZU=?= =?UTF-8?B?nOq1rQ==?=", "한국"}, // a character split between words
        {"=?UTF-8?Q?Caf=C3=A9?= =?utf-8?B?IEJhcg==?=", "Café Bar"},
        {"=?UTF-8?B?QQ==?= and =?UTF-8?B?Qg==?=", "A and B"}, // text between keeps its blanks
        {"=?ISO-8859-1?B?6Q==?= =?UTF-8?B?w6k=?=", "éé"}, // two charsets, each its own
        {"=?ISO-2022-JP?B?GyRCJCIbKEI=?= =?UTF-8?B?w6k=?=", "あé"},
        {"=?x-no-such-set?Q?abc?=", "abc"}, // unknown charset: ASCII kept
        {"=?x-no-such-set?Q?caf=C3=A9?=", "café"}, // and UTF-8 read
    };
    for (const auto &[raw, want] : cases)
        EXPECT_EQ(JpCharset::header(QByteArray(raw)), QString::fromUtf8(want)) << raw;
}

// For unencoded 8-bit bytes, valid UTF-8 is tried first whatever text charset is given. Otherwise
// the text charset decodes them, also under mailer spellings such as koi8_r, and with no text
// charset, or one that fails, the bytes are read as Latin-1. A charset that would not read ASCII
// as ASCII, such as utf-16, is never used, and encoded words in the same value are still decoded.
TEST(HeaderDecode, RawEightBitText)
{
    const struct
    {
        QByteArray raw;
        // Passed as the second argument of JpCharset::header; an empty string means no text
        // charset.
        const char *textCharset;
        const char *want;
    } cases[] = {
        {"\xC3\xA9t\xC3\xA9", "koi8-r", "été"}, // valid UTF-8 first
        {"\xF0\xD2\xC9\xD7\xC5\xD4", "koi8_r", "Привет"},
        {"\xF0\xD2\xC9\xD7\xC5\xD4", "", "ðÒÉ×ÅÔ"}, // no text charset: Latin-1 as before
        {"\xC7\xD1\xB1\xB9\xBE\xEE", "euc-kr", "한국어"},
        {"\x93\xFA\x96\x7B", "Shift_JIS", "日本"},
        {"caf\xE9", "utf-8", "café"}, // not UTF-8 after all: Latin-1
        {"caf\xE9", "utf-16", "café"}, // never a charset that reads ASCII otherwise
        {"=?UTF-8?Q?x?= \xE9t\xE9", "iso-8859-1", "x été"},
    };
    // On failure the raw bytes are printed in hex, since most of them are not printable.
    for (const auto &c : cases)
        EXPECT_EQ(JpCharset::header(c.raw, c.textCharset), QString::fromUtf8(c.want))
            << c.raw.toHex(' ').toStdString() << " " << c.textCharset;
}

TEST(Charsets, NamesAsMailersWriteThem)
{
    // iconvName maps a label as written in mail to one canonical name, or to an empty QByteArray
    // when there is no decoder. Case, surrounding blanks and quotes, underscores and missing
    // hyphens are tolerated, and x- and win- forms are understood. Some labels map to a wider set:
    // euc-kr and ks_c_5601-1987 both give cp949, gb_2312-80 gives gbk, and tis_620 gives cp874.
    // The unknown-8bit family, made-up names and the empty label all give empty.
    const std::pair<const char *, const char *> cases[] = {
        {"koi8_r", "koi8-r"},
        {"KOI8R", "koi8-r"},
        {"windows_1251", "windows-1251"},
        {"win-1251", "windows-1251"},
        {"CP_1251", "windows-1251"},
        {"x-cp1250", "windows-1250"},
        {"\"Windows-1252\"", "windows-1252"},
        {" utf8 ", "utf-8"},
        {"UTF_8", "utf-8"},
        {"ks_c_5601-1987", "cp949"},
        {"euc-kr", "cp949"},
        {"gb_2312-80", "gbk"},
        {"x-gbk", "gbk"},
        {"x-big5", "big5"},
        {"tis_620", "cp874"},
        {"iso8859_5", "iso-8859-5"},
        {"ISO-8859-8-I", "iso-8859-8"},
        {"x-mac-cyrillic", "mac-cyrillic"},
        {"ibm-866", "cp866"},
        {"latin-1", "iso-8859-1"},
        {"us_ascii", "us-ascii"},
        {"x-unknown", ""},
        {"unknown-8bit", ""},
        {"no-such-charset", ""},
        {"", ""},
    };
    for (const auto &[label, want] : cases)
        EXPECT_EQ(Charsets::iconvName(label), QByteArray(want)) << label;
    // Every name given is one that opens.
    for (const auto &[label, want] : cases) {
        // An empty result means the label has no decoder, so there is nothing to open.
        if (*want) {
            // The original label, not the mapped name, is passed to decodeStrict, so each label
            // that iconvName accepts must also open a decoder by itself.
            EXPECT_TRUE(Charsets::decodeStrict("abc", label).has_value()) << label;
        }
    }
}

// Body text goes through decodeChunk with the transfer encoding 8bit, so only the charset changes
// the bytes, and misspelt labels must still reach their decoder. Text that is 7-bit under a label
// that does not read ASCII as ASCII, or under an unknown label, comes out as the ASCII it is.
TEST(Charsets, BodiesUnderMisspeltNames)
{
    const struct
    {
        const char *charset;
        QByteArray bytes;
        const char *want;
    } cases[] = {
        {"koi8_r", "\xF0\xD2\xC9\xD7\xC5\xD4", "Привет"},
        {"windows_1251", "\xCF\xF0\xE8\xE2\xE5\xF2", "Привет"},
        {"ks_c_5601-1987", "\x8C\x63\xB9\xE6", "똠방"},
        {"TIS-620", "\x93\xCA\xC7\xD1\x94", "“สวั”"},
        {"utf-16", "plain", "plain"}, // 7-bit text under a wide label is ASCII
        {"x-no-such-set", "ascii only", "ascii only"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(JpCharset::decodeChunk(c.bytes, "8bit", c.charset), QString::fromUtf8(c.want))
            << c.charset;
}

// A second Content-Type in one header block is ignored at every level: the message itself, a
// nested part whose second header is in lower case, and an attached message. So the top level
// stays multipart/mixed, part 1 stays multipart/alternative rather than text/html, and the
// attached message is read as multipart/alternative.
TEST(MimeParse, TheFirstContentTypeCounts)
{
    const MimeMessage m = MimeMessage::parse(crlfLines({
        "Subject: s",
        "Content-Type: multipart/mixed; boundary=out",
        "Content-Type: text/plain",
        "",
        "--out",
        "Content-Type: multipart/alternative; boundary=in",
        "content-type: text/html",
        "",
        "--in",
        "Content-Type: text/plain",
        "",
        "inner plain",
        "--in--",
        "--out",
        "Content-Type: message/rfc822",
        "",
        "Subject: inner",
        "Content-Type: multipart/alternative; boundary=deep",
        "Content-Type: text/plain",
        "",
        "--deep",
        "Content-Type: text/html",
        "",
        "<p>deep</p>",
        "--deep--",
        "--out--",
    }));
    // The plain text is found only because part 1 keeps its first Content-Type and so holds a
    // text/plain child.
    EXPECT_EQ(JpCharset::textPlain(m), std::optional<QString>(u"inner plain"_qs));
    // The top-level Subject is returned, not the Subject of the attached message.
    EXPECT_EQ(m.header("Subject"), QByteArray("s"));
    const MimeStructure::Parsed parsed = MimeStructure::parse(m);
    QStringList shape;
    // Each part is written as its id, a space and type/subtype; the root's id is empty, hence the
    // leading space in the first entry.
    for (const Imap::BodyPart *p : parsed.root.flatten())
        shape << QString::fromLatin1(p->partId + ' ' + p->type + '/' + p->subtype);
    // In this shape the multipart inside the attached message has no entry of its own: its only
    // child is numbered 2.1, directly under the message part.
    EXPECT_EQ(shape,
              (QStringList{" multipart/mixed", "1 multipart/alternative", "1.1 text/plain",
                           "2 message/rfc822", "2.1 text/html"}));
    // children.at(1) is the message/rfc822 part, and its envelope is read from the attached
    // message's own headers.
    EXPECT_EQ(parsed.root.children.at(1).envelope->subject, QByteArray("inner"));
}

// Content-Type values with no slash. Going by the rows, x-sun-attachment, "X-BE2; 12" and a bare
// "text" are read as text/plain even under base64, while application-x-gzip, image-jpeg and other
// x- values are read as application/octet-stream. A text part is found by textPlain and is not an
// attachment; any other is exactly one attachment.
TEST(MimeParse, ContentTypesWithoutAMediaType)
{
    const struct
    {
        QByteArray header;
        QByteArray encoding;
        const char *mediaType;
    } cases[] = {
        {"x-sun-attachment", "7bit", "text/plain"},
        {"X-BE2; 12", "", "text/plain"},
        {"text", "base64", "text/plain"},
        {"application-x-gzip", "base64", "application/octet-stream"},
        {"image-jpeg", "7bit", "application/octet-stream"},
        {"x-whatever", "base64", "application/octet-stream"},
    };
    for (const auto &c : cases) {
        // Rows with an empty encoding get no Content-Transfer-Encoding line, and every row shares
        // the same one-line body.
        QByteArray raw = "Content-Type: " + c.header + "\r\n";
        if (!c.encoding.isEmpty())
            raw += "Content-Transfer-Encoding: " + c.encoding + "\r\n";
        const MimeMessage m = MimeMessage::parse(raw + "\r\ndGV4dA==\r\n");
        const bool text = QByteArray(c.mediaType) == "text/plain";
        EXPECT_EQ(JpCharset::textPlain(m).has_value(), text) << c.header.toStdString();
        const Imap::BodyPart root = MimeStructure::parse(m).root;
        // The subtype stays empty in the structure even when the part is treated as text/plain.
        EXPECT_EQ(root.subtype, QByteArray()) << c.header.toStdString();
        EXPECT_EQ(ExtRows::attachmentList(root).size(), text ? 0 : 1) << c.header.toStdString();
    }
}

namespace {

// Builds a childless part with a size of 10; a zero-size sole child makes a server structure
// unusable, as AServerStructureWithNothingInItIsNotUsed shows, so the size is kept non-zero.
Imap::BodyPart leaf(const QByteArray &id, const QByteArray &type, const QByteArray &subtype)
{
    Imap::BodyPart p;
    p.partId = id;
    p.type = type;
    p.subtype = subtype;
    p.size = 10;
    return p;
}

} // namespace

// attachmentsOf lists first the parts listed before, those with an attachment disposition or a
// name, then the parts shown nowhere else: a nameless image, an attached message and an audio
// part. Text, a Content-ID image, the pgp-encrypted marker and message/external-body are never
// listed. A nameless part with the attachment disposition is called "file" with no extension, and
// the attached message takes its decoded subject, blank runs collapsed, plus .eml.
TEST(AttachmentRule, PartsShownNowhereComeAfterTheOnesListedBefore)
{
    Imap::BodyPart root;
    root.type = "multipart";
    root.subtype = "mixed";
    Imap::BodyPart text = leaf("1", "text", "plain");
    Imap::BodyPart photo = leaf("2", "image", "jpeg"); // no name: shown nowhere before
    Imap::BodyPart inlineImage = leaf("3", "image", "png");
    inlineImage.contentId = "<logo@x>";
    Imap::BodyPart unnamedFile = leaf("4", "application", "pdf");
    unnamedFile.disposition = "attachment"; // listed before, as "file"
    Imap::BodyPart forwarded = leaf("5", "message", "rfc822");
    forwarded.envelope = std::make_shared<Imap::Envelope>();
    // The doubled blanks in the subject come out as single ones in the expected name.
    forwarded.envelope->subject = "=?UTF-8?B?0J/Qu9Cw0L0=?=  for  Q1";
    Imap::BodyPart named = leaf("6", "application", "zip");
    named.params.insert("name", "a.zip");
    Imap::BodyPart marker = leaf("7", "application", "pgp-encrypted");
    Imap::BodyPart pointer = leaf("8", "message", "external-body");
    Imap::BodyPart sound = leaf("9", "audio", "x-no-such-type");
    root.children
        = {text, photo, inlineImage, unnamedFile, forwarded, named, marker, pointer, sound};

    QStringList ids, names;
    for (const Imap::BodyPart *p : ExtRows::attachmentsOf(root))
        ids << QString::fromLatin1(p->partId);
    for (const QJsonValue &v : ExtRows::attachmentList(root))
        names << v["filename"].toString();
    // Order of ids: the parts listed before keep document order (4, 6), then the rest follow in
    // document order (2, 5, 9).
    EXPECT_EQ(ids, (QStringList{"4", "6", "2", "5", "9"}));
    EXPECT_EQ(names,
              (QStringList{"file", "a.zip", "image.jpg", u"План for Q1.eml"_qs, "audio.bin"}));
}

// generatedName puts a stem from the type before an extension from the subtype: image/jpeg gives
// image.jpg, any application gives "file", and an unknown subtype gives .bin. message/rfc822
// becomes message.eml, status reports and text/rfc822-headers become .txt, and a slashless type
// such as application-x-gzip gives file.gz.
TEST(AttachmentRule, GeneratedNames)
{
    const struct
    {
        QByteArray type, subtype;
        const char *name;
    } cases[] = {
        {"image", "jpeg", "image.jpg"},
        {"image", "png", "image.png"},
        {"video", "mp4", "video.mp4"},
        {"application", "pdf", "file.pdf"},
        {"application", "octet-stream", "file.bin"},
        {"message", "rfc822", "message.eml"},
        {"message", "delivery-status", "delivery-status.txt"},
        {"message", "disposition-notification", "disposition-notification.txt"},
        {"text", "rfc822-headers", "headers.txt"},
        {"application-x-gzip", "", "file.gz"},
        {"x-sun-attachment", "", "file.bin"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ExtAttachments::generatedName(leaf("1", c.type, c.subtype)),
                  QString::fromLatin1(c.name))
            << c.type.toStdString() << "/" << c.subtype.toStdString();
}

// attachmentName takes the extended filename* (charset''percent-encoded), then filename*
// continuations joined in order, then filename, then the Content-Type name* and name. An extended
// value that decodes to nothing does not hide a later candidate, encoded words in a plain filename
// are decoded and joined, and when filename* is the only candidate and empty, the result is empty.
TEST(AttachmentRule, AnEmptyExtendedNameHidesNoOther)
{
    const struct
    {
        QMap<QByteArray, QByteArray> disposition, type;
        const char *name;
    } cases[] = {
        {{{"filename*", ""}, {"filename", "real.pdf"}}, {}, "real.pdf"},
        {{{"filename*", "utf-8''"}}, {{"name", "n.pdf"}}, "n.pdf"},
        {{{"filename*", "utf-8''"}}, {{"name*", "utf-8''%D1%84.pdf"}}, "ф.pdf"},
        {{{"filename*0", "long"}, {"filename*1", "name.pdf"}}, {}, "longname.pdf"},
        {{{"filename*", "utf-8''a.pdf"}, {"filename", "b.pdf"}}, {}, "a.pdf"},
        {{{"filename", "=?UTF-8?B?cmVwb3J0Lg==?= =?UTF-8?B?cGRm?="}}, {}, "report.pdf"},
        {{{"filename*", ""}}, {}, ""},
    };
    for (const auto &c : cases) {
        Imap::BodyPart p = leaf("2", "application", "pdf");
        p.dispositionParams = c.disposition;
        p.params = c.type;
        EXPECT_EQ(ExtRows::attachmentName(p), QString::fromUtf8(c.name)) << c.name;
    }
}

// A server structure is unusable when it holds nothing: a multipart with no children, or one whose
// only child has size 0. A lone empty text part is usable as it is. structureFor then falls back
// to parsing the message itself, whose header has a doubled semicolon, and finds both parts.
TEST(AttachmentRule, AServerStructureWithNothingInItIsNotUsed)
{
    Imap::BodyPart empty;
    empty.type = "multipart";
    empty.subtype = "mixed";
    EXPECT_FALSE(ExtAttachments::usable(empty));
    Imap::BodyPart text = leaf("1", "text", "plain");
    text.size = 0;
    empty.children << text;
    EXPECT_FALSE(ExtAttachments::usable(empty)); // the server found no boundary
    EXPECT_TRUE(ExtAttachments::usable(text)); // an empty message is what it is
    empty.children << leaf("2", "image", "jpeg");
    EXPECT_TRUE(ExtAttachments::usable(empty));

    // The doubled semicolon before boundary must not stop the local parse from finding the
    // boundary.
    const MimeMessage m = MimeMessage::parse(
        crlfLines({"Content-Type: multipart/mixed;; boundary=\"b\"", "", "--b",
                   "Content-Type: text/plain", "", "hello", "--b", "Content-Type: image/gif",
                   "Content-Transfer-Encoding: base64", "", "R0lGODlh", "--b--"}));
    // The server's view: a multipart with only the zero-size text part, which usable rejects.
    Imap::BodyPart broken;
    broken.type = "multipart";
    broken.subtype = "mixed";
    broken.children << text;
    const auto chosen = ExtAttachments::structureFor(broken, m);
    ASSERT_TRUE(chosen.has_value());
    ASSERT_EQ(chosen->children.size(), 2);
    // The gif part has no name, so it is listed under its generated name.
    EXPECT_EQ(ExtRows::attachmentList(*chosen).at(0)["filename"].toString(), "image.gif");
    // partBytes looks the part up by id in the locally parsed message and returns its
    // transfer-decoded bytes, not the base64 text.
    EXPECT_EQ(MimeStructure::partBytes(m, chosen->children.at(1).partId),
              std::optional<QByteArray>(QByteArray("GIF89a")));
    // With no server structure and an empty message, nothing is chosen.
    EXPECT_EQ(ExtAttachments::structureFor(std::nullopt, MimeMessage()), std::nullopt);
}
