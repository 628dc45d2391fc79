#include "core/prefs.h"
#include "core/private_files.h"
#include "core/startup.h"
#include "store/mail_store.h"
#include "wiring/start_steps.h"

#include "temp_profile.h"
#include "wait.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

void writeFile(const QString &path, const QByteArray &bytes, QFile::Permissions mode)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    QFile::setPermissions(path, mode);
}

constexpr QFile::Permissions kWide = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
    | QFile::ReadOther | QFile::ReadUser | QFile::WriteUser;
constexpr QFile::Permissions kWideFolder
    = kWide | QFile::ExeOwner | QFile::ExeUser | QFile::ExeGroup | QFile::ExeOther;

// Every folder and file under the root, links not followed (a link is listed, not entered).
QStringList everything(const QString &root)
{
    QStringList found{root};
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    return found;
}

// The steps of start-up that lay the profile out, run as the program runs them; the others
// (accounts, network) do nothing here.
void runProfileSteps()
{
    Startup startup;
    addStartSteps(startup);
    for (int s = 0; s <= int(Startup::Step::ServerPrefs); ++s) {
        const auto step = Startup::Step(s);
        if (step != Startup::Step::Prefs && step != Startup::Step::MailStore)
            startup.add(step, []() -> QCoro::Task<> { co_return; });
    }
    wait(startup.run({}));
}

} // namespace

TEST(PrivateFiles, TheProfileIsTheUsersAloneWhateverTheUmask)
{
    const ScopedUmask umask(022);
    TempProfile profile(TempProfile::Folders::Xdg);
    Prefs::instance().close();

    // A profile left by an older version: folders 0755, files 0644, and a link that points
    // out of the profile to a file of the same user.
    const QString config = profile.folder("config") + QStringLiteral("/Tervan");
    const QString cache = profile.folder("cache") + QStringLiteral("/Tervan");
    const QString data = profile.folder("data") + QStringLiteral("/Tervan");
    writeFile(profile.prefsFile(), "[General]\ntheme=dark\n", kWide);
    writeFile(cache + QStringLiteral("/tervan/mailstore/old.db-wal"), "old", kWide);
    writeFile(data + QStringLiteral("/tervan/notes/a.json"), "{}", kWide);
    QTemporaryDir outside;
    const QString victim = outside.filePath(QStringLiteral("victim"));
    writeFile(victim, "mine", kWide);
    ASSERT_TRUE(QFile::link(victim, config + QStringLiteral("/link")));
    for (const QString &root : {config, cache, data})
        for (const QString &path : everything(root))
            if (QFileInfo(path).isDir())
                QFile::setPermissions(path, kWideFolder);
    ASSERT_EQ(fileMode(profile.prefsFile()), 0644);
    ASSERT_EQ(fileMode(cache), 0755);

    runProfileSteps();
    EXPECT_EQ(Prefs::instance().theme(), QStringLiteral("dark"));
    // New files under the same umask: a preference written, a mail store with its companions.
    Prefs::instance().setTheme(QStringLiteral("light"));
    MailStore *store = MailStore::of(QStringLiteral("ann@x.test"));
    ASSERT_NE(store, nullptr);
    store->savePage(QStringLiteral("inbox"),
                    {{QStringLiteral("ok"), true},
                     {QStringLiteral("items"),
                      QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("1")}}}}});
    const QString db = MailStore::fileFor(QStringLiteral("ann@x.test"));
    ASSERT_TRUE(db.startsWith(cache));
    ASSERT_TRUE(QFile::exists(db + QStringLiteral("-wal")));
    ASSERT_TRUE(QFile::exists(db + QStringLiteral("-shm")));
    ASSERT_TRUE(PrivateFiles::makeFolder(data + QStringLiteral("/tervan/fresh/deeper")));
    ASSERT_TRUE(PrivateFiles::makeFile(data + QStringLiteral("/tervan/fresh/deeper/f")));

    int folders = 0, files = 0;
    for (const QString &root : {config, cache, data}) {
        for (const QString &path : everything(root)) {
            SCOPED_TRACE(path.toStdString());
            const QFileInfo info(path);
            if (info.isSymLink())
                continue;
            if (info.isDir()) {
                EXPECT_EQ(fileMode(path), 0700);
                ++folders;
            } else {
                EXPECT_EQ(fileMode(path), 0600);
                ++files;
            }
        }
    }
    EXPECT_GE(folders, 7);
    EXPECT_GE(files, 6); // tervan.ini, old.db-wal, a.json, the store and its two companions, f
    // The link was neither followed nor changed.
    EXPECT_TRUE(QFileInfo(config + QStringLiteral("/link")).isSymLink());
    EXPECT_EQ(fileMode(victim), 0644);

    MailStore::clearAll();
}

TEST(PrivateFiles, NothingIsMadeOrChangedThroughALink)
{
    const ScopedUmask umask(022);
    QTemporaryDir dir;
    QTemporaryDir outside;
    const QString victim = outside.filePath(QStringLiteral("victim"));
    writeFile(victim, "mine", kWide);
    const QString link = dir.filePath(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(victim, link));

    EXPECT_FALSE(PrivateFiles::makeFile(link));
    QFile file(link);
    EXPECT_FALSE(PrivateFiles::openAppend(file));
    PrivateFiles::restrictTree(link);
    EXPECT_EQ(fileMode(victim), 0644);
    QFile read(victim);
    ASSERT_TRUE(read.open(QIODevice::ReadOnly));
    EXPECT_EQ(read.readAll(), QByteArray("mine"));

    // A link to a folder: nothing below it is changed either.
    ASSERT_TRUE(QFile::link(outside.path(), dir.filePath(QStringLiteral("folder"))));
    PrivateFiles::restrictTree(dir.path());
    EXPECT_EQ(fileMode(victim), 0644);
    EXPECT_EQ(fileMode(dir.path()), 0700);

    // A database is never opened through a link: the store refuses, the target stays.
    MailStore::init(dir.filePath(QStringLiteral("store")));
    ASSERT_TRUE(QFile::link(victim, MailStore::fileFor(QStringLiteral("bob@x.test"))));
    MailStore *store = MailStore::of(QStringLiteral("bob@x.test"));
    // The broken file was replaced by a database of its own.
    ASSERT_NE(store, nullptr);
    EXPECT_FALSE(QFileInfo(MailStore::fileFor(QStringLiteral("bob@x.test"))).isSymLink());
    EXPECT_EQ(fileMode(MailStore::fileFor(QStringLiteral("bob@x.test"))), 0600);
    ASSERT_TRUE(read.seek(0));
    EXPECT_EQ(read.readAll(), QByteArray("mine"));
    MailStore::clearAll();
}
