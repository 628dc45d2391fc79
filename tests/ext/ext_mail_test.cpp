// A direct mailbox read through the local API against a real Dovecot: pages and their states,
// folder layouts, search, previews, attachments, retries and bad requests.
#include "ext_test_support.h"

#include "core/api_links.h"
#include "ext/ext_backend.h"
#include "ext/ext_error.h"
#include "ext/ext_folders.h"
#include "net/imap_connection.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

using Variant = DovecotServer::Variant;

namespace {

// Builds a message whose fields all follow from i. For i = 119 the subject is "m119", the body is
// "Body of message 119" and the date is 119 × 60 s after midnight, which is 01:59:00 UTC on the
// first day of 2026. Because dates rise with i, a newest-first listing shows the highest i first.
SeedMessage numbered(int i)
{
    SeedMessage m;
    m.subject = QStringLiteral("m%1").arg(i);
    m.body = QStringLiteral("Body of message %1").arg(i);
    m.date = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC).addSecs(i * 60);
    return m;
}

// Wraps a complete message text, headers and body, so the seed stores exactly these bytes instead
// of building headers from the separate fields.
SeedMessage rawMessage(const QByteArray &raw)
{
    SeedMessage m;
    m.raw = raw;
    return m;
}

// Opens a second session as the same user over the TLS port, so a test can change the mailbox
// behind the connection the API holds. Open and login are each waited on, so the returned
// connection is already signed in.
std::unique_ptr<Imap::Connection> side(DovecotServer &server)
{
    auto c = std::make_unique<Imap::Connection>();
    Imap::Connection::Options o;
    o.host = server.host();
    o.port = server.tlsPort();
    wait(c->open(o));
    wait(c->login(DovecotServer::alice.name, DovecotServer::alice.password));
    return c;
}

// Scans the list and returns the first object whose field key holds the string value. It returns
// an empty object when nothing matches, which callers test with isEmpty(). A missing or non-string
// field compares as an empty string.
QJsonObject find(const QJsonArray &list, const QString &key, const QString &value)
{
    for (const QJsonValue &v : list)
        if (v.toObject().value(key).toString() == value)
            return v.toObject();
    return {};
}

} // namespace

// 120 messages in pages of 50, newest first. Page 1 covers m119 to m70 and page 3 covers the last
// 20, ending at m0. Page 4 lies past the end. Only the first page carries a state token.
TEST(ExtMail, PagesCountFromTheNewestAndClampTheirArguments)
{
    DovecotServer server;
    server.seed(DovecotServer::alice, QStringLiteral("INBOX"), 120, numbered);
    DirectMailbox box(server);

    // Row 0 is the newest message, m119, and row 49 is 119 − 49 = m70; 70 older messages remain,
    // so has_more is true.
    const QJsonObject p1
        = box.get(QStringLiteral("/messages"), {{"page", "1"}, {"page_size", "50"}});
    EXPECT_EQ(p1.value("total").toInt(), 120);
    EXPECT_TRUE(p1.value("has_more").toBool());
    EXPECT_EQ(subjects(p1).size(), 50);
    EXPECT_EQ(subjects(p1).first(), "m119");
    EXPECT_EQ(subjects(p1).last(), "m70");
    // The first page carries a state token; page 3 must not carry one.
    EXPECT_FALSE(p1.value("state").toString().isEmpty());
    const QJsonObject row = p1.value("items").toArray().first().toObject();
    EXPECT_EQ(row.value("folder").toString(), "inbox");
    EXPECT_EQ(row.value("from").toString(), "Sender <sender@example.test>");
    // Message 119 is dated 119 minutes after midnight, so the date is 01:59:00 in UTC with a Z
    // suffix.
    EXPECT_EQ(row.value("date").toString(), "2026-01-01T01:59:00Z");
    EXPECT_GT(row.value("size").toInt(), 0);
    EXPECT_EQ(row.value("preview").toString(), "Body of message 119");

    // Page 3 starts at offset 100, so it holds rows 100 to 119, which are m19 down to m0: 20 rows
    // and nothing more after them.
    const QJsonObject p3
        = box.get(QStringLiteral("/messages"), {{"page", "3"}, {"page_size", "50"}});
    EXPECT_FALSE(p3.value("has_more").toBool());
    EXPECT_EQ(subjects(p3).size(), 20);
    EXPECT_EQ(subjects(p3).last(), "m0");
    EXPECT_FALSE(p3.contains("state"));

    // A page past the end still answers, with no rows but with the full total.
    const QJsonObject p4
        = box.get(QStringLiteral("/messages"), {{"page", "4"}, {"page_size", "50"}});
    EXPECT_TRUE(p4.value("items").toArray().isEmpty());
    EXPECT_EQ(p4.value("total").toInt(), 120);
    EXPECT_FALSE(p4.value("has_more").toBool());

    // Clamping rules. A page below 1, or one that is not a number, becomes 1. A page_size below 10
    // is raised to 10, one above 100 is lowered to 100, and a non-number falls back to 50. The row
    // count is checked against the clamped size, which 120 messages can always fill.
    const struct
    {
        const char *page, *size;
        int wantPage, wantSize;
    } cases[] = {{"0", "5", 1, 10}, {"-3", "500", 1, 100}, {"x", "abc", 1, 50}, {"2", "10", 2, 10}};
    for (const auto &c : cases) {
        const QJsonObject p
            = box.get(QStringLiteral("/messages"), {{"page", c.page}, {"page_size", c.size}});
        EXPECT_EQ(p.value("page").toInt(), c.wantPage) << c.page;
        EXPECT_EQ(p.value("page_size").toInt(), c.wantSize) << c.size;
        EXPECT_EQ(subjects(p).size(), c.wantSize) << c.size;
    }
}

// The first page's state token works as a conditional request: sent back unchanged, it saves
// resending the page.
TEST(ExtMail, AnUnchangedFirstPageIsNotSentAgain)
{
    DovecotServer server;
    server.seed(DovecotServer::alice, QStringLiteral("INBOX"), 12, numbered);
    DirectMailbox box(server);

    const QString state = box.get(QStringLiteral("/messages")).value("state").toString();
    // Nothing has changed, so the answer carries only not_modified and the same token, with no
    // items at all.
    const QJsonObject same = box.get(QStringLiteral("/messages"), {{"state", state}});
    EXPECT_TRUE(same.value("not_modified").toBool());
    EXPECT_EQ(same.value("state").toString(), state);
    EXPECT_FALSE(same.contains("items"));

    // Flagging UID 3 from the second session changes the first page. The old token then gets a
    // full page, a new token and the flag on row "3".
    auto other = side(server);
    wait(other->select(QStringLiteral("INBOX")));
    wait(other->uidStore(*Imap::Uid::of(3), "+FLAGS", "(\\Flagged)"));
    const QJsonObject changed = box.get(QStringLiteral("/messages"), {{"state", state}});
    EXPECT_FALSE(changed.value("not_modified").toBool());
    EXPECT_NE(changed.value("state").toString(), state);
    EXPECT_TRUE(find(changed.value("items").toArray(), "id", "3").value("flagged").toBool());
}

// Three server layouts, each in its own scope, so each server is torn down before the next one
// starts.
TEST(ExtMail, FolderLayoutsMapToRolesAndATree)
{
    {
        // Plain layout. "Sent Items" must map to the sent role under the display name "Sent", and
        // "Work/2024" must nest as child "2024" under "Work".
        DovecotServer server(Variant::Plain);
        server.seed(DovecotServer::alice, QStringLiteral("Sent Items"), 2, numbered);
        server.seed(DovecotServer::alice, QStringLiteral("Work"), 1, numbered);
        server.seed(DovecotServer::alice, QStringLiteral("Work/2024"), 3, numbered);
        DirectMailbox box(server);
        const QJsonObject f = box.get(QStringLiteral("/folders"));
        const QJsonArray system = f.value("system").toArray();
        EXPECT_EQ(find(system, "slug", "sent").value("name").toString(), "Sent");
        EXPECT_EQ(find(system, "slug", "sent").value("total").toInt(), 2);
        EXPECT_EQ(find(system, "slug", "sent").value("unread").toInt(), 0);
        // The trash role is expected in the system list even though this test seeds no folder for
        // it.
        EXPECT_FALSE(find(system, "slug", "trash").isEmpty());
        const QJsonObject work = find(f.value("folders").toArray(), "name", "Work");
        // Stops before the children are indexed if Work is missing, and prints the whole folder
        // answer.
        ASSERT_FALSE(work.isEmpty()) << QJsonDocument(f).toJson().toStdString();
        const QJsonObject year = work.value("children").toArray().first().toObject();
        EXPECT_EQ(year.value("name").toString(), "2024");
        EXPECT_EQ(year.value("total").toInt(), 3);
        // A custom folder's slug is customSlug of its full server path, not of the shown name.
        EXPECT_EQ(year.value("slug").toString(), customSlug(QStringLiteral("Work/2024")));
        // The sent role can be read by its slug; its two messages come back newest first, so m1
        // comes before m0.
        EXPECT_EQ(subjects(box.get(QStringLiteral("/messages"), {{"folder", "sent"}})),
                  (QStringList{"m1", "m0"}));
        EXPECT_EQ(subjects(box.get(QStringLiteral("/messages"),
                                   {{"folder", year.value("slug").toString()}}))
                      .size(),
                  3);
    }
    {
        // Dot-delimited layout, where user folders sit under INBOX. The folder shows by its last
        // segment, "Projects", while its slug still comes from the full path "INBOX.Projects".
        DovecotServer server(Variant::DotDelimiter);
        server.seed(DovecotServer::alice, QStringLiteral("INBOX.Projects"), 1, numbered);
        DirectMailbox box(server);
        const QJsonArray folders = box.get(QStringLiteral("/folders")).value("folders").toArray();
        const QJsonObject projects = find(folders, "name", "Projects");
        EXPECT_EQ(projects.value("slug").toString(), customSlug(QStringLiteral("INBOX.Projects")));
        EXPECT_EQ(projects.value("total").toInt(), 1);
    }
    {
        // Gmail layout. The "[gmail]" container must not appear as a user folder, in any letter
        // case, and a junk role must still be found among the system folders.
        DovecotServer server(Variant::Gmail);
        DirectMailbox box(server);
        const QJsonObject f = box.get(QStringLiteral("/folders"));
        for (const QJsonValue &v : f.value("folders").toArray())
            EXPECT_NE(v.toObject().value("name").toString().toLower(), "[gmail]");
        EXPECT_FALSE(find(f.value("system").toArray(), "slug", "junk").isEmpty());
    }
}

TEST(ExtMail, SearchFollowsTheQueryGrammar)
{
    DovecotServer server;
    // Builds one message from its sender, subject, body and flags. The cases below show that the
    // flag "S" marks a message as read: "old report" never matches is:unread.
    auto mail = [](const char *from, const char *subject, const char *body, const char *flags) {
        SeedMessage m;
        m.from = QString::fromUtf8(from);
        m.subject = QString::fromUtf8(subject);
        m.body = QString::fromUtf8(body);
        m.flags = QString::fromLatin1(flags);
        return m;
    };
    server.seed(DovecotServer::alice, QStringLiteral("INBOX"),
                {mail("Boss <boss@corp.test>", "Q3 report", "numbers", ""),
                 mail("Boss <boss@corp.test>", "old report", "numbers", "S"),
                 mail("Ann <ann@corp.test>", "report too", "words", ""),
                 mail("Boss <boss@corp.test>", "lunch", "Отчёт за квартал", "")});
    DirectMailbox box(server);

    // Terms combine with AND, and results come newest first. The later-seeded "old report"
    // therefore precedes "Q3 report". The upper-case "IS:UNREAD" is accepted as an operator, and
    // the expected result for that case is the three unread messages. The Cyrillic term matches
    // the capitalised body case-insensitively. A sender that matches nothing gives an empty list
    // and a total of 0.
    const struct
    {
        const char *q;
        QStringList want;
    } cases[] = {
        {"is:unread from:boss report", {"Q3 report"}},
        {"from:boss report", {"old report", "Q3 report"}},
        {"IS:UNREAD has:attachment", {"lunch", "report too", "Q3 report"}},
        {"отчёт", {"lunch"}},
        {"from:nobody", {}},
    };
    for (const auto &c : cases) {
        const QJsonObject r = box.get(QStringLiteral("/search"), {{"q", QString::fromUtf8(c.q)}});
        EXPECT_EQ(subjects(r), c.want) << c.q;
        EXPECT_EQ(r.value("total").toInt(), c.want.size()) << c.q;
    }
    // A query of only spaces returns nothing, not the whole mailbox.
    const QJsonObject blank = box.get(QStringLiteral("/search"), {{"q", "   "}});
    EXPECT_TRUE(blank.value("items").toArray().isEmpty());
    EXPECT_EQ(blank.value("total").toInt(), 0);
}

TEST(ExtMail, PreviewsComeFromTheTextAHumanWouldRead)
{
    DovecotServer server;
    // Three previews. The HTML-only message loses its style block, has &nbsp; and &amp; decoded
    // and has its paragraphs joined by a space. In the alternative message the plain part is only
    // CSS rules, so the preview comes from the HTML part. The last message is quoted-printable in
    // a windows-1251 charset and must come out as Unicode text.
    server.seed(
        DovecotServer::alice, QStringLiteral("INBOX"),
        {rawMessage("From: a@x.test\r\nSubject: html only\r\nMIME-Version: 1.0\r\n"
                    "Content-Type: text/html; charset=utf-8\r\n\r\n"
                    "<html><head><style>p{color:red}</style></head><body><p>Hello&nbsp;there"
                    "</p><p>second &amp; last</p></body></html>\r\n"),
         rawMessage("From: a@x.test\r\nSubject: css plain\r\nMIME-Version: 1.0\r\n"
                    "Content-Type: multipart/alternative; boundary=b\r\n\r\n--b\r\n"
                    "Content-Type: text/plain; charset=utf-8\r\n\r\n"
                    ".a{color:red} .b{margin:0} .c{padding:1px;\r\n--b\r\n"
                    "Content-Type: text/html; charset=utf-8\r\n\r\n"
                    "<style>.a{color:red}</style><div>The real text of the letter</div>\r\n"
                    "--b--\r\n"),
         rawMessage("From: a@x.test\r\nSubject: qp\r\nMIME-Version: 1.0\r\n"
                    "Content-Type: text/plain; charset=windows-1251\r\n"
                    "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
                    "=CF=F0=E8=E2=E5=F2, =EC=E8=F0\r\n")});
    DirectMailbox box(server);
    const QJsonArray items = box.get(QStringLiteral("/messages")).value("items").toArray();
    EXPECT_EQ(find(items, "subject", "html only").value("preview").toString(),
              "Hello there second & last");
    EXPECT_EQ(find(items, "subject", "css plain").value("preview").toString(),
              "The real text of the letter");
    EXPECT_EQ(find(items, "subject", "qp").value("preview").toString(),
              QString::fromUtf8("Привет, мир"));
}

TEST(ExtMail, AttachmentsFollowTheRuleAndComeBackByteForByte)
{
    // 3000 bytes of (i × 7) mod 256. Since 7 and 256 share no factor, every 256 consecutive values
    // of i give every byte value once, so all byte values occur.
    QByteArray binary;
    for (int i = 0; i < 3000; ++i)
        binary += char((i * 7) & 0xff);
    // The bytes expected for note.txt once its quoted-printable body is decoded.
    const QByteArray qpText
        = "caf\xc3\xa9 = 100%"; // the line break before a boundary is the boundary's
    DovecotServer server;
    // A mixed message with three parts. The first is a related group holding HTML and an inline
    // image referenced by cid. The second is a binary part whose filename uses the encoded
    // filename* form. The third is a quoted-printable text part that has only a name parameter.
    // Two attachments are expected: the inline image is not listed, and the named text part is.
    server.seed(
        DovecotServer::alice, QStringLiteral("INBOX"),
        {rawMessage("From: a@x.test\r\nSubject: files\r\nMIME-Version: 1.0\r\n"
                    "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
                    "Content-Type: multipart/related; boundary=r\r\n\r\n--r\r\n"
                    "Content-Type: text/html; charset=utf-8\r\n\r\n<img src=\"cid:logo@x\">\r\n"
                    "--r\r\nContent-Type: image/png; name=logo.png\r\nContent-ID: <logo@x>\r\n"
                    "Content-Transfer-Encoding: base64\r\n\r\niVBORw0KGgo=\r\n--r--\r\n"
                    "--b\r\nContent-Type: application/octet-stream\r\n"
                    "Content-Disposition: attachment; "
                    "filename*=utf-8''%D0%BE%D1%82%D1%87%D1%91%D1%82.bin\r\n"
                    "Content-Transfer-Encoding: base64\r\n\r\n"
                    + binary.toBase64()
                    + "\r\n--b\r\n"
                      "Content-Type: text/plain; charset=utf-8; name=\"note.txt\"\r\n"
                      "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
                      "caf=C3=A9 =3D 100%\r\n--b--\r\n")});
    DirectMailbox box(server);
    const QJsonObject list = box.get(QStringLiteral("/messages/inbox/1/attachments"));
    const QJsonArray files = list.value("attachments").toArray();
    ASSERT_EQ(files.size(), 2) << QJsonDocument(list).toJson().toStdString();
    EXPECT_EQ(files[0].toObject().value("filename").toString(), QString::fromUtf8("отчёт.bin"));
    EXPECT_EQ(files[0].toObject().value("content_type").toString(), "application/octet-stream");
    EXPECT_EQ(files[1].toObject().value("filename").toString(), "note.txt");
    // The part_id numbers count listed attachments only, so note.txt is 2, matching the download
    // path /attachments/2.
    EXPECT_EQ(files[1].toObject().value("part_id").toInt(), 2);
    // The same message's row in the list marks it as having an attachment.
    EXPECT_TRUE(box.get(QStringLiteral("/messages")).value("items")[0]["has_attachment"].toBool());

    // The base64 part must come back as exactly the original 3000 bytes.
    EXPECT_EQ(wait(box.api->bytes(QStringLiteral("/messages/inbox/1/attachments/1"))), binary);
    EXPECT_EQ(wait(box.api->bytes(QStringLiteral("/messages/inbox/1/attachments/2"))), qpText);
    EXPECT_TRUE(
        wait(box.api->bytes(QStringLiteral("/messages/inbox/1/raw"))).contains("Subject: files"));
    // Index 3 is past the two listed attachments and must fail as not_found with status 404.
    try {
        wait(box.api->bytes(QStringLiteral("/messages/inbox/1/attachments/3")));
        ADD_FAILURE() << "a third attachment";
    } catch (const ApiError &e) {
        EXPECT_EQ(e.error, "not_found");
        EXPECT_EQ(e.status, 404);
    }
}

// A small message of seventy nested multiparts: its body structure is deeper than the client
// reads. The page and the search still answer for every message; the deep one has a row with
// nothing taken from its structure, and it still opens.
TEST(ExtMail, AMessageNestedTooDeeplyCostsOnlyItsOwnRow)
{
    // Each pass adds a multipart/mixed header that opens boundary b<i>. The tail is prepended each
    // time, so closing delimiters run from b69 back to b0 and the innermost part closes first.
    QByteArray deep = "From: a@x.test\r\nSubject: deep\r\nMIME-Version: 1.0\r\n";
    QByteArray tail;
    for (int i = 0; i < 70; ++i) {
        deep += "Content-Type: multipart/mixed; boundary=b" + QByteArray::number(i) + "\r\n\r\n--b"
            + QByteArray::number(i) + "\r\n";
        tail = "\r\n--b" + QByteArray::number(i) + "--\r\n" + tail;
    }
    // The innermost part, inside b69, holds the text and a PDF attachment, 70 levels down.
    deep += "Content-Type: text/plain; charset=utf-8\r\n\r\nhello from the depths\r\n--b69\r\n"
            "Content-Type: application/pdf\r\n"
            "Content-Disposition: attachment; filename=report.pdf\r\n\r\n%PDF-1.4"
        + tail;
    DovecotServer server;
    SeedMessage plain = numbered(1);
    plain.subject = QStringLiteral("plain");
    plain.body = QStringLiteral("hello from the surface");
    server.seed(DovecotServer::alice, QStringLiteral("INBOX"), {plain, rawMessage(deep)});
    DirectMailbox box(server);

    const QJsonArray items = box.get(QStringLiteral("/messages")).value("items").toArray();
    ASSERT_EQ(items.size(), 2);
    const QJsonObject deepRow = find(items, "subject", "deep");
    // The deep message was seeded second, so its id is "2".
    EXPECT_EQ(deepRow.value("id").toString(), "2");
    // Nothing from the structure reaches the deep row: no attachment flag and an empty preview.
    // The plain message's row is unaffected.
    EXPECT_FALSE(deepRow.value("has_attachment").toBool());
    EXPECT_EQ(deepRow.value("preview").toString(), "");
    EXPECT_EQ(find(items, "subject", "plain").value("preview").toString(),
              "hello from the surface");

    const QJsonObject found
        = box.get(QStringLiteral("/search"), {{QStringLiteral("q"), QStringLiteral("hello")}});
    // Search still finds both messages, newest first, so "deep" comes before "plain".
    EXPECT_EQ(subjects(found), (QStringList{"deep", "plain"}));

    const QJsonObject opened = box.get(QStringLiteral("/messages/inbox/2"));
    EXPECT_EQ(opened.value("subject").toString(), "deep");
    // Opening the deep message still yields its text. No attachments are listed for it, although a
    // PDF is there.
    EXPECT_EQ(opened.value("body_text").toString().trimmed(), "hello from the depths");
    EXPECT_EQ(opened.value("attachments").toArray().size(), 0);
    EXPECT_EQ(box.get(QStringLiteral("/messages/inbox/2/attachments"))
                  .value("attachments")
                  .toArray()
                  .size(),
              0);
    // The connection is still in step with the server.
    EXPECT_EQ(subjects(box.get(QStringLiteral("/messages"))).size(), 2);
}

// Attachment names from the sender are listed as they will be saved, and saving them works:
// a right-to-left override that would show an executable as a text file is gone, a hidden
// file's dot is gone, and a name too long for the file system keeps its extension.
TEST(ExtMail, AttachmentNamesAreSafeToShowAndToSave)
{
    const QByteArray longName = QByteArray("%D0%B6").repeated(300) + ".pdf"; // 300 × "ж"
    // Builds one part of the "b" multipart with the given Content-Disposition and the body
    // "content".
    const auto part = [](const QByteArray &disposition) {
        return "--b\r\nContent-Type: application/octet-stream\r\n"
               "Content-Disposition: attachment; "
            + disposition + "\r\n\r\ncontent\r\n";
    };
    DovecotServer server;
    server.seed(DovecotServer::alice, QStringLiteral("INBOX"),
                {rawMessage("From: a@x.test\r\nSubject: names\r\nMIME-Version: 1.0\r\n"
                            "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
                            + part("filename*=utf-8''invoice%E2%80%AEtxt.exe")
                            + part("filename=\".profile\"") + part("filename*=utf-8''" + longName)
                            + "--b--\r\n")});
    DirectMailbox box(server);
    const QJsonArray files
        = box.get(QStringLiteral("/messages/inbox/1/attachments")).value("attachments").toArray();
    ASSERT_EQ(files.size(), 3);
    // The override character is removed and the rest of the name is kept as it was sent.
    EXPECT_EQ(files[0]["filename"].toString(), "invoicetxt.exe");
    // The leading dot of the hidden-file name is removed.
    EXPECT_EQ(files[1]["filename"].toString(), "profile");
    const QString shortened = files[2]["filename"].toString();
    // The 300-character name is cut to 125 characters and keeps ".pdf". In UTF-8 that is 125 × 2 +
    // 4 = 254 bytes.
    EXPECT_EQ(shortened, QString(125, QChar(0x0436)) + QStringLiteral(".pdf"));
    // Opening the message lists the same shortened name as the attachments list does.
    EXPECT_EQ(box.get(QStringLiteral("/messages/inbox/1")).value("attachments")[2]["filename"],
              shortened);

    // Each attachment is downloaded under its listed name. The saved path must be exactly that
    // name in the directory, so no renaming took place, and each file must hold "content".
    QTemporaryDir dir;
    for (int n = 1; n <= 3; ++n) {
        const QString name = files[n - 1]["filename"].toString();
        const QString path = wait(
            box.api->download(QStringLiteral("inbox"), QStringLiteral("1"), n, name, dir.path()));
        EXPECT_EQ(path, QDir(dir.path()).filePath(name));
        QFile saved(path);
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly)) << name.toStdString();
        EXPECT_EQ(saved.readAll(), "content");
    }
}

TEST(ExtMail, ADroppedConnectionIsRetriedOnceOnAFreshOne)
{
    DovecotServer server;
    server.seed(DovecotServer::alice, QStringLiteral("INBOX"), 3, numbered);
    DirectMailbox box(server);
    EXPECT_EQ(subjects(box.get(QStringLiteral("/messages"))).size(), 3);
    // The restart drops the API's connection. The next read must succeed by retrying on a new
    // connection.
    server.restart();
    EXPECT_EQ(subjects(box.get(QStringLiteral("/messages"))).size(), 3);
    EXPECT_EQ(box.get(QStringLiteral("/sync")).value("version").toInteger(), 7 * 4 + 8 * 3 + 9 * 3);
}

TEST(ExtMail, BadRequestsGetTheirErrorsAndTheConnectionStaysUsable)
{
    DovecotServer server;
    server.seed(DovecotServer::alice, QStringLiteral("INBOX"), 2, numbered);
    server.seed(DovecotServer::alice, QStringLiteral("Gone"), 1, numbered);
    DirectMailbox box(server);
    // Reads "Gone" once by its slug, then deletes it from another session. Its slug stays well
    // formed, but the folder no longer exists.
    const QString gone = customSlug(QStringLiteral("Gone"));
    ASSERT_EQ(subjects(box.get(QStringLiteral("/messages"), {{"folder", gone}})).size(), 1);
    auto other = side(server);
    wait(other->remove(QStringLiteral("Gone")));

    // Several inputs that must all fail as not_found: an unknown slug, a malformed custom slug, a
    // well-formed slug for a folder that never existed, the deleted folder and a missing message
    // id. A non-numeric id and an unsupported path get ext_unsupported with 400 instead.
    const struct
    {
        QString path;
        Api::Query query;
        const char *code;
        int status;
    } cases[] = {
        {"/messages", {{"folder", "nope"}}, "not_found", 404},
        {"/messages", {{"folder", "x.!!"}}, "not_found", 404},
        {"/messages", {{"folder", "x.Tm9wZQ"}}, "not_found", 404}, // "Nope"
        {"/messages", {{"folder", gone}}, "not_found", 404},
        {"/messages/inbox/99", {}, "not_found", 404},
        {"/messages/inbox/abc", {}, "ext_unsupported", 400},
        {"/calendar/events", {}, "ext_unsupported", 400},
    };
    for (const auto &c : cases) {
        const ApiError e = box.error(c.path, c.query);
        EXPECT_EQ(e.error, c.code) << c.path.toStdString() << " " << e.message.toStdString();
        EXPECT_EQ(e.status, c.status) << c.path.toStdString();
        // After every error a normal page read still works, so a failure does not leave the
        // connection broken.
        EXPECT_EQ(subjects(box.get(QStringLiteral("/messages"))).size(), 2);
    }
    // messageUid must reject "1x" outright rather than read its leading digit. fetchMime then
    // throws ExtError with code bad_request.
    try {
        wait(box.mail()->fetchMime(QStringLiteral("inbox"),
                                   ExtMail::messageUid(QStringLiteral("1x"))));
        ADD_FAILURE() << "a bad id was taken";
    } catch (const ExtError &e) {
        EXPECT_EQ(e.code, "bad_request");
    }
    // Contacts and threads answer with empty lists, not with errors.
    EXPECT_TRUE(box.get(QStringLiteral("/contacts")).value("items").toArray().isEmpty());
    EXPECT_TRUE(
        box.get(QStringLiteral("/messages/inbox/1/thread")).value("items").toArray().isEmpty());
}

TEST(ExtMail, ARenumberedFolderForgetsWhatWasCachedUnderItsIds)
{
    DovecotServer server;
    SeedMessage first = numbered(1);
    first.body = QStringLiteral("The old letter");
    server.seed(DovecotServer::alice, QStringLiteral("Work"), {first});
    DirectMailbox box(server);
    QStringList dropped;
    // The global hook records each account-and-folder pair it is called with. It is reset at the
    // end because the instance outlives the test.
    ApiLinks::instance().dropFolder
        = [&](const QString &email, const QString &folder) { dropped << email + "|" + folder; };
    const QString slug = customSlug(QStringLiteral("Work"));
    EXPECT_EQ(
        box.get(QStringLiteral("/messages"), {{"folder", slug}})["items"][0]["preview"].toString(),
        "The old letter");

    auto other = side(server);
    // Deleting and recreating the folder starts a new numbering, so the appended message gets id 1
    // again.
    wait(other->remove(QStringLiteral("Work")));
    wait(other->create(QStringLiteral("Work")));
    wait(other->append(QStringLiteral("Work"), {},
                       "From: b@x.test\r\nSubject: new\r\n\r\nThe new letter\r\n"));
    // An action on an id listed before the change would hit the new message: it is refused.
    QJsonObject remove;
    remove.insert(QStringLiteral("folder"), slug);
    remove.insert(QStringLiteral("ids"), QJsonArray{QStringLiteral("1")});
    remove.insert(QStringLiteral("action"), QStringLiteral("delete"));
    // The delete names id 1, which was listed under the old numbering, and must be refused as
    // not_found.
    try {
        wait(box.api->post(QStringLiteral("/actions"), remove));
        ADD_FAILURE() << "acted on a renumbered id";
    } catch (const ApiError &e) {
        EXPECT_EQ(e.error, QStringLiteral("not_found"));
    }
    // The page shows the new message under id 1 with its own preview. The old one cached under
    // that id is not served.
    const QJsonObject page = box.get(QStringLiteral("/messages"), {{"folder", slug}});
    EXPECT_EQ(page["items"][0]["id"].toString(), "1");
    EXPECT_EQ(page["items"][0]["preview"].toString(), "The new letter");
    // The hook fired exactly once, for this account and this folder's slug.
    EXPECT_EQ(dropped, QStringList{"alice@example.test|" + slug});
    ApiLinks::instance().dropFolder = nullptr;
}

TEST(ExtMail, AKeptActionIsRefusedOnceItsFolderWasRenumbered)
{
    // An action kept for later (the outbox's copy) carries the numbering its ids were listed
    // under. Here the folder is renumbered and listed again before the replay, so the engine's
    // own record already shows the new numbering: only the carried one tells.
    DovecotServer server;
    server.seed(DovecotServer::alice, QStringLiteral("Work"), {numbered(1)});
    DirectMailbox box(server);
    const QString slug = customSlug(QStringLiteral("Work"));
    ASSERT_EQ(
        box.get(QStringLiteral("/messages"), {{"folder", slug}})["items"][0]["subject"].toString(),
        "m1");
    QJsonObject remove;
    remove.insert(QStringLiteral("folder"), slug);
    remove.insert(QStringLiteral("ids"), QJsonArray{QStringLiteral("1")});
    remove.insert(QStringLiteral("action"), QStringLiteral("delete"));
    // stampAction attaches the folder's current uidvalidity to a copy of the action. That value
    // travels with the action until it is replayed.
    ExtBackend backend(*box.api);
    const QJsonObject kept = backend.stampAction(remove);
    ASSERT_FALSE(kept.value(QStringLiteral("uidvalidity")).toString().isEmpty());

    auto other = side(server);
    wait(other->remove(QStringLiteral("Work")));
    wait(other->create(QStringLiteral("Work")));
    wait(other->append(QStringLiteral("Work"), {},
                       "From: b@x.test\r\nSubject: new\r\n\r\nThe new letter\r\n"));
    // Listing again updates the engine's own record to the new numbering. After this only the
    // uidvalidity carried in the kept action shows the mismatch.
    ASSERT_EQ(
        box.get(QStringLiteral("/messages"), {{"folder", slug}})["items"][0]["subject"].toString(),
        "new");

    try {
        wait(box.api->postDirect(QStringLiteral("/actions"), kept));
        ADD_FAILURE() << "a kept action reached a renumbered folder";
    } catch (const ApiError &e) {
        EXPECT_EQ(e.error, QStringLiteral("not_found"));
    }
    // The refused replay left the new message in place.
    EXPECT_EQ(
        box.get(QStringLiteral("/messages"), {{"folder", slug}})["items"][0]["subject"].toString(),
        "new");
    // Taken now, under the new numbering, the same action goes through.
    wait(box.api->postDirect(QStringLiteral("/actions"), backend.stampAction(remove)));
    EXPECT_TRUE(
        box.get(QStringLiteral("/messages"), {{"folder", slug}})["items"].toArray().isEmpty());
}

TEST(ExtMail, ARepeatedActionChangesNothingMore)
{
    // A replay after a crash may repeat an action that already took effect: ids are never
    // reused within a numbering, so the repeat finds its messages gone or already changed.
    DovecotServer server;
    server.seed(DovecotServer::alice, QStringLiteral("INBOX"), 4, numbered);
    server.seed(DovecotServer::alice, QStringLiteral("Kept"), 1, numbered);
    DirectMailbox box(server);
    const QString kept = customSlug(QStringLiteral("Kept"));
    ASSERT_EQ(box.get(QStringLiteral("/messages"))["items"].toArray().size(), 4);
    // Builds an action on one inbox id. Only "move" gets a destination, the Kept folder.
    const auto action = [&](const char *name, const char *id) {
        QJsonObject a;
        a.insert(QStringLiteral("action"), QLatin1String(name));
        a.insert(QStringLiteral("folder"), QStringLiteral("inbox"));
        a.insert(QStringLiteral("ids"), QJsonArray{QLatin1String(id)});
        if (QLatin1String(name) == QLatin1String("move"))
            a.insert(QStringLiteral("dest"), kept);
        return a;
    };
    // Each action is posted twice, and both rounds must answer ok: the repeat finds its message
    // already moved, deleted or marked.
    for (const QJsonObject &a :
         {action("move", "1"), action("delete", "2"), action("mark_read", "3")}) {
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(a.value(QStringLiteral("action")).toString().toStdString());
            EXPECT_TRUE(wait(box.api->postDirect(QStringLiteral("/actions"), a))
                            .value(QStringLiteral("ok"))
                            .toBool());
        }
    }
    // Message 1 was moved and message 2 deleted, so 3 and 4 remain. Only 3 is marked read.
    const QJsonArray inbox = box.get(QStringLiteral("/messages"))["items"].toArray();
    ASSERT_EQ(inbox.size(), 2);
    EXPECT_TRUE(find(inbox, QStringLiteral("id"), QStringLiteral("3"))["seen"].toBool());
    EXPECT_FALSE(find(inbox, QStringLiteral("id"), QStringLiteral("4"))["seen"].toBool());
    // Kept holds its own seeded message plus the one moved into it: 2.
    EXPECT_EQ(box.get(QStringLiteral("/messages"), {{"folder", kept}})["items"].toArray().size(),
              2);
}

TEST(ExtMail, EveryQueueableNameOfASeenOrFlagChangeIsUnderstood)
{
    // The outbox keeps actions under every name it accepts; a replay to a direct mailbox must
    // not come back as an unknown action.
    DovecotServer server;
    server.seed(DovecotServer::alice, QStringLiteral("INBOX"), 1, numbered);
    DirectMailbox box(server);
    const struct
    {
        const char *action;
        const char *field;
        bool value;
    } cases[] = {
        {"read", "seen", true},
        {"unread", "seen", false},
        {"seen", "seen", true},
        {"mark_unread", "seen", false},
        {"mark_read", "seen", true},
        {"flag", "flagged", true},
        {"unflag", "flagged", false},
        {"mark_flagged", "flagged", true},
        {"unmark_flagged", "flagged", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.action);
        QJsonObject a;
        a.insert(QStringLiteral("action"), QLatin1String(c.action));
        a.insert(QStringLiteral("folder"), QStringLiteral("inbox"));
        a.insert(QStringLiteral("ids"), QJsonArray{QStringLiteral("1")});
        EXPECT_TRUE(wait(box.api->postDirect(QStringLiteral("/actions"), a)).value("ok").toBool());
        EXPECT_EQ(box.get(QStringLiteral("/messages"))["items"][0][QLatin1String(c.field)].toBool(),
                  c.value);
    }
}

TEST(ExtMail, ThePreviewsKeptStayWithinTheirLimit)
{
    DovecotServer server;
    server.seed(DovecotServer::alice, QStringLiteral("INBOX"), 150, numbered);
    DirectMailbox box(server);
    // previewLimit is a shared static. It is lowered to 60 for this test and restored at the end;
    // no ASSERT lies in between to return early and skip the restore.
    const qsizetype saved = ExtMail::previewLimit;
    ExtMail::previewLimit = 60;
    for (const char *page : {"1", "2", "3"}) {
        box.get(QStringLiteral("/messages"), {{"page", page}, {"page_size", "50"}});
        // Three pages of 50 produce 150 previews, but the number kept must never go above 60.
        EXPECT_LE(box.mail()->previewCount(), 60) << "after page " << page;
    }
    ExtMail::previewLimit = saved;
}

TEST(ExtMail, MissingSignInDataAsksToConnectAgain)
{
    DovecotServer server;
    DirectMailbox box(server);
    // With the stored sign-in data removed and the cached session forgotten, the next request must
    // fail as ext_auth with status 401.
    wait(ExtConfig::remove(box.api->email));
    ExtMail::forget(box.api->email);
    const ApiError e = box.error(QStringLiteral("/folders"));
    EXPECT_EQ(e.error, "ext_auth");
    EXPECT_EQ(e.status, 401);

    // Stored data with a wrong password must also give ext_auth.
    ExtConfig wrong;
    wrong.email = box.api->email;
    wrong.imapHost = server.host();
    wrong.imapPort = server.tlsPort();
    wrong.password = QStringLiteral("not the password");
    wait(wrong.save());
    EXPECT_EQ(box.error(QStringLiteral("/folders")).error, "ext_auth");

    wrong.imapPort = 1; // nothing listens there
    ExtConfig::clearCache();
    wait(wrong.save());
    // A server that cannot be reached gives its own error, imap_unreachable with 502, apart from
    // the sign-in errors.
    const ApiError down = box.error(QStringLiteral("/folders"));
    EXPECT_EQ(down.error, "imap_unreachable");
    EXPECT_EQ(down.status, 502);
}
