// SQLite: the embedded database. The file is opened read-only, and an authorizer on the
// connection refuses everything but reading, whatever the statement looks like (CTEs,
// pragmas, attach, several statements), as well as tables a provider may not read and the
// password hashes.
#include "appserver/Database.h"
#include "appserver/SqlBinding.h"
#include "platform/Exception.h"
#include "platform/SysUtils.h"
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSqlResult>
#include <sqlite3.h>
#include <cerrno>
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
bool IsForbiddenFunction(const char* name)
{
    static const char* const kNames[] = {"load_extension", "fts3_tokenizer", "readfile", "writefile", "edit"};
    for (const char* n : kNames)
        if (sqlite3_stricmp(name, n) == 0) return true;
    return false;
}

struct Guard {
    const TReadPolicy* Policy = nullptr;
    bool DataVersion = false;  // the server's own PRAGMA data_version is being prepared or run
    QString Refusal;
    QSet<QString> Tables;  // the database's tables and views, upper case, as found at open
};

int Authorize(void* ctx, int action, const char* a3, const char* a4, const char* db, const char* /*trigger*/)
{
    auto* g = static_cast<Guard*>(ctx);
    auto refuse = [g](QString why) {
        if (g->Refusal.isEmpty()) g->Refusal = std::move(why);
        return SQLITE_DENY;
    };
    if (g->DataVersion && action == SQLITE_PRAGMA && a3 && sqlite3_stricmp(a3, "data_version") == 0 && !a4)
        return SQLITE_OK;
    if (!g->Policy) return refuse(QStringLiteral("no hay una sentencia autorizada en curso"));
    switch (action) {
    case SQLITE_SELECT:
    case SQLITE_RECURSIVE:
        return SQLITE_OK;
    case SQLITE_FUNCTION:
        if (a4 && IsForbiddenFunction(a4))
            return refuse(QStringLiteral("la función %1 no está permitida").arg(QString::fromUtf8(a4)));
        return SQLITE_OK;
    case SQLITE_READ: {
        const QString table = QString::fromUtf8(a3 ? a3 : "");
        const QString column = QString::fromUtf8(a4 ? a4 : "");
        if (g->Policy->Trusted) return SQLITE_OK;
        // A whole-table access without a database (count(*), a recursive CTE's own rows) is
        // checked only when it names one of the database's tables.
        if (!db && column.isEmpty() && !table.startsWith(QLatin1String("sqlite_"), Qt::CaseInsensitive)
            && !g->Tables.contains(table.toUpper()))
            return SQLITE_OK;
        if (table.compare(QLatin1String(kHashTable), Qt::CaseInsensitive) == 0
            && column.compare(QLatin1String(kHashColumn), Qt::CaseInsensitive) == 0)
            return refuse(QStringLiteral("la columna %1.%2 no se puede leer").arg(kHashTable, kHashColumn));
        if (!g->Policy->Tables.contains(table, Qt::CaseInsensitive))
            return refuse(QStringLiteral("la tabla %1 no está disponible en este proveedor").arg(table));
        return SQLITE_OK;
    }
    default:
        // Writes, schema changes, pragmas, attach, transactions: the server only reads.
        return refuse(QStringLiteral("solo se permiten consultas de lectura"));
    }
}

TColumnInfo FromDeclaredType(const QString& name, const char* declared)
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

sqlite3_stmt* StatementOf(const QSqlQuery& q)
{
    const QVariant h = q.result() ? q.result()->handle() : QVariant();
    if (!h.isValid() || qstrcmp(h.typeName(), "sqlite3_stmt*") != 0) return nullptr;
    return *static_cast<sqlite3_stmt* const*>(h.constData());
}

QString IsoText(TDateTime d, bool withTime)
{
    const QDateTime dt = DateTimeToQDateTime(d);
    if (!withTime || dt.time().msecsSinceStartOfDay() == 0) return dt.date().toString(Qt::ISODate);
    return dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// SQLite speaks English; the user reads Spanish. The codes that mean the file itself is in
// trouble get a sentence of their own, the common statement errors keep what they name.
QString SpanishText(int code, const QString& text)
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
    case SQLITE_TOOBIG: return QStringLiteral("un texto o un valor binario es demasiado largo");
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

class SqliteDriver final : public SqlDriver {
public:
    QString QtDriver() const override { return QStringLiteral("QSQLITE"); }

    void Configure(QSqlDatabase& db, const QString& address, const QString& /*password*/) override
    {
        const QFileInfo fi(address);
        if (!fi.exists())
            throw EDatabaseError(QStringLiteral("La base de datos «%1» no existe").arg(address));
        if (!fi.isFile())
            throw EDatabaseError(QStringLiteral("«%1» no es un archivo de base de datos").arg(address));
        m_path = address;
        m_file = QFile::encodeName(fi.absoluteFilePath());
        db.setDatabaseName(fi.absoluteFilePath());
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
    }

    void AfterOpen(QSqlDatabase& db) override
    {
        const QVariant h = db.driver()->handle();
        if (!h.isValid() || qstrcmp(h.typeName(), "sqlite3*") != 0)
            throw EDatabaseError(QStringLiteral("El controlador SQLite no entrega su conexión"));
        sqlite3* handle = *static_cast<sqlite3* const*>(h.constData());
        m_handle = handle;
        if (!handle || sqlite3_db_readonly(handle, "main") != 1)
            throw EDatabaseError(QStringLiteral("La base de datos no se abrió en modo de solo lectura"));
        sqlite3_limit(handle, SQLITE_LIMIT_ATTACHED, 0);
        struct stat info {};
        if (::stat(m_file.constData(), &info) == 0) {
            m_device = info.st_dev;
            m_inode = info.st_ino;
        }
        auto unreadable = [&] {
            return EDatabaseError(QStringLiteral("No se pudo leer la base de datos «%1»: %2")
                                      .arg(m_path, SpanishText(sqlite3_extended_errcode(handle), QString::fromUtf8(sqlite3_errmsg(handle)))));
        };
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(handle, "SELECT name FROM sqlite_master WHERE type IN ('table', 'view')", -1, &st, nullptr) != SQLITE_OK)
            throw unreadable();
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW)
            m_guard.Tables.insert(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))).toUpper());
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE) throw unreadable();
        // SQLite takes an empty file for an empty database; for the user it is no database.
        if (m_guard.Tables.isEmpty())
            throw EDatabaseError(QStringLiteral("La base de datos «%1» está vacía: no tiene ninguna tabla").arg(m_path));
        if (sqlite3_set_authorizer(handle, &Authorize, &m_guard) != SQLITE_OK)
            throw EDatabaseError(QStringLiteral("No se pudo proteger la conexión de solo lectura"));
    }

    // A file gone from under the session has no mark: its answers are never reused.
    QByteArray ChangeMark(QSqlDatabase& /*db*/) override
    {
        if (!FileProblem().isEmpty()) return QByteArray();
        return DataVersion();
    }

    QString ErrorText(const QSqlError& e) const override
    {
        return SpanishText(e.nativeErrorCode().toInt(), e.databaseText().trimmed());
    }

    void BeforeClose() override
    {
        sqlite3_finalize(m_dataVersion);
        m_dataVersion = nullptr;
        m_handle = nullptr;
    }

    TRawResult Run(QSqlDatabase& db, const QString& sql, const TParams& params, const TReadPolicy& policy,
                   QByteArray* mark) override
    {
        // The open connection would go on reading a file deleted or replaced under it (a
        // restore, say) and answer from data nobody sees any more.
        if (const QString problem = FileProblem(); !problem.isEmpty())
            throw EDatabaseGone(QStringLiteral("La base de datos «%1» ya no está disponible: %2; cierre el módulo y vuelva a ingresar")
                                     .arg(m_path, problem));
        const TBoundStatement bound = BindStatement(sql, params);
        // Read before the statement: a commit in between makes the mark older than the
        // answer, which can only cost a reuse, never give a stale one.
        if (mark) *mark = DataVersion();
        QSqlQuery q(db);
        q.setForwardOnly(true);
        q.setNumericalPrecisionPolicy(QSql::LowPrecisionDouble);
        struct PolicyScope {
            Guard& g;
            PolicyScope(Guard& guard, const TReadPolicy* p) : g(guard) { g.Policy = p; g.Refusal.clear(); }
            ~PolicyScope() { g.Policy = nullptr; }
        } scope(m_guard, &policy);

        auto fail = [&](const QSqlError& e) {
            QString text = std::exchange(m_guard.Refusal, QString());
            // SQLite says "not an error" where the driver refused (several statements at once).
            if (text.isEmpty() && e.databaseText() != QLatin1String("not an error"))
                text = SpanishText(e.nativeErrorCode().toInt(), e.databaseText());
            if (text.isEmpty()) text = e.driverText();
            throw EDatabaseError(text);
        };
        if (!q.prepare(bound.Sql)) fail(q.lastError());
        // VACUUM, for one, never reaches the authorizer.
        sqlite3_stmt* st = StatementOf(q);
        if (!st || !sqlite3_stmt_readonly(st)) throw EDatabaseError(QStringLiteral("solo se permiten consultas de lectura"));
        for (const TBoundValue& v : bound.Values) q.addBindValue(BindValue(v));
        if (!q.exec()) fail(q.lastError());

        TRawResult out;
        const int n = q.record().count();
        out.Columns.reserve(n);
        for (int i = 0; i < n; ++i) {
            const char* name = sqlite3_column_name(st, i);
            out.Columns.push_back(FromDeclaredType(QString::fromUtf8(name ? name : ""), sqlite3_column_decltype(st, i)));
        }
        while (q.next()) {
            QVector<QVariant> row(n);
            for (int i = 0; i < n; ++i) row[i] = q.value(i);
            out.Rows.push_back(std::move(row));
        }
        if (q.lastError().isValid()) fail(q.lastError());
        return out;
    }

private:
    // PRAGMA data_version: changes whenever another connection commits to the file, and only
    // then; this connection never writes, so it tells exactly whether the data changed.
    QByteArray DataVersion()
    {
        if (!m_handle) return QByteArray();
        struct Allow {
            Guard& g;
            explicit Allow(Guard& guard) : g(guard) { g.DataVersion = true; }
            ~Allow() { g.DataVersion = false; }
        } allow(m_guard);
        // Kept prepared; stepping may prepare it again (after a schema change), hence the
        // permission around the step as well.
        if (!m_dataVersion && sqlite3_prepare_v2(m_handle, "PRAGMA data_version", -1, &m_dataVersion, nullptr) != SQLITE_OK) {
            sqlite3_finalize(m_dataVersion);
            m_dataVersion = nullptr;
            return QByteArray();
        }
        QByteArray mark;
        if (sqlite3_step(m_dataVersion) == SQLITE_ROW) mark = QByteArray::number(sqlite3_column_int64(m_dataVersion, 0));
        if (sqlite3_reset(m_dataVersion) != SQLITE_OK) mark.clear();
        m_guard.Refusal.clear();
        return mark;
    }

    // Why the file the connection has open is no longer the one its path names; empty when it is.
    QString FileProblem() const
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

    QVariant BindValue(const TBoundValue& b) const
    {
        const Variant& v = b.Value;
        if (v.isEmptyOrNull()) return QVariant();
        try {
            switch (b.DataType) {
            case TFieldType::ftDate: return IsoText(v.toDate(), false);
            case TFieldType::ftDateTime: case TFieldType::ftTimeStamp: return IsoText(v.toDate(), true);
            case TFieldType::ftTime: return DateTimeToQDateTime(v.toDate()).time().toString(QStringLiteral("HH:mm:ss"));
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
            case VarType::Date: return IsoText(v.toDate(), true);
            case VarType::Boolean: return v.toBool() ? 1 : 0;
            case VarType::Array: break;
            default: return v.toQVariant();
            }
        } catch (const Exception& e) {
            throw EDatabaseError(QStringLiteral("Valor no válido para el parámetro %1: %2").arg(b.Name, e.Message));
        }
        throw EDatabaseError(QStringLiteral("Valor no válido para el parámetro %1").arg(b.Name));
    }

    Guard m_guard;
    QString m_path;             // as the login gave it, for messages
    QByteArray m_file;          // absolute, as opened (the host may change folders)
    dev_t m_device = 0;
    ino_t m_inode = 0;          // 0: not known, not checked
    sqlite3* m_handle = nullptr;  // Qt's; it closes it
    sqlite3_stmt* m_dataVersion = nullptr;
};

}  // namespace

std::unique_ptr<SqlDriver> MakeSqliteDriver() { return std::make_unique<SqliteDriver>(); }

}  // namespace appserver
