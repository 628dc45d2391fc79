#include "mail_view_log.h"

#include "temp_profile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(MailViewLog, IsTheUsersAloneAndNeverFollowsALink)
{
    const ScopedUmask umask(022);
    TempProfile profile(TempProfile::Folders::Xdg);
    const QString log = MailViewLog::path();
    ASSERT_EQ(log, profile.folder("run") + QStringLiteral("/tervan/tervan_mailview.log"));
    EXPECT_EQ(fileMode(QFileInfo(log).path()), 0700);

    // A link planted at the log's name: the line is not written through it.
    QTemporaryDir outside;
    const QString victim = outside.filePath(QStringLiteral("victim"));
    {
        QFile f(victim);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("untouched\n");
    }
    ASSERT_TRUE(QFile::link(victim, log));
    MailViewLog::write(QStringLiteral("create 1"));
    EXPECT_EQ(readAll(victim), QByteArray("untouched\n"));
    EXPECT_TRUE(QFileInfo(log).isSymLink());
    // A large target does not make the size rule delete it through the link either.
    {
        QFile f(victim);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(300000, 'v'));
    }
    MailViewLog::write(QStringLiteral("create 2"));
    EXPECT_EQ(QFileInfo(victim).size(), 300000);

    // Without the link a fresh log starts, mode 0600 in a folder of mode 0700.
    ASSERT_TRUE(QFile::remove(log));
    MailViewLog::write(QStringLiteral("create 3"));
    EXPECT_TRUE(readAll(log).endsWith("create 3\n"));
    EXPECT_EQ(fileMode(log), 0600);
    EXPECT_EQ(fileMode(QFileInfo(log).path()), 0700);

    // A log left with wider modes is narrowed by the next line.
    QFile::setPermissions(
        log, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    MailViewLog::write(QStringLiteral("create 4"));
    EXPECT_EQ(fileMode(log), 0600);
    const QList<QByteArray> lines = readAll(log).split('\n');
    ASSERT_EQ(lines.size(), 3); // two lines and the empty rest
    EXPECT_TRUE(lines[0].endsWith(" create 3"));
    EXPECT_TRUE(lines[1].endsWith(" create 4"));

    // The size rule holds: past 256 KiB the file starts anew.
    {
        QFile f(log);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(QByteArray(300000, 'x'));
    }
    MailViewLog::write(QStringLiteral("create 5"));
    EXPECT_LT(QFileInfo(log).size(), 100);
    EXPECT_TRUE(readAll(log).endsWith("create 5\n"));
    EXPECT_EQ(fileMode(log), 0600);
}
