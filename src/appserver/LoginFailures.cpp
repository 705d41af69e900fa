#include "appserver/LoginFailures.h"
#include "platform/Exception.h"
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <sqlite3.h>
#include <unistd.h>

namespace appserver {

qint64 FailureDelayMs(int failures)
{
    bool ok = false;
    qint64 base = qEnvironmentVariable("VELMORA_SERVER_LOGIN_DELAY_MS").trimmed().toLongLong(&ok);
    if (!ok || base < 1 || base > 60000) base = 150;
    if (failures < 1) return 0;
    const qint64 cap = base * 200;
    return failures > 16 ? cap : std::min(cap, base << (failures - 1));
}

QString FailureKey(const QString& user) { return user.trimmed().toUpper().left(100); }

namespace {

struct Handle {
    sqlite3* H = nullptr;
    ~Handle() { sqlite3_close_v2(H); }
};

QString ErrorOf(sqlite3* h) { return QString::fromUtf8(h ? sqlite3_errmsg(h) : "sin memoria"); }

QString ErrorText(sqlite3* h)
{
    const int code = h ? sqlite3_errcode(h) : SQLITE_NOMEM;
    if (code == SQLITE_BUSY || code == SQLITE_LOCKED) return QStringLiteral("la base de datos está bloqueada por otro programa");
    if (code == SQLITE_READONLY) return QStringLiteral("la base de datos es de solo lectura");
    if (code == SQLITE_FULL) return QStringLiteral("no queda espacio en el dispositivo");
    return ErrorOf(h);
}

Exception Failed(sqlite3* h) { return Exception(QStringLiteral("No se pudo registrar el intento de ingreso: %1").arg(ErrorText(h))); }

enum class Store { Unwritable, NoTable, Open };

// The database file, read-write, when its user may write it and it has the table.
Store OpenDatabase(const QString& file, Handle& db)
{
    const QByteArray path = QFile::encodeName(QFileInfo(file).absoluteFilePath());
    const QByteArray folder = QFile::encodeName(QFileInfo(file).absolutePath());
    // A writer also needs the folder, for its journal.
    if (::access(path.constData(), R_OK | W_OK) != 0 || ::access(folder.constData(), W_OK) != 0) return Store::Unwritable;
    if (sqlite3_open_v2(path.constData(), &db.H, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
        return Store::Unwritable;
    // Another process's commit is waited for, not taken for a missing table.
    sqlite3_busy_timeout(db.H, 10000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db.H, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'GN_INGFA'", -1, &st, nullptr) != SQLITE_OK)
        throw Failed(db.H);
    const int rc = sqlite3_step(st);
    sqlite3_finalize(st);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) throw Failed(db.H);
    return rc == SQLITE_ROW ? Store::Open : Store::NoTable;
}

constexpr const char kStateTable[] =
    "CREATE TABLE IF NOT EXISTS INGRESOS (BASE TEXT NOT NULL, COD_USUA TEXT NOT NULL, NUM_FALL INTEGER NOT NULL,"
    " FEC_PRIM INTEGER NOT NULL, FEC_PROX INTEGER NOT NULL, FEC_BLOQ INTEGER NOT NULL, PRIMARY KEY (BASE, COD_USUA))";

bool OpenState(Handle& db, bool create)
{
    const QString file = FailuresStateFile();
    if (file.isEmpty()) return false;
    if (!create && !QFileInfo::exists(file)) return false;
    const QString folder = QFileInfo(file).absolutePath();
    if (!QDir().mkpath(folder)) return false;
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QByteArray path = QFile::encodeName(file);
    if (sqlite3_open_v2(path.constData(), &db.H, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
        return false;
    QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    sqlite3_busy_timeout(db.H, 10000);
    return sqlite3_exec(db.H, kStateTable, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The counts of one key in `table`, changed in one write transaction; rows whose window
// passed go as well, so that guesses at ever new codes leave no more than a window's worth.
void Change(sqlite3* h, const char* table, const QString& base, const QString& user, const FailuresChange& change)
{
    auto fail = [h] { return Failed(h); };
    sqlite3_busy_timeout(h, 10000);
    if (sqlite3_exec(h, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) throw fail();
    bool done = false;
    const auto rollback = qScopeGuard([&] { if (!done) sqlite3_exec(h, "ROLLBACK", nullptr, nullptr, nullptr); });
    const bool state = !base.isNull();
    const QByteArray key = state ? QByteArray("BASE = ?2 AND COD_USUA = ?1") : QByteArray("COD_USUA = ?1");
    auto prepare = [&](const QByteArray& sql) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(h, sql.constData(), -1, &st, nullptr) != SQLITE_OK) throw fail();
        const QByteArray u = user.toUtf8(), b = base.toUtf8();
        sqlite3_bind_text(st, 1, u.constData(), int(u.size()), SQLITE_TRANSIENT);
        if (state) sqlite3_bind_text(st, 2, b.constData(), int(b.size()), SQLITE_TRANSIENT);
        return st;
    };
    LoginFailures now;
    {
        sqlite3_stmt* st = prepare("SELECT NUM_FALL, FEC_PRIM, FEC_PROX, FEC_BLOQ FROM " + QByteArray(table) + " WHERE " + key);
        const int rc = sqlite3_step(st);
        if (rc == SQLITE_ROW)
            now = {sqlite3_column_int(st, 0), sqlite3_column_int64(st, 1), sqlite3_column_int64(st, 2), sqlite3_column_int64(st, 3)};
        sqlite3_finalize(st);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) throw fail();
    }
    const qint64 clock = QDateTime::currentMSecsSinceEpoch();
    const LoginFailures after = change(now, clock);
    sqlite3_stmt* st = prepare(after.Count == 0
        ? "DELETE FROM " + QByteArray(table) + " WHERE " + key
        : "INSERT OR REPLACE INTO " + QByteArray(table) + (state ? " (COD_USUA, BASE, " : " (COD_USUA, ")
              + "NUM_FALL, FEC_PRIM, FEC_PROX, FEC_BLOQ) VALUES (?1, " + (state ? "?2, " : "") + "?3, ?4, ?5, ?6)");
    if (after.Count != 0) {
        sqlite3_bind_int(st, 3, after.Count);
        sqlite3_bind_int64(st, 4, after.First);
        sqlite3_bind_int64(st, 5, after.Next);
        sqlite3_bind_int64(st, 6, after.Locked);
    }
    const int rc = sqlite3_step(st);
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) throw fail();
    const QByteArray prune = "DELETE FROM " + QByteArray(table) + " WHERE CASE WHEN FEC_BLOQ > 0 THEN FEC_BLOQ ELSE FEC_PRIM END < "
                             + QByteArray::number(clock - kFailureWindowMs);
    if (sqlite3_exec(h, prune.constData(), nullptr, nullptr, nullptr) != SQLITE_OK) throw fail();
    if (sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) throw fail();
    done = true;
}

QString StateBase(const QString& databaseFile)
{
    const QFileInfo fi(databaseFile);
    const QString canonical = fi.canonicalFilePath();
    return canonical.isEmpty() ? fi.absoluteFilePath() : canonical;
}

}  // namespace

QString FailuresStateFile()
{
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (!QDir::isAbsolutePath(base)) {
        const QString home = qEnvironmentVariable("HOME");
        if (!QDir::isAbsolutePath(home)) return QString();
        base = home + QStringLiteral("/.local/state");
    }
    return base + QStringLiteral("/velmora/ingresos.sqlite");
}

void ChangeSqliteFailures(const QString& databaseFile, const QString& user, const FailuresChange& change)
{
    {
        Handle db;
        if (OpenDatabase(databaseFile, db) == Store::Open) return Change(db.H, "GN_INGFA", QString(), FailureKey(user), change);
    }
    Handle state;
    if (!OpenState(state, true))
        throw ENoFailureStore(QStringLiteral("No se pudo registrar el intento de ingreso: no se puede escribir ni la base de datos ni %1")
                                  .arg(FailuresStateFile()));
    Change(state.H, "INGRESOS", StateBase(databaseFile), FailureKey(user), change);
}

bool ClearStateFailures(const QString& databaseFile, const QString& user)
{
    Handle state;
    if (!OpenState(state, false)) return false;
    bool had = false;
    Change(state.H, "INGRESOS", StateBase(databaseFile), FailureKey(user), [&had](const LoginFailures& f, qint64) {
        had = f.Count > 0;
        return LoginFailures();
    });
    return had;
}

}  // namespace appserver
