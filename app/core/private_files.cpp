/*
 * Creates and tightens folders and files so that only the user can use them: mode 0700 for folders
 * and 0600 for files on Unix, owner-only permission flags elsewhere, never changing anything
 * through a symbolic link at the final name. It also finds the profile folders to tighten
 * recursively, picks a private folder for runtime files, and opens append-only files after
 * checking what was actually opened.
 */
#include "core/private_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace PrivateFiles {

namespace {

constexpr QFileDevice::Permissions kFolderMode
    = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr QFileDevice::Permissions kFileMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

#ifdef Q_OS_UNIX
// Sets the mode of what the path names, never through a symbolic link.
bool setMode(const QByteArray &native, mode_t mode)
{
    // Some systems reject the no-follow flag with ENOTSUP or EOPNOTSUPP even for a plain file; any
    // other error is a real failure.
    if (::fchmodat(AT_FDCWD, native.constData(), mode, AT_SYMLINK_NOFOLLOW) == 0)
        return true;
    if (errno != ENOTSUP && errno != EOPNOTSUPP)
        return false;
    // A C library without the no-follow form: look first (the folders are the user's own).
    struct stat st
    {
    };
    return ::lstat(native.constData(), &st) == 0 && !S_ISLNK(st.st_mode)
        && ::chmod(native.constData(), mode) == 0;
}
#endif

bool isOwnPrivateFolder(const QString &path)
{
    // The folder is created first, so a missing one can still pass.
    if (!makeFolder(path))
        return false;
#ifdef Q_OS_UNIX
    struct stat st
    {
    };
    // A link to a folder passes makeFolder but fails S_ISDIR here, because lstat sees the link
    // itself.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode)
        && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
#else
    const QFileInfo info(path);
    return info.isDir() && !info.isSymLink();
#endif
}

} // namespace

bool makeFolder(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QString target = QDir::cleanPath(QDir(path).absolutePath());
    QStringList missing;
    // Walks up until a name exists or is a symbolic link, collecting the missing ones outermost
    // first: for /a/b/c with only /a present, missing is /a/b then /a/b/c. The root is its own
    // parent, which ends the walk.
    for (QString at = target; !QFileInfo(at).isSymLink() && !QFileInfo::exists(at);) {
        missing.prepend(at);
        const QString parent = QFileInfo(at).path();
        if (parent == at)
            break;
        at = parent;
    }
    for (const QString &folder : std::as_const(missing)) {
        // The umask may take bits away from the mode asked for: set it afterwards too.
        if (!QDir().mkdir(folder, kFolderMode) && !QFileInfo(folder).isDir())
            return false;
        QFile::setPermissions(folder, kFolderMode);
    }
    // Only folders created here and the target itself get their modes changed; existing ancestors
    // keep theirs.
    const QFileInfo info(target);
    if (info.isSymLink())
        return info.isDir(); // the user's own arrangement, left as it is
    if (!info.isDir())
        return false;
#ifdef Q_OS_UNIX
    return setMode(QFile::encodeName(target), 0700);
#else
    return QFile::setPermissions(target, kFolderMode);
#endif
}

bool makeFile(const QString &path)
{
#ifdef Q_OS_UNIX
    const QByteArray native = QFile::encodeName(path);
    struct stat st
    {
    };
    if (::lstat(native.constData(), &st) == 0)
        return S_ISREG(st.st_mode) && ((st.st_mode & 07777) == 0600 || setMode(native, 0600));
    if (errno != ENOENT)
        return false;
    // O_EXCL with O_NOFOLLOW fails if anything, a link included, appears at the name after the
    // lstat.
    const int fd
        = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // The umask may have removed bits from 0600 at creation; fchmod puts them back.
    const bool ok = ::fchmod(fd, 0600) == 0;
    ::close(fd);
    return ok;
#else
    const QFileInfo info(path);
    if (info.isSymLink() || (info.exists() && !info.isFile()))
        return false;
    if (!info.exists()) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return false;
    }
    return QFile::setPermissions(path, kFileMode);
#endif
}

void restrictTree(const QString &path)
{
#ifdef Q_OS_UNIX
    const QByteArray native = QFile::encodeName(path);
    struct stat st
    {
    };
    // A missing path is skipped silently; the walk reports no errors.
    if (::lstat(native.constData(), &st) != 0)
        return;
    if (S_ISREG(st.st_mode)) {
        if ((st.st_mode & 07777) != 0600)
            setMode(native, 0600);
        return;
    }
    // Only real folders are descended into, so a link inside the profile never leads the walk
    // elsewhere.
    if (!S_ISDIR(st.st_mode))
        return; // links, sockets and the like
    if ((st.st_mode & 07777) != 0700)
        setMode(native, 0700);
#else
    const QFileInfo info(path);
    if (info.isSymLink() || !info.exists())
        return;
    if (info.isFile()) {
        QFile::setPermissions(path, kFileMode);
        return;
    }
    if (!info.isDir())
        return;
    QFile::setPermissions(path, kFolderMode);
#endif
    const QStringList names = QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                   | QDir::NoDotAndDotDot);
    for (const QString &name : names)
        restrictTree(path + QLatin1Char('/') + name);
}

QStringList profileFolders()
{
    const QString org = QCoreApplication::organizationName();
    const QString own = org.isEmpty() ? QCoreApplication::applicationName() : org;
    QStringList folders;
    // Without an organisation or application name, the folder would be the base location itself,
    // so nothing is returned rather than the whole config, cache or data folder.
    if (own.isEmpty())
        return folders;
    for (const auto location :
         {QStandardPaths::GenericConfigLocation, QStandardPaths::GenericCacheLocation,
          QStandardPaths::GenericDataLocation}) {
        const QString base = QStandardPaths::writableLocation(location);
        const QString folder = base + QLatin1Char('/') + own;
        // When two locations resolve to the same base, the folder is listed once.
        if (!base.isEmpty() && !folders.contains(folder))
            folders << folder;
    }
    return folders;
}

void restrictProfile()
{
    for (const QString &folder : profileFolders())
        restrictTree(folder);
}

QString userFolder()
{
    const struct
    {
        QStandardPaths::StandardLocation location;
        const char *name;
    } places[] = {
#ifndef Q_OS_WIN
        // Elsewhere the runtime location is the home folder itself.
        {QStandardPaths::RuntimeLocation, "tervan"},
#endif
        {QStandardPaths::CacheLocation, "private"},
    };
    // The first place that is, or can be made, this user's private folder wins; an empty string
    // means neither qualified.
    for (const auto &place : places) {
        const QString base = QStandardPaths::writableLocation(place.location);
        if (base.isEmpty())
            continue;
        const QString folder = base + QLatin1Char('/') + QLatin1String(place.name);
        if (isOwnPrivateFolder(folder))
            return folder;
    }
    return {};
}

bool openAppend(QFile &file)
{
#ifdef Q_OS_UNIX
    // No-follow: a link planted at the name is refused, not written through. Non-blocking: a
    // pipe planted there fails at once instead of hanging the writer.
    const int fd
        = ::open(QFile::encodeName(file.fileName()).constData(),
                 O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    struct stat st
    {
    };
    // The checks run on the opened descriptor. It must be a regular file of this user with exactly
    // one link, so a hard link to another file is refused, and an existing file is tightened to
    // 0600.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()
        || st.st_nlink != 1 || ::fchmod(fd, 0600) != 0
        || !file.open(fd, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        // On any failure the descriptor is closed and the file stays unopened.
        return false;
    }
    return true;
#else
    const QFileInfo info(file.fileName());
    if (info.isSymLink() || (info.exists() && !info.isFile()))
        return false;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    file.setPermissions(kFileMode);
    return true;
#endif
}

} // namespace PrivateFiles
