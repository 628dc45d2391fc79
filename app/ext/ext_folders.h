#pragma once

#include "net/imap_connection.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

// A direct mailbox's folders as the rest of the program sees them: role slugs for the special
// folders and "x." slugs for the mailbox's own. Paths are kept in their encoded (modified
// UTF-7) form, exactly as the server names them.
struct ExtFolders
{
    struct Custom
    {
        QString path;
        QString delim;
        bool operator==(const Custom &) const = default;
    };

    QMap<QString, QString> system{{QStringLiteral("inbox"), QStringLiteral("INBOX")}};
    QList<Custom> custom;
    QString delim = QStringLiteral("/");

    // Maps a LIST "" "*" answer: special-use flags first, then the well-known names.
    static ExtFolders discover(const QList<Imap::Mailbox> &listing);

    QJsonObject toJson() const;
    static ExtFolders fromJson(const QJsonObject &o);

    // The encoded path of a slug; none for a slug that names no folder.
    std::optional<QString> pathOf(const QString &slug) const;
    // The slug under which a path is shown.
    QString slugOf(const QString &path) const;
    // Whether the path is one of the system map's folders (INBOX in any case).
    bool isSystemPath(const QString &path) const;
};

// "x." + the unpadded base64url form of the path's UTF-8 bytes.
QString customSlug(const QString &encodedPath);
// The path a custom slug carries; none when it is not one or does not decode.
std::optional<QString> slugPath(const QString &slug);

QString decodePath(const QString &encodedPath);
QString encodePath(const QString &name);

// The display name of a role, in the system's language.
QString roleName(const QString &role);
