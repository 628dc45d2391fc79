#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class QFile;

// Writing files whose names come from outside (attachment names, downloads).
namespace SafeFile {

// The name with "/", "\" and ":" replaced by "_" and control characters removed; a name
// that would then be empty, "." or ".." becomes "file". The result never leaves its folder.
QString cleanName(const QString &name);

// "name.ext", "name (2).ext", "name (3).ext", …: the n-th candidate for a free file name.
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
