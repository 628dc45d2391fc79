// The outgoing message builder and the recipient list parser: structure, encodings, and no way
// for typed text to add a header.
#include "content/mail_address.h"
#include "content/mail_mime.h"
#include "content/mime_message.h"
#include "content/mime_part.h"

#include <QFile>
#include <QTemporaryDir>

#include <gmime/gmime.h>

#include <gtest/gtest.h>

namespace {

// The file is closed when f goes out of scope, so its bytes are written before the path is used;
// an open failure is reported but the path is still returned.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
}

// The minimum message the tests start from: a sender with a non-ASCII display name, one recipient
// without a name, and two lines of plain text.
OutgoingMail basic()
{
    OutgoingMail m;
    m.from = Addr{QStringLiteral("Алиса"), QStringLiteral("alice@example.test")};
    m.to = {Addr{QString(), QStringLiteral("bob@example.test")}};
    m.subject = QStringLiteral("Hello");
    m.body.text = QStringLiteral("line one\nline two\n");
    return m;
}

QByteArray mediaType(GMimeObject *o)
{
    return MimeParts::mediaType(o);
}

// Header names of the top level, in order.
QList<QByteArray> headerNames(const MimeMessage &m)
{
    QList<QByteArray> out;
    // Reads the top-level header list of the GMime message in its stored order.
    GMimeHeaderList *list = g_mime_object_get_header_list(GMIME_OBJECT(m.gmime()));
    for (int i = 0; i < g_mime_header_list_get_count(list); ++i)
        out << QByteArray(g_mime_header_get_name(g_mime_header_list_get_header_at(list, i)));
    return out;
}

} // namespace

TEST(MailMime, StructureFollowsTheBodyAndTheFiles)
{
    QTemporaryDir dir;
    // 3000 bytes of a non-text octet, with the extension in upper case.
    const QString pdf = writeFile(dir, QStringLiteral("report.PDF"), QByteArray(3000, '\x01'));

    // Text only gives a single text/plain part, and empty Cc and Bcc lists give no such headers.
    OutgoingMail plain = basic();
    MimeMessage m = MimeMessage::parse(buildMailMime(plain));
    EXPECT_EQ(mediaType(g_mime_message_get_mime_part(m.gmime())), "text/plain");
    EXPECT_FALSE(m.hasHeader("Cc"));
    EXPECT_FALSE(m.hasHeader("Bcc"));

    OutgoingMail html = basic();
    html.body.html = QStringLiteral("<!DOCTYPE html><html><body><b>hi</b></body></html>");
    html.cc = {Addr{QStringLiteral("Carol"), QStringLiteral("carol@example.test")}};
    m = MimeMessage::parse(buildMailMime(html));
    GMimeObject *top = g_mime_message_get_mime_part(m.gmime());
    // Text plus HTML becomes multipart/alternative with the plain part first and the HTML part
    // second.
    ASSERT_EQ(mediaType(top), "multipart/alternative");
    ASSERT_EQ(g_mime_multipart_get_count(GMIME_MULTIPART(top)), 2);
    EXPECT_EQ(mediaType(g_mime_multipart_get_part(GMIME_MULTIPART(top), 0)), "text/plain");
    EXPECT_EQ(mediaType(g_mime_multipart_get_part(GMIME_MULTIPART(top), 1)), "text/html");
    EXPECT_EQ(m.header("Cc"), "Carol <carol@example.test>");

    html.attachments = {pdf};
    m = MimeMessage::parse(buildMailMime(html));
    top = g_mime_message_get_mime_part(m.gmime());
    // A file wraps the body in multipart/mixed: the body comes first, then the file.
    ASSERT_EQ(mediaType(top), "multipart/mixed");
    ASSERT_EQ(g_mime_multipart_get_count(GMIME_MULTIPART(top)), 2);
    EXPECT_EQ(mediaType(g_mime_multipart_get_part(GMIME_MULTIPART(top), 0)),
              "multipart/alternative");
    GMimeObject *file = g_mime_multipart_get_part(GMIME_MULTIPART(top), 1);
    EXPECT_EQ(mediaType(file), "application/pdf");
    EXPECT_STREQ(g_mime_part_get_filename(GMIME_PART(file)), "report.PDF");
    // The file is base64 encoded, marked as an attachment, and carries its size and modification
    // date; its decoded bytes equal the input.
    EXPECT_EQ(g_mime_part_get_content_encoding(GMIME_PART(file)), GMIME_CONTENT_ENCODING_BASE64);
    GMimeContentDisposition *d = g_mime_object_get_content_disposition(file);
    EXPECT_STREQ(g_mime_content_disposition_get_disposition(d), "attachment");
    EXPECT_STREQ(g_mime_content_disposition_get_parameter(d, "size"), "3000");
    EXPECT_NE(g_mime_content_disposition_get_parameter(d, "modification-date"), nullptr);
    EXPECT_EQ(MimeParts::decodedBytes(GMIME_PART(file)).value(), QByteArray(3000, '\x01'));

    plain.attachments = {pdf};
    m = MimeMessage::parse(buildMailMime(plain));
    top = g_mime_message_get_mime_part(m.gmime());
    // Without HTML, the plain text part sits directly in the mixed part, not inside an
    // alternative.
    ASSERT_EQ(mediaType(top), "multipart/mixed");
    EXPECT_EQ(mediaType(g_mime_multipart_get_part(GMIME_MULTIPART(top), 0)), "text/plain");
}

TEST(MailMime, HeadersEncodingsAndLineEnds)
{
    QTemporaryDir dir;
    const QString japanese = writeFile(dir, QStringLiteral("請求書 2026.txt"), "text");
    OutgoingMail mail = basic();
    // Twelve copies of a Cyrillic subject are far too long for one header line and must be folded.
    mail.subject = QStringLiteral("Отчёт за декабрь").repeated(12);
    // Mixed LF and CR LF line ends in the body; both must come out as CR LF.
    mail.body.text = QStringLiteral("Привет\nмир\r\nконец");
    mail.headers = {{"In-Reply-To", QStringLiteral("<a@example.test>")},
                    {"References", QStringLiteral("<z@example.test> <a@example.test>")}};
    mail.attachments = {japanese};
    const QByteArray bytes = buildMailMime(mail);

    // Every line ends in CR LF, and everything is 7-bit.
    EXPECT_EQ(bytes.count("\n"), bytes.count("\r\n"));
    EXPECT_FALSE(std::any_of(bytes.cbegin(), bytes.cend(),
                             [](char c) { return static_cast<unsigned char>(c) >= 0x80; }));
    EXPECT_TRUE(bytes.contains("MIME-Version: 1.0\r\n"));
    // The non-ASCII file name is written as an RFC 2231 UTF-8 parameter with percent escapes.
    EXPECT_TRUE(bytes.contains("filename*=UTF-8''%E8%AB%8B%E6%B1%82%E6%9B%B8%202026.txt"));
    // The subject in Q encoded words, none longer than 75 characters.
    const QByteArray subject = bytes.mid(bytes.indexOf("Subject: "));
    const QByteArray folded = subject.left(subject.indexOf("\r\nTo:"));
    EXPECT_TRUE(folded.startsWith("Subject: =?UTF-8?Q?")) << folded.constData();
    // Skipping the 9 characters of "Subject: " and joining the folds with spaces leaves only
    // encoded words, each within the 75-character limit for one word.
    for (const QByteArray &word : folded.mid(9).replace("\r\n", " ").split(' ')) {
        const QByteArray w = word.trimmed();
        EXPECT_TRUE(w.isEmpty()
                    || (w.startsWith("=?UTF-8?Q?") && w.endsWith("?=") && w.size() <= 75))
            << w.constData();
    }

    const MimeMessage m = MimeMessage::parse(bytes);
    EXPECT_EQ(QString::fromUtf8(g_mime_message_get_subject(m.gmime())),
              QStringLiteral("Отчёт за декабрь").repeated(12));
    // Header lines stay short: long encoded subjects are folded.
    for (const QByteArray &line : bytes.left(bytes.indexOf("\r\n\r\n")).split('\n'))
        EXPECT_LE(line.size(), 80) << line.constData();
    EXPECT_TRUE(m.header("Subject").startsWith("=?"));
    EXPECT_TRUE(m.header("Message-Id").endsWith("@example.test>"));
    EXPECT_TRUE(m.hasHeader("Date"));
    // Extra headers pass through with their values unchanged.
    EXPECT_EQ(m.header("In-Reply-To"), "<a@example.test>");
    EXPECT_EQ(m.header("References"), "<z@example.test> <a@example.test>");
    InternetAddressList *from = g_mime_message_get_from(m.gmime());
    ASSERT_EQ(internet_address_list_length(from), 1);
    // The sender's encoded display name decodes back to the original Cyrillic text.
    EXPECT_STREQ(internet_address_get_name(internet_address_list_get_address(from, 0)), "Алиса");

    GMimeObject *top = g_mime_message_get_mime_part(m.gmime());
    GMimeObject *text = g_mime_multipart_get_part(GMIME_MULTIPART(top), 0);
    EXPECT_STREQ(g_mime_object_get_content_type_parameter(text, "charset"), "utf-8");
    // The decoded text has every line end as CR LF.
    EXPECT_EQ(QString::fromUtf8(MimeParts::decodedBytes(GMIME_PART(text)).value()),
              QStringLiteral("Привет\r\nмир\r\nконец"));
    GMimeObject *file = g_mime_multipart_get_part(GMIME_MULTIPART(top), 1);
    EXPECT_EQ(QString::fromUtf8(g_mime_part_get_filename(GMIME_PART(file))),
              QStringLiteral("請求書 2026.txt"));
    EXPECT_EQ(mediaType(file), "text/plain");
}

// Both parts of each body are checked: the charset must be utf-8 and the decoded text must hold
// the body with LF turned into CR LF, whatever script it uses.
TEST(MailMime, TextStaysUtf8WhateverItsScript)
{
    // Text that would fit Latin-1 must not be re-encoded behind a UTF-8 label.
    for (const QString &body :
         {QStringLiteral("Café, Grüße\u00a0à tous"), QStringLiteral("naïve\nZeile 2"),
          QStringLiteral("ASCII only"), QStringLiteral("日本語とEnglish")}) {
        OutgoingMail mail = basic();
        mail.body.text = body;
        mail.body.html = QStringLiteral("<p>") + body + QStringLiteral("</p>");
        const MimeMessage m = MimeMessage::parse(buildMailMime(mail));
        GMimeObject *top = g_mime_message_get_mime_part(m.gmime());
        for (int i = 0; i < 2; ++i) {
            GMimeObject *part = g_mime_multipart_get_part(GMIME_MULTIPART(top), i);
            EXPECT_STREQ(g_mime_object_get_content_type_parameter(part, "charset"), "utf-8");
            const QString decoded
                = QString::fromUtf8(MimeParts::decodedBytes(GMIME_PART(part)).value());
            EXPECT_TRUE(decoded.contains(QString(body).replace(u'\n', QStringLiteral("\r\n"))))
                << decoded.toStdString();
        }
    }
}

TEST(MailMime, TypedTextCannotAddHeaders)
{
    QTemporaryDir dir;
    // Line breaks are placed in every typed field: file name, subject, display names, a header
    // value and even a header name.
    const QString file
        = writeFile(dir, QStringLiteral("a\r\nX-Injected: file.txt"), QByteArray("data"));
    OutgoingMail mail = basic();
    mail.subject = QStringLiteral("Hi\r\nBcc: victim@example.test\r\n\r\nbody");
    mail.from.name = QStringLiteral("Eve\nX-Injected: name");
    mail.to = {Addr{QStringLiteral("Bob\r\nX-Injected: to"), QStringLiteral("bob@example.test")}};
    mail.headers = {{"In-Reply-To", QStringLiteral("<a@x>\r\nX-Injected: header")},
                    {"X-Bad\r\nX-Injected", QStringLiteral("v")}};
    mail.attachments = {file};
    mail.body.text = QStringLiteral("text");
    const QByteArray bytes = buildMailMime(mail);
    const QByteArray head = bytes.left(bytes.indexOf("\r\n\r\n"));
    // No line in the header block may begin with an injected header name or with Bcc.
    for (const QByteArray &line : head.split('\n'))
        EXPECT_FALSE(line.startsWith("X-Injected") || line.startsWith("Bcc")) << line.constData();

    const MimeMessage m = MimeMessage::parse(bytes);
    EXPECT_FALSE(m.hasHeader("Bcc"));
    EXPECT_FALSE(m.hasHeader("X-Injected"));
    // Each run of line breaks in the subject collapses into a single space, so the whole text
    // stays one subject.
    EXPECT_STREQ(g_mime_message_get_subject(m.gmime()), "Hi Bcc: victim@example.test body");
    // The header value is kept up to where its line break was.
    EXPECT_TRUE(m.header("In-Reply-To").startsWith("<a@x>"));
    EXPECT_FALSE(bytes.contains("\r\nX-Injected"));
    EXPECT_FALSE(bytes.contains("\nX-Injected"));
}

// A file that cannot be read throws MailMimeError naming that path instead of yielding a message
// without it.
TEST(MailMime, UnreadableFileFailsTheWholeMessage)
{
    OutgoingMail mail = basic();
    mail.attachments = {QStringLiteral("/nonexistent/file.pdf")};
    try {
        buildMailMime(mail);
        FAIL() << "built a message without its file";
    } catch (const MailMimeError &e) {
        EXPECT_EQ(e.file, QStringLiteral("/nonexistent/file.pdf"));
    }
}

// Types go by the last extension, in any case. A double extension such as tar.gz, a missing
// extension or a dot only before a backslash gives application/octet-stream, and backslashes count
// as path separators.
TEST(MailMime, AttachmentTypes)
{
    const struct
    {
        const char *path;
        const char *type;
    } cases[] = {
        {"a.txt", "text/plain"},
        {"a.HTML", "text/html"},
        {"card.vcf", "text/vcard"},
        {"p.JPG", "image/jpeg"},
        {"p.jpeg", "image/jpeg"},
        {"p.png", "image/png"},
        {"p.webp", "image/webp"},
        {"x.pdf", "application/pdf"},
        {"old.doc", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"new.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"s.ppt", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {"s.xls", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"song.mp3", "audio/mp3"},
        {"clip.mp4", "video/mp4"},
        {"all.zip", "application/zip"},
        {"archive.tar.gz", "application/octet-stream"},
        {"README", "application/octet-stream"},
        {"C:\\Users\\me\\scan.png", "image/png"},
        {"dir.d\\noext", "application/octet-stream"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(attachmentType(QString::fromUtf8(c.path)), QByteArray(c.type)) << c.path;
}

TEST(MailAddresses, Validity)
{
    // Non-ASCII local parts and domains are accepted.
    for (const char *good : {"a@x.com", "first.last+tag@sub.example.org", "ёж@пример.рф"})
        EXPECT_TRUE(MailAddresses::isValid(QString::fromUtf8(good))) << good;
    // Rejected: an empty local part or domain, no @ or two, white space, line breaks, angle
    // brackets, quotes, commas and semicolons.
    for (const char *bad : {"", "no-at", "@x.com", "a@", "a@b@c", "a b@x.com", "a@x.com\r\nRCPT",
                            "a@x.com>", "\"a\"@x.com", "a,b@x.com", "a;b@x.com"})
        EXPECT_FALSE(MailAddresses::isValid(QString::fromUtf8(bad))) << bad;
    // A trailing NUL also makes the address invalid, and hasControls finds it as it finds a line
    // break.
    EXPECT_FALSE(MailAddresses::isValid(QStringLiteral("a@x.com") + QChar(0)));
    EXPECT_TRUE(MailAddresses::hasControls(QStringLiteral("a\nb")));
    EXPECT_TRUE(MailAddresses::hasControls(QStringLiteral("a") + QChar(0)));
    EXPECT_FALSE(MailAddresses::hasControls(QStringLiteral("Doe, John ёж")));
    // oneLine trims the ends and turns each run of line breaks, tabs, line separators or NUL into
    // a single space.
    EXPECT_EQ(MailAddresses::oneLine(QStringLiteral("  a\r\n\tb\u2028c ") + QChar(0) + u'd'),
              QStringLiteral("a b c d"));
}
