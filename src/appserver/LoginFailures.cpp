/*
 * Keeps each user code's failed logins as one SQLite row, held under a write transaction from
 * reading to writing. lockSqliteFailures tries the database file first and the per-user state file
 * second, then hands the open connection to a SqliteRecord. The record takes the lock and reads
 * the counts when built; write commits new ones, and destruction without a write rolls back.
 * clearStateFailures uses the same record but touches only the state file. Both build the key with
 * failureKey, so they meet on the same row.
 */
#include "appserver/LoginFailures.h"
#include "platform/Exception.h"
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <sqlite3.h>
#include <atomic>
#include <unistd.h>

namespace appserver {

namespace {
// 0 means not set, and failureDelayMs then uses 150. A negative value given to the setter is
// raised to 0 and so restores the default.
std::atomic<qint64> g_delayBase{0};
}

void setFailureDelayBaseForTests(qint64 ms) { g_delayBase = std::max<qint64>(0, ms); }

// With the base of 150, 1 failure gives 150 ms, 2 give 300, 8 give 19200, and 9 would give 38400
// but are held to the cap of 30000.
qint64 failureDelayMs(int failures)
{
    const qint64 base = g_delayBase > 0 ? qint64(g_delayBase) : 150;
    if (failures < 1) return 0;
    const qint64 cap = base * 200;
    // Above 16 failures the shift is skipped, since a large enough count would shift past the
    // width of the integer. The cap is reached well before that.
    return failures > 16 ? cap : std::min(cap, base << (failures - 1));
}

// " ana" and "ANA" share one count. The cut bounds the key's size however much was typed, so codes
// that agree in their first 100 characters are counted together.
QString failureKey(const QString& user) { return user.trimmed().toUpper().left(100); }

namespace {

// Owns the connection; closing a null one does nothing. Pass it by reference or swap the pointer
// out, as SqliteRecord does, because a copied Handle would close the same connection twice.
struct Handle {
    sqlite3* handle = nullptr;
    ~Handle() { sqlite3_close_v2(handle); }
};

QString errorOf(sqlite3* h) { return QString::fromUtf8(h ? sqlite3_errmsg(h) : "sin memoria"); }

QString errorText(sqlite3* h)
{
    const int code = h ? sqlite3_errcode(h) : SQLITE_NOMEM;
    if (code == SQLITE_BUSY || code == SQLITE_LOCKED) return QStringLiteral("la base de datos está bloqueada por otro programa");
    if (code == SQLITE_READONLY) return QStringLiteral("la base de datos es de solo lectura");
    if (code == SQLITE_FULL) return QStringLiteral("no queda espacio en el dispositivo");
    return errorOf(h);
}

// Reads the connection's most recent error, so call it before any other statement runs on that
// connection.
Exception failed(sqlite3* h) { return Exception(QStringLiteral("No se pudo registrar el intento de ingreso: %1").arg(errorText(h))); }

enum class Store { Unwritable, NoTable, Open };

// The database file, read-write, when its user may write it and it has the table.
Store openDatabase(const QString& file, Handle& db)
{
    const QByteArray path = QFile::encodeName(QFileInfo(file).absoluteFilePath());
    const QByteArray folder = QFile::encodeName(QFileInfo(file).absolutePath());
    // A writer also needs the folder, for its journal.
    if (::access(path.constData(), R_OK | W_OK) != 0 || ::access(folder.constData(), W_OK) != 0) return Store::Unwritable;
    // Without SQLITE_OPEN_CREATE a missing file is not created. SQLITE_OPEN_NOMUTEX means that two
    // threads must not use this connection at the same time.
    if (sqlite3_open_v2(path.constData(), &db.handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
        return Store::Unwritable;
    // Another process's commit is waited for, not taken for a missing table.
    sqlite3_busy_timeout(db.handle, 10000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db.handle, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'GN_INGFA'", -1, &st, nullptr) != SQLITE_OK)
        throw failed(db.handle);
    const int rc = sqlite3_step(st);
    sqlite3_finalize(st);
    // A failed lookup raises instead of passing for NoTable, which would send this attempt to the
    // state file while other processes count in the database.
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) throw failed(db.handle);
    return rc == SQLITE_ROW ? Store::Open : Store::NoTable;
}

// One state file serves several databases, so BASE is part of the key. INSERT OR REPLACE relies on
// that primary key to replace a row instead of adding a second one.
constexpr const char kStateTable[] =
    "CREATE TABLE IF NOT EXISTS INGRESOS (BASE TEXT NOT NULL, COD_USUA TEXT NOT NULL, NUM_FALL INTEGER NOT NULL,"
    " FEC_PRIM INTEGER NOT NULL, FEC_PROX INTEGER NOT NULL, FEC_BLOQ INTEGER NOT NULL, PRIMARY KEY (BASE, COD_USUA))";

bool openState(Handle& db, bool create)
{
    const QString file = failuresStateFile();
    if (file.isEmpty()) return false;
    // Without create, a missing file ends the call here, so clearing counts does not leave a new
    // state file behind.
    if (!create && !QFileInfo::exists(file)) return false;
    const QString folder = QFileInfo(file).absolutePath();
    if (!QDir().mkpath(folder)) return false;
    // Folder and file are limited to their owner, and the permissions are set again at every open.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QByteArray path = QFile::encodeName(file);
    if (sqlite3_open_v2(path.constData(), &db.handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
        return false;
    QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    sqlite3_busy_timeout(db.handle, 10000);
    return sqlite3_exec(db.handle, kStateTable, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The counts of one key in `table`, in a write transaction taken at once (BEGIN IMMEDIATE):
// another process's logins on the same file wait until it ends.
class SqliteRecord final : public FailureRecord {
public:
    SqliteRecord(Handle&& db, const char* table, const QString& base, const QString& key)
        : m_table(table), m_base(base), m_key(key.toUtf8())
    {
        // The swap leaves the caller's Handle null, so only this record closes the connection.
        std::swap(m_db.handle, db.handle);
        // The lock comes before the read, so no other process can change the counts between here
        // and write. It waits up to the 10 seconds of the busy timeout, then raises. If a later
        // step of the constructor raises, the destructor does not run, but closing m_db ends the
        // transaction.
        if (sqlite3_exec(m_db.handle, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) throw failed(m_db.handle);
        m_open = true;
        sqlite3_stmt* st = prepare("SELECT NUM_FALL, FEC_PRIM, FEC_PROX, FEC_BLOQ FROM " + m_table + " WHERE " + keyCondition());
        const int rc = sqlite3_step(st);
        if (rc == SQLITE_ROW)
            m_counts = {sqlite3_column_int(st, 0), sqlite3_column_int64(st, 1), sqlite3_column_int64(st, 2), sqlite3_column_int64(st, 3)};
        sqlite3_finalize(st);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) throw failed(m_db.handle);
        // Taken after the wait for the lock, so time spent waiting is already included.
        m_now = QDateTime::currentMSecsSinceEpoch();
    }

    ~SqliteRecord() override
    {
        if (m_open) sqlite3_exec(m_db.handle, "ROLLBACK", nullptr, nullptr, nullptr);
    }

    LoginFailures counts() const override { return m_counts; }
    qint64 now() const override { return m_now; }
    bool lasting() const override { return true; }

    // Rows whose window passed go as well, so that guesses at ever new codes leave no more
    // than a window's worth.
    void write(const LoginFailures& after) override
    {
        // After a successful commit the lock is gone, so a second write is ignored.
        if (!m_open) return;
        // Parameter numbers are the same for both tables: ?1 the key, ?2 the base, ?3 to ?6 the
        // counts. prepare binds the first two; the DELETE has no others, hence the condition
        // below.
        sqlite3_stmt* st = prepare(after.count == 0
            ? "DELETE FROM " + m_table + " WHERE " + keyCondition()
            : "INSERT OR REPLACE INTO " + m_table + (inStateFile() ? " (COD_USUA, BASE, " : " (COD_USUA, ")
                  + "NUM_FALL, FEC_PRIM, FEC_PROX, FEC_BLOQ) VALUES (?1, " + (inStateFile() ? "?2, " : "") + "?3, ?4, ?5, ?6)");
        if (after.count != 0) {
            sqlite3_bind_int(st, 3, after.count);
            sqlite3_bind_int64(st, 4, after.first);
            sqlite3_bind_int64(st, 5, after.next);
            sqlite3_bind_int64(st, 6, after.locked);
        }
        const int rc = sqlite3_step(st);
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE) throw failed(m_db.handle);
        // A locked row ages from its lock, any other from its first failure. With a window of
        // 900000 ms and the clock at 1000000, an unlocked row begun at 99999 goes and one begun at
        // 100000 stays. In the state file this covers the rows of every database.
        const QByteArray prune = "DELETE FROM " + m_table + " WHERE CASE WHEN FEC_BLOQ > 0 THEN FEC_BLOQ ELSE FEC_PRIM END < "
                                 + QByteArray::number(QDateTime::currentMSecsSinceEpoch() - kFailureWindowMs);
        if (sqlite3_exec(m_db.handle, prune.constData(), nullptr, nullptr, nullptr) != SQLITE_OK) throw failed(m_db.handle);
        if (sqlite3_exec(m_db.handle, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) throw failed(m_db.handle);
        // Cleared only once COMMIT has succeeded; if a step above raises, the destructor still
        // rolls everything back.
        m_open = false;
    }

private:
    // A null base, not merely an empty one, selects the database's own table, which has no BASE
    // column.
    bool inStateFile() const { return !m_base.isNull(); }
    QByteArray keyCondition() const { return inStateFile() ? QByteArray("BASE = ?2 AND COD_USUA = ?1") : QByteArray("COD_USUA = ?1"); }

    sqlite3_stmt* prepare(const QByteArray& sql)
    {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(m_db.handle, sql.constData(), -1, &st, nullptr) != SQLITE_OK) throw failed(m_db.handle);
        const QByteArray b = m_base.toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the bytes, which the base needs because its buffer
        // ends with this function. The caller must finalize the returned statement.
        sqlite3_bind_text(st, 1, m_key.constData(), int(m_key.size()), SQLITE_TRANSIENT);
        if (inStateFile()) sqlite3_bind_text(st, 2, b.constData(), int(b.size()), SQLITE_TRANSIENT);
        return st;
    }

    Handle m_db;
    QByteArray m_table;
    QString m_base;
    QByteArray m_key;
    LoginFailures m_counts;
    qint64 m_now = 0;
    bool m_open = false;
};

QString stateBase(const QString& databaseFile)
{
    const QFileInfo fi(databaseFile);
    // Resolves symbolic links, so different paths to one file share their counts. The result is
    // empty when the file does not exist, and the absolute path then serves.
    const QString canonical = fi.canonicalFilePath();
    return canonical.isEmpty() ? fi.absoluteFilePath() : canonical;
}

}  // namespace

QString failuresStateFile()
{
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    // An unset or relative XDG_STATE_HOME falls back to HOME. If that is not absolute either, the
    // empty result makes openState return false.
    if (!QDir::isAbsolutePath(base)) {
        const QString home = qEnvironmentVariable("HOME");
        if (!QDir::isAbsolutePath(home)) return QString();
        base = home + QStringLiteral("/.local/state");
    }
    return base + QStringLiteral("/velmora/ingresos.sqlite");
}

std::unique_ptr<FailureRecord> lockSqliteFailures(const QString& databaseFile, const QString& user)
{
    {
        // The inner scope closes this connection before the state file is opened.
        Handle db;
        if (openDatabase(databaseFile, db) == Store::Open)
            return std::make_unique<SqliteRecord>(std::move(db), "GN_INGFA", QString(), failureKey(user));
    }
    Handle state;
    if (!openState(state, true))
        throw NoFailureStore(QStringLiteral("No se pudo registrar el intento de ingreso: no se puede escribir ni la base de datos ni %1")
                                  .arg(failuresStateFile()));
    return std::make_unique<SqliteRecord>(std::move(state), "INGRESOS", stateBase(databaseFile), failureKey(user));
}

bool clearStateFailures(const QString& databaseFile, const QString& user)
{
    Handle state;
    if (!openState(state, false)) return false;
    SqliteRecord record(std::move(state), "INGRESOS", stateBase(databaseFile), failureKey(user));
    const bool had = record.counts().count > 0;
    // A count of 0 deletes the row and commits; it also prunes stale rows, even when this user had
    // none.
    record.write(LoginFailures());
    return had;
}

}  // namespace appserver
