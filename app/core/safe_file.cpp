#include "core/safe_file.h"

#include <QDir>
#include <QFile>

namespace SafeFile {

namespace {

// Most file systems take names of up to 255 bytes; a name also stays short enough to read.
constexpr qsizetype kMaxBytes = 255;
constexpr qsizetype kMaxCharacters = 200;
// "report.pdf", "archive.tar.gz"'s ".gz": a tail longer than this is no extension.
constexpr qsizetype kMaxExtension = 12;

// Removed: control characters (C0, DEL, C1), lone surrogates, and the invisible format
// characters (bidirectional marks, embeddings, overrides and isolates, zero-width characters,
// the byte-order mark) that make a name read otherwise than it is ("\u202Etxt.exe" shows as
// "exe.txt").
bool isDropped(char32_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || (c >= 0xd800 && c <= 0xdfff)
        || QChar::category(c) == QChar::Other_Format;
}

// Characters that separate folders or that Windows does not allow in a name.
bool isReplaced(char32_t c)
{
    return c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<'
        || c == '>' || c == '|';
}

// Device names that Windows opens instead of a file, whatever the extension ("CON.txt",
// "lpt1.tar.gz"): the part before the first dot, trailing blanks ignored, in any case.
bool isReservedStem(const QString &name)
{
    static const QStringList reserved = [] {
        QStringList list{QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                         QStringLiteral("NUL")};
        for (int n = 1; n <= 9; ++n)
            list << QStringLiteral("COM%1").arg(n) << QStringLiteral("LPT%1").arg(n);
        return list;
    }();
    QStringView stem = QStringView(name).left(name.indexOf(QLatin1Char('.')));
    while (!stem.isEmpty() && stem.back().isSpace())
        stem.chop(1);
    return reserved.contains(stem.toString(), Qt::CaseInsensitive);
}

qsizetype utf8Size(char32_t c)
{
    return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

// The longest start of `text` (whole code points) within both limits.
QString cut(const QString &text, qsizetype maxCharacters, qsizetype maxBytes)
{
    QString out;
    qsizetype characters = 0;
    qsizetype bytes = 0;
    for (char32_t c : QStringView(text).toUcs4()) {
        if (characters + 1 > maxCharacters || bytes + utf8Size(c) > maxBytes)
            break;
        ++characters;
        bytes += utf8Size(c);
        out += QString::fromUcs4(&c, 1);
    }
    return out;
}

bool fits(const QString &name, qsizetype maxCharacters, qsizetype maxBytes)
{
    return name.toUcs4().size() <= maxCharacters && name.toUtf8().size() <= maxBytes;
}

// The position of the extension's dot, or -1: a dot that is not the first character, with a
// short tail after it.
qsizetype extensionDot(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || QStringView(name).mid(dot).toUcs4().size() > kMaxExtension)
        return -1;
    return dot;
}

// The name within both limits: the part before the extension is shortened, the extension kept;
// a name without one is simply cut.
QString shortened(const QString &name, qsizetype maxCharacters, qsizetype maxBytes)
{
    if (fits(name, maxCharacters, maxBytes))
        return name;
    const qsizetype dot = extensionDot(name);
    if (dot < 0)
        return cut(name, maxCharacters, maxBytes);
    const QString extension = name.mid(dot);
    return cut(name.left(dot), maxCharacters - extension.toUcs4().size(),
               maxBytes - extension.toUtf8().size())
        + extension;
}

} // namespace

QString cleanName(const QString &name)
{
    QString clean;
    clean.reserve(name.size());
    for (char32_t c : QStringView(name).toUcs4()) {
        if (isReplaced(c))
            clean += QLatin1Char('_');
        else if (!isDropped(c))
            clean += QString::fromUcs4(&c, 1);
    }
    clean = clean.trimmed();
    // A leading dot would hide the file; trailing dots and blanks vanish on Windows.
    qsizetype start = 0;
    while (start < clean.size() && clean.at(start) == QLatin1Char('.'))
        ++start;
    qsizetype end = clean.size();
    while (end > start && (clean.at(end - 1) == QLatin1Char('.') || clean.at(end - 1).isSpace()))
        --end;
    clean = clean.mid(start, end - start).trimmed();
    if (clean.isEmpty())
        return QStringLiteral("file");
    if (isReservedStem(clean))
        clean.prepend(QLatin1Char('_'));
    return shortened(clean, kMaxCharacters, kMaxBytes);
}

QString numberedName(const QString &name, int n)
{
    if (n <= 1)
        return name;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString suffix = QStringLiteral(" (%1)").arg(n);
    const QString base = dot <= 0 ? name : name.left(dot);
    const QString extension = dot <= 0 ? QString() : name.mid(dot);
    // The number must not take the name past the file system's limit.
    const QString tail = suffix + extension;
    return cut(base, kMaxBytes, kMaxBytes - tail.toUtf8().size()) + tail;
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
