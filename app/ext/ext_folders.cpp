/*
 * Maps an IMAP folder listing to role slugs ("inbox", "sent", "drafts", "junk", "trash") and
 * reversible "x." slugs for the user's own folders, and back again. discover builds an ExtFolders
 * from a LIST answer, toJson/fromJson keep it between runs, and pathOf/slugOf translate in both
 * directions. Paths stay in the server's encoded form; decodePath/encodePath convert only for
 * display or commands.
 */
#include "ext/ext_folders.h"

#include "ext/ext_error.h"
#include "net/utf7.h"

#include <QJsonArray>

namespace {

// The order in which the name pass below tries the roles for each folder.
const QStringList kRoles{QStringLiteral("sent"), QStringLiteral("drafts"), QStringLiteral("junk"),
                         QStringLiteral("trash")};

// Lower-case names per role, matched against a folder's lowercased name only when no special-use
// flag already gave that role a folder.
const QMap<QString, QStringList> &nameTable()
{
    static const QMap<QString, QStringList> t{
        {QStringLiteral("sent"),
         {QStringLiteral("sent"), QStringLiteral("sent items"), QStringLiteral("sent mail"),
          QStringLiteral("sent messages"), QStringLiteral("отправленные"),
          QStringLiteral("[gmail]/sent mail"), QStringLiteral("[gmail]/отправленные"),
          QStringLiteral("inbox.sent"), QStringLiteral("inbox/sent")}},
        {QStringLiteral("drafts"),
         {QStringLiteral("drafts"), QStringLiteral("draft"), QStringLiteral("черновики"),
          QStringLiteral("[gmail]/drafts"), QStringLiteral("[gmail]/черновики"),
          QStringLiteral("inbox.drafts")}},
        {QStringLiteral("junk"),
         {QStringLiteral("junk"), QStringLiteral("spam"), QStringLiteral("спам"),
          QStringLiteral("junk e-mail"), QStringLiteral("junk email"), QStringLiteral("bulk mail"),
          QStringLiteral("[gmail]/spam"), QStringLiteral("[gmail]/спам"),
          QStringLiteral("inbox.junk"), QStringLiteral("inbox.spam")}},
        {QStringLiteral("trash"),
         {QStringLiteral("trash"), QStringLiteral("deleted"), QStringLiteral("deleted items"),
          QStringLiteral("deleted messages"), QStringLiteral("корзина"),
          QStringLiteral("удаленные"), QStringLiteral("удалённые"), QStringLiteral("[gmail]/trash"),
          QStringLiteral("[gmail]/bin"), QStringLiteral("[gmail]/корзина"),
          QStringLiteral("inbox.trash")}},
    };
    return t;
}

// Only the exact name INBOX, ignoring case; "INBOX/Sub" is not the inbox.
bool isInbox(const QString &path)
{
    return path.compare(QLatin1String("INBOX"), Qt::CaseInsensitive) == 0;
}

} // namespace

QString decodePath(const QString &encodedPath)
{
    return Imap::Utf7::decode(encodedPath.toUtf8());
}

QString encodePath(const QString &name)
{
    return QString::fromUtf8(Imap::Utf7::encode(name));
}

// Four passes over the same listing: flags, then names, then the custom list (which needs the
// final system map), then the delimiter.
ExtFolders ExtFolders::discover(const QList<Imap::Mailbox> &listing)
{
    ExtFolders f;
    // The first flag found wins and the loop breaks, so one folder takes at most one role here.
    static const std::pair<const char *, const char *> uses[]
        = {{"\\Sent", "sent"}, {"\\Drafts", "drafts"}, {"\\Junk", "junk"}, {"\\Trash", "trash"}};
    for (const Imap::Mailbox &m : listing) {
        for (const auto &[flag, role] : uses) {
            if (m.has(flag)) {
                // When two folders carry the same flag, the first one listed keeps the role.
                if (!f.system.contains(QLatin1String(role)))
                    f.system.insert(QLatin1String(role), QString::fromUtf8(m.rawName));
                break;
            }
        }
    }
    for (const Imap::Mailbox &m : listing) {
        const QString lower = m.name.toLower();
        for (const QString &role : kRoles) {
            // A role filled by a flag is never overridden by a name; e.g. a folder named "Spam"
            // without \Junk becomes junk only if no folder is flagged \Junk.
            if (!f.system.contains(role) && nameTable().value(role).contains(lower))
                f.system.insert(role, QString::fromUtf8(m.rawName));
        }
    }
    for (const Imap::Mailbox &m : listing) {
        const QString path = QString::fromUtf8(m.rawName);
        const QString lower = m.name.toLower();
        // Left out of the custom list: INBOX and role folders, unselectable or virtual folders
        // (\All, \Flagged), vanished ones, and Gmail's top-level container.
        if (f.isSystemPath(path) || m.has("\\Noselect") || m.has("\\All") || m.has("\\Flagged")
            || m.has("\\NonExistent") || lower == QLatin1String("[gmail]")
            || lower == QLatin1String("[google mail]"))
            continue;
        f.custom << Custom{path, m.delimiter.isNull() ? QString() : QString(m.delimiter)};
    }
    // The delimiter kept is the last non-null one in the listing; with none, the default "/"
    // stays.
    for (const Imap::Mailbox &m : listing) {
        if (!m.delimiter.isNull())
            f.delim = QString(m.delimiter);
    }
    return f;
}

bool ExtFolders::isSystemPath(const QString &path) const
{
    if (isInbox(path))
        return true;
    // Compares encoded paths exactly, so only INBOX gets the case-insensitive match.
    for (auto it = system.cbegin(); it != system.cend(); ++it) {
        if (it.value() == path)
            return true;
    }
    return false;
}

QJsonObject ExtFolders::toJson() const
{
    QJsonObject sys;
    for (auto it = system.cbegin(); it != system.cend(); ++it)
        sys.insert(it.key(), it.value());
    QJsonArray list;
    for (const Custom &c : custom) {
        QJsonObject o;
        o.insert(QStringLiteral("p"), c.path);
        o.insert(QStringLiteral("d"), c.delim);
        list << o;
    }
    QJsonObject o;
    o.insert(QStringLiteral("system"), sys);
    o.insert(QStringLiteral("custom"), list);
    o.insert(QStringLiteral("delim"), delim);
    return o;
}

// Rebuilds from toJson's shape; entries of the wrong type are skipped rather than failing the
// whole load.
ExtFolders ExtFolders::fromJson(const QJsonObject &o)
{
    ExtFolders f;
    const QJsonObject sys = o.value(QLatin1String("system")).toObject();
    for (auto it = sys.constBegin(); it != sys.constEnd(); ++it) {
        if (it.value().isString())
            f.system.insert(it.key(), it.value().toString());
    }
    // Written after the saved roles, so a stored "inbox" value is always replaced by INBOX.
    f.system.insert(QStringLiteral("inbox"), QStringLiteral("INBOX"));
    for (const QJsonValue &v : o.value(QLatin1String("custom")).toArray()) {
        const QJsonObject c = v.toObject();
        // A custom entry without a string "p" is dropped; a missing "d" becomes an empty
        // delimiter.
        if (c.value(QLatin1String("p")).isString())
            f.custom << Custom{c.value(QLatin1String("p")).toString(),
                               c.value(QLatin1String("d")).toString()};
    }
    // A missing or non-string "delim" falls back to "/".
    f.delim = o.value(QLatin1String("delim")).toString(QStringLiteral("/"));
    return f;
}

// An empty slug means the inbox. Any well-formed "x." slug yields its path whether or not that
// folder is in `custom`; a slug that is neither a role in the map nor decodable gives none.
std::optional<QString> ExtFolders::pathOf(const QString &slug) const
{
    if (slug.isEmpty() || slug == QLatin1String("inbox"))
        return QStringLiteral("INBOX");
    if (auto it = system.constFind(slug); it != system.constEnd())
        return *it;
    return slugPath(slug);
}

// The reverse of pathOf: INBOX in any case, then the first role key in key order whose path
// matches, else a custom slug built from the path itself.
QString ExtFolders::slugOf(const QString &path) const
{
    if (isInbox(path))
        return QStringLiteral("inbox");
    for (auto it = system.cbegin(); it != system.cend(); ++it) {
        if (it.value() == path)
            return it.key();
    }
    return customSlug(path);
}

// For example the path "Work" becomes the bytes "Work", base64url "V29yaw" with its "==" padding
// omitted, so the slug is "x.V29yaw".
QString customSlug(const QString &encodedPath)
{
    return QStringLiteral("x.")
        + QString::fromLatin1(encodedPath.toUtf8().toBase64(QByteArray::Base64UrlEncoding
                                                            | QByteArray::OmitTrailingEquals));
}

// Accepts only what customSlug could have produced, so pathOf never returns a path built from a
// malformed slug.
std::optional<QString> slugPath(const QString &slug)
{
    if (!slug.startsWith(QLatin1String("x.")))
        return std::nullopt;
    QByteArray data = slug.mid(2).toLatin1();
    // Rejects any character outside ASCII: there its Latin-1 and UTF-8 bytes differ. Also rejects
    // an empty payload.
    if (slug.mid(2).toLatin1() != slug.mid(2).toUtf8() || data.isEmpty())
        return std::nullopt;
    // Restores the padding customSlug omitted; "V29yaw" (6 characters) gets "==" to reach 8.
    while (data.size() % 4)
        data += '=';
    const auto decoded = QByteArray::fromBase64Encoding(
        data, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    const QString path = QString::fromUtf8(*decoded);
    // The bytes must be valid UTF-8 that round-trips, and the path must not be empty.
    if (path.isEmpty() || path.toUtf8() != *decoded)
        return std::nullopt;
    return path;
}

// ruEn picks the Russian or English text; an unknown role comes back unchanged as its own name.
QString roleName(const QString &role)
{
    if (role == QLatin1String("inbox"))
        return ruEn("Входящие", "Inbox");
    if (role == QLatin1String("drafts"))
        return ruEn("Черновики", "Drafts");
    if (role == QLatin1String("sent"))
        return ruEn("Отправленные", "Sent");
    if (role == QLatin1String("junk"))
        return ruEn("Спам", "Spam");
    if (role == QLatin1String("trash"))
        return ruEn("Корзина", "Trash");
    return role;
}
