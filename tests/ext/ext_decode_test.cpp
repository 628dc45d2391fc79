// Received mail that mailers get wrong, read from a real Dovecot through the message reply and
// the list rows: encoded words beside padded ones, misspelt charset names, raw 8-bit headers,
// two Content-Type headers, Content-Types without a media type, empty RFC 2231 names, parts the
// attachment rule used to leave nowhere, and multipart headers the server cannot read.
#include "ext_test_support.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// One expected attachment, compared by name and media type only.
struct Attachment
{
    QString filename;
    QString contentType;
};

// One malformed message and what the reply must show. The table fills the fields by position, so
// their order here is the order of the values in each entry.
struct Case
{
    // The label that SCOPED_TRACE puts on every failure of this case.
    const char *what;
    // The raw message bytes, seeded unchanged.
    QByteArray message;
    // What the reply shows; a field left unset is not looked at.
    std::optional<QString> subject = {};
    std::optional<QString> from = {};
    std::optional<QString> to = {};
    std::optional<QString> cc = {};
    std::optional<QString> replyTo = {};
    std::optional<QString> bodyText = {}; // compared trimmed
    std::optional<QString> htmlHas = {};
    // Compared as a whole and in order, so an empty list means the reply must list no attachments.
    QList<Attachment> attachments = {};
    // Attachment n (1-based) comes back as these bytes.
    std::optional<std::pair<int, QByteArray>> download = {};
    // The list row says whether there are attachments (it knows only the server's structure).
    bool rowKnowsAttachments = true;
};

// Turns a UTF-8 literal into a QString; the expected texts in the table are all written this way.
QString u(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// The base64 text is decoded once. toBase64 re-encodes it as the part body, and the download must
// return exactly these bytes.
const QByteArray kGzip = QByteArray::fromBase64("H4sIAAAAAAAAA0vLz1dIzs8FAKxcrcUHAAAA");
// Raw bytes used as an image body, re-encoded with toBase64 in the table and compared on download.
const QByteArray kJpeg = QByteArray::fromHex("ffd8ffe000104a464946000101");
// A small message embedded as a message/rfc822 part. The table drops its last two bytes with
// chopped(2) and expects that same shortened array back as attachment 2.
const QByteArray kForwarded
    = crlfLines({"From: Boss <boss@x.test>", "Subject: =?UTF-8?B?UXVhcnRlcmx5IHBsYW4=?=", "",
                 "The plan itself."});

QList<Case> cases()
{
    // Entries are positional; {} leaves a field unset, so it is not checked. For example, the
    // charset-name case sets subject and from, leaves to, cc and reply-to unset, then sets the
    // body. The order of entries is also the seeding order, which fixes each case's id.
    return {
        // Encoded words: each decoded on its own; a character split between two words of one
        // charset still joins.
        {"adjacent encoded words after a padded one",
         crlfLines({"From: =?UTF-8?B?SsO2cmc=?= =?UTF-8?B?IE3DvGxsZXI=?= <jorg@x.test>",
                    "To: =?UTF-8?B?SGVsbG8=?=\r\n =?UTF-8?B?IFdvcmxk?= <hw@x.test>",
                    "Cc: =?UTF-8?B?7ZU=?= =?UTF-8?B?nOq1rQ==?= <kr@x.test>",
                    "Reply-To: =?UTF-8?Q?Caf=C3=A9?= =?UTF-8?B?IEJhcg==?= <cafe@x.test>",
                    "Subject: =?UTF-8?B?SGVsbG8=?=",
                    " =?UTF-8?B?IFdvcmxk?=",
                    "MIME-Version: 1.0",
                    "Content-Type: multipart/mixed; boundary=b",
                    "",
                    "--b",
                    "Content-Type: text/plain; charset=utf-8",
                    "",
                    "body",
                    "--b",
                    "Content-Type: application/pdf",
                    "Content-Disposition: attachment; "
                    "filename=\"=?UTF-8?B?cmVwb3J0Lg==?= =?UTF-8?B?cGRm?=\"",
                    "Content-Transfer-Encoding: base64",
                    "",
                    "JVBERi0=",
                    "--b--"}),
         u("Hello World"),
         u("Jörg Müller <jorg@x.test>"),
         u("Hello World <hw@x.test>"),
         u("한국 <kr@x.test>"),
         u("Café Bar <cafe@x.test>"),
         u("body"),
         {},
         {{u("report.pdf"), u("application/pdf")}}},
        // Charset names as mailers spell them.
        {"charset names with underscores and vendor spellings",
         crlfLines({"From: =?WINDOWS_1251?Q?=CF=F0=E8=E2=E5=F2?= <a@x.test>",
                    "Subject: =?koi8_r?B?8NLJ18XUIM3J0g==?=", "MIME-Version: 1.0",
                    "Content-Type: text/plain; charset=\"win-1251\"",
                    "Content-Transfer-Encoding: 8bit", "",
                    "\xcf\xf0\xe8\xe2\xe5\xf2, \xec\xe8\xf0"}),
         u("Привет мир"),
         u("Привет <a@x.test>"),
         {},
         {},
         {},
         u("Привет, мир")},
        {"Korean labelled ks_c_5601-1987, written with the Windows code page",
         crlfLines({"From: a@x.test", "Subject: =?ks_c_5601-1987?B?jGO55rCix88=?=",
                    "MIME-Version: 1.0", "Content-Type: text/plain; charset=KS_C_5601-1987", "",
                    "\x8c\x63\xb9\xe6\xb0\xa2\xc7\xcf"}),
         u("똠방각하"),
         {},
         {},
         {},
         {},
         u("똠방각하")},
        {"Thai labelled TIS_620, with the Windows quotes",
         crlfLines({"From: a@x.test", "Subject: thai", "MIME-Version: 1.0",
                    "Content-Type: text/plain; charset=TIS_620", "",
                    "\x93\xca\xc7\xd1\xca\xb4\xd5\x94"}),
         u("thai"),
         {},
         {},
         {},
         {},
         u("“สวัสดี”")},
        // Controls: these decoded right before and still do.
        {"an unknown charset keeps ASCII text",
         crlfLines({"From: a@x.test",
                    "Subject: =?x-no-such-set?Q?plain_words?=", "MIME-Version: 1.0",
                    "Content-Type: text/plain; charset=x-no-such-set", "", "plain ascii text"}),
         u("plain words"),
         {},
         {},
         {},
         {},
         u("plain ascii text")},
        {"ASCII text labelled UTF-16",
         crlfLines({"From: a@x.test", "Subject: wide", "MIME-Version: 1.0",
                    "Content-Type: text/plain; charset=UTF-16", "", "hello there"}),
         u("wide"),
         {},
         {},
         {},
         {},
         u("hello there")},
        // Raw 8-bit headers: UTF-8 when they are, else the charset of the text part.
        {"raw KOI8-R subject and name",
         crlfLines({"From: \xf0\xd2\xc9\xd7\xc5\xd4 <ivan@x.test>",
                    "Subject: \xef\xd4\xde\xa3\xd4 \xda\xc1 \xcd\xc1\xd2\xd4", "MIME-Version: 1.0",
                    "Content-Type: text/plain; charset=koi8-r", "Content-Transfer-Encoding: 8bit",
                    "", "\xf0\xd2\xc9\xd7\xc5\xd4"}),
         u("Отчёт за март"),
         u("Привет <ivan@x.test>"),
         {},
         {},
         {},
         u("Привет")},
        {"raw EUC-KR subject",
         crlfLines({"From: a@x.test", "Subject: \xc7\xd1\xb1\xb9\xbe\xee \xc1\xa6\xb8\xf1",
                    "MIME-Version: 1.0", "Content-Type: text/html; charset=euc-kr",
                    "Content-Transfer-Encoding: 8bit", "", "<p>\xc7\xd1\xb1\xb9\xbe\xee</p>"}),
         u("한국어 제목"),
         {},
         {},
         {},
         {},
         u("한국어"),
         u("<p>한국어</p>")},
        {"raw Shift_JIS subject",
         crlfLines({"From: a@x.test", "Subject: \x93\xfa\x96\x7b\x8c\xea", "MIME-Version: 1.0",
                    "Content-Type: text/plain; charset=Shift_JIS", "", "\x93\xfa\x96\x7b"}),
         u("日本語"),
         {},
         {},
         {},
         {},
         u("日本")},
        // Controls: UTF-8 stays UTF-8; bytes that are neither UTF-8 nor the text's charset stay
        // Latin-1.
        {"raw UTF-8 subject beside a Latin-1 text part",
         crlfLines({"From: a@x.test",
                    "Subject: Gr\xc3\xbc\xc3\x9f"
                    "e",
                    "MIME-Version: 1.0", "Content-Type: text/plain; charset=iso-8859-1", "",
                    "Gr\xfc\xdf"
                    "e"}),
         u("Grüße"),
         {},
         {},
         {},
         {},
         u("Grüße")},
        {"raw Latin-1 subject beside a UTF-8 text part",
         crlfLines({"From: a@x.test", "Subject: caf\xe9", "MIME-Version: 1.0",
                    "Content-Type: text/plain; charset=utf-8", "", "ok"}),
         u("café"),
         {},
         {},
         {},
         {},
         u("ok")},
        // Two Content-Type headers: the first counts, at the top and in a part.
        {"two Content-Type headers",
         crlfLines({"From: a@x.test", "Subject: two types", "MIME-Version: 1.0",
                    "Content-Type: multipart/alternative; boundary=\"alt\"",
                    "Content-Type: text/plain; charset=us-ascii", "", "--alt",
                    "Content-Type: text/plain; charset=utf-8", "", "The real text", "--alt",
                    "Content-Type: text/html; charset=utf-8", "", "<p>The real html</p>",
                    "--alt--"}),
         u("two types"),
         {},
         {},
         {},
         {},
         u("The real text"),
         u("<p>The real html</p>")},
        {"two Content-Type headers in a part",
         crlfLines({"From: a@x.test",
                    "Subject: nested types",
                    "MIME-Version: 1.0",
                    "Content-Type: multipart/mixed; boundary=\"out\"",
                    "",
                    "--out",
                    "Content-Type: multipart/alternative; boundary=\"in\"",
                    "Content-Type: text/plain",
                    "",
                    "--in",
                    "Content-Type: text/plain",
                    "",
                    "Inner text",
                    "--in--",
                    "--out",
                    "Content-Type: application/pdf; name=\"a.pdf\"",
                    "Content-Transfer-Encoding: base64",
                    "",
                    "JVBERi0=",
                    "--out--"}),
         u("nested types"),
         {},
         {},
         {},
         {},
         u("Inner text"),
         {},
         {{u("a.pdf"), u("application/pdf")}}},
        // A Content-Type without a media type: text/plain when it is text, else an attachment.
        {"Content-Type x-sun-attachment",
         crlfLines({"From: a@x.test", "Subject: sun", "Content-Type: x-sun-attachment", "",
                    "----------", "X-Sun-Data-Type: text", "", "hello from a sun"}),
         u("sun"),
         {},
         {},
         {},
         {},
         u("----------\r\nX-Sun-Data-Type: text\r\n\r\nhello from a sun")},
        {"Content-Type X-BE2; 12",
         crlfLines({"From: a@x.test", "Subject: be", "Content-Type: X-BE2; 12", "", "text body"}),
         u("be"),
         {},
         {},
         {},
         {},
         u("text body")},
        {"Content-Type application-x-gzip",
         crlfLines({"From: a@x.test", "Subject: gz", "Content-Type: application-x-gzip",
                    "Content-Transfer-Encoding: base64", "", kGzip.toBase64()}),
         u("gz"),
         {},
         {},
         {},
         {},
         u(""),
         {},
         {{u("file.gz"), u("application/octet-stream")}},
         std::pair{1, kGzip}},
        // An empty extended file name hides no other.
        {"empty filename*",
         crlfLines({"From: a@x.test",
                    "Subject: names",
                    "MIME-Version: 1.0",
                    "Content-Type: multipart/mixed; boundary=b",
                    "",
                    "--b",
                    "Content-Type: text/plain",
                    "",
                    "see files",
                    "--b",
                    "Content-Type: application/pdf",
                    "Content-Disposition: attachment; filename*=; filename=\"real.pdf\"",
                    "Content-Transfer-Encoding: base64",
                    "",
                    "JVBERi0=",
                    "--b",
                    "Content-Type: application/pdf; name=\"named.pdf\"",
                    "Content-Disposition: attachment; filename*=utf-8''",
                    "Content-Transfer-Encoding: base64",
                    "",
                    "JVBERi0=",
                    "--b--"}),
         u("names"),
         {},
         {},
         {},
         {},
         u("see files"),
         {},
         {{u("real.pdf"), u("application/pdf")}, {u("named.pdf"), u("application/pdf")}}},
        // Parts that were shown nowhere: after the ones listed before, in document order.
        {"a forwarded message and an image without a name",
         crlfLines({"From: a@x.test",
                    "Subject: fwd",
                    "MIME-Version: 1.0",
                    "Content-Type: multipart/mixed; boundary=b",
                    "",
                    "--b",
                    "Content-Type: multipart/related; boundary=r",
                    "",
                    "--r",
                    "Content-Type: text/html; charset=utf-8",
                    "",
                    "<p>see</p><img src=\"cid:logo@x\">",
                    "--r",
                    "Content-Type: image/png",
                    "Content-ID: <logo@x>",
                    "Content-Transfer-Encoding: base64",
                    "",
                    "iVBORw0KGgo=",
                    "--r--",
                    "--b",
                    "Content-Type: message/rfc822",
                    "Content-Disposition: inline",
                    "",
                    kForwarded.chopped(2),
                    "--b",
                    "Content-Type: image/jpeg",
                    "Content-Transfer-Encoding: base64",
                    "",
                    kJpeg.toBase64(),
                    "--b",
                    "Content-Type: application/pdf; name=\"listed.pdf\"",
                    "Content-Transfer-Encoding: base64",
                    "",
                    "JVBERi0=",
                    "--b--"}),
         u("fwd"),
         {},
         {},
         {},
         {},
         u("see"),
         u("data:image/png;base64,iVBORw0KGgo="),
         {{u("listed.pdf"), u("application/pdf")},
          {u("Quarterly plan.eml"), u("message/rfc822")},
          {u("image.jpg"), u("image/jpeg")}},
         std::pair{2, kForwarded.chopped(2)}},
        {"a bounce with the original returned",
         crlfLines({"From: MAILER-DAEMON@x.test",
                    "Subject: Undelivered Mail",
                    "MIME-Version: 1.0",
                    "Content-Type: multipart/report; report-type=delivery-status; boundary=r",
                    "",
                    "--r",
                    "Content-Type: text/plain",
                    "",
                    "Your mail could not be delivered.",
                    "--r",
                    "Content-Type: message/delivery-status",
                    "",
                    "Reporting-MTA: dns; x.test",
                    "",
                    "Final-Recipient: rfc822; nobody@y.test",
                    "Action: failed",
                    "Status: 5.1.1",
                    "--r",
                    "Content-Type: message/rfc822",
                    "",
                    "From: a@x.test",
                    "To: nobody@y.test",
                    "",
                    "No subject here.",
                    "--r--"}),
         u("Undelivered Mail"),
         {},
         {},
         {},
         {},
         u("Your mail could not be delivered."),
         {},
         {{u("delivery-status.txt"), u("message/delivery-status")},
          {u("message.eml"), u("message/rfc822")}}},
        {"a bounce with only the headers returned",
         crlfLines({"From: MAILER-DAEMON@x.test", "Subject: Delay", "MIME-Version: 1.0",
                    "Content-Type: multipart/report; report-type=delivery-status; boundary=r", "",
                    "--r", "Content-Type: text/plain", "", "Still trying.", "--r",
                    "Content-Type: text/rfc822-headers", "", "From: a@x.test", "Subject: late",
                    "--r--"}),
         u("Delay"),
         {},
         {},
         {},
         {},
         u("Still trying."),
         {},
         {{u("headers.txt"), u("text/rfc822-headers")}}},
        // A multipart header the server cannot read: the message's own parts are listed.
        {"multipart/mixed;;",
         crlfLines({"From: a@x.test", "Subject: broken", "MIME-Version: 1.0",
                    "Content-Type: multipart/mixed;; boundary=\"b\"", "", "--b",
                    "Content-Type: text/plain", "", "hello", "--b", "Content-Type: image/jpeg",
                    "Content-Transfer-Encoding: base64", "", kJpeg.toBase64(), "--b--"}),
         u("broken"),
         {},
         {},
         {},
         {},
         u("hello"),
         {},
         {{u("image.jpg"), u("image/jpeg")}},
         std::pair{1, kJpeg},
         false},
    };
}

// Builds the expected list in the same two-key shape that shown() makes of the reply, so the two
// can be compared as JSON text.
QJsonArray attachmentsJson(const QList<Attachment> &list)
{
    QJsonArray out;
    for (const Attachment &a : list)
        out << QJsonObject{{"filename", a.filename}, {"content_type", a.contentType}};
    return out;
}

// The reply's attachments without their sizes and positions, which the table does not fix.
QJsonArray shown(const QJsonArray &list)
{
    QJsonArray out;
    int n = 0;
    for (const QJsonValue &v : list) {
        // part_id must run 1, 2, 3 in list order; this is what makes the 1-based download index in
        // Case point at the listed attachment.
        EXPECT_EQ(v["part_id"].toInt(), ++n);
        // Only the name and media type are kept from each attachment.
        out << QJsonObject{{"filename", v["filename"]}, {"content_type", v["content_type"]}};
    }
    return out;
}

} // namespace

// All cases are seeded into one inbox. For each message the test checks the reply, the list row,
// the attachments endpoint and, where set, one download.
TEST(ExtDecode, MalformedMailIsShownAsMeant)
{
    // Built once so the seeds and the checks use the same entries in the same order.
    const QList<Case> table = cases();
    DovecotServer server;
    QList<SeedMessage> seeds;
    for (const Case &c : table) {
        SeedMessage m;
        // Seeded through raw so the server gets the malformed bytes as written, not a message
        // built from a subject and body.
        m.raw = c.message;
        seeds << m;
    }
    server.seed(DovecotServer::alice, QStringLiteral("INBOX"), seeds);
    DirectMailbox box(server);
    // A page size of 100 holds all 21 cases on one page.
    const QJsonArray rows
        = box.get(QStringLiteral("/messages"), {{"page_size", "100"}}).value("items").toArray();
    // A count mismatch would throw off the index-to-row mapping below, so the test stops here.
    ASSERT_EQ(rows.size(), table.size());

    for (int i = 0; i < table.size(); ++i) {
        const Case &c = table.at(i);
        SCOPED_TRACE(c.what);
        // Ids run 1, 2, 3 in seeding order; the row check below confirms it.
        const QString id = QString::number(i + 1);
        const QJsonObject reply = box.get(QStringLiteral("/messages/inbox/") + id);
        // Rows come newest first, so case i sits at rows.size() - 1 - i. With 21 rows the first
        // case (i = 0) is row 20, whose id must be "1".
        const QJsonObject row = rows.at(rows.size() - 1 - i).toObject();
        // ASSERT because every row comparison after this depends on the mapping being right.
        ASSERT_EQ(row.value("id").toString(), id);
        // Skips unset fields. It compares the reply and, when inRow is true, the list row too,
        // both converted to std::string so a failure prints the text.
        auto expect = [&](const char *key, const std::optional<QString> &want, bool inRow) {
            if (!want)
                return;
            EXPECT_EQ(reply.value(key).toString().toStdString(), want->toStdString()) << key;
            if (inRow) {
                EXPECT_EQ(row.value(key).toString().toStdString(), want->toStdString())
                    << key << " (row)";
            }
        };
        expect("subject", c.subject, true);
        expect("from", c.from, true);
        expect("to", c.to, true);
        // Cc and Reply-To are checked in the reply only; the row is not expected to carry them.
        expect("cc", c.cc, false);
        expect("reply_to", c.replyTo, false);
        if (c.bodyText) {
            EXPECT_EQ(reply.value("body_text").toString().trimmed().toStdString(),
                      c.bodyText->toStdString());
        }
        if (c.htmlHas) {
            EXPECT_TRUE(reply.value("body_html").toString().contains(*c.htmlHas))
                << reply.value("body_html").toString().toStdString();
        }
        // Comparing the serialized JSON text makes both order and content count.
        EXPECT_EQ(QJsonDocument(shown(reply.value("attachments").toArray())).toJson().toStdString(),
                  QJsonDocument(attachmentsJson(c.attachments)).toJson().toStdString());
        // The separate attachments endpoint must return exactly the array embedded in the reply,
        // sizes and positions included.
        EXPECT_EQ(box.get(QStringLiteral("/messages/inbox/%1/attachments").arg(id))
                      .value("attachments")
                      .toArray(),
                  reply.value("attachments").toArray());
        // Only the last case turns this off; elsewhere the row's flag must match whether any
        // attachment is expected.
        if (c.rowKnowsAttachments) {
            EXPECT_EQ(row.value("has_attachment").toBool(), !c.attachments.isEmpty());
        }
        // The 1-based index matches the part_id checked in shown().
        if (c.download) {
            const QString path = QStringLiteral("/messages/inbox/%1/attachments/%2")
                                     .arg(id)
                                     .arg(c.download->first);
            // A thrown ApiError becomes a failure with its message instead of ending the loop, so
            // the remaining cases still run.
            try {
                EXPECT_EQ(wait(box.api->bytes(path)).toHex().toStdString(),
                          c.download->second.toHex().toStdString());
            } catch (const ApiError &e) {
                ADD_FAILURE() << "no attachment " << c.download->first << ": "
                              << e.message.toStdString();
            }
        }
    }
}
