/*
 * Wraps raw sqlite3 connection and statement handles in owners that release them when destroyed,
 * and turns every non-OK result into a Sqlite::Error carrying SQLite's message. A Database opens
 * the connection and hands out Statements through prepare, which are bound, stepped and reset for
 * reuse; a Transaction brackets work between BEGIN and COMMIT.
 */
#include "store/sqlite.h"

#include "core/private_files.h"

#include <sqlite3.h>

namespace Sqlite {

namespace {

// With no connection there is no message to read, so a fixed text is used.
[[noreturn]] void fail(sqlite3 *db, const char *what)
{
    throw Error(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

} // namespace

Statement::Statement(sqlite3 *db, const char *sql) : m_db(db)
{
    if (sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK)
        fail(db, "prepare");
}

Statement::~Statement()
{
    if (m_stmt)
        sqlite3_finalize(m_stmt);
}

// The source gives up its statement so that only one destructor finalizes it.
Statement::Statement(Statement &&other) noexcept : m_db(other.m_db), m_stmt(other.m_stmt)
{
    other.m_stmt = nullptr;
}

Statement &Statement::bind(int index, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because utf8 is freed when
    // this returns.
    if (sqlite3_bind_text(m_stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT)
        != SQLITE_OK)
        fail(m_db, "bind");
    return *this;
}

Statement &Statement::bind(int index, qint64 value)
{
    if (sqlite3_bind_int64(m_stmt, index, value) != SQLITE_OK)
        fail(m_db, "bind");
    return *this;
}

Statement &Statement::bindNull(int index)
{
    if (sqlite3_bind_null(m_stmt, index) != SQLITE_OK)
        fail(m_db, "bind");
    return *this;
}

bool Statement::step()
{
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // Any other code is an error; the statement is reset before throwing so that it can be used
    // again.
    sqlite3_reset(m_stmt);
    fail(m_db, "step");
}

void Statement::run()
{
    // Any rows are read and discarded; reset also clears the bindings, so the next use must bind
    // every parameter again.
    while (step()) {}
    reset();
}

void Statement::reset()
{
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
}

QString Statement::text(int column) const
{
    const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    // A NULL column gives a null QString; the byte count is read after the text call so that it is
    // the length of the UTF-8 form.
    return data ? QString::fromUtf8(data, sqlite3_column_bytes(m_stmt, column)) : QString();
}

qint64 Statement::integer(int column) const
{
    return sqlite3_column_int64(m_stmt, column);
}

bool Statement::isNull(int column) const
{
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

Database::Database(const QString &path)
{
    // Made private before SQLite opens it: its journal, write-ahead log and shared-memory files
    // take the database file's mode.
    if (path != QLatin1String(":memory:") && !PrivateFiles::makeFile(path))
        throw Error("open: the file cannot be made private to the user");
    // NOMUTEX drops the connection's own locking, so two threads must not use one connection at
    // once; NOFOLLOW refuses a path that is a symbolic link.
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &m_db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX
                                       | SQLITE_OPEN_NOFOLLOW,
                                   nullptr);
    if (rc != SQLITE_OK) {
        // SQLite may hand back a handle even when opening fails, so its message is copied before
        // the handle is closed.
        const std::string message = m_db ? sqlite3_errmsg(m_db) : "out of memory";
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        throw Error("open: " + message);
    }
    sqlite3_extended_result_codes(m_db, 1);
}

Database::~Database()
{
    sqlite3_close_v2(m_db);
}

void Database::exec(const char *sql)
{
    char *message = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string text = message ? message : "error";
        sqlite3_free(message);
        throw Error("exec: " + text);
    }
}

int Database::userVersion()
{
    Statement s = prepare("PRAGMA user_version");
    return s.step() ? int(s.integer(0)) : 0;
}

void Database::setUserVersion(int version)
{
    // A pragma takes no parameters; the version is our own integer.
    exec(("PRAGMA user_version=" + std::to_string(version)).c_str());
}

int Database::changes() const
{
    return sqlite3_changes(m_db);
}

Database::Transaction::Transaction(Database &db) : m_db(db)
{
    m_db.exec("BEGIN");
}

Database::Transaction::~Transaction()
{
    // Errors are swallowed because this may run while another exception is unwinding the stack.
    if (!m_done) {
        try {
            m_db.exec("ROLLBACK");
        } catch (...) {}
    }
}

void Database::Transaction::commit()
{
    m_db.exec("COMMIT");
    // This is set only after COMMIT succeeds, so a failed commit still rolls back in the
    // destructor.
    m_done = true;
}

} // namespace Sqlite
