#include "core/safe_file.h"

#include <QDir>
#include <QFile>

namespace SafeFile {

QString cleanName(const QString &name)
{
    QString clean;
    clean.reserve(name.size());
    for (QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':'))
            clean += QLatin1Char('_');
        else if (c.unicode() >= 0x20 && c.unicode() != 0x7f)
            clean += c;
    }
    if (clean.trimmed().isEmpty() || clean == QLatin1String(".") || clean == QLatin1String(".."))
        return QStringLiteral("file");
    return clean;
}

QString numberedName(const QString &name, int n)
{
    if (n <= 1)
        return name;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString suffix = QStringLiteral(" (%1)").arg(n);
    if (dot <= 0)
        return name + suffix;
    return name.left(dot) + suffix + name.mid(dot);
}

std::unique_ptr<QFile> createNew(const QString &directory, const QString &name)
{
    const QString clean = cleanName(name);
    const QDir dir(directory);
    for (int n = 1; n < 10000; ++n) {
        auto file = std::make_unique<QFile>(dir.filePath(numberedName(clean, n)));
        // NewOnly fails when the name is taken, also when another writer took it just now.
        if (file->open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return file;
        if (!file->exists())
            return nullptr;
    }
    return nullptr;
}

QString writeNew(const QString &directory, const QString &name, const QByteArray &bytes)
{
    const std::unique_ptr<QFile> file = createNew(directory, name);
    if (!file)
        return {};
    if (file->write(bytes) != bytes.size() || !file->flush()) {
        file->remove();
        return {};
    }
    file->close();
    return file->fileName();
}

} // namespace SafeFile
