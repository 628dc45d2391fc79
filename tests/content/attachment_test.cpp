// Saving and opening attachments against the service stand-in, with the screens' port recorded:
// safe and unique names, failures reported by name while the others are saved, cancel ending
// the transfer in flight, list rows collected, executables never opened.
#include "offline_fixture.h"

#include "content/attachment_open.h"
#include "content/attachment_saver.h"
#include "content/svg_png.h"
#include "core/api.h"
#include "core/l10n.h"
#include "core/prefs.h"
#include "core/private_files.h"
#include "wait.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QTemporaryDir>

using Reply = ServiceStub::Reply;

// Texts in failure messages as text.
void PrintTo(const QString &text, std::ostream *os)
{
    *os << text.toStdString();
}

namespace {

// The screens' side, recorded. The picker answers `answer`.
struct RecordingPort : AttachmentPort
{
    // std::nullopt plays a picker the person closed without choosing.
    std::optional<QString> answer;
    // The folder each picker opened at, in order; an empty string means none was offered.
    QStringList pickerStarts;
    QStringList log; // "progress:…", "hide", "notice:…", "result:…"
    bool progressShown = false;
    // The cancel the saver handed over; the cancel test calls it while a transfer runs.
    std::function<void()> progressAction;
    // The follow-up offered with a result, such as opening the folder or saving an unsafe
    // attachment.
    std::function<void()> resultAction;
    QList<std::pair<QString, QString>> openedFiles;
    QList<QUrl> openedUrls;
    std::function<void(const QString &)> onProgress; // the test's hook

    QCoro::Task<std::optional<QString>> pickFolder(QString, QString start) override
    {
        pickerStarts << start;
        co_return std::optional<QString>(answer); // a copy: GCC 12 would move from the member
    }
    void showProgress(const QString &text, const QString &, std::function<void()> action) override
    {
        log << QStringLiteral("progress:") + text;
        progressShown = true;
        progressAction = std::move(action);
        // The hook runs inside showProgress, so a test can change the disk at the moment a given
        // part's download is announced.
        if (onProgress)
            onProgress(text);
    }
    void hideProgress() override
    {
        log << QStringLiteral("hide");
        progressShown = false;
    }
    void showNotice(const QString &text) override { log << QStringLiteral("notice:") + text; }
    void showResult(const QString &text, const QString &, std::function<void()> action) override
    {
        log << QStringLiteral("result:") + text;
        resultAction = std::move(action);
    }
    void openFile(const QString &path, const QString &mime) override
    {
        openedFiles.append({path, mime});
    }
    void openUrl(const QUrl &url) override { openedUrls << url; }
};

// Expected texts come from the same system translations the saver uses, so the checks hold in any
// locale.
QString t(const char *key, const L::Params &params = {})
{
    return L::system().t(QString::fromLatin1(key), params);
}

QByteArray partBytes(int part)
{
    // Each part differs in content and length: part 3 is "part-3" followed by 1003 'd' characters.
    return "part-" + QByteArray::number(part) + QByteArray(1000 + part, char('a' + part));
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    // A missing file reads as empty, so the comparison fails instead of the test stopping.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class AttachmentTest : public OfflineFixture
{
protected:
    void SetUp() override
    {
        OfflineFixture::SetUp();
        port = std::make_shared<RecordingPort>();
        // Inside a temporary folder, so saved files vanish with the fixture; the picker answers
        // this folder by default.
        target = folders.filePath(QStringLiteral("Downloads"));
        QDir().mkpath(target);
        port->answer = target;
    }
    // Part n of message 7 answers its bytes.
    void serve(int part, Reply reply = {})
    {
        // A default reply is replaced by the part's bytes; a reply with a body, an endless stream
        // or another status is served as given.
        if (reply.body.isEmpty() && !reply.endless && reply.status == 200)
            reply = Reply::raw(200, partBytes(part));
        stub.on("GET", QStringLiteral("/api/v1/messages/inbox/7/attachments/%1").arg(part), reply);
    }
    AttRef ref(int part, const QString &name) const
    {
        return AttRef{ann, QStringLiteral("inbox"), QStringLiteral("7"), part, name};
    }
    QStringList files() const { return QDir(target).entryList(QDir::Files | QDir::System); }

    QTemporaryDir folders;
    QString target;
    std::shared_ptr<RecordingPort> port;
};

} // namespace

TEST_F(AttachmentTest, SavesATableOfNamesSafelyAndNeverOverwrites)
{
    // 295 x's plus ".docx" is 300 characters; the saved name keeps the extension and is cut to
    // 200.
    const QString longName = QString(295, u'x') + QStringLiteral(".docx");
    struct
    {
        QString name;
        QString file;
    } cases[] = {
        {QStringLiteral("report.pdf"), QStringLiteral("report.pdf")},
        {QStringLiteral("report.pdf"), QStringLiteral("report (2).pdf")},
        {QStringLiteral("CON.txt"), QStringLiteral("_CON.txt")},
        {longName, QString(195, u'x') + QStringLiteral(".docx")},
        {QStringLiteral("inv\u202Efdp.exe"), QStringLiteral("invfdp.exe")},
        {QStringLiteral("..."), QStringLiteral("file")},
        {QString(), QStringLiteral("file (2)")},
        {QStringLiteral("a/../../b.txt"), QStringLiteral("a_.._.._b.txt")},
    };
    // One part per case, in table order, so each saved file's bytes show which case wrote it. The
    // second "report.pdf" becomes "(2)", "CON" gets "_", U+202E is removed, "..." and the empty
    // name both fall to "file", so the second is "file (2)", and slashes become "_".
    QList<AttRef> refs;
    int part = 1;
    for (const auto &c : cases) {
        serve(part);
        refs << ref(part++, c.name);
    }
    // The picker may answer a file URL.
    port->answer = QUrl::fromLocalFile(target).toString();
    wait(AttachmentSaver::save(port, refs));

    part = 1;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        EXPECT_EQ(readAll(QDir(target).filePath(c.file)), partBytes(part++));
    }
    // One file per case: nothing was overwritten.
    EXPECT_EQ(files().size(), qsizetype(std::size(cases)));
    EXPECT_FALSE(port->progressShown);
    ASSERT_FALSE(port->log.isEmpty());
    EXPECT_EQ(port->log.first(), "progress:" + t("att_preparing"));
    // Progress counts files: the third of eight announces n 3 with the total.
    EXPECT_TRUE(port->log.contains(
        "progress:"
        + t("att_downloading", {{"n", "3"}, {"total", QString::number(std::size(cases))}})));
    // The folder shows by its last path part, not the full temporary path.
    EXPECT_EQ(port->log.last(),
              "result:"
                  + t("att_saved_to",
                      {{"n", QString::number(std::size(cases))},
                       {"folder", QStringLiteral("Downloads")}}));
    ASSERT_TRUE(port->resultAction);
    // The result's action opens the folder as a URL and opens no single file.
    port->resultAction();
    EXPECT_EQ(port->openedUrls, QList<QUrl>{QUrl::fromLocalFile(target)});
    EXPECT_TRUE(port->openedFiles.isEmpty());
    // The chosen folder is stored under "att_last_dir", which the next run's picker starts from.
    EXPECT_EQ(Prefs::instance().value("att_last_dir").toString(), target);

    // The next run starts at the folder; once it is gone, without a starting folder.
    port->answer.reset();
    wait(AttachmentSaver::save(port, refs));
    EXPECT_EQ(port->pickerStarts.last(), target);
    ASSERT_TRUE(QDir(target).removeRecursively());
    // With the remembered folder gone, the picker gets an empty start rather than a missing path.
    wait(AttachmentSaver::save(port, refs));
    EXPECT_EQ(port->pickerStarts.last(), QString());
}

TEST_F(AttachmentTest, FailedFetchesAndWritesAreNamedAndTheOthersSaved)
{
    serve(1);
    // Part 2's fetch fails on the server side, so a failed fetch is reported while the parts after
    // it still go on.
    serve(2, Reply::json(500, {{"ok", false}}));
    serve(3);
    serve(4);
    // While part 3 is fetched its folder goes away, and comes back for part 4: part 3 cannot
    // be written.
    const QString away = folders.filePath("away");
    // Part 3's folder disappears while it downloads and returns in time for part 4, so only part
    // 3's write fails.
    port->onProgress = [&](const QString &text) {
        if (text == t("att_downloading", {{"n", "3"}, {"total", "4"}}))
            ASSERT_TRUE(QDir().rename(target, away));
        if (text == t("att_downloading", {{"n", "4"}, {"total", "4"}}))
            ASSERT_TRUE(QDir().rename(away, target));
    };
    wait(AttachmentSaver::save(
        port, {ref(1, "a.pdf"), ref(2, "b.pdf"), ref(3, "c.txt"), ref(4, "d.png")}));
    port->onProgress = nullptr;
    EXPECT_EQ(files(), (QStringList{"a.pdf", "d.png"}));
    EXPECT_EQ(readAll(QDir(target).filePath("a.pdf")), partBytes(1));
    EXPECT_EQ(readAll(QDir(target).filePath("d.png")), partBytes(4));
    // The saved count and the failed names share one result, with the failures joined by ", " in
    // request order.
    EXPECT_EQ(port->log.last(),
              "result:" + t("att_saved_to", {{"n", "2"}, {"folder", "Downloads"}}) + "\n"
                  + t("att_failed", {{"name", "b.pdf, c.txt"}}));

    // Nothing saved: only the failed names.
    wait(AttachmentSaver::save(port, {ref(2, "b.pdf"), ref(2, QString())}));
    // With nothing saved a notice replaces the result, and the nameless part is named "file".
    EXPECT_EQ(port->log.last(), "notice:" + t("att_failed", {{"name", "b.pdf, file"}}));
}

TEST_F(AttachmentTest, CancelHidesTheNoticeAtOnceAndEndsTheTransferInFlight)
{
    serve(1);
    Reply endless;
    // An endless body streams until the client stops reading, which holds part 2 in flight for the
    // cancel.
    endless.endless = true;
    endless.contentType = "application/octet-stream";
    serve(2, endless);
    serve(3);
    auto task = AttachmentSaver::save(port, {ref(1, "a.pdf"), ref(2, "b.pdf"), ref(3, "c.pdf")});
    // Waits until part 2 streams, by which point part 1 is already saved.
    ASSERT_TRUE(waitUntil([&] { return stub.streaming() > 0; }));
    ASSERT_TRUE(port->progressShown);
    port->progressAction();
    // The progress disappears during the cancel call itself, not after the transfer winds down.
    EXPECT_FALSE(port->progressShown); // before anything else ran
    wait(std::move(task));
    // Only the finished part is left: no partial b.pdf, and c.pdf is never started.
    EXPECT_EQ(files(), QStringList{"a.pdf"});
    // A cancelled run ends on "hide", with no result or notice after it.
    EXPECT_EQ(port->log.last(), "hide");
    // The transfer ended at the cancel, far short of the cap it would otherwise run to.
    EXPECT_TRUE(waitUntil([&] { return stub.streaming() == 0; }));
    // Under an eighth of the file cap streamed shows the transfer was stopped, not read to its
    // limit.
    EXPECT_LT(stub.streamed(), Http::caps().file / 8);
    EXPECT_TRUE(stub.requestsTo("/api/v1/messages/inbox/7/attachments/3").isEmpty());
}

TEST_F(AttachmentTest, ListRowsCollectEveryMessageWithAttachments)
{
    const auto item = [](QJsonObject o) { return MailItem::forAccount(o, "ann@x.test"); };
    QJsonObject outgoing = summary("1", false, "outgoing");
    outgoing.insert("has_attachment", true);
    const QJsonObject plain = summary("2");
    // Clears earlier requests so the check below shows that rows with nothing to save cause no
    // fetch at all.
    stub.clearRequests();

    // Nothing to save: a row in "outgoing" and one without attachments.
    wait(AttachmentSaver::saveFromList(port, {item(outgoing), item(plain)}));
    EXPECT_EQ(port->log.last(), "notice:" + t("att_none"));
    EXPECT_TRUE(stub.requests().isEmpty());

    // A conversation row stands for messages 7 and 8; message 9's list cannot be fetched.
    QJsonObject thread = summary("7");
    thread.insert("has_attachment", true);
    // thread_ids makes the row stand for messages 7 and 8, and each one's attachment list is
    // fetched.
    thread.insert("thread_ids", QJsonArray{"7", "8"});
    QJsonObject broken = summary("9");
    broken.insert("has_attachment", true);
    // A message whose list cannot be fetched is reported by its subject, since no filename is
    // known.
    broken.insert("subject", "Broken");
    const auto list = [](int part, const char *name) {
        return Reply::ok(
            {{"attachments", QJsonArray{QJsonObject{{"part_id", part}, {"filename", name}}}}});
    };
    stub.on("GET", "/api/v1/messages/inbox/7/attachments", list(2, "seven.pdf"));
    stub.on("GET", "/api/v1/messages/inbox/8/attachments", list(3, "eight.pdf"));
    stub.on("GET", "/api/v1/messages/inbox/9/attachments", Reply::json(500, {{"ok", false}}));
    serve(2);
    stub.on("GET", "/api/v1/messages/inbox/8/attachments/3", Reply::raw(200, partBytes(3)));
    wait(AttachmentSaver::saveFromList(port, {item(thread), item(broken)}));
    EXPECT_EQ(readAll(QDir(target).filePath("seven.pdf")), partBytes(2));
    EXPECT_EQ(readAll(QDir(target).filePath("eight.pdf")), partBytes(3));
    EXPECT_EQ(port->log.last(),
              "result:" + t("att_saved_to", {{"n", "2"}, {"folder", "Downloads"}}) + "\n"
                  + t("att_failed", {{"name", "Broken"}}));

    // A record without "filename" gives an empty name, and each reference carries the given
    // account.
    const QList<AttRef> refs
        = AttRef::ofMessage(ann, "inbox", "5",
                            QJsonArray{QJsonObject{{"part_id", 4}, {"filename", "x.pdf"}},
                                       QJsonObject{{"part_id", 6}}});
    ASSERT_EQ(refs.size(), 2);
    EXPECT_EQ(refs[0].partId, 4);
    EXPECT_EQ(refs[0].filename, "x.pdf");
    EXPECT_EQ(refs[1].partId, 6);
    EXPECT_EQ(refs[1].filename, QString());
    EXPECT_EQ(refs[1].account, ann);
}

TEST_F(AttachmentTest, UniqueFileNumbersBeforeTheLastDot)
{
    const QDir dir(target);
    // "report (2).pdf" already exists, so the next free number is 3.
    for (const char *name : {"report.pdf", "report (2).pdf", "README", ".profile"})
        QFile(dir.filePath(name)).open(QIODevice::WriteOnly);
    EXPECT_EQ(AttachmentSaver::uniqueFile(target, "report.pdf"), dir.filePath("report (3).pdf"));
    EXPECT_EQ(AttachmentSaver::uniqueFile(target, "README"), dir.filePath("README (2)"));
    // A name without a dot, or with only a leading one, takes the number at its end.
    EXPECT_EQ(AttachmentSaver::uniqueFile(target, ".profile"), dir.filePath(".profile (2)"));
    EXPECT_EQ(AttachmentSaver::uniqueFile(target, "new.txt"), dir.filePath("new.txt"));
    // Trailing separators are ignored, with slashes and backslashes alike.
    EXPECT_EQ(folderLabel("/home/u/Downloads//"), "Downloads");
    EXPECT_EQ(folderLabel("C:\\Users\\u\\Docs\\"), "Docs");
}

TEST_F(AttachmentTest, OneClickOpensDocumentsPrivatelyAndNeverPrograms)
{
    stub.on("GET", "/api/v1/messages/inbox/5/attachments/1", Reply::raw(200, partBytes(1)));
    const QJsonObject pdf{
        {"part_id", 1}, {"filename", "report.pdf"}, {"content_type", "application/pdf"}};
    wait(AttachmentOpen::open(port, ann, "inbox", "5", pdf));
    ASSERT_EQ(port->openedFiles.size(), 1) << port->log.join('\n').toStdString();
    const QString path = port->openedFiles[0].first;
    EXPECT_EQ(port->openedFiles[0].second, "application/pdf");
    EXPECT_EQ(readAll(path), partBytes(1));
    const QString mine = PrivateFiles::userFolder();
    ASSERT_FALSE(mine.isEmpty());
    // Opened files go into a folder per message, named from folder and id, under the private user
    // folder.
    EXPECT_EQ(QFileInfo(path).dir().absolutePath(), QDir(mine).filePath("att_inbox_5"));
    // The folder grants nothing to group or others.
    EXPECT_EQ(QFileInfo(QFileInfo(path).dir().absolutePath()).permissions()
                  & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
                     | QFile::WriteOther | QFile::ExeOther),
              QFile::Permissions());

    // Programs and scripts, by name or by type, are offered for saving and never fetched.
    stub.clearRequests();
    // Caught by name in any case, behind U+202E or with a trailing dot, or caught by type although
    // the name looks like a document.
    const QJsonObject programs[] = {
        {{"part_id", 1}, {"filename", "setup.exe"}, {"content_type", "application/octet-stream"}},
        {{"part_id", 1}, {"filename", "inv\u202Efdp.exe"}, {"content_type", "application/pdf"}},
        {{"part_id", 1}, {"filename", "notes.pdf"}, {"content_type", "application/x-msdownload"}},
        {{"part_id", 1}, {"filename", "run.desktop"}, {"content_type", "text/plain"}},
        {{"part_id", 1}, {"filename", "a.JS."}, {"content_type", ""}},
    };
    for (const QJsonObject &record : programs) {
        wait(AttachmentOpen::open(port, ann, "inbox", "5", record));
        // Still the single pdf opened above: no program reached openFile.
        EXPECT_EQ(port->openedFiles.size(), 1) << record["filename"].toString().toStdString();
        EXPECT_EQ(port->log.last(),
                  "result:"
                      + t("att_unsafe",
                          {{"name", AttachmentOpen::chipLabel(record["filename"].toString())}}));
    }
    EXPECT_TRUE(stub.requests().isEmpty());
    EXPECT_EQ(AttachmentOpen::chipLabel("inv\u202Efdp.exe"), "invfdp.exe");
    // The offer saves through the picker.
    port->answer.reset();
    // Taken from the last program's offer; with the picker answering nothing, it only shows that
    // the picker opens once.
    ASSERT_TRUE(port->resultAction);
    port->resultAction();
    EXPECT_EQ(port->pickerStarts.size(), 1);

    // Every part of the folder's name is a safe name: one folder, never a path.
    EXPECT_EQ(AttachmentOpen::messageFolder("inbox/sub", "../5"),
              QDir(mine).filePath("att_inbox_sub__5"));
}

TEST(AttachmentTypes, ExecutablesByNameOrType)
{
    struct
    {
        const char *name;
        const char *type;
        bool executable;
    } cases[] = {
        {"report.pdf", "application/pdf", false},
        {"photo.JPG", "image/jpeg", false},
        {"archive.zip", "application/zip", false},
        {"notes", "", false},
        {"setup.exe", "", true},
        {"SETUP.EXE", "application/pdf", true},
        {"x.lnk", "", true},
        {"start.desktop", "", true},
        {"a.js", "", true},
        {"a.ps1", "", true},
        {"a.sh", "", true},
        {"a.jar", "", true},
        {"a.msi", "", true},
        {"a.bat  ", "", true},
        {"a.pdf", "application/x-msdownload", true},
        {"a.txt", "text/javascript; charset=utf-8", true},
        {"a.txt", "application/x-sh", true},
        {"a.txt", "text/x-shellscript", true},
        {"a.dat", "application/x-executable", true},
    };
    // Extensions match in any case and after trailing spaces; MIME types match without parameters
    // such as charset; an unknown or missing extension with a harmless type is not executable.
    for (const auto &c : cases)
        EXPECT_EQ(
            AttachmentOpen::isExecutable(QString::fromLatin1(c.name), QString::fromLatin1(c.type)),
            c.executable)
            << c.name << " " << c.type;
}

// 100×50 scaled to a 512 height is 10.24 times, 1024 wide; the centered 512 keeps SVG x 25 to 75,
// the green band, so all corners are green.
TEST(SvgToPng, ShorterSideFillsTheSquare)
{
    // Red, green and blue quarters across: scaled by 10.24, the outer quarters are cut off.
    const QByteArray wide = R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="50">)"
                            R"(<rect x="0" y="0" width="25" height="50" fill="#f00"/>)"
                            R"(<rect x="25" y="0" width="50" height="50" fill="#0f0"/>)"
                            R"(<rect x="75" y="0" width="25" height="50" fill="#00f"/></svg>)";
    const std::optional<QByteArray> png = svgToPng(wide);
    ASSERT_TRUE(png);
    const QImage image = QImage::fromData(*png, "PNG");
    ASSERT_EQ(image.size(), QSize(512, 512));
    for (const QPoint p :
         {QPoint(1, 1), QPoint(510, 1), QPoint(1, 510), QPoint(510, 510), QPoint(256, 256)})
        EXPECT_EQ(image.pixelColor(p).rgb(), QColor(0, 255, 0).rgb()) << p.x() << "," << p.y();

    // A tall one: its top and bottom quarters go.
    const QByteArray tall = R"(<svg xmlns="http://www.w3.org/2000/svg" width="50" height="100">)"
                            R"(<rect x="0" y="0" width="50" height="25" fill="#f00"/>)"
                            R"(<rect x="0" y="25" width="50" height="50" fill="#00f"/></svg>)";
    // value_or gives a null image whose size fails the assertion, instead of dereferencing an
    // empty result.
    const QImage t = QImage::fromData(svgToPng(tall).value_or(QByteArray()), "PNG");
    ASSERT_EQ(t.size(), QSize(512, 512));
    // The tall one keeps SVG y 25 to 75, so just below the top edge is already blue, not red.
    EXPECT_EQ(t.pixelColor(256, 2).rgb(), QColor(0, 0, 255).rgb());

    // Empty input, text that is not SVG, and a zero width all give std::nullopt.
    for (const char *bad :
         {"", "not svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="0" height="50"/>)"})
        EXPECT_FALSE(svgToPng(QByteArray(bad))) << bad;
}
