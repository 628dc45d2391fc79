// The demo mailbox of `scripts/run --demo`: the generator keeps what the demo promises (read
// back with the client's own MIME library), and the mailbox loads in the Dovecot fixture and
// reads through tervan-cli in a profile whose secrets are a plain file, as in the demo.
#include "cli_runner.h"
#include "demo_mailbox.h"
#include "dovecot_server.h"
#include "smtp_server.h"
#include "temp_profile.h"
#include "test_cert.h"

#include "content/jp_charset.h"
#include "content/mime_message.h"
#include "content/mime_part.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <functional>

namespace {

// Seconds in one day; used to require every message date to fall within the last 90 days.
constexpr qint64 kDay = 86400;

// A leaf part collected as an attachment, either because GMime marks it attached or because it is
// text/calendar. bytes holds the decoded content, or stays empty when decoding gives no value.
struct Attachment
{
    QByteArray type;
    QByteArray method; // the Content-Type's "method" parameter
    QByteArray bytes;
};

// One message file as the client's MIME library reads it.
struct Mail
{
    // Path of the folder relative to the maildir root, with '/' between levels, as readMaildir
    // derives it.
    QString folder;
    QString name;
    // The maildir flag letters after ":2," in the file name; these are empty when the name has no
    // such suffix.
    QString flags;
    // The whole file; this stays empty if the file cannot be opened, and the parse then yields no
    // message.
    QByteArray raw;
    QString subject;
    QString fromName;
    QString text; // every text/plain part, charset decoded
    // Every inline text/html part, concatenated in part order.
    QString html;
    // One lowercased charset parameter per inline text/plain part, in the same order as the parts
    // are added to text.
    QList<QByteArray> textCharsets;
    QByteArray messageId, inReplyTo, references, listUnsubscribe;
    // Unix seconds from the Date header; this stays 0 when the header is missing or unparsable.
    qint64 date = 0;
    QList<Attachment> attachments;

    // Tests one maildir flag letter. For example, flags "FRS" has 'F', 'R' and 'S' but not 'D'.
    bool has(char flag) const { return flags.contains(QLatin1Char(flag)); }
};

// Fills a Mail from one maildir file. When the MIME parse yields no message, only folder, name,
// flags and raw are set and every parsed field keeps its default.
Mail readMail(const QString &folder, const QString &path)
{
    Mail mail;
    mail.folder = folder;
    mail.name = QFileInfo(path).fileName();
    // section() takes everything after the first ":2,". For example, a name ending in
    // ",S=4567:2,RS" gives "RS".
    mail.flags = mail.name.section(QStringLiteral(":2,"), 1);
    QFile f(path);
    if (f.open(QIODevice::ReadOnly))
        mail.raw = f.readAll();
    const MimeMessage message = MimeMessage::parse(mail.raw);
    GMimeMessage *m = message.gmime();
    if (!m)
        return mail;
    // The client's header decoder: GMime's own joins adjacent encoded words before decoding and
    // loses the words after one that ends in Base64 padding, as Python's folding writes them.
    mail.subject = JpCharset::header(message.header("Subject"));
    // Only the display name of the first From address is kept. fromName stays empty when From is
    // absent, empty or has no name.
    if (InternetAddressList *from = g_mime_message_get_from(m);
        from && internet_address_list_length(from) > 0)
        mail.fromName = QString::fromUtf8(
            internet_address_get_name(internet_address_list_get_address(from, 0)));
    if (GDateTime *date = g_mime_message_get_date(m))
        mail.date = g_date_time_to_unix(date);
    mail.messageId = message.header("Message-ID");
    mail.inReplyTo = message.header("In-Reply-To");
    mail.references = message.header("References");
    mail.listUnsubscribe = message.header("List-Unsubscribe");
    // Each leaf ends up in at most one place. Inline text/plain and text/html feed text or html,
    // while attached parts and every text/calendar part feed attachments; a calendar part is never
    // plain or HTML text, so it cannot land in both.
    MimeParts::forEachLeaf(
        g_mime_message_get_mime_part(m), [&](GMimePart *part) {
            const QByteArray type = MimeParts::mediaType(part);
            const bool attached = g_mime_part_is_attachment(part);
            if (!attached && GMIME_IS_TEXT_PART(part)
                && (type == "text/plain" || type == "text/html")) {
                // GMime returns a newly allocated UTF-8 copy of the decoded text, which is
                // released with g_free right after it is appended.
                char *text = g_mime_text_part_get_text(GMIME_TEXT_PART(part));
                (type == "text/html" ? mail.html : mail.text) += QString::fromUtf8(text);
                g_free(text);
                if (type == "text/plain")
                    mail.textCharsets
                        << MimeParts::contentTypeParameter(GMIME_OBJECT(part), "charset").toLower();
            }
            if (attached || type == "text/calendar")
                mail.attachments << Attachment{
                    type, MimeParts::contentTypeParameter(GMIME_OBJECT(part), "method"),
                    MimeParts::decodedBytes(part).value_or(QByteArray())};
            return true;
        });
    return mail;
}

// Every message below the mail folder, by folder ("INBOX", "Archive/Travel").
QList<Mail> readMaildir(const QString &home)
{
    QList<Mail> mails;
    // The name filter picks out directories called "cur" at any depth, while the walk still enters
    // every subdirectory. For example, home/Archive/Travel/cur gives the folder "Archive/Travel".
    QDirIterator folders(home, {QStringLiteral("cur")}, QDir::Dirs, QDirIterator::Subdirectories);
    while (folders.hasNext()) {
        const QString cur = folders.next();
        const QString folder = QDir(home).relativeFilePath(QFileInfo(cur).path());
        // Files are read in name order. This lets two reads of identical trees be compared index
        // by index, and the last test treats this order as oldest first.
        for (const QString &name : QDir(cur).entryList(QDir::Files, QDir::Name))
            mails << readMail(folder, cur + QLatin1Char('/') + name);
    }
    return mails;
}

// Returns true as soon as any character of text belongs to any of the listed scripts; empty text
// gives false.
bool hasScript(const QString &text, std::initializer_list<QChar::Script> scripts)
{
    for (const QChar c : text)
        for (const QChar::Script s : scripts)
            if (c.script() == s)
                return true;
    return false;
}

// Group 1 captures the host of an http or https img src, meaning the text between "//" and the
// next slash. An src with no slash after the host does not match.
const QRegularExpression kRemoteImage(QStringLiteral("<img[^>]+src=\"https?://([^/\"]+)/"));

// A PDF whose startxref points at its cross-reference table and that ends as a PDF ends.
bool validPdf(const QByteArray &bytes)
{
    // The last "startxref" line is the one that counts, and a file without one fails below along
    // with a wrong header or ending.
    const qsizetype at = bytes.lastIndexOf("startxref\n");
    if (!bytes.startsWith("%PDF-1.") || !bytes.endsWith("%%EOF\n") || at < 0)
        return false;
    // Skips the 10 characters of "startxref\n" and reads the next line as a byte offset. A
    // non-numeric line gives 0, where the file holds "%PDF-" rather than "xref\n", so the check
    // fails.
    const qsizetype xref = bytes.mid(at + 10).split('\n').value(0).toLongLong();
    return bytes.mid(xref, 5) == "xref\n" && bytes.contains("/Type /Catalog");
}

class DemoMailboxTest : public ::testing::Test
{
protected:
    // Generates the mailbox once for every test of the suite. s_now is fixed here, so the 90-day
    // window and the regeneration test both use the same clock.
    static void SetUpTestSuite()
    {
        s_dir = new QTemporaryDir;
        s_now = QDateTime::currentSecsSinceEpoch();
        // generate returns how many messages it wrote, which the first test compares with the
        // number of files read back.
        s_count = DemoMailbox::generate(s_dir->path(), QStringLiteral("alice@example.test"), s_now);
        s_mails = new QList<Mail>(readMaildir(s_dir->path()));
    }
    // The directory and list are heap-held statics, so deleting the directory here removes the
    // generated tree when the suite ends.
    static void TearDownTestSuite()
    {
        delete s_mails;
        delete s_dir;
    }
    static QTemporaryDir *s_dir;
    static QList<Mail> *s_mails;
    static qint64 s_now;
    static int s_count;
};

QTemporaryDir *DemoMailboxTest::s_dir = nullptr;
QList<Mail> *DemoMailboxTest::s_mails = nullptr;
qint64 DemoMailboxTest::s_now = 0;
int DemoMailboxTest::s_count = 0;

} // namespace

TEST_F(DemoMailboxTest, EveryFileIsAWellFormedMessageOfTheLast90Days)
{
    const QList<Mail> &mails = *s_mails;
    // The mailbox must hold at least 2000 messages, and the count must match exactly what generate
    // reported.
    EXPECT_GE(mails.size(), 2000);
    EXPECT_EQ(mails.size(), s_count);
    QSet<QString> folders;
    QSet<QByteArray> ids;
    for (const Mail &mail : mails) {
        SCOPED_TRACE((mail.folder + QLatin1Char('/') + mail.name).toStdString());
        folders << mail.folder;
        // The size in the name is the file's, as the server trusts it.
        EXPECT_EQ(mail.name.section(QStringLiteral(",S="), 1)
                      .section(QLatin1Char(':'), 0, 0)
                      .toLongLong(),
                  mail.raw.size());
        // Headers are 7-bit (non-ASCII text is MIME-encoded) and every line ends in CR LF.
        const QByteArray head = mail.raw.left(mail.raw.indexOf("\r\n\r\n"));
        // Any byte with its high bit set would be raw 8-bit text in a header.
        EXPECT_FALSE(std::any_of(head.begin(), head.end(), [](char c) { return c & 0x80; }));
        // Every LF must belong to a CR LF pair; one bare LF would make the counts differ.
        EXPECT_EQ(mail.raw.count("\n"), mail.raw.count("\r\n"));
        EXPECT_FALSE(mail.subject.isEmpty());
        // A date must be strictly after the 90-day bound and no later than the generation time.
        EXPECT_GT(mail.date, s_now - 90 * kDay);
        EXPECT_LE(mail.date, s_now);
        EXPECT_FALSE(mail.messageId.isEmpty());
        // ids grows as the loop runs, so a Message-ID seen in an earlier file fails here.
        EXPECT_FALSE(ids.contains(mail.messageId));
        ids << mail.messageId;
        // Remote images only at addresses that never resolve.
        for (const auto &hit : kRemoteImage.globalMatch(mail.html))
            EXPECT_TRUE(hit.captured(1).endsWith(QLatin1String(".invalid")))
                << hit.captured(1).toStdString();
        // Drafts must carry the maildir draft flag 'D', and Sent messages the seen flag 'S'.
        if (mail.folder == QLatin1String("Drafts")) {
            EXPECT_TRUE(mail.has('D'));
        }
        if (mail.folder == QLatin1String("Sent")) {
            EXPECT_TRUE(mail.has('S'));
        }
    }
    const QSet<QString> expected{"INBOX",         "Sent",    "Drafts",           "Junk",
                                 "Trash",         "Archive", "Archive/Projects", "Archive/Receipts",
                                 "Archive/Travel"};
    // The set must match exactly, so an extra or a missing folder both fail; "Archive" itself
    // holds messages.
    EXPECT_EQ(folders, expected);
}

TEST_F(DemoMailboxTest, EachKindOfMailIsThere)
{
    // True when any attachment of the mail satisfies the given predicate.
    const auto attachment = [](const Mail &m, const std::function<bool(const Attachment &)> &is) {
        return std::any_of(m.attachments.begin(), m.attachments.end(), is);
    };
    const auto inInbox = [](const Mail &m) { return m.folder == QLatin1String("INBOX"); };
    struct Kind
    {
        const char *name;
        std::function<bool(const Mail &)> is;
        int atLeast;
    };
    // Each entry is a kind of message, a test for it, and a minimum count over the whole mailbox.
    // A failing count is reported with the kind's name.
    const Kind kinds[] = {
        {"unread in the inbox", [&](const Mail &m) { return inInbox(m) && !m.has('S'); }, 20},
        {"read in the inbox", [&](const Mail &m) { return inInbox(m) && m.has('S'); }, 200},
        {"flagged in the inbox", [&](const Mail &m) { return inInbox(m) && m.has('F'); }, 5},
        {"answered", [](const Mail &m) { return m.has('R'); }, 20},
        {"unread junk", [](const Mail &m) { return m.folder == "Junk" && !m.has('S'); }, 1},
        {"newsletter with List-Unsubscribe (web and mail)",
         [](const Mail &m) {
             // Both a web and a mail target must appear among the angle-bracketed entries of the
             // header.
             return m.listUnsubscribe.contains("<https://")
                 && m.listUnsubscribe.contains("<mailto:");
         },
         100},
        {"remote image under .invalid", [](const Mail &m) { return m.html.contains(kRemoteImage); },
         50},
        {"tracking pixel",
         [](const Mail &m) {
             // The pixel must be served from a .invalid host, with width="1" and height="1"
             // following the src in that order.
             return m.html.contains(QRegularExpression(
                 QStringLiteral("<img[^>]+src=\"https://[^\"]+\\.invalid/[^\"]*\"[^>]+width=\"1\" "
                                "height=\"1\"")));
         },
         10},
        {"valid PDF attachment",
         [&](const Mail &m) {
             return attachment(m, [](const Attachment &a) {
                 return a.type == "application/pdf" && validPdf(a.bytes);
             });
         },
         10},
        {"PNG picture that decodes",
         [&](const Mail &m) {
             return attachment(m, [](const Attachment &a) {
                 // A decoded size above 10 pixels each way keeps one-pixel images from counting as
                 // pictures, and bytes that fail to decode give a null image of width 0.
                 const QImage image = QImage::fromData(a.bytes, "PNG");
                 return a.type == "image/png" && image.width() > 10 && image.height() > 10;
             });
         },
         10},
        {"calendar invitation (METHOD:REQUEST)",
         [&](const Mail &m) {
             return attachment(m, [](const Attachment &a) {
                 // Both the Content-Type method parameter and the METHOD line inside the body must
                 // say REQUEST.
                 return a.type == "text/calendar" && a.method.toUpper() == "REQUEST"
                     && a.bytes.contains("METHOD:REQUEST\r\n") && a.bytes.contains("BEGIN:VEVENT");
             });
         },
         10},
        {"Cyrillic subject",
         [](const Mail &m) { return hasScript(m.subject, {QChar::Script_Cyrillic}); }, 20},
        {"Japanese subject",
         [](const Mail &m) {
             // Either hiragana or any Han character counts as Japanese.
             return hasScript(m.subject, {QChar::Script_Hiragana, QChar::Script_Han});
         },
         20},
        {"Hebrew subject",
         [](const Mail &m) { return hasScript(m.subject, {QChar::Script_Hebrew}); }, 10},
        {"Arabic subject",
         [](const Mail &m) { return hasScript(m.subject, {QChar::Script_Arabic}); }, 10},
        {"Cyrillic sender name",
         [](const Mail &m) { return hasScript(m.fromName, {QChar::Script_Cyrillic}); }, 20},
        {"Japanese sender name",
         [](const Mail &m) { return hasScript(m.fromName, {QChar::Script_Han}); }, 20},
        {"right-to-left sender name",
         [](const Mail &m) {
             return hasScript(m.fromName, {QChar::Script_Hebrew, QChar::Script_Arabic});
         },
         20},
        {"Japanese body in ISO-2022-JP",
         [](const Mail &m) {
             // The declared charset must be the named one, and the text decoded from it must
             // contain the expected script. This shows the charset was actually decoded, not just
             // declared.
             return m.textCharsets.contains("iso-2022-jp")
                 && hasScript(m.text, {QChar::Script_Hiragana});
         },
         3},
        {"Russian body in KOI8-R",
         [](const Mail &m) {
             return m.textCharsets.contains("koi8-r")
                 && hasScript(m.text, {QChar::Script_Cyrillic});
         },
         3},
        {"Hebrew body", [](const Mail &m) { return hasScript(m.text, {QChar::Script_Hebrew}); },
         10},
        {"Arabic body", [](const Mail &m) { return hasScript(m.text, {QChar::Script_Arabic}); },
         10},
    };
    for (const Kind &kind : kinds) {
        const auto count = std::count_if(s_mails->begin(), s_mails->end(), kind.is);
        EXPECT_GE(count, kind.atLeast) << kind.name;
    }
}

TEST_F(DemoMailboxTest, ConversationsRunBetweenTheInboxAndSent)
{
    // Maps Message-ID to its mail. The pointers stay valid because s_mails is not changed while
    // the test runs.
    QHash<QByteArray, const Mail *> byId;
    for (const Mail &mail : *s_mails)
        byId.insert(mail.messageId, &mail);
    int replies = 0, longThreads = 0;
    for (const Mail &mail : *s_mails) {
        if (mail.inReplyTo.isEmpty())
            continue;
        ++replies;
        SCOPED_TRACE(mail.name.toStdString());
        const Mail *parent = byId.value(mail.inReplyTo);
        // ASSERT ends the test at the first reply whose parent is not in the mailbox.
        ASSERT_NE(parent, nullptr) << "answers a message that is not in the mailbox";
        // For example, with References "<a> <b>" the In-Reply-To must be "<b>".
        EXPECT_TRUE(mail.references.endsWith(mail.inReplyTo));
        EXPECT_GE(mail.date, parent->date);
        EXPECT_TRUE(mail.subject.startsWith(QLatin1String("Re: ")));
        // Depth of the chain, and whether it crosses between received and sent mail.
        int depth = 1;
        // The set holds at most two values, so a size of 2 means the chain contains both sent and
        // received mail.
        QSet<bool> sent{mail.folder == QLatin1String("Sent")};
        // Walks up the chain and counts this mail plus each ancestor. The walk ends at a root or
        // at an ancestor whose parent is not found, where value() returns nullptr.
        for (const Mail *at = parent; at; at = byId.value(at->inReplyTo)) {
            ++depth;
            sent << (at->folder == QLatin1String("Sent"));
            // Stopping at a root avoids looking up an empty id. For example, received, sent reply,
            // received reply, sent reply gives a depth of 4 and two kinds, so it counts as a long
            // thread.
            if (at->inReplyTo.isEmpty())
                break;
        }
        if (depth >= 4 && sent.size() == 2)
            ++longThreads;
    }
    EXPECT_GE(replies, 300);
    EXPECT_GE(longThreads, 30);
}

TEST_F(DemoMailboxTest, TheSameSeedAndDateWriteTheSameMailbox)
{
    QTemporaryDir again;
    // The same address and the same s_now must produce the same message count.
    ASSERT_EQ(DemoMailbox::generate(again.path(), QStringLiteral("alice@example.test"), s_now),
              s_count);
    const QList<Mail> second = readMaildir(again.path());
    ASSERT_EQ(second.size(), s_mails->size());
    for (qsizetype i = 0; i < second.size(); ++i) {
        // The lists are compared index by index, relying on readMaildir's name order, and each
        // file must be byte for byte the same.
        ASSERT_EQ(second[i].name, (*s_mails)[i].name);
        ASSERT_EQ(second[i].raw, (*s_mails)[i].raw) << second[i].name.toStdString();
    }
}

// As `scripts/run --demo` does it: the mailbox in Dovecot, connected with tervan-cli in a profile
// whose secrets are a plain file, read back by a second tervan-cli process.
TEST(DemoMailbox, LoadsInTheFixtureDovecotAndReadsThroughTheClient)
{
    DovecotServer server;
    // fill returns the number of messages loaded into the server, which is compared later with the
    // sum of folder totals.
    const int count = DemoMailbox::fill(server, DovecotServer::alice);
    // The account's mail root is the parent of its INBOX folder directory.
    const QString home = QFileInfo(server.folderDir(DovecotServer::alice, "INBOX")).path();
    const QList<Mail> inbox = readMaildir(home + QStringLiteral("/INBOX"));
    int inboxUnread = 0;
    // A message counts as unread when it lacks the 'S' flag, which is how the client's unread
    // count is checked.
    for (const Mail &mail : inbox)
        inboxUnread += !mail.has('S');

    QTemporaryDir profile;
    QProcessEnvironment env = profileEnvironment(profile.path());
    const QString secrets = profile.filePath(QStringLiteral("secrets"));
    // The directory is created with owner-only permissions, and the secrets file written inside it
    // is checked for mode 0600 below.
    ASSERT_TRUE(QDir().mkdir(secrets, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    env.insert(QStringLiteral("TERVAN_SECRETS_FILE"), secrets + QStringLiteral("/secrets.json"));
    env.insert(QStringLiteral("TERVAN_CA_FILE"), TestCert::files().certificate);
    // Were the keyring used, this address would fail at once.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=/nonexistent"));
    // Server addresses are given to the command-line client as host:port:ssl.
    const QString imap = QStringLiteral("%1:%2:ssl").arg(server.host()).arg(server.tlsPort());
    // Connecting proves the outgoing server too, as the demo's own servers let it.
    SmtpServer smtpServer(SmtpServer::Auth::PlainAndLogin, DovecotServer::alice.password);
    const QString smtp
        = QStringLiteral("%1:%2:ssl").arg(smtpServer.host()).arg(smtpServer.tlsPort());
    // The password is sent on standard input, followed by a newline.
    const CliResult connected
        = runCli({"connect", DovecotServer::alice.name, "--imap", imap, "--smtp", smtp}, env,
                 DovecotServer::alice.password.toUtf8() + "\n");
    ASSERT_EQ(connected.exitCode, 0) << connected.err.toStdString();
    EXPECT_EQ(fileMode(secrets + QStringLiteral("/secrets.json")), 0600);
    QFile secretsFile(secrets + QStringLiteral("/secrets.json"));
    ASSERT_TRUE(secretsFile.open(QIODevice::ReadOnly));
    // With a plain secrets file, the password must end up in that file.
    EXPECT_TRUE(secretsFile.readAll().contains(DovecotServer::alice.password.toUtf8()));

    const CliResult foldersRun = runCli({"get", "/folders"}, env);
    ASSERT_EQ(foldersRun.exitCode, 0) << foldersRun.err.toStdString();
    const QJsonObject folders = QJsonDocument::fromJson(foldersRun.out).object();
    // The first system folder must be the inbox, with the same total and unread count as the files
    // on disk.
    const QJsonObject inboxRow = folders["system"][0].toObject();
    EXPECT_EQ(inboxRow["slug"].toString(), "inbox");
    EXPECT_EQ(inboxRow["total"].toInt(), inbox.size());
    EXPECT_EQ(inboxRow["unread"].toInt(), inboxUnread);
    int total = 0;
    QStringList names;
    // Sums the totals over every folder and its children, recursively; std::function lets the
    // lambda call itself.
    const std::function<void(const QJsonArray &)> visit = [&](const QJsonArray &rows) {
        for (const QJsonValue &v : rows) {
            total += v["total"].toInt();
            names << v["name"].toString();
            visit(v["children"].toArray());
        }
    };
    visit(folders["system"].toArray());
    visit(folders["folders"].toArray());
    // The sum must equal the number filled, which ties the listed folders to the whole mailbox.
    EXPECT_EQ(total, count) << foldersRun.out.toStdString();
    for (const char *name : {"Projects", "Receipts", "Travel"})
        EXPECT_TRUE(names.contains(QLatin1String(name))) << foldersRun.out.toStdString();

    // The newest page first, its subjects decoded as the files say.
    const CliResult pageRun = runCli({"get", "/messages", "folder=inbox", "page=1"}, env);
    ASSERT_EQ(pageRun.exitCode, 0) << pageRun.err.toStdString();
    const QJsonArray items = QJsonDocument::fromJson(pageRun.out).object()["items"].toArray();
    // The first page holds exactly 50 items, so the inbox must have at least that many messages.
    ASSERT_EQ(items.size(), 50);
    // Item i must match the file at size-1-i, so with files read oldest first, the page lists the
    // newest messages first.
    for (int i = 0; i < items.size(); ++i)
        EXPECT_EQ(items[i]["subject"].toString().toStdString(),
                  inbox[inbox.size() - 1 - i].subject.toStdString())
            << i;
}
