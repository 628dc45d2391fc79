/*
 * Tests SafeFile's name cleaning, which covers separators, controls, invisible format characters,
 * leading and trailing dots, Windows device names and byte and character limits. It also tests its
 * numbering of copies and writeNew, which writes a new file inside a given folder without
 * overwriting or leaving it.
 */
#include "core/safe_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(SafeFile, CleanName)
{
    // Separators and ":" become "_", control characters are removed, and leading dots are
    // stripped. For example, "../../etc/passwd" becomes ".._.._etc_passwd" and then
    // "_.._etc_passwd". A name left empty, blank or made only of dots becomes "file".
    const std::pair<const char *, const char *> cases[] = {
        {"a/b\\c:d.txt", "a_b_c_d.txt"},
        {"../../etc/passwd", "_.._etc_passwd"},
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

// Names that would hide the file, pass for another kind of file, or be refused by the file
// system.
TEST(SafeFile, CleanNameLeavesNothingMisleading)
{
    // Invisible format characters are removed, not replaced. Leading dots and trailing dots and
    // spaces are trimmed. A device name gets a "_" prefix only when it is the whole part before
    // the first dot, even with a trailing space ("PRN .log"). Names such as "COM10", "CONSOLE" and
    // "my CON" are left alone.
    const std::pair<QString, QString> cases[] = {
        // Right-to-left override: shown as "exe.txt", it is an executable.
        {QStringLiteral("invoice\u202Etxt.exe"), QStringLiteral("invoicetxt.exe")},
        {QStringLiteral("\u202Etxt.exe"), QStringLiteral("txt.exe")},
        {QStringLiteral("a\u200Eb\u200Fc\u2066d\u2067e\u2068f\u2069g\u202Ah\u202Bi\u202Cj"
                        "\u202Dk.pdf"),
         QStringLiteral("abcdefghijk.pdf")},
        {QStringLiteral("\uFEFFreport\u200B\u200D.pdf"), QStringLiteral("report.pdf")},
        {QStringLiteral("\U000E0041tag.txt"),
         QStringLiteral("tag.txt")}, // a format character beyond the BMP
        {QStringLiteral("bell\u0085\u009B.txt"), QStringLiteral("bell.txt")}, // C1 controls
        {QStringLiteral(".bashrc"), QStringLiteral("bashrc")},
        {QStringLiteral("...hidden.txt"), QStringLiteral("hidden.txt")},
        {QStringLiteral("\u202E.hidden"), QStringLiteral("hidden")},
        {QStringLiteral("name. . ."), QStringLiteral("name")},
        {QStringLiteral(" . . "), QStringLiteral("file")},
        {QStringLiteral("\u202E\u200E"), QStringLiteral("file")},
        {QStringLiteral("a*b?c\"d<e>f|g.txt"), QStringLiteral("a_b_c_d_e_f_g.txt")},
        {QStringLiteral("C:\\Windows\\evil.dll"), QStringLiteral("C__Windows_evil.dll")},
        {QStringLiteral("😀 photo.jpg"), QStringLiteral("😀 photo.jpg")},
        // Windows device names, with any extension and in any case.
        {QStringLiteral("CON.txt"), QStringLiteral("_CON.txt")},
        {QStringLiteral("con"), QStringLiteral("_con")},
        {QStringLiteral("Nul.tar.gz"), QStringLiteral("_Nul.tar.gz")},
        {QStringLiteral("PRN .log"), QStringLiteral("_PRN .log")},
        {QStringLiteral("aux"), QStringLiteral("_aux")},
        {QStringLiteral("COM1.pdf"), QStringLiteral("_COM1.pdf")},
        {QStringLiteral("lpt9"), QStringLiteral("_lpt9")},
        {QStringLiteral("COM10.pdf"), QStringLiteral("COM10.pdf")},
        {QStringLiteral("CONSOLE.txt"), QStringLiteral("CONSOLE.txt")},
        {QStringLiteral("my CON.txt"), QStringLiteral("my CON.txt")},
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(SafeFile::cleanName(in), out) << in.toStdString();
}

// Long names are cut before the extension to 200 characters and 255 bytes of UTF-8, whole
// characters only.
TEST(SafeFile, LongNamesKeepTheirExtension)
{
    struct Case
    {
        QString in;
        QString out;
    };
    const QString pdf300 = QString(296, u'a') + QStringLiteral(".pdf");
    const QString cyrillic = QString(300, QChar(0x0436)) + QStringLiteral(".docx"); // 2 bytes each
    const QString cjk = QString(300, QChar(0x6587)) + QStringLiteral(".txt"); // 3 bytes each
    QString emoji; // 4 bytes each, two UTF-16 units
    for (int i = 0; i < 100; ++i)
        emoji += QStringLiteral("😀");
    // Traces: 296 a plus ".pdf" is cut to 196 plus 4, which is 200 characters. Cyrillic leaves
    // (255−5)/2 = 125 letters, CJK (255−4)/3 = 83, and emoji (255−4)/4 = 62, which is 124 UTF-16
    // units. Without an extension, emoji give 255/4 = 63.
    const Case cases[] = {
        {pdf300, QString(196, u'a') + QStringLiteral(".pdf")},
        {QString(295, u'b') + QStringLiteral(".jpeg"),
         QString(195, u'b') + QStringLiteral(".jpeg")},
        // A 20-character tail is no extension: the name is simply cut.
        {QString(280, u'c') + u'.' + QString(19, u'd'), QString(200, u'c')},
        {cyrillic, QString(125, QChar(0x0436)) + QStringLiteral(".docx")},
        {cjk, QString(83, QChar(0x6587)) + QStringLiteral(".txt")},
        {emoji + QStringLiteral(".png"), emoji.left(2 * 62) + QStringLiteral(".png")},
        {emoji, emoji.left(2 * 63)},
        {QString(200, u'e') + QStringLiteral(".txt"), QString(196, u'e') + QStringLiteral(".txt")},
        {QString(196, u'f') + QStringLiteral(".txt"), QString(196, u'f') + QStringLiteral(".txt")},
    };
    for (const Case &c : cases) {
        const QString name = SafeFile::cleanName(c.in);
        EXPECT_EQ(name, c.out) << c.in.toStdString();
        EXPECT_LE(name.toUtf8().size(), 255) << c.in.toStdString();
        // Checks that the round trip through UTF-8 is lossless, so no surrogate pair or multi-byte
        // sequence was split.
        EXPECT_EQ(QString::fromUtf8(name.toUtf8()), name); // no half character
    }
    // The number of a second copy never takes a name past the limit.
    const QString full = SafeFile::cleanName(cyrillic);
    // The full name is 125 letters plus ".docx", exactly 255 bytes. Adding " (2)" forces the stem
    // to shrink, so only a prefix of at least 120 letters is checked, alongside the byte limit.
    const QString second = SafeFile::numberedName(full, 2);
    EXPECT_LE(second.toUtf8().size(), 255);
    EXPECT_TRUE(second.endsWith(QStringLiteral(" (2).docx")));
    EXPECT_TRUE(second.startsWith(QString(120, QChar(0x0436))));
}

TEST(SafeFile, NumberedName)
{
    // Copy 1 keeps the name. Later numbers go before the extension, and ".bashrc" is treated as
    // having none.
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
    // Writing the same name again gets " (2)" instead of overwriting the first file.
    EXPECT_EQ(second, dir.filePath(QStringLiteral("r (2).txt")));
    QFile f(first);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("one"));

    const QString escaped = SafeFile::writeNew(dir.path(), QStringLiteral("../escape.txt"), "x");
    // "../escape.txt" is cleaned, so the file lands inside the folder itself.
    EXPECT_EQ(QFileInfo(escaped).absolutePath(), QDir(dir.path()).absolutePath());
    EXPECT_FALSE(QFile::exists(QDir(dir.path()).absoluteFilePath(QStringLiteral("../escape.txt"))));

    // A folder that does not exist gives an empty path and is not created.
    EXPECT_TRUE(
        SafeFile::writeNew(dir.filePath(QStringLiteral("missing")), QStringLiteral("a"), "x")
            .isEmpty());

    // A name too long for the file system is written, shortened, twice.
    const QString longName = QString(300, QChar(0x0436)) + QStringLiteral(".pdf");
    const QString one = SafeFile::writeNew(dir.path(), longName, "1");
    // Both writes are shortened with ".pdf" kept, and the second gets a name distinct from the
    // first.
    const QString two = SafeFile::writeNew(dir.path(), longName, "2");
    ASSERT_FALSE(one.isEmpty());
    ASSERT_FALSE(two.isEmpty());
    EXPECT_NE(one, two);
    for (const QString &path : {one, two}) {
        EXPECT_TRUE(path.endsWith(QStringLiteral(".pdf")));
        EXPECT_LE(QFileInfo(path).fileName().toUtf8().size(), 255);
        EXPECT_TRUE(QFile::exists(path));
    }

    // Never a hidden file.
    const QString hidden = SafeFile::writeNew(dir.path(), QStringLiteral(".profile"), "x");
    // The leading dot is dropped, so the result is "profile".
    EXPECT_EQ(QFileInfo(hidden).fileName(), QStringLiteral("profile"));
}
