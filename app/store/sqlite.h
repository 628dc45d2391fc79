#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <stdexcept>

struct sqlite3;
struct sqlite3_stmt;

// A thin owner of the SQLite C API: a connection, prepared statements with bound parameters,
// and transactions that roll back unless committed. Every failure is an SqliteError.
namespace Sqlite {

class Error : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class Statement
{
public:
    Statement(sqlite3 *db, const char *sql);
    ~Statement();
    Statement(Statement &&other) noexcept;
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    // Parameters count from 1, as in SQL.
    Statement &bind(int index, const QString &text);
    Statement &bind(int index, qint64 value);
    Statement &bindNull(int index);
    // True while a row is there to read; false when done.
    bool step();
    // Runs a statement that returns no rows, then resets it for the next use.
    void run();
    void reset();

    QString text(int column) const;
    qint64 integer(int column) const;
    bool isNull(int column) const;

private:
    sqlite3 *m_db;
    sqlite3_stmt *m_stmt = nullptr;
};

class Database
{
public:
    // Opens (creating when missing) the file, with mode 0600 and never through a symbolic link.
    // Throws Error.
    explicit Database(const QString &path);
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    void exec(const char *sql);
    Statement prepare(const char *sql) { return Statement(m_db, sql); }
    int userVersion();
    void setUserVersion(int version);
    // Rows changed by the last statement.
    int changes() const;

    class Transaction
    {
    public:
        explicit Transaction(Database &db);
        ~Transaction();
        void commit();

    private:
        Database &m_db;
        bool m_done = false;
    };

private:
    sqlite3 *m_db = nullptr;
};

} // namespace Sqlite
