#include "core/safe_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(SafeFile, CleanName)
{
    const std::pair<const char *, const char *> cases[] = {
        {"a/b\\c:d.txt", "a_b_c_d.txt"},
        {"../../etc/passwd", ".._.._etc_passwd"},
        {"..", "file"},
        {".", "file"},
        {"", "file"},
        {"  ", "file"},
        {"re\x01port\n.pdf", "report.pdf"},
        {"Отчёт 2024.pdf", "Отчёт 2024.pdf"},
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(SafeFile::cleanName(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

TEST(SafeFile, NumberedName)
{
    EXPECT_EQ(SafeFile::numberedName(QStringLiteral("a.txt"), 1), QStringLiteral("a.txt"));
    EXPECT_EQ(SafeFile::numberedName(QStringLiteral("a.txt"), 2), QStringLiteral("a (2).txt"));
    EXPECT_EQ(SafeFile::numberedName(QStringLiteral("noext"), 3), QStringLiteral("noext (3)"));
    EXPECT_EQ(SafeFile::numberedName(QStringLiteral(".bashrc"), 2), QStringLiteral(".bashrc (2)"));
}

TEST(SafeFile, WriteNewNeverOverwritesAndStaysInItsFolder)
{
    QTemporaryDir dir;
    const QString first = SafeFile::writeNew(dir.path(), QStringLiteral("r.txt"), "one");
    const QString second = SafeFile::writeNew(dir.path(), QStringLiteral("r.txt"), "two");
    EXPECT_EQ(first, dir.filePath(QStringLiteral("r.txt")));
    EXPECT_EQ(second, dir.filePath(QStringLiteral("r (2).txt")));
    QFile f(first);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("one"));

    const QString escaped = SafeFile::writeNew(dir.path(), QStringLiteral("../escape.txt"), "x");
    EXPECT_EQ(QFileInfo(escaped).absolutePath(), QDir(dir.path()).absolutePath());
    EXPECT_FALSE(QFile::exists(QDir(dir.path()).absoluteFilePath(QStringLiteral("../escape.txt"))));

    EXPECT_TRUE(
        SafeFile::writeNew(dir.filePath(QStringLiteral("missing")), QStringLiteral("a"), "x")
            .isEmpty());
}
