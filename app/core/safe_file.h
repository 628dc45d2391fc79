#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class QFile;

// Writing files whose names come from outside (attachment names, downloads).
namespace SafeFile {

// The name as a file name that never leaves its folder nor misleads: "/", "\", ":" and the
// other characters Windows refuses become "_"; control characters and invisible format
// characters (bidirectional overrides and marks, zero-width characters) are removed; leading
// dots (a hidden file) and trailing dots and blanks are removed; an empty result becomes "file";
// a name that Windows reads as a device ("CON", "nul.txt", "COM1.log") gets "_" in front.
// A long name is shortened before its extension to at most 200 characters and 255 bytes of
// UTF-8, never inside a character.
QString cleanName(const QString &name);

// "name.ext", "name (2).ext", "name (3).ext", …: the n-th candidate for a free file name,
// shortened before the number when the number would take it past 255 bytes.
QString numberedName(const QString &name, int n);

// Creates a new file in `directory` under the cleaned name, or under the first numbered name
// that is free, and returns it open for writing; none when the folder cannot be written. An
// existing file is never opened.
std::unique_ptr<QFile> createNew(const QString &directory, const QString &name);

// Writes the bytes to a new file in `directory` under the cleaned name, or under the first
// numbered name that is free: an existing file is never overwritten. Returns the path
// written; an empty text when the folder cannot be written.
QString writeNew(const QString &directory, const QString &name, const QByteArray &bytes);

} // namespace SafeFile
