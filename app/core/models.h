#pragma once

#include <QDateTime>
#include <QExplicitlySharedDataPointer>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QSharedData>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class Api;

// A JSON value as text: strings as they are, numbers in their shortest form ("42", "1.5"),
// booleans as "true"/"false", anything else "".
QString jsonText(const QJsonValue &value);

// System folder slugs.
bool isSystemFolder(const QString &slug);

// One message of a list: a summary object shared by reference, so that a change of `seen`
// made through one holder is seen by all of them. Copies share the same summary.
class MailItem
{
public:
    MailItem();
    explicit MailItem(QJsonObject summary);
    // A summary wrapped for one account: the account's address is added under "account".
    static MailItem forAccount(QJsonObject summary, const QString &account);

    QJsonObject json() const;

    QString account() const;
    QString folder() const;
    QString id() const;
    QString key() const;
    QStringList ids() const;
    QString subject() const;
    QString from() const;
    QString to() const;
    QString preview() const;
    QString avatar() const;
    QString category() const;
    QString spoofTitle() const;
    std::optional<QDateTime> date() const;
    // The same instant as milliseconds since the epoch, for sorting and comparing.
    std::optional<qint64> dateMsecs() const;
    bool seen() const;
    bool flagged() const;
    bool hasAttachment() const;
    bool spoof() const;
    bool isBulk() const;

    void setSeen(bool value);
    void setFlagged(bool value);
    void setCategory(const QString &value);

    // The registered account this message belongs to; none when no registered account has
    // its address (an action on it must then be refused, never sent to another mailbox).
    std::shared_ptr<Api> api() const;

    bool sharesWith(const MailItem &other) const { return d == other.d; }

private:
    struct Data : QSharedData
    {
        QJsonObject summary;
        // What lists read of every row, read once: the summary changes only through setSeen and
        // setFlagged, which keep these in step. A list of 100,000 rows is merged, filtered and
        // diffed by these without going back to the JSON.
        mutable std::optional<QString> account;
        mutable std::optional<QString> key;
        mutable std::optional<std::optional<qint64>> time;
        mutable qint8 seen = -1; // -1: not read yet
        mutable qint8 flagged = -1;
    };
    QString text(const char *key) const;
    bool isTrue(const char *key) const;
    QExplicitlySharedDataPointer<Data> d;
};

// One row of the folder tree.
struct Folder
{
    QString slug;
    QString name;
    int total = 0;
    int unread = 0;
    bool system = false;
    int depth = 0;
    std::optional<QString> parent;
    bool hasChildren = false;

    int level() const;
    bool canNest(bool accountIsExt) const;

    // The flat, ordered rows of a folder list reply: system folders first with the inbox's
    // subfolders right after the inbox, then the other custom folders, depth first.
    static QList<Folder> fromApi(const QJsonObject &folderList);
};

// One address.
struct Addr
{
    QString name;
    QString email;

    QString display() const { return name.isEmpty() ? email : name; }
    bool operator==(const Addr &) const = default;

    // Splits a list at commas and semicolons that stand outside quotes, angle brackets and
    // comments, so that "Doe, John" <j@x.com> stays one address. Each piece is trimmed and read
    // as `Name <address>`, `<address>` or a bare address; empty pieces are skipped. Nothing is
    // checked here (see MailAddresses::isValid).
    static QList<Addr> parseList(const QString &text);
    static Addr parse(const QString &text);
};
