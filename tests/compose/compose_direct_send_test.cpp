// Sending from the compose screen through a direct mailbox: the real SMTP server receives the
// message, drafts land on the real Dovecot.
#include "../ext/ext_test_support.h"

#include "compose/compose_logic.h"
#include "compose/compose_send.h"
#include "content/mime_message.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gmime/gmime.h>

namespace {

// Members are built in declaration order: server first, then an SMTP server that requires PLAIN or
// LOGIN with alice's password, then a direct mailbox constructed from server. The constructor then
// routes the mailbox's sending through smtp.
struct Direct
{
    Direct() : smtp(SmtpServer::Auth::PlainAndLogin, DovecotServer::alice.password), box(server)
    {
        box.useSmtp(smtp);
    }
    DovecotServer server;
    SmtpServer smtp;
    DirectMailbox box;
};

// Writes bytes to name inside dir and returns the full path. A failed open is only a non-fatal
// expectation, so the test runs on and fails later at its own checks.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    QFile f(dir.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return f.fileName();
}

} // namespace

TEST(ComposeDirectSend, FilesGoAsMixedPartsAndAMissingFileStopsTheSend)
{
    Direct d;
    QTemporaryDir dir;
    const QString pdf = writeFile(dir, QStringLiteral("offer.pdf"), "%PDF-1.4\n%%EOF\n");
    const QString txt = writeFile(dir, QStringLiteral("notes.txt"), "notes\n");
    ComposeOutgoing out;
    // The trailing ", " must not turn into an empty recipient; exactly one message is still
    // expected at the server.
    out.to = QStringLiteral("bob@example.test, ");
    out.subject = QStringLiteral("Files");
    out.body = ComposeLogic::plainBody(QStringLiteral("Two files"));
    out.attachments = {pdf, txt};
    wait(ComposeSend::send(d.box.api, out));

    const QList<SmtpServer::Received> got = d.smtp.received();
    ASSERT_EQ(got.size(), 1);
    const MimeMessage m = MimeMessage::parse(got[0].content);
    GMimeObject *root = g_mime_message_get_mime_part(m.gmime());
    ASSERT_TRUE(GMIME_IS_MULTIPART(root));
    EXPECT_STREQ(g_mime_content_type_get_mime_type(g_mime_object_get_content_type(root)),
                 "multipart/mixed");
    GMimeMultipart *mixed = GMIME_MULTIPART(root);
    // The body comes first, then each file in the order of out.attachments, so part i+1 holds file
    // i.
    ASSERT_EQ(g_mime_multipart_get_count(mixed), 3);
    const std::pair<const char *, const char *> files[]
        = {{"application/pdf", "offer.pdf"}, {"text/plain", "notes.txt"}};
    for (int i = 0; i < 2; ++i) {
        GMimeObject *part = g_mime_multipart_get_part(mixed, i + 1);
        EXPECT_STREQ(g_mime_content_type_get_mime_type(g_mime_object_get_content_type(part)),
                     files[i].first);
        // Each file part is named by its base name, not by the temporary directory path.
        EXPECT_STREQ(g_mime_part_get_filename(GMIME_PART(part)), files[i].second);
    }

    // With one file gone, the second send must throw "file_unreadable" before anything reaches
    // SMTP. The received count staying at one confirms this.
    ASSERT_TRUE(QFile::remove(pdf));
    try {
        wait(ComposeSend::send(d.box.api, out));
        ADD_FAILURE() << "sent without its file";
    } catch (const ApiError &e) {
        EXPECT_EQ(e.error, QStringLiteral("file_unreadable"));
    }
    EXPECT_EQ(d.smtp.received().size(), 1);
}

TEST(ComposeDirectSend, ADraftLandsInDraftsSeenAndMarkedAsDraft)
{
    Direct d;
    ComposeOutgoing draft;
    draft.action = QStringLiteral("draft");
    draft.to = QStringLiteral("bob@example.test");
    draft.subject = QStringLiteral("Half written");
    draft.body = ComposeLogic::plainBody(QStringLiteral("To be continued"));
    wait(ComposeSend::send(d.box.api, draft));
    // A draft action never passes through SMTP; the message is stored in the account's Drafts
    // folder instead.
    EXPECT_TRUE(d.smtp.received().isEmpty());

    const QString folder = d.server.folderDir(DovecotServer::alice, QStringLiteral("Drafts"));
    // Both cur and new are listed because the stored message may sit in either Maildir
    // subdirectory.
    const QStringList stored = QDir(folder + QStringLiteral("/cur")).entryList(QDir::Files)
        + QDir(folder + QStringLiteral("/new")).entryList(QDir::Files);
    ASSERT_EQ(stored.size(), 1);
    // Maildir keeps the flags after ":2,": D for \Draft, S for \Seen.
    const QString flags = stored[0].section(QStringLiteral(":2,"), 1);
    EXPECT_TRUE(flags.contains(u'D')) << stored[0].toStdString();
    EXPECT_TRUE(flags.contains(u'S')) << stored[0].toStdString();
}
