/*
 * Keeps a per-account SQLite cache, one file per lowercased address, behind a process-wide
 * registry holding the cache folder (empty means off), the retention in days and the open stores.
 * `of` opens a store, or deletes and rebuilds a damaged file; openDatabase creates the tables when
 * the schema version differs, and addBodyTotal adds a trigger-maintained total of stored record
 * sizes. Instance operations run through `guarded`, so a failure is logged and yields an empty
 * result, and multi-step writes share one transaction. Summaries live in msgs with their full-text
 * rows under the same rowid. Pruning deletes expired summaries in batches over event-loop turns,
 * then the least recently used records when their total exceeds bodyLimit; init must run first, or
 * `of` returns none.
 */
#include "store/mail_store.h"

#include "core/log.h"
#include "core/models.h"
#include "core/prefs.h"
#include "core/private_files.h"
#include "store/sqlite.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>

#include <exception>
#include <map>

namespace {

// Compared with the file's user_version; any other value drops and recreates every table, so
// changing it empties every existing cache.
constexpr int kSchemaVersion = 1;
// Milliseconds in a day; the retention cutoff is now minus days × this, e.g. 90 days reaches back
// 7,776,000,000 ms.
constexpr qint64 kDayMs = 86'400'000;
// Passed as the LIMIT of every search.
constexpr int kSearchLimit = 60;
// Rows that one step of a deferred prune deletes before it lets the event loop run again.
constexpr int kPruneBatch = 500;

// Shared by all static methods; init resets it.
struct Registry
{
    QString folder; // empty: the cache is off
    int keepDays = 90;
    // Keyed by lowercased address and owning each store; a pointer returned by `of` stays valid
    // only until init, drop or clearAll removes its entry.
    std::map<QString, std::unique_ptr<MailStore>> open;
};

Registry &registry()
{
    static Registry r;
    return r;
}

qint64 now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

QString toText(const QJsonObject &o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

std::optional<QJsonObject> toObject(const QString &text)
{
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isObject())
        return std::nullopt;
    return doc.object();
}

qint64 dateMs(const QJsonValue &value)
{
    // A date that does not parse becomes 0, which sorts last in search and lies below any
    // retention cutoff, so such summaries are the first pruned.
    const QDateTime date = QDateTime::fromString(jsonText(value), Qt::ISODateWithMs);
    return date.isValid() ? date.toMSecsSinceEpoch() : 0;
}

QString folderOf(const QJsonObject &o)
{
    const QJsonValue v = o.value(QStringLiteral("folder"));
    // A missing or null folder counts as "inbox".
    return v.isUndefined() || v.isNull() ? QStringLiteral("inbox") : jsonText(v);
}

// Runs a store operation; a failure is logged and swallowed, as the cache is an optimisation:
// the result is then empty (none, false, an empty list).
template<typename F> auto guarded(const char *what, F &&f) -> std::invoke_result_t<F>
{
    using R = std::invoke_result_t<F>;
    try {
        return f();
    } catch (const std::exception &e) {
        qCDebug(lcStore) << what << "failed:" << e.what();
    } catch (...) {
        qCDebug(lcStore) << what << "failed";
    }
    // Needed so a void-returning operation instantiates without a return value; otherwise R()
    // gives none, false or an empty array.
    if constexpr (!std::is_void_v<R>)
        return R();
}

void deleteFiles(const QString &path)
{
    // The database file plus SQLite's WAL, shared-memory and rollback-journal side files; a
    // missing one is skipped.
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
        QFile::remove(path + QLatin1String(suffix));
}

} // namespace

// --- The process's stores

void MailStore::init(const QString &folder)
{
    Registry &r = registry();
    // Closing every store first makes earlier pointers from `of` dangle.
    r.open.clear();
    const QString path = folder.isEmpty()
        ? QStandardPaths::writableLocation(QStandardPaths::CacheLocation)
            + QStringLiteral("/mailstore")
        : folder;
    // The folder is kept only when it was made; otherwise it is empty and the cache is off.
    r.folder = PrivateFiles::makeFolder(path) ? path : QString();
    bool ok = false;
    const int days = Prefs::instance().value(QStringLiteral("cache_keep_days")).toInt(&ok);
    // A value that is not an integer falls back to 90; zero or a negative number is kept and
    // disables age-based pruning.
    r.keepDays = ok ? days : 90;
}

bool MailStore::isOn()
{
    return !registry().folder.isEmpty();
}

QString MailStore::fileFor(const QString &address)
{
    // The file name is the hex SHA-1 of the lowercased address, so every spelling of an address
    // shares one file; fileFor lowercases on its own, which lets drop pass the raw address.
    const QByteArray hash
        = QCryptographicHash::hash(address.toLower().toUtf8(), QCryptographicHash::Sha1).toHex();
    return registry().folder + QLatin1Char('/') + QString::fromLatin1(hash) + QStringLiteral(".db");
}

std::unique_ptr<Sqlite::Database> MailStore::openDatabase(const QString &path)
{
    // Any exception from the steps below reaches `of`, which deletes the files and tries once
    // more.
    auto db = std::make_unique<Sqlite::Database>(path);
    db->exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
    // A new file reports user_version 0, so it takes this path as well.
    if (db->userVersion() != kSchemaVersion) {
        // An older layout: start empty rather than migrate.
        db->exec("DROP TABLE IF EXISTS pages; DROP TABLE IF EXISTS kv; DROP TABLE IF EXISTS msgs;"
                 "DROP TABLE IF EXISTS bodies; DROP TABLE IF EXISTS fts;");
        db->exec(
            "CREATE TABLE pages(folder TEXT PRIMARY KEY, json TEXT NOT NULL, saved_at INTEGER NOT "
            "NULL);"
            "CREATE TABLE kv(k TEXT PRIMARY KEY, v TEXT NOT NULL);"
            "CREATE TABLE msgs(folder TEXT NOT NULL, uid TEXT NOT NULL, date INTEGER NOT NULL,"
            " json TEXT NOT NULL, PRIMARY KEY(folder, uid));"
            "CREATE INDEX msgs_date ON msgs(date);"
            "CREATE TABLE bodies(folder TEXT NOT NULL, uid TEXT NOT NULL, json TEXT NOT NULL,"
            " size INTEGER NOT NULL, fetched_at INTEGER NOT NULL, opened_at INTEGER NOT NULL "
            "DEFAULT 0,"
            " PRIMARY KEY(folder, uid));"
            "CREATE VIRTUAL TABLE fts USING fts5(subject, sender, preview, body, folder UNINDEXED,"
            " uid UNINDEXED, tokenize='unicode61 remove_diacritics 2');");
        // Written only after every table was created.
        db->setUserVersion(kSchemaVersion);
    }
    // Reading a table proves the file is a database.
    db->prepare("SELECT count(*) FROM pages").step();
    // A REPLACE of a body counts as the removal of the old one (for the running total).
    db->exec("PRAGMA recursive_triggers=ON;");
    // Runs on every open; it returns at once when the total already exists.
    addBodyTotal(*db);
    return db;
}

// The size of the stored records is kept as they are written and deleted, and the least
// recently used ones are found through an index: opening a store never reads its bodies.
// Files made before these existed get them once, here.
void MailStore::addBodyTotal(Sqlite::Database &db)
{
    // The table, its triggers and its index are created in one transaction, so the table's
    // presence stands for all of them.
    auto known = db.prepare("SELECT 1 FROM sqlite_master WHERE type='table' AND name='body_total'");
    if (known.step())
        return;
    // Finishes the read before the transaction starts.
    known.reset();
    Sqlite::Database::Transaction t(db);
    // One row (CHECK id = 1) seeded from the existing bodies; the triggers keep it current.
    // Example: records of 100 and 250 give (350, 2); replacing the 250 one with 400 fires the
    // delete trigger, giving (100, 1), then the insert trigger, giving (500, 2).
    db.exec("CREATE TABLE body_total(id INTEGER PRIMARY KEY CHECK(id = 1), size INTEGER NOT NULL,"
            " rows INTEGER NOT NULL);"
            "INSERT INTO body_total SELECT 1, coalesce(sum(size), 0), count(*) FROM bodies;"
            "CREATE TRIGGER bodies_added AFTER INSERT ON bodies BEGIN"
            " UPDATE body_total SET size = size + NEW.size, rows = rows + 1; END;"
            "CREATE TRIGGER bodies_removed AFTER DELETE ON bodies BEGIN"
            " UPDATE body_total SET size = size - OLD.size, rows = rows - 1; END;"
            "CREATE TRIGGER bodies_resized AFTER UPDATE OF size ON bodies BEGIN"
            " UPDATE body_total SET size = size - OLD.size + NEW.size; END;"
            "CREATE INDEX IF NOT EXISTS bodies_used ON bodies(max(opened_at, fetched_at));");
    t.commit();
}

MailStore *MailStore::of(const QString &address)
{
    Registry &r = registry();
    // Off or empty address: none, without touching the disk.
    if (r.folder.isEmpty() || address.isEmpty())
        return nullptr;
    const QString key = address.toLower();
    const auto it = r.open.find(key);
    if (it != r.open.end())
        return it->second.get();
    const QString path = fileFor(key);
    std::unique_ptr<MailStore> store;
    try {
        store.reset(new MailStore(openDatabase(path)));
        // The prune check happens only on first open, and the work itself is deferred, so `of`
        // returns without waiting for it.
        if (store->needsPrune())
            schedulePrune(key);
    } catch (const std::exception &e) {
        // On failure the files are deleted and one fresh open is tried; if that fails too, nothing
        // is registered, so the next call tries again.
        qCDebug(lcStore) << "cache damaged, rebuilt:" << e.what();
        store.reset();
        deleteFiles(path);
        try {
            store.reset(new MailStore(openDatabase(path)));
        } catch (const std::exception &e2) {
            qCDebug(lcStore) << "cache off for this account:" << e2.what();
            return nullptr;
        }
    }
    MailStore *raw = store.get();
    // Registered only after a successful open.
    r.open.emplace(key, std::move(store));
    return raw;
}

int MailStore::keepDays()
{
    return registry().keepDays;
}

void MailStore::setKeepDays(int days)
{
    registry().keepDays = days;
    Prefs::instance().setValue(QStringLiteral("cache_keep_days"), days);
    // Unlike the deferred prune on open, this runs each open store's prune to completion before
    // returning.
    for (const auto &[address, store] : registry().open)
        store->prune();
}

void MailStore::drop(const QString &address)
{
    Registry &r = registry();
    // The store is destroyed before its files are deleted; with the cache off only the registry
    // entry goes.
    r.open.erase(address.toLower());
    if (!r.folder.isEmpty() && !address.isEmpty())
        deleteFiles(fileFor(address));
}

void MailStore::clearAll()
{
    Registry &r = registry();
    r.open.clear();
    if (r.folder.isEmpty())
        return;
    const QDir dir(r.folder);
    // Every file in the folder goes, not only databases; the stores were closed first.
    for (const QString &name : dir.entryList(QDir::Files))
        QFile::remove(dir.filePath(name));
}

qint64 MailStore::sizeBytes()
{
    const Registry &r = registry();
    if (r.folder.isEmpty())
        return 0;
    qint64 total = 0;
    // Includes the WAL and shared-memory side files.
    for (const QFileInfo &f : QDir(r.folder).entryInfoList(QDir::Files))
        total += f.size();
    return total;
}

// Private: stores come only from `of`.
MailStore::MailStore(std::unique_ptr<Sqlite::Database> db) : m_db(std::move(db)) {}
MailStore::~MailStore() = default;

// --- Pages, summaries, folder list

std::optional<QJsonObject> MailStore::page(const QString &folder)
{
    return guarded("page", [&]() -> std::optional<QJsonObject> {
        auto s = m_db->prepare("SELECT json FROM pages WHERE folder=?1");
        s.bind(1, folder);
        if (!s.step())
            return std::nullopt;
        // Unparsable stored text gives none.
        return toObject(s.text(0));
    });
}

std::optional<QString> MailStore::state(const QString &folder)
{
    const auto saved = page(folder);
    if (!saved)
        return std::nullopt;
    const QJsonValue state = saved->value(QStringLiteral("state"));
    // A state that is not a string counts as none; remove and dropStates strip it.
    if (!state.isString())
        return std::nullopt;
    return state.toString();
}

void MailStore::writePage(const QString &folder, const QJsonObject &page)
{
    // Not guarded and opens no transaction; its callers supply both. The row is keyed by folder
    // and stamped with the current time.
    m_db->prepare("INSERT OR REPLACE INTO pages(folder, json, saved_at) VALUES(?1, ?2, ?3)")
        .bind(1, folder)
        .bind(2, toText(page))
        .bind(3, now())
        .run();
}

void MailStore::savePage(const QString &folder, const QJsonObject &page)
{
    guarded("savePage", [&] {
        // The page and its summaries are written in one transaction and committed together.
        Sqlite::Database::Transaction t(*m_db);
        writePage(folder, page);
        putItems(page.value(QStringLiteral("items")).toArray());
        t.commit();
    });
}

void MailStore::saveItems(const QJsonArray &items)
{
    guarded("saveItems", [&] {
        Sqlite::Database::Transaction t(*m_db);
        putItems(items);
        t.commit();
    });
}

void MailStore::putItems(const QJsonArray &items)
{
    if (items.isEmpty())
        return;
    // The index rows carry the rowid of their msgs row, so that they are found through the
    // msgs key instead of a scan of the index.
    auto oldRow = m_db->prepare("SELECT rowid FROM msgs WHERE folder=?1 AND uid=?2");
    auto dropIndex = m_db->prepare("DELETE FROM fts WHERE rowid=?1");
    auto putMsg = m_db->prepare(
        "INSERT OR REPLACE INTO msgs(folder, uid, date, json) VALUES(?1, ?2, ?3, ?4)");
    auto newRow = m_db->prepare("SELECT last_insert_rowid()");
    auto bodyOf = m_db->prepare("SELECT json FROM bodies WHERE folder=?1 AND uid=?2");
    auto putIndex = m_db->prepare("INSERT INTO fts(rowid, subject, sender, preview, body, folder, "
                                  "uid) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    for (const QJsonValue &v : items) {
        if (!v.isObject())
            continue;
        QJsonObject summary = v.toObject();
        // The account field is stripped, so stored summaries and search results never carry it.
        summary.remove(QStringLiteral("account"));
        const QString folder = folderOf(summary);
        const QString id = jsonText(summary.value(QStringLiteral("id")));
        // A summary without an id is skipped.
        if (id.isEmpty())
            continue;

        oldRow.bind(1, folder).bind(2, id);
        // The old index row goes first, because the REPLACE below may give the summary a new
        // rowid, and the index row would then point at nothing.
        if (oldRow.step())
            dropIndex.bind(1, oldRow.integer(0)).run();
        // Resetting lets the statement be bound again for the next item.
        oldRow.reset();

        putMsg.bind(1, folder)
            .bind(2, id)
            .bind(3, dateMs(summary.value(QStringLiteral("date"))))
            .bind(4, toText(summary))
            .run();
        // The rowid just written by putMsg, which the index row takes.
        newRow.step();
        const qint64 rowid = newRow.integer(0);
        newRow.reset();

        QString body;
        bodyOf.bind(1, folder).bind(2, id);
        // A body is indexed only when a record was saved earlier; saveBody fills it in otherwise.
        if (bodyOf.step())
            body = plainText(toObject(bodyOf.text(0)).value_or(QJsonObject()));
        bodyOf.reset();

        // Sender, address and recipients share one column, so searching for a recipient finds the
        // message too.
        const QString sender = jsonText(summary.value(QStringLiteral("from"))) + QLatin1Char(' ')
            + jsonText(summary.value(QStringLiteral("from_email"))) + QLatin1Char(' ')
            + jsonText(summary.value(QStringLiteral("to")));
        putIndex.bind(1, rowid)
            .bind(2, jsonText(summary.value(QStringLiteral("subject"))))
            .bind(3, sender)
            .bind(4, jsonText(summary.value(QStringLiteral("preview"))))
            .bind(5, body)
            .bind(6, folder)
            .bind(7, id)
            .run();
    }
}

std::optional<QJsonObject> MailStore::folders()
{
    return guarded("folders", [&]() -> std::optional<QJsonObject> {
        // The folder list is the single kv row 'folders'.
        auto s = m_db->prepare("SELECT v FROM kv WHERE k='folders'");
        if (!s.step())
            return std::nullopt;
        return toObject(s.text(0));
    });
}

void MailStore::putFolders(const QJsonObject &folders)
{
    guarded("putFolders", [&] {
        m_db->prepare("INSERT OR REPLACE INTO kv(k, v) VALUES('folders', ?1)")
            .bind(1, toText(folders))
            .run();
    });
}

// --- Message records

QString MailStore::plainText(const QJsonObject &input)
{
    // A record may be wrapped in "message"; otherwise the object itself is used.
    const QJsonObject record = input.value(QStringLiteral("message")).isObject()
        ? input.value(QStringLiteral("message")).toObject()
        : input;
    const QString text = jsonText(record.value(QStringLiteral("body_text")));
    // body_text wins unless it is empty or only whitespace.
    if (!text.trimmed().isEmpty())
        return text;
    // Script and style elements are removed with their contents, then every tag, then runs of
    // whitespace collapse. Example: "<p>Hi<script>x()</script> there</p>" becomes "<p>Hi
    // there</p>", then " Hi  there ", then " Hi there ".
    static const QRegularExpression scripts(QStringLiteral("<(script|style)\\b[^>]*>.*?</\\1\\s*>"),
                                            QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    QString html = jsonText(record.value(QStringLiteral("body_html")));
    html.replace(scripts, QStringLiteral(" "));
    html.replace(tags, QStringLiteral(" "));
    html.replace(spaces, QStringLiteral(" "));
    return html;
}

void MailStore::saveBody(const QString &folder, const QString &id, const QJsonObject &record,
                         bool opened)
{
    guarded("saveBody", [&] {
        // The size stored below is this text's length in UTF-16 units, the unit bodyLimit is
        // measured in.
        const QString text = toText(record);
        const qint64 at = now();
        Sqlite::Database::Transaction t(*m_db);
        m_db->prepare(
                "INSERT OR REPLACE INTO bodies(folder, uid, json, size, fetched_at, opened_at)"
                " VALUES(?1, ?2, ?3, ?4, ?5, ?6)")
            .bind(1, folder)
            .bind(2, id)
            .bind(3, text)
            .bind(4, qint64(text.size()))
            .bind(5, at)
            .bind(6, opened ? at : 0)
            .run();
        // If no summary exists yet, the subquery finds no row and nothing changes; putItems
        // indexes the body when the summary arrives.
        m_db->prepare("UPDATE fts SET body=?1 WHERE rowid=(SELECT rowid FROM msgs WHERE folder=?2 "
                      "AND uid=?3)")
            .bind(1, plainText(record))
            .bind(2, folder)
            .bind(3, id)
            .run();
        t.commit();
    });
}

std::optional<QJsonObject> MailStore::body(const QString &folder, const QString &id)
{
    return guarded("body", [&]() -> std::optional<QJsonObject> {
        auto s = m_db->prepare("SELECT json FROM bodies WHERE folder=?1 AND uid=?2");
        s.bind(1, folder).bind(2, id);
        if (!s.step())
            return std::nullopt;
        const auto record = toObject(s.text(0));
        s.reset();
        // Each read refreshes opened_at, moving the record to the back of the least-recently-used
        // order.
        m_db->prepare("UPDATE bodies SET opened_at=?1 WHERE folder=?2 AND uid=?3")
            .bind(1, now())
            .bind(2, folder)
            .bind(3, id)
            .run();
        return record;
    });
}

bool MailStore::hasBody(const QString &folder, const QString &id)
{
    return guarded("hasBody", [&] {
        auto s = m_db->prepare("SELECT 1 FROM bodies WHERE folder=?1 AND uid=?2");
        s.bind(1, folder).bind(2, id);
        return s.step();
    });
}

// --- Search

QString MailStore::matchExpression(const QString &query)
{
    // A word is a run of letters, digits, @, dot, underscore or hyphen.
    static const QRegularExpression word(QStringLiteral("[\\p{L}\\p{N}@._-]+"));
    static const QRegularExpression letterOrDigit(QStringLiteral("[\\p{L}\\p{N}]"));
    QStringList terms;
    for (auto it = word.globalMatch(query); it.hasNext();) {
        QString token = it.next().captured(0);
        // A run of punctuation alone ("--", "...") holds no word the index could match.
        if (token.size() < 2 || !token.contains(letterOrDigit))
            continue;
        token.remove(QLatin1Char('"'));
        terms << QLatin1Char('"') + token + QStringLiteral("\"*");
    }
    return terms.join(QLatin1Char(' '));
}

QJsonArray MailStore::search(const QString &query, const QString &folder)
{
    const QString expression = matchExpression(query);
    // An empty expression returns no results without querying.
    if (expression.isEmpty())
        return {};
    return guarded("search", [&] {
        auto s = m_db->prepare(
            folder.isEmpty()
                ? "SELECT msgs.json FROM fts JOIN msgs ON msgs.rowid = fts.rowid"
                  " WHERE fts MATCH ?1 ORDER BY msgs.date DESC LIMIT ?2"
                : "SELECT msgs.json FROM fts JOIN msgs ON msgs.rowid = fts.rowid"
                  " WHERE fts MATCH ?1 AND msgs.folder = ?3 ORDER BY msgs.date DESC LIMIT ?2");
        s.bind(1, expression).bind(2, qint64(kSearchLimit));
        if (!folder.isEmpty())
            s.bind(3, folder);
        QJsonArray out;
        while (s.step()) {
            // Rows whose JSON does not parse are skipped, so fewer than the limit may come back.
            if (const auto o = toObject(s.text(0)))
                out << *o;
        }
        return out;
    });
}

// --- Changes

void MailStore::patch(const QString &folder, const QString &id, const QJsonObject &fields)
{
    guarded("patch", [&] {
        Sqlite::Database::Transaction t(*m_db);
        // The fields overwrite same-named keys in every page item with this id; the page is
        // rewritten only on a match.
        if (auto saved = page(folder)) {
            QJsonArray items = saved->value(QStringLiteral("items")).toArray();
            bool hit = false;
            for (qsizetype i = 0; i < items.size(); ++i) {
                QJsonObject item = items.at(i).toObject();
                if (!items.at(i).isObject() || jsonText(item.value(QStringLiteral("id"))) != id)
                    continue;
                for (auto f = fields.begin(); f != fields.end(); ++f)
                    item.insert(f.key(), f.value());
                items[i] = item;
                hit = true;
            }
            if (hit) {
                saved->insert(QStringLiteral("items"), items);
                writePage(folder, *saved);
            }
        }
        auto read = m_db->prepare("SELECT json FROM msgs WHERE folder=?1 AND uid=?2");
        read.bind(1, folder).bind(2, id);
        if (read.step()) {
            QJsonObject summary = toObject(read.text(0)).value_or(QJsonObject());
            // Finishes the read before the UPDATE.
            read.reset();
            for (auto f = fields.begin(); f != fields.end(); ++f)
                summary.insert(f.key(), f.value());
            m_db->prepare("UPDATE msgs SET json=?1 WHERE folder=?2 AND uid=?3")
                .bind(1, toText(summary))
                .bind(2, folder)
                .bind(3, id)
                .run();
        }
        t.commit();
    });
}

void MailStore::remove(const QString &folder, const QStringList &ids)
{
    if (ids.isEmpty())
        return;
    guarded("remove", [&] {
        Sqlite::Database::Transaction t(*m_db);
        if (auto saved = page(folder)) {
            QJsonArray kept;
            for (const QJsonValue &v : saved->value(QStringLiteral("items")).toArray())
                if (!ids.contains(jsonText(v.toObject().value(QStringLiteral("id")))))
                    kept << v;
            saved->insert(QStringLiteral("items"), kept);
            // Dropping items clears the page's state, so state() then returns none.
            saved->remove(QStringLiteral("state"));
            writePage(folder, *saved);
        }
        auto dropIndex = m_db->prepare(
            "DELETE FROM fts WHERE rowid=(SELECT rowid FROM msgs WHERE folder=?1 AND uid=?2)");
        auto dropBody = m_db->prepare("DELETE FROM bodies WHERE folder=?1 AND uid=?2");
        auto dropMsg = m_db->prepare("DELETE FROM msgs WHERE folder=?1 AND uid=?2");
        for (const QString &id : ids) {
            // The index row is found through msgs, so it must be deleted before the msgs row.
            dropIndex.bind(1, folder).bind(2, id).run();
            dropBody.bind(1, folder).bind(2, id).run();
            dropMsg.bind(1, folder).bind(2, id).run();
        }
        t.commit();
    });
}

void MailStore::dropFolder(const QString &folder)
{
    guarded("dropFolder", [&] {
        Sqlite::Database::Transaction t(*m_db);
        // As in remove, the index rows go while their msgs rows still exist.
        m_db->prepare("DELETE FROM fts WHERE rowid IN (SELECT rowid FROM msgs WHERE folder=?1)")
            .bind(1, folder)
            .run();
        m_db->prepare("DELETE FROM bodies WHERE folder=?1").bind(1, folder).run();
        m_db->prepare("DELETE FROM msgs WHERE folder=?1").bind(1, folder).run();
        m_db->prepare("DELETE FROM pages WHERE folder=?1").bind(1, folder).run();
        t.commit();
    });
}

void MailStore::dropStates()
{
    guarded("dropStates", [&] {
        Sqlite::Database::Transaction t(*m_db);
        // Changes are collected first and written only after the read of pages has finished.
        QList<std::pair<QString, QJsonObject>> changed;
        auto s = m_db->prepare("SELECT folder, json FROM pages");
        while (s.step()) {
            QJsonObject saved = toObject(s.text(1)).value_or(QJsonObject());
            if (saved.contains(QStringLiteral("state"))) {
                saved.remove(QStringLiteral("state"));
                changed << std::pair{s.text(0), saved};
            }
        }
        s.reset();
        for (const auto &[folder, saved] : changed)
            writePage(folder, saved);
        t.commit();
    });
}

void MailStore::schedulePrune(const QString &key)
{
    // After whatever the caller is doing (opening the window, answering a command), one batch
    // per turn of the event loop. A store dropped meanwhile is simply not there any more.
    QTimer::singleShot(0, [key] {
        // pruneStep returning true schedules another turn, so the chain continues until a step
        // reports nothing more.
        Registry &r = registry();
        const auto it = r.open.find(key);
        if (it != r.open.end() && it->second->pruneStep(kPruneBatch))
            schedulePrune(key);
    });
}

bool MailStore::needsPrune()
{
    return guarded("needsPrune", [&] {
        // Zero or negative days disable the age check; only the size limit is tested.
        const int days = registry().keepDays;
        if (days > 0) {
            auto expired = m_db->prepare("SELECT 1 FROM msgs WHERE date < ?1 LIMIT 1");
            // Existence only: LIMIT 1 stops at the first expired summary.
            if (expired.bind(1, now() - qint64(days) * kDayMs).step())
                return true;
        }
        auto total = m_db->prepare("SELECT size FROM body_total");
        // A missing total row counts as within the limit.
        return total.step() && total.integer(0) > bodyLimit;
    });
}

bool MailStore::pruneStep(int batch)
{
    return guarded("prune", [&] {
        Sqlite::Database::Transaction t(*m_db);
        bool more = false;
        const int days = registry().keepDays;
        if (days > 0) {
            // The oldest summaries first, through the date index; with their index rows and
            // stored records.
            const qint64 cutoff = now() - qint64(days) * kDayMs;
            auto expired
                = m_db->prepare("SELECT rowid, folder, uid FROM msgs WHERE date < ?1 LIMIT ?2");
            // Asking for batch + 1 tells whether more remain without counting. Example: with a
            // batch of 500, 501 rows set `more` and the extra row is dropped, so 500 are deleted.
            expired.bind(1, cutoff).bind(2, qint64(batch) + 1);
            QList<std::tuple<qint64, QString, QString>> rows;
            while (expired.step())
                rows.append({expired.integer(0), expired.text(1), expired.text(2)});
            expired.reset();
            more = rows.size() > batch;
            if (more)
                rows.removeLast();
            auto dropIndex = m_db->prepare("DELETE FROM fts WHERE rowid=?1");
            auto dropBody = m_db->prepare("DELETE FROM bodies WHERE folder=?1 AND uid=?2");
            auto dropRow = m_db->prepare("DELETE FROM msgs WHERE rowid=?1");
            for (const auto &[rowid, folder, uid] : rows) {
                dropIndex.bind(1, rowid).run();
                dropIndex.reset();
                dropBody.bind(1, folder).bind(2, uid).run();
                dropBody.reset();
                dropRow.bind(1, rowid).run();
                dropRow.reset();
            }
        }
        // The size limit is applied only once no expired summaries remain, after their records
        // have already been deleted.
        if (!more) {
            auto total = m_db->prepare("SELECT size, rows FROM body_total");
            const bool counted = total.step();
            const qint64 size = counted ? total.integer(0) : 0;
            const qint64 rows = counted ? total.integer(1) : 0;
            total.reset();
            // Strictly above the limit. A quarter of the rows, at least one: 10 rows delete 2 and
            // 3 rows delete 1. As `more` is false here, each prune removes one quarter at most.
            if (size > bodyLimit) {
                // The least recently used quarter, through the index of the last use.
                m_db->prepare("DELETE FROM bodies WHERE rowid IN (SELECT rowid FROM bodies"
                              " ORDER BY max(opened_at, fetched_at) ASC LIMIT ?1)")
                    .bind(1, std::max<qint64>(rows / 4, 1))
                    .run();
            }
        }
        // Each step commits on its own, so every batch is a separate transaction.
        t.commit();
        return more;
    });
}

void MailStore::prune()
{
    // Loops until a step reports nothing more; a failing step returns false through guarded, which
    // ends the loop.
    while (pruneStep(kPruneBatch)) {}
}
