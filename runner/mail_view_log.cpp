#include "mail_view_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTime>

namespace MailViewLog {

QString path()
{
    const QString temp = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    if (temp.isEmpty())
        return {};
    return QDir(temp).filePath(QStringLiteral("tervan_mailview.log"));
}

void write(const QString &message)
{
    const QString file = path();
    if (file.isEmpty())
        return;
    const QFileInfo info(file);
    if (info.exists() && info.size() > kLimit)
        QFile::remove(file);
    QFile out(file);
    if (!out.open(QIODevice::Append | QIODevice::WriteOnly))
        return;
    const QString line = QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz ")) + message
        + QLatin1Char('\n');
    out.write(line.toUtf8());
}

} // namespace MailViewLog
