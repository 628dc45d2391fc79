/*
 * Decides whether an attachment can be opened with one click, and opens it. isExecutable checks
 * both the cleaned file extension and the media type against fixed lists. open uses that check to
 * either offer saving through AttachmentSaver, or download into the folder from messageFolder and
 * hand the file to the port's openFile. chipLabel strips invisible characters from names shown to
 * the user, including the name in the unsafe-file notice.
 */
#include "content/attachment_open.h"

#include "content/attachment_saver.h"
#include "core/api.h"
#include "core/api_error.h"
#include "core/l10n.h"
#include "core/private_files.h"
#include "core/safe_file.h"

#include <QDir>
#include <QSet>

namespace AttachmentOpen {

namespace {

// Extensions that Windows, macOS or a Linux desktop run, install, mount or follow when opened.
const QSet<QString> &executableExtensions()
{
    // Built once on first use; it is matched against the lower-cased extension from isExecutable.
    static const QSet<QString> set{
        // Windows programs, installers, libraries and control panels
        "exe",
        "com",
        "scr",
        "pif",
        "msi",
        "msp",
        "mst",
        "msc",
        "cpl",
        "dll",
        "ocx",
        "sys",
        "drv",
        "gadget",
        "application",
        "appref-ms",
        "xbap",
        "appx",
        "appxbundle",
        "msix",
        "msixbundle",
        // scripts and script hosts
        "bat",
        "cmd",
        "js",
        "jse",
        "vbs",
        "vbe",
        "vb",
        "wsf",
        "wsc",
        "wsh",
        "ws",
        "ps1",
        "ps1xml",
        "ps2",
        "psc1",
        "psm1",
        "psd1",
        "hta",
        "sct",
        "scf",
        "inf",
        "reg",
        "chm",
        "hlp",
        "mshxml",
        "jar",
        "py",
        "pyw",
        "pyc",
        "pl",
        "rb",
        "php",
        "sh",
        "bash",
        "zsh",
        "csh",
        "ksh",
        "fish",
        "command",
        "tool",
        "applescript",
        "scpt",
        "workflow",
        "action",
        // shortcuts and launchers
        "lnk",
        "url",
        "desktop",
        "website",
        "library-ms",
        "settingcontent-ms",
        "search-ms",
        // packages and disk images that install or mount and auto-run
        "app",
        "pkg",
        "mpkg",
        "dmg",
        "run",
        "bin",
        "appimage",
        "deb",
        "rpm",
        "snap",
        "flatpak",
        "flatpakref",
        "iso",
        "img",
        "vhd",
        "vhdx",
        "apk",
    };
    return set;
}

bool isExecutableType(const QString &contentType)
{
    static const QSet<QString> exact{
        "application/x-msdownload",
        "application/x-msdos-program",
        "application/x-dosexec",
        "application/x-executable",
        "application/x-sharedlib",
        "application/x-mach-binary",
        "application/vnd.microsoft.portable-executable",
        "application/x-ms-installer",
        "application/x-msi",
        "application/x-ms-shortcut",
        "application/x-desktop",
        "application/java-archive",
        "application/x-java-archive",
        "application/hta",
        "application/x-bat",
        "application/x-sh",
        "application/x-csh",
        "application/x-python",
        "application/x-perl",
        "application/x-ruby",
        "application/x-php",
        "application/x-powershell",
        "application/vnd.debian.binary-package",
        "application/x-rpm",
        "application/x-apple-diskimage",
        "application/x-iso9660-image",
        "application/vnd.android.package-archive",
        "application/x-ms-application",
        "application/x-appimage",
    };
    // Parameters and case are dropped first. For example, "Application/X-SH; charset=utf-8"
    // becomes "application/x-sh".
    const QString type = contentType.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    // With no usable type, the decision rests on the extension alone.
    if (type.isEmpty())
        return false;
    // Every script type: text/javascript, application/ecmascript, text/x-shellscript,
    // text/vbscript, text/x-python-script, …
    return exact.contains(type) || type.contains(QLatin1String("script"))
        || type.contains(QLatin1String("executable"));
}

} // namespace

bool isExecutable(const QString &filename, const QString &contentType)
{
    // The name is cleaned before its extension is read. Only the last extension counts, so
    // "report.pdf.exe" gives "exe".
    const QString name = SafeFile::cleanName(filename);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot < 0 ? QString() : name.mid(dot + 1).trimmed().toLower();
    // Either test alone marks the file as executable.
    return executableExtensions().contains(extension) || isExecutableType(contentType);
}

QString chipLabel(const QString &filename)
{
    QString out;
    // Read as code points, so surrogate pairs stay whole. C0 controls, DEL and C1 controls, lone
    // surrogates and format characters such as U+202E are dropped.
    for (char32_t c : QStringView(filename).toUcs4()) {
        if (c < 0x20 || (c >= 0x7f && c <= 0x9f) || (c >= 0xd800 && c <= 0xdfff)
            || QChar::category(c) == QChar::Other_Format)
            continue;
        out += QString::fromUcs4(&c, 1);
    }
    out = out.trimmed();
    // A name made only of dropped characters or spaces shows as "file".
    return out.isEmpty() ? QStringLiteral("file") : out;
}

QString messageFolder(const QString &folder, const QString &id)
{
    const QString base = PrivateFiles::userFolder();
    if (base.isEmpty())
        return {};
    // Each part is cleaned, and then the joined name is cleaned again.
    const QString path = QDir(base).filePath(SafeFile::cleanName(
        QStringLiteral("att_") + SafeFile::cleanName(folder) + u'_' + SafeFile::cleanName(id)));
    // When the folder cannot be made, the result is empty and open reports a failure.
    return PrivateFiles::makeFolder(path) ? path : QString();
}

QCoro::Task<> open(std::shared_ptr<AttachmentPort> port, std::shared_ptr<Api> api, QString folder,
                   QString id, QJsonObject record)
{
    const L l = L::system();
    const QString filename = record.value(QStringLiteral("filename")).toString();
    const QString contentType = record.value(QStringLiteral("content_type")).toString();
    const int partId = record.value(QStringLiteral("part_id")).toInt();
    if (isExecutable(filename, contentType)) {
        // Never run with one click: offer to save it where the user chooses.
        const AttRef ref{api, folder, id, partId, filename};
        // The save action holds the port only weakly; once the screen is gone, using the action
        // does nothing.
        const std::weak_ptr<AttachmentPort> weakPort = port;
        port->showResult(
            l.t(QStringLiteral("att_unsafe"), {{QStringLiteral("name"), chipLabel(filename)}}),
            l.t(QStringLiteral("att_save")), [weakPort, ref] {
                if (const auto p = weakPort.lock())
                    (void)AttachmentSaver::save(p, QList<AttRef>{ref});
            });
        co_return;
    }
    QString path;
    try {
        const QString directory = messageFolder(folder, id);
        // Thrown so that it reaches the same notice as a failed download.
        if (directory.isEmpty())
            throw ApiError(QStringLiteral("Вложение не загружено"));
        const QString name = filename.isEmpty() ? QStringLiteral("file") : filename;
        path = co_await api->download(folder, id, partId, name, directory);
    } catch (...) {
        port->showNotice(errorMessage(std::current_exception()));
        co_return;
    }
    // Reached only after a successful download into the private folder.
    port->openFile(path, contentType);
}

} // namespace AttachmentOpen
