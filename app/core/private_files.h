#pragma once

#include <QString>
#include <QStringList>

class QFile;

// The profile belongs to its user alone: the program's folders (preferences, mail cache, data,
// the per-user folder) are mode 0700 and its files 0600, whatever the umask. Symbolic links are
// never followed when a mode is changed or a file is made.
namespace PrivateFiles {

// Makes the folder, and any missing parent, mode 0700; an existing folder is set to 0700 (one
// that is a symbolic link is left as the user arranged it). False when it cannot be made.
bool makeFolder(const QString &path);

// Creates the file empty with mode 0600 when it is missing, or sets an existing plain file to
// 0600. False for a symbolic link or anything but a plain file, and when that fails.
bool makeFile(const QString &path);

// Sets the folder and everything below it to 0700 (folders) and 0600 (plain files). Symbolic
// links, and whatever they point to, are left alone.
void restrictTree(const QString &path);

// The program's own folders under the user's config, cache and data locations (the
// organisation's folder, or the application's when there is no organisation name).
QStringList profileFolders();

// restrictTree of each profile folder: start-up mends profiles written with wider modes.
void restrictProfile();

// The per-user folder for files written for the user to open and for logs: "tervan" in the
// runtime folder, else "private" in the cache; mode 0700, owned by the user, never a symbolic
// link. Empty when neither can be made.
QString userFolder();

// Opens the file for appending, creating it with mode 0600; an existing file is set to 0600.
// Refuses (false) a symbolic link, anything but a plain file, and a file of another user.
bool openAppend(QFile &file);

} // namespace PrivateFiles
