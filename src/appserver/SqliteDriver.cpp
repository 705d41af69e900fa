// SQLite: the embedded database, on its own library. The file is opened read-only, and an authorizer on the
// connection refuses everything but reading, whatever the statement looks like (CTEs,
// pragmas, attach, several statements), as well as tables a provider may not read and the
// password hashes.
#include "appserver/Database.h"
#include "appserver/SqlBinding.h"
#include "appserver/SqliteCodec.h"
#include "appserver/StatementLimits.h"
#include <QDeadlineTimer>
#include <QScopeGuard>
#include <QThread>
#include "platform/Exception.h"
#include "platform/SysUtils.h"
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QDateTime>
#include <QRegularExpression>
#include <QSet>
#include <sqlite3.h>
#include <mutex>
#include <cerrno>
#include <optional>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace appserver {

namespace {

// The column no provider may read: the users' password hashes.
constexpr const char* kHashTable = "GN_USUAR";
constexpr const char* kHashColumn = "CLA_USUA";

// Functions that reach outside the database; SQLite ships most of them disabled, and
// they stay refused should a build enable them.
bool isForbiddenFunction(const char* name)
{
    static const char* const kNames[] = {"load_extension", "fts3_tokenizer", "readfile", "writefile", "edit"};
    for (const char* n : kNames)
        if (sqlite3_stricmp(name, n) == 0) return true;
    return false;
}

struct Guard {
    const ReadPolicy* policy = nullptr;
    bool own = false;  // the server's own PRAGMA data_version or a run's BEGIN and ROLLBACK
    QString refusal;
    QSet<QString> tables;  // the database's tables and views, upper case, as found at open
};

int authorize(void* ctx, int action, const char* a3, const char* a4, const char* db, const char* /*trigger*/)
{
    auto* g = static_cast<Guard*>(ctx);
    auto refuse = [g](QString why) {
        if (g->refusal.isEmpty()) g->refusal = std::move(why);
        return SQLITE_DENY;
    };
    if (g->own && (action == SQLITE_TRANSACTION || (action == SQLITE_PRAGMA && a3 && sqlite3_stricmp(a3, "data_version") == 0 && !a4)))
        return SQLITE_OK;
    if (!g->policy) return refuse(QStringLiteral("no hay una sentencia autorizada en curso"));
    switch (action) {
    case SQLITE_SELECT:
    case SQLITE_RECURSIVE:
        return SQLITE_OK;
    case SQLITE_FUNCTION:
        if (a4 && isForbiddenFunction(a4))
            return refuse(QStringLiteral("la función %1 no está permitida").arg(QString::fromUtf8(a4)));
        return SQLITE_OK;
    case SQLITE_READ: {
        const QString table = QString::fromUtf8(a3 ? a3 : "");
        const QString column = QString::fromUtf8(a4 ? a4 : "");
        if (g->policy->trusted) return SQLITE_OK;
        // A whole-table access without a database (count(*), a recursive CTE's own rows) is
        // checked only when it names one of the database's tables.
        if (!db && column.isEmpty() && !table.startsWith(QLatin1String("sqlite_"), Qt::CaseInsensitive)
            && !g->tables.contains(table.toUpper()))
            return SQLITE_OK;
        if (table.compare(QLatin1String(kHashTable), Qt::CaseInsensitive) == 0
            && column.compare(QLatin1String(kHashColumn), Qt::CaseInsensitive) == 0)
            return refuse(QStringLiteral("la columna %1.%2 no se puede leer").arg(kHashTable, kHashColumn));
        if (!g->policy->tables.contains(table, Qt::CaseInsensitive))
            return refuse(QStringLiteral("la tabla %1 no está disponible en este proveedor").arg(table));
        return SQLITE_OK;
    }
    default:
        // Writes, schema changes, pragmas, attach, transactions: the server only reads.
        return refuse(QStringLiteral("solo se permiten consultas de lectura"));
    }
}

TColumnInfo fromDeclaredType(const QString& name, const char* declared)
{
    TColumnInfo c;
    c.Name = name;
    if (!declared) { c.DataType = TFieldType::ftUnknown; return c; }
    static const QRegularExpression re(QStringLiteral("^\\s*([A-Za-z ]+?)\\s*(?:\\(\\s*(\\d+)\\s*(?:,\\s*(\\d+)\\s*)?\\))?\\s*$"));
    const auto m = re.match(QString::fromUtf8(declared));
    if (!m.hasMatch()) { c.DataType = TFieldType::ftString; return c; }
    const QString base = m.captured(1).toUpper();
    const int size = m.captured(2).toInt();
    if (base == QLatin1String("SMALLINT")) c.DataType = TFieldType::ftSmallint;
    else if (base == QLatin1String("INTEGER") || base == QLatin1String("INT")) c.DataType = TFieldType::ftInteger;
    else if (base == QLatin1String("BIGINT")) c.DataType = TFieldType::ftLargeint;
    else if (base == QLatin1String("NUMERIC") || base == QLatin1String("DECIMAL") || base == QLatin1String("REAL")
             || base == QLatin1String("FLOAT") || base == QLatin1String("DOUBLE") || base == QLatin1String("DOUBLE PRECISION"))
        c.DataType = TFieldType::ftFloat;
    else if (base == QLatin1String("CHAR") || base == QLatin1String("CHARACTER")) { c.DataType = TFieldType::ftFixedChar; c.Size = size ? size : 1; }
    else if (base == QLatin1String("VARCHAR") || base == QLatin1String("CHARACTER VARYING")) { c.DataType = TFieldType::ftString; c.Size = size; }
    else if (base == QLatin1String("TEXT") || base == QLatin1String("CLOB")) c.DataType = TFieldType::ftMemo;
    else if (base == QLatin1String("DATE")) c.DataType = TFieldType::ftDate;
    else if (base == QLatin1String("TIMESTAMP") || base == QLatin1String("DATETIME")) c.DataType = TFieldType::ftDateTime;
    else if (base == QLatin1String("TIME")) c.DataType = TFieldType::ftTime;
    else if (base == QLatin1String("BLOB")) c.DataType = TFieldType::ftBlob;
    else if (base == QLatin1String("BOOLEAN")) c.DataType = TFieldType::ftBoolean;
    else c.DataType = TFieldType::ftString;
    return c;
}

QString isoText(TDateTime d, bool withTime)
{
    const QDateTime dt = dateTimeToQDateTime(d);
    if (!withTime || dt.time().msecsSinceStartOfDay() == 0) return dt.date().toString(Qt::ISODate);
    return dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// SQLite speaks English; the user reads Spanish. The codes that mean the file itself is in
// trouble get a sentence of their own, the common statement errors keep what they name.
QString spanishText(int code, const QString& text)
{
    switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return QStringLiteral("la base de datos está bloqueada por otro programa; inténtelo de nuevo más tarde");
    case SQLITE_CORRUPT: return QStringLiteral("el archivo de la base de datos está dañado");
    case SQLITE_NOTADB: return QStringLiteral("el archivo no es una base de datos");
    case SQLITE_IOERR: return QStringLiteral("error de lectura del archivo de la base de datos");
    case SQLITE_CANTOPEN: return QStringLiteral("no se pudo abrir el archivo de la base de datos");
    case SQLITE_NOMEM: return QStringLiteral("no hay memoria suficiente");
    case SQLITE_PERM:
    case SQLITE_AUTH: return QStringLiteral("permiso denegado");
    case SQLITE_TOOBIG: return valueTooBigText();
    case SQLITE_FULL: return QStringLiteral("no queda espacio para la base de datos");
    default: break;
    }
    // Errors of a value, whatever code they come with.
    if (text == QLatin1String("integer overflow")) return QStringLiteral("un cálculo excede el rango de los números enteros");
    static const struct { QRegularExpression re; const char* spanish; } patterns[] = {
        {QRegularExpression(QStringLiteral("^no such table: (.+)$")), "no existe la tabla %1"},
        {QRegularExpression(QStringLiteral("^no such column: (.+)$")), "no existe la columna %1"},
        {QRegularExpression(QStringLiteral("^no such function: (.+)$")), "no existe la función %1"},
        {QRegularExpression(QStringLiteral("^near \"(.+)\": syntax error$")), "error de sintaxis cerca de «%1»"},
        {QRegularExpression(QStringLiteral("^ambiguous column name: (.+)$")), "el nombre de columna %1 es ambiguo"},
    };
    for (const auto& p : patterns)
        if (const auto m = p.re.match(text); m.hasMatch()) return QString::fromUtf8(p.spanish).arg(m.captured(1));
    return text;
}

struct Statement {
    sqlite3_stmt* stmt = nullptr;
    ~Statement() { sqlite3_finalize(stmt); }
};

// Failed logins where nothing can be written: counted in this process only.
class ProcessRecord final : public FailureRecord {
public:
    explicit ProcessRecord(const QString& key) : m_hold(lock()), m_key(key), m_now(QDateTime::currentMSecsSinceEpoch()) {}
    LoginFailures counts() const override { return table().value(m_key); }
    qint64 now() const override { return m_now; }
    bool lasting() const override { return true; }
    void write(const LoginFailures& after) override
    {
        if (after.count == 0) table().remove(m_key);
        else table().insert(m_key, after);
        m_hold.unlock();
    }

private:
    static std::mutex& lock()
    {
        static std::mutex lock;
        return lock;
    }
    static QHash<QString, LoginFailures>& table()
    {
        static QHash<QString, LoginFailures> counts;
        return counts;
    }

    std::unique_lock<std::mutex> m_hold;
    QString m_key;
    qint64 m_now;
};

class SqliteDriver final : public SqlDriver {
public:
    ~SqliteDriver() override
    {
        sqlite3_finalize(m_dataVersion);
        sqlite3_close_v2(m_handle);
    }

    bool isOpen() const override { return m_handle != nullptr; }

    void open(const QString& address, const QString& /*password*/) override
    {
        const QFileInfo fi(address);
        if (!fi.exists())
            throw EDatabaseError(QStringLiteral("La base de datos «%1» no existe").arg(address));
        if (!fi.isFile())
            throw EDatabaseError(QStringLiteral("«%1» no es un archivo de base de datos").arg(address));
        m_path = address;
        m_file = QFile::encodeName(fi.absoluteFilePath());
        // Where a writer puts its journal: beside the file a link points to.
        m_real = QFile::encodeName(fi.canonicalFilePath());
        if (m_real.isEmpty()) m_real = m_file;
        m_folder = QFile::encodeName(QFileInfo(QFile::decodeName(m_real)).absolutePath());
        sqlite3* handle = nullptr;
        const int rc = sqlite3_open_v2(m_file.constData(), &handle, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc != SQLITE_OK) {
            const QString why = spanishText(handle ? sqlite3_extended_errcode(handle) : rc,
                                            QString::fromUtf8(handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc)));
            sqlite3_close_v2(handle);
            throw EDatabaseError(QStringLiteral("No se pudo abrir la base de datos «%1»: %2").arg(address, why));
        }
        m_handle = handle;
        sqlite3_extended_result_codes(handle, 1);
        // Another program's lock is waited for a while, in steps, so that a cancel ends the wait.
        sqlite3_busy_handler(handle, &SqliteDriver::busy, this);
        if (sqlite3_db_readonly(handle, "main") != 1)
            throw EDatabaseError(QStringLiteral("La base de datos no se abrió en modo de solo lectura"));
        sqlite3_limit(handle, SQLITE_LIMIT_ATTACHED, 0);
        // A statement can make neither a value nor a text bigger than this.
        sqlite3_limit(handle, SQLITE_LIMIT_LENGTH, kMaxValueBytes);
        sqlite3_limit(handle, SQLITE_LIMIT_SQL_LENGTH, 10 * 1000 * 1000);
        // The time limit and the process's cancel, looked at every few thousand steps.
        sqlite3_progress_handler(handle, 4000, &SqliteDriver::progress, this);
        struct stat info {};
        if (::stat(m_file.constData(), &info) == 0) {
            m_device = info.st_dev;
            m_inode = info.st_ino;
        }
        auto unreadable = [&] {
            return EDatabaseError(QStringLiteral("No se pudo leer la base de datos «%1»: %2")
                                      .arg(m_path, spanishText(sqlite3_extended_errcode(handle), QString::fromUtf8(sqlite3_errmsg(handle)))));
        };
        {
            Statement st;
            if (sqlite3_prepare_v2(handle, "SELECT name FROM sqlite_master WHERE type IN ('table', 'view')", -1, &st.stmt, nullptr) != SQLITE_OK)
                throw unreadable();
            int rc;
            while ((rc = sqlite3_step(st.stmt)) == SQLITE_ROW)
                m_guard.tables.insert(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st.stmt, 0))).toUpper());
            if (rc != SQLITE_DONE) throw unreadable();
        }
        // SQLite takes an empty file for an empty database; for the user it is no database.
        if (m_guard.tables.isEmpty())
            throw EDatabaseError(QStringLiteral("La base de datos «%1» está vacía: no tiene ninguna tabla").arg(m_path));
        if (sqlite3_set_authorizer(handle, &authorize, &m_guard) != SQLITE_OK)
            throw EDatabaseError(QStringLiteral("No se pudo proteger la conexión de solo lectura"));
        dataVersion();  // the file as the session first sees it
    }

    // A file gone from under the session has no mark: its answers are never reused.
    // Within a run, the run's: its one read transaction sees no commit, so nothing is asked.
    // A run held past its bound has none, so that even an answer kept in memory goes to run()
    // and stops there.
    QByteArray changeMark() override
    {
        if (m_inRun) return m_runDeadline.hasExpired() ? QByteArray() : m_runMark;
        if (!fileProblem().isEmpty()) return QByteArray();
        const QByteArray version = dataVersion();
        return m_overwritten ? QByteArray() : version;
    }

    // One read transaction: it holds the state of its first read until it ends. In WAL mode
    // writers go on beside it; with a rollback journal its shared lock makes them wait to
    // commit, so it may be held no longer than a statement may run.
    void beginRun() override
    {
        endRun();
        if (const QString problem = fileProblem(); !problem.isEmpty())
            throw DatabaseGone(goneText(problem));
        if (!control("BEGIN")) throw EDatabaseError(errorText());
        m_inRun = true;
        auto failed = qScopeGuard([this] { endRun(); });
        // Its first read: from here on the transaction sees this state, whose version is the run's mark.
        m_runMark = dataVersion();
        if (m_overwritten) throw DatabaseGone(goneText(overwrittenText()));
        if (m_runMark.isEmpty() || sqlite3_get_autocommit(m_handle)) throw EDatabaseError(errorText());
        const bool rollbackJournal = m_lastSeen && m_lastSeen->header.at(18) == 1;
        m_runDeadline = rollbackJournal ? QDeadlineTimer(qint64(statementSeconds()) * 1000) : QDeadlineTimer(QDeadlineTimer::Forever);
        failed.dismiss();
    }

    void endRun() noexcept override
    {
        if (!m_inRun) return;
        m_inRun = false;
        m_runMark.clear();
        m_runDeadline = QDeadlineTimer(QDeadlineTimer::Forever);
        // An error may have ended the transaction already; one that cannot end costs the
        // connection rather than hold writers up.
        if (!m_handle || sqlite3_get_autocommit(m_handle)) return;
        if (!control("ROLLBACK") && !sqlite3_get_autocommit(m_handle)) {
            sqlite3_finalize(m_dataVersion);
            m_dataVersion = nullptr;
            sqlite3_close_v2(m_handle);
            m_handle = nullptr;
        }
    }

    bool inRun() const override { return m_inRun; }

    RawResult run(const QString& sql, const TParams& params, const ReadPolicy& policy, QByteArray* mark) override
    {
        // The open connection would go on reading a file deleted or replaced under it (a
        // restore, say) and answer from data nobody sees any more.
        if (const QString problem = fileProblem(); !problem.isEmpty())
            throw DatabaseGone(goneText(problem));
        if (m_inRun && sqlite3_get_autocommit(m_handle))
            throw EDatabaseError(QStringLiteral("se perdió el estado de la base de datos que leía el reporte; genérelo de nuevo"));
        if (m_runDeadline.hasExpired()) throw EDatabaseError(runTimeoutText());
        const BoundStatement bound = bindStatement(sql, params);
        // Read before the statement: a commit in between makes the mark older than the
        // answer, which can only cost a reuse, never give a stale one.
        const QByteArray version = dataVersion();
        if (m_overwritten) throw DatabaseGone(goneText(overwrittenText()));
        if (mark) *mark = m_inRun ? m_runMark : version;
        m_guard.policy = &policy;
        m_guard.refusal.clear();
        const auto noPolicy = qScopeGuard([this] { m_guard.policy = nullptr; });

        m_stop = Stop::None;
        m_deadline = QDeadlineTimer(qint64(statementSeconds()) * 1000);
        m_runLimits = m_runDeadline < m_deadline;
        if (m_runLimits) m_deadline = m_runDeadline;
        const auto noLimit = qScopeGuard([this] { m_deadline = QDeadlineTimer(QDeadlineTimer::Forever); });
        if (cancelRequested()) throw EDatabaseError(cancelledText());
        auto fail = [&](int rc) {
            QString text = std::exchange(m_guard.refusal, QString());
            if (m_stop == Stop::Cancelled) text = cancelledText();
            else if (m_stop == Stop::Timeout) text = m_runLimits ? runTimeoutText() : timeoutText(statementSeconds());
            if (text.isEmpty()) text = spanishText(sqlite3_extended_errcode(m_handle) ? sqlite3_extended_errcode(m_handle) : rc,
                                                   QString::fromUtf8(sqlite3_errmsg(m_handle)));
            throw EDatabaseError(text);
        };
        const QByteArray text = bound.sql.toUtf8();
        Statement st;
        const char* tail = nullptr;
        if (const int rc = sqlite3_prepare_v2(m_handle, text.constData(), static_cast<int>(text.size()), &st.stmt, &tail); rc != SQLITE_OK)
            fail(rc);
        if (tail && !QByteArray(tail).trimmed().isEmpty())
            throw EDatabaseError(QStringLiteral("Unable to execute multiple statements at a time"));
        // VACUUM, for one, never reaches the authorizer.
        if (!st.stmt || !sqlite3_stmt_readonly(st.stmt)) throw EDatabaseError(QStringLiteral("solo se permiten consultas de lectura"));
        if (sqlite3_bind_parameter_count(st.stmt) != bound.values.size())
            throw EDatabaseError(QStringLiteral("la sentencia tiene %1 parámetros y se enviaron %2")
                                     .arg(sqlite3_bind_parameter_count(st.stmt)).arg(bound.values.size()));
        for (int i = 0; i < bound.values.size(); ++i) bind(st.stmt, i + 1, bindValue(bound.values[i]));

        RawResult out;
        const int n = sqlite3_column_count(st.stmt);
        out.columns.reserve(n);
        for (int i = 0; i < n; ++i) {
            const char* name = sqlite3_column_name(st.stmt, i);
            out.columns.push_back(fromDeclaredType(QString::fromUtf8(name ? name : ""), sqlite3_column_decltype(st.stmt, i)));
        }
        int rc;
        qint64 bytes = 0;
        while ((rc = sqlite3_step(st.stmt)) == SQLITE_ROW) {
            QVector<QVariant> row(n);
            for (int i = 0; i < n; ++i) row[i] = sqlite::column(st.stmt, i);
            bytes += answerRowBytes(row);
            if (bytes > kMaxAnswerBytes) throw EDatabaseError(answerTooBigText());
            out.rows.push_back(std::move(row));
        }
        if (rc != SQLITE_DONE) fail(rc);
        return out;
    }

    // In the file when its user may write it, else in the state file; where neither can be
    // written (no home, a read-only one), in this process, as before the counts were shared:
    // a login that worked then still works.
    std::unique_ptr<FailureRecord> lockFailures(const QString& user) override
    {
        try {
            return lockSqliteFailures(QFile::decodeName(m_file), user);
        } catch (const NoFailureStore&) {
            return std::make_unique<ProcessRecord>(QFile::decodeName(m_file) + QLatin1Char('\n') + failureKey(user));
        }
    }

private:
    enum class Stop { None, Cancelled, Timeout };

    QString goneText(const QString& why) const
    {
        return QStringLiteral("La base de datos «%1» ya no está disponible: %2; cierre el módulo y vuelva a ingresar").arg(m_path, why);
    }
    static QString runTimeoutText()
    {
        return QStringLiteral("el reporte leyó la base de datos durante más de %1 s, lo más que puede hacer esperar a quienes "
                              "escriben en ella, y se canceló").arg(statementSeconds());
    }
    QString errorText() const
    {
        return m_handle ? spanishText(sqlite3_extended_errcode(m_handle), QString::fromUtf8(sqlite3_errmsg(m_handle)))
                        : closedText();
    }
    // BEGIN or ROLLBACK, which only the server itself may run.
    bool control(const char* sql)
    {
        m_guard.own = true;
        const auto disallow = qScopeGuard([this] { m_guard.own = false; });
        return sqlite3_exec(m_handle, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    }

    static int busy(void* self, int count)
    {
        constexpr int kStepMs = 10, kWaitMs = 5000;
        if (cancelRequested()) {
            static_cast<SqliteDriver*>(self)->m_stop = Stop::Cancelled;
            return 0;
        }
        if (count * kStepMs >= kWaitMs) return 0;
        QThread::msleep(kStepMs);
        return 1;
    }

    static int progress(void* self)
    {
        auto* d = static_cast<SqliteDriver*>(self);
        if (cancelRequested()) d->m_stop = Stop::Cancelled;
        else if (d->m_deadline.hasExpired()) d->m_stop = Stop::Timeout;
        return d->m_stop != Stop::None;
    }

    // PRAGMA data_version: changes whenever another connection commits to the file, and only
    // then; this connection never writes, so it tells exactly whether the data changed.
    QByteArray dataVersion()
    {
        if (!m_handle) return QByteArray();
        m_guard.own = true;
        const auto disallow = qScopeGuard([this] { m_guard.own = false; });
        // Kept prepared; stepping may prepare it again (after a schema change), hence the
        // permission around the step as well.
        if (!m_dataVersion && sqlite3_prepare_v2(m_handle, "PRAGMA data_version", -1, &m_dataVersion, nullptr) != SQLITE_OK) {
            sqlite3_finalize(m_dataVersion);
            m_dataVersion = nullptr;
            return QByteArray();
        }
        QByteArray mark;
        if (sqlite3_step(m_dataVersion) == SQLITE_ROW) {
            mark = QByteArray::number(sqlite3_column_int64(m_dataVersion, 0));
            // The statement holds the shared lock now: no SQLite writer is halfway through a commit.
            lookForOverwrite(mark);
        } else if (const int code = sqlite3_errcode(m_handle); code == SQLITE_NOTADB || code == SQLITE_CORRUPT) {
            // Half a copy: no lock to go by, but bytes changed with no writer's trace.
            lookForOverwrite(QByteArray());
        }
        if (sqlite3_reset(m_dataVersion) != SQLITE_OK) mark.clear();
        m_guard.refusal.clear();
        return mark;
    }

    // What a writer leaves behind, and the file's header, when the session last looked.
    struct FileState {
        QByteArray version;  // PRAGMA data_version; empty when it could not be read
        QByteArray header;   // the first 100 bytes
        qint64 size = -1;
        timespec folder {}, journal {}, wal {};
    };

    static timespec modified(const QByteArray& path)
    {
        struct stat info {};
        return ::stat(path.constData(), &info) == 0 ? info.st_mtim : timespec {};
    }
    static bool same(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }
    static quint32 be32(const QByteArray& h, int at)
    {
        const auto* b = reinterpret_cast<const unsigned char*>(h.constData() + at);
        return quint32(b[0]) << 24 | quint32(b[1]) << 16 | quint32(b[2]) << 8 | quint32(b[3]);
    }

    static QString overwrittenText() { return QStringLiteral("otro programa sobrescribió el archivo con otro contenido"); }

    // The file can change under the same name and inode without SQLite: `cp other.sqlite db.sqlite`.
    // A SQLite writer always leaves a trace, which such a copy never does: in rollback mode it
    // raises the change counter by one a commit and creates or rewrites the journal beside the
    // file; in WAL mode it writes the -wal file. Content that changed without any of that was
    // written by another program, and the session would read another database, or half of one.
    void lookForOverwrite(const QByteArray& version)
    {
        if (m_overwritten || !m_handle) return;
        sqlite3_file* file = nullptr;
        // Through SQLite's own descriptor: closing one of ours would drop its locks.
        if (sqlite3_file_control(m_handle, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file || !file->pMethods) return;
        FileState now;
        now.version = version;
        now.header = QByteArray(100, '\0');
        const int read = file->pMethods->xRead(file, now.header.data(), 100, 0);
        sqlite3_int64 size = -1;
        if (file->pMethods->xFileSize(file, &size) == SQLITE_OK) now.size = size;
        now.folder = modified(m_folder);
        now.journal = modified(m_real + "-journal");
        now.wal = modified(m_real + "-wal");
        const std::optional<FileState> last = std::exchange(m_lastSeen, now);
        if (!last) return;
        if (now.size == 0 && last->size == 0) return;  // still the empty file it was
        const bool header = read == SQLITE_OK && now.header.startsWith(QByteArrayLiteral("SQLite format 3\0"));
        if (now.header == last->header && now.size == last->size && now.version == last->version) return;
        if (version.isEmpty() && now.header == last->header && now.size == last->size) return;
        if (!header) {
            m_overwritten = last->size > 0;
            return;
        }
        // Only rollback journals have the counter and the journal to go by.
        const bool rollback = now.header.at(18) == 1 && now.header.at(19) == 1;
        if (!rollback) return;
        const quint32 counter = be32(now.header, 24), lastCounter = be32(last->header, 24);
        const bool sizeValid = be32(now.header, 92) == counter;
        const quint32 pageSize = be32(now.header, 16) >> 16 == 1 ? 65536 : be32(now.header, 16) >> 16;
        const bool shorter = sizeValid && now.size >= 0 && qint64(be32(now.header, 28)) * pageSize > now.size;
        const bool traced = !same(now.folder, last->folder) || !same(now.journal, last->journal) || !same(now.wal, last->wal);
        const bool counterRose = qint32(counter - lastCounter) > 0;
        if (version.isEmpty()) m_overwritten = !traced;
        else if (shorter || !counterRose || !traced) m_overwritten = true;
    }

    // Why the file the connection has open is no longer the one its path names; empty when it is.
    QString fileProblem() const
    {
        if (m_inode == 0) return QString();
        struct stat info {};
        if (::stat(m_file.constData(), &info) != 0)
            return errno == EACCES ? QStringLiteral("ya no se tiene permiso para leer el archivo") : QStringLiteral("el archivo se borró o se movió");
        if (info.st_dev != m_device || info.st_ino != m_inode) return QStringLiteral("el archivo se reemplazó por otro");
        // The rights of whoever runs the server now, as opening it again would meet them.
        if (::faccessat(AT_FDCWD, m_file.constData(), R_OK, AT_EACCESS) != 0) return QStringLiteral("ya no se tiene permiso para leer el archivo");
        return QString();
    }

    QVariant bindValue(const BoundValue& b) const
    {
        const Variant& v = b.value;
        if (v.isEmptyOrNull()) return QVariant();
        try {
            switch (b.dataType) {
            case TFieldType::ftDate: return isoText(v.toDate(), false);
            case TFieldType::ftDateTime: case TFieldType::ftTimeStamp: return isoText(v.toDate(), true);
            case TFieldType::ftTime: return dateTimeToQDateTime(v.toDate()).time().toString(QStringLiteral("HH:mm:ss"));
            case TFieldType::ftSmallint: case TFieldType::ftInteger: case TFieldType::ftWord:
            case TFieldType::ftShortint: case TFieldType::ftByte: case TFieldType::ftLongWord:
            case TFieldType::ftLargeint:
                return static_cast<qlonglong>(v.toInt64());
            case TFieldType::ftFloat: case TFieldType::ftSingle: case TFieldType::ftCurrency:
            case TFieldType::ftBCD: case TFieldType::ftFMTBcd:
                return v.toDouble();
            case TFieldType::ftBoolean: return v.toBool() ? 1 : 0;
            case TFieldType::ftBlob: case TFieldType::ftGraphic: return v.toBytes();
            case TFieldType::ftString: case TFieldType::ftFixedChar: case TFieldType::ftWideString:
            case TFieldType::ftMemo: case TFieldType::ftWideMemo:
                return v.toString();
            default: break;
            }
            switch (v.type()) {
            case VarType::Date: return isoText(v.toDate(), true);
            case VarType::Boolean: return v.toBool() ? 1 : 0;
            case VarType::Array: break;
            default: return v.toQVariant();
            }
        } catch (const Exception& e) {
            throw EDatabaseError(QStringLiteral("Valor no válido para el parámetro %1: %2").arg(b.name, e.Message));
        }
        throw EDatabaseError(QStringLiteral("Valor no válido para el parámetro %1").arg(b.name));
    }

    // A value onto its placeholder as the column would keep it.
    void bind(sqlite3_stmt* st, int i, const QVariant& v) const
    {
        if (const int rc = sqlite::bind(st, i, v); rc != SQLITE_OK)
            throw EDatabaseError(spanishText(rc, QString::fromUtf8(sqlite3_errstr(rc))));
    }

    Guard m_guard;
    QString m_path;             // as the login gave it, for messages
    QByteArray m_file;          // absolute, as opened (the host may change folders)
    QByteArray m_real, m_folder;  // the file behind any link, and its folder
    dev_t m_device = 0;
    ino_t m_inode = 0;          // 0: not known, not checked
    sqlite3* m_handle = nullptr;
    sqlite3_stmt* m_dataVersion = nullptr;
    Stop m_stop = Stop::None;
    QDeadlineTimer m_deadline{QDeadlineTimer::Forever};
    bool m_runLimits = false;   // the statement's deadline is the run's
    bool m_inRun = false;
    QByteArray m_runMark;       // the data version the run's transaction reads
    QDeadlineTimer m_runDeadline{QDeadlineTimer::Forever};  // with a rollback journal
    std::optional<FileState> m_lastSeen;
    bool m_overwritten = false;  // once seen, for the rest of the session
};

}  // namespace

std::unique_ptr<SqlDriver> makeSqliteDriver() { return std::make_unique<SqliteDriver>(); }

}  // namespace appserver
