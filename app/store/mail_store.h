#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace Sqlite {
class Database;
}

// The local cache of one account's mail in SQLite: the first page of every folder, every
// summary seen, message records fetched for reading, the folder list, and a full-text index.
// It is an optimisation only: every operation swallows its own errors, and a database that
// cannot be opened is deleted and rebuilt.
class MailStore
{
public:
    // --- The process's stores

    // Makes the cache folder (the application cache + "/mailstore" unless given; mode 0700)
    // and reads the retention; any failure turns the cache off.
    static void init(const QString &folder = {});
    static bool isOn();
    // The account's store, opened on first use; none when the cache is off, the address is
    // empty, or the database cannot be opened even after a rebuild.
    static MailStore *of(const QString &address);
    // The database file of an address.
    static QString fileFor(const QString &address);
    static int keepDays();
    static void setKeepDays(int days);
    static void drop(const QString &address);
    static void clearAll();
    static qint64 sizeBytes();

    ~MailStore();

    // --- One account's store

    std::optional<QJsonObject> page(const QString &folder);
    std::optional<QString> state(const QString &folder);
    void savePage(const QString &folder, const QJsonObject &page);
    void saveItems(const QJsonArray &items);
    std::optional<QJsonObject> folders();
    void putFolders(const QJsonObject &folders);
    void saveBody(const QString &folder, const QString &id, const QJsonObject &record,
                  bool opened = false);
    // The stored record, or none; marks it opened.
    std::optional<QJsonObject> body(const QString &folder, const QString &id);
    bool hasBody(const QString &folder, const QString &id);
    // Summaries whose words begin with every word of the query, newest first, at most 60.
    QJsonArray search(const QString &query, const QString &folder = {});
    void patch(const QString &folder, const QString &id, const QJsonObject &fields);
    void remove(const QString &folder, const QStringList &ids);
    void dropStates();
    // Forgets every row, body and saved page of a folder (its ids now name other messages).
    void dropFolder(const QString &folder);
    // Applies the retention and the size limit at once.
    void prune();
    // Whether the retention or the size limit has something to remove (cheap: two lookups).
    bool needsPrune();
    // Removes up to `batch` expired summaries (then, once none is left, applies the size
    // limit); true when more remain.
    bool pruneStep(int batch);

    // Total characters of stored records above which the least recently used quarter goes.
    qint64 bodyLimit = 314572800;

    // The full-text expression for a query: each word of two or more characters as a quoted
    // prefix term, all required; empty when no word is left.
    static QString matchExpression(const QString &query);
    // The plain text of a message record, as indexed for search.
    static QString plainText(const QJsonObject &record);

private:
    explicit MailStore(std::unique_ptr<Sqlite::Database> db);
    static std::unique_ptr<Sqlite::Database> openDatabase(const QString &path);
    static void addBodyTotal(Sqlite::Database &db);
    static void schedulePrune(const QString &key);
    void putItems(const QJsonArray &items);
    void writePage(const QString &folder, const QJsonObject &page);

    std::unique_ptr<Sqlite::Database> m_db;
};
