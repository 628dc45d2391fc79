/*
 * Keeps secrets as one JSON object in a file: read, write and remove each load the whole object
 * through load(), and write and remove store it back through save(). load() checks the folder and
 * the file's owner and mode before it parses anything. Every failure leaves through refuse(),
 * which throws SecureStore::Unavailable.
 */
#include "core/plain_file_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void refuse(const QString &why)
{
    throw SecureStore::Unavailable("the secrets file " + why.toStdString());
}

// The folder must be a real folder of this user that no one else can enter.
void checkFolder(const QString &folder)
{
    struct stat st
    {
    };
    // lstat does not follow links, so a folder reached through a symbolic link is not a directory
    // here and is refused.
    if (::lstat(QFile::encodeName(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        refuse(QStringLiteral("has no folder: ") + folder);
    // Any group or other bit fails the check: mode 0750 leaves 050 after the mask.
    if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        refuse(QStringLiteral("lies in a folder that is not private (mode 0700): ") + folder);
}

} // namespace

PlainFileStore::PlainFileStore(QString path) : m_path(QDir::cleanPath(std::move(path))) {}

std::unique_ptr<SecureStore> PlainFileStore::fromEnvironment()
{
    const QString path = qEnvironmentVariable("TERVAN_SECRETS_FILE");
    if (path.isEmpty())
        return nullptr;
    // A relative path is resolved against the current folder once, here.
    return std::make_unique<PlainFileStore>(QFileInfo(path).absoluteFilePath());
}

QJsonObject PlainFileStore::load() const
{
    checkFolder(QFileInfo(m_path).path());
    // O_NOFOLLOW makes a symbolic link at the name fail to open. O_NONBLOCK keeps a pipe there
    // from blocking, and the fstat check below then refuses it.
    const int fd = ::open(QFile::encodeName(m_path).constData(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // A missing file is an empty store, so the first write creates it.
        if (errno == ENOENT)
            return {};
        refuse(QStringLiteral("cannot be opened: ") + m_path);
    }
    QFile file;
    struct stat st
    {
    };
    // fstat looks at the descriptor that will be read, so the file that is checked is the file
    // that is parsed.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()
        || (st.st_mode & 077) != 0 || !file.open(fd, QIODevice::ReadOnly, QFile::AutoCloseHandle)) {
        ::close(fd);
        refuse(QStringLiteral("is not a private plain file (mode 0600): ") + m_path);
    }
    QJsonParseError error{};
    // Valid JSON whose top level is an array is treated like unparsable text.
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    // A damaged file is never overwritten: the caller sees the store as unreadable.
    if (!doc.isObject())
        refuse(QStringLiteral("is damaged: ") + m_path);
    return doc.object();
}

void PlainFileStore::save(const QJsonObject &values) const
{
    // A new file beside the old one (mkstemp: mode 0600, never an existing name), then renamed
    // over it, so that a reader sees the old values or the new ones.
    QByteArray temp = QFile::encodeName(m_path) + ".XXXXXX";
    // mkstemp fills in the X's in place, so temp then holds the real name used by rename and
    // unlink.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        refuse(QStringLiteral("cannot be written: ") + m_path);
    const QByteArray bytes = QJsonDocument(values).toJson(QJsonDocument::Compact);
    // A short write or a failed fsync both count as failure; fsync puts the bytes on disk before
    // the rename makes them visible under the real name.
    const bool written
        = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(temp.constData(), QFile::encodeName(m_path).constData()) != 0) {
        ::unlink(temp.constData());
        refuse(QStringLiteral("cannot be written: ") + m_path);
    }
}

QCoro::Task<std::optional<QString>> PlainFileStore::read(QString key)
{
    const QJsonObject values = load();
    const auto it = values.constFind(key);
    // A stored value that is not a string reads as "".
    co_return it == values.constEnd() ? std::nullopt : std::optional<QString>(it->toString());
}

QCoro::Task<> PlainFileStore::write(QString key, QString value)
{
    QJsonObject values = load();
    values.insert(key, value);
    save(values);
    co_return;
}

QCoro::Task<> PlainFileStore::remove(QString key)
{
    QJsonObject values = load();
    // Removing an absent key leaves the file untouched.
    if (!values.contains(key))
        co_return;
    values.remove(key);
    save(values);
}
