// The plain-file secret store of the demo and tests: shared between processes through the
// file, private by mode, and refusing (never falling back to the keyring) when it is not.
#include "core/plain_file_store.h"

#include "temp_profile.h"
#include "wait.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Owner-only read, write and search, which is mode 0700. The refusal cases widen it by adding
// single bits.
constexpr QFile::Permissions kPrivateFolder
    = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

// A fresh temporary directory holding a private "secrets" subfolder. The secrets file inside it is
// not created here, so it does not exist until a store writes it. Members initialise in
// declaration order, so dir exists before folder and file are derived from it.
struct SecretsFolder
{
    QTemporaryDir dir;
    QString folder = dir.filePath(QStringLiteral("secrets"));
    QString file = folder + QStringLiteral("/secrets.json");
    SecretsFolder() { QDir().mkdir(folder, kPrivateFolder); }
};

// Gives an empty array when the file cannot be opened. This lets "no file" be compared before and
// after as easily as real contents.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(PlainFileStore, TwoStoresOnOneFileSeeEachOthersWrites)
{
    SecretsFolder place;
    PlainFileStore first(place.file);
    PlainFileStore second(place.file); // as another process would
    // Nothing is written yet and the folder is private. Reading a missing key gives an empty
    // result instead of throwing Unavailable.
    EXPECT_FALSE(wait(second.read(QStringLiteral("accounts"))));
    wait(first.write(QStringLiteral("accounts"),
                     QStringLiteral("[{\"email\":\"a@example.test\"}]")));
    // A non-ASCII value checks that text survives the round trip through the file unchanged.
    wait(first.write(QStringLiteral("ext:a@example.test"), QStringLiteral("пароль")));
    EXPECT_EQ(wait(second.read(QStringLiteral("accounts"))),
              QStringLiteral("[{\"email\":\"a@example.test\"}]"));
    EXPECT_EQ(wait(second.read(QStringLiteral("ext:a@example.test"))), QStringLiteral("пароль"));
    // The file that the first write creates gets mode 0600.
    EXPECT_EQ(fileMode(place.file), 0600);

    wait(second.remove(QStringLiteral("ext:a@example.test")));
    // Removing a key that was never stored completes without throwing.
    wait(second.remove(QStringLiteral("never-written")));
    EXPECT_FALSE(wait(first.read(QStringLiteral("ext:a@example.test"))));
    // Removing one key leaves the other key in the file.
    EXPECT_TRUE(wait(first.read(QStringLiteral("accounts"))));
    // No temporary files are left beside it.
    EXPECT_EQ(QDir(place.folder).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("secrets.json")});
}

// Each case builds a fresh private folder and spoils it in one way. All three operations must then
// throw Unavailable, and the file's bytes must stay as they were.
TEST(PlainFileStore, RefusesWhatIsNotPrivateAndLeavesItAlone)
{
    struct Case
    {
        const char *name;
        std::function<void(const SecretsFolder &)> arrange;
    };
    const Case cases[] = {
        {"folder open to others",
         [](const SecretsFolder &p) {
             // Adds read and search for others, so the folder becomes 0705.
             QFile::setPermissions(p.folder, kPrivateFolder | QFile::ReadOther | QFile::ExeOther);
         }},
        {"file readable by the group",
         [](const SecretsFolder &p) {
             QFile f(p.file);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write("{\"k\":\"v\"}");
             f.close();
             // Mode 0640: only the group read bit keeps the file from being private.
             QFile::setPermissions(p.file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
         }},
        {"file is a symbolic link",
         [](const SecretsFolder &p) {
             const QString target = p.dir.filePath(QStringLiteral("elsewhere.json"));
             QFile f(target);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write("{\"k\":\"v\"}");
             f.close();
             QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
             // The link's target has mode 0600, so only the link itself is what the store must
             // refuse.
             ASSERT_TRUE(QFile::link(target, p.file));
         }},
        {"damaged file",
         [](const SecretsFolder &p) {
             QFile f(p.file);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             // Truncated JSON in a file with a private mode, so only the contents are wrong.
             f.write("{\"k\":");
             f.close();
             QFile::setPermissions(p.file, QFile::ReadOwner | QFile::WriteOwner);
         }},
        {"no folder",
         [](const SecretsFolder &p) { ASSERT_TRUE(QDir(p.folder).removeRecursively()); }},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        SecretsFolder place;
        test.arrange(place);
        // Read before the store is built, so the check also covers construction. In the "no
        // folder" case this is empty and must stay empty: no file may be created.
        const QByteArray before = readAll(place.file);
        PlainFileStore store(place.file);
        EXPECT_THROW(wait(store.read(QStringLiteral("k"))), SecureStore::Unavailable);
        EXPECT_THROW(wait(store.write(QStringLiteral("k"), QStringLiteral("new"))),
                     SecureStore::Unavailable);
        EXPECT_THROW(wait(store.remove(QStringLiteral("k"))), SecureStore::Unavailable);
        EXPECT_EQ(readAll(place.file), before);
    }
}

TEST(PlainFileStore, TheEnvironmentChoosesItInsteadOfTheSystemsStorage)
{
    SecretsFolder place;
    qputenv("TERVAN_SECRETS_FILE", QFile::encodeName(place.file));
    // Clearing the instance makes the next instance() call choose again, this time with the
    // variable set.
    SecureStore::setInstance(nullptr);
    wait(SecureStore::instance().write(QStringLiteral("current"), QStringLiteral("0")));
    EXPECT_NE(dynamic_cast<PlainFileStore *>(&SecureStore::instance()), nullptr);
    // The store writes a single JSON object that maps each key to its string value.
    EXPECT_EQ(readAll(place.file), "{\"current\":\"0\"}");

    // A folder that is not private: the store refuses; it does not fall back to the keyring.
    QFile::setPermissions(place.folder, kPrivateFolder | QFile::ExeOther);
    // Reset again so the new instance sees the folder now at 0701.
    SecureStore::setInstance(nullptr);
    EXPECT_THROW(wait(SecureStore::instance().read(QStringLiteral("current"))),
                 SecureStore::Unavailable);
    qunsetenv("TERVAN_SECRETS_FILE");
    SecureStore::setInstance(nullptr);
    // With the variable unset, the chosen store is some other kind.
    EXPECT_EQ(dynamic_cast<PlainFileStore *>(&SecureStore::instance()), nullptr);
    // Leaves no chosen instance behind for later tests.
    SecureStore::setInstance(nullptr);
}
