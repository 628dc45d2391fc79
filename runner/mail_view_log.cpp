/*
 * Appends timestamped lines to the mail view log. It silently does nothing when there is no
 * private folder or the file cannot be opened.
 */
#include "mail_view_log.h"

#include "core/private_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTime>

namespace MailViewLog {

QString path()
{
    const QString folder = PrivateFiles::userFolder();
    if (folder.isEmpty())
        return {};
    return QDir(folder).filePath(QStringLiteral("tervan_mailview.log"));
}

void write(const QString &message)
{
    const QString file = path();
    if (file.isEmpty())
        return;
    const QFileInfo info(file);
    // An oversized file is deleted before opening, so the next line starts it anew; anything that
    // is not a plain file is left alone.
    if (!info.isSymLink() && info.isFile() && info.size() > kLimit)
        QFile::remove(file);
    QFile out(file);
    if (!PrivateFiles::openAppend(out))
        return;
    const QString line = QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz ")) + message
        + QLatin1Char('\n');
    out.write(line.toUtf8());
}

} // namespace MailViewLog
