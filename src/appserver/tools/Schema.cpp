#include "appserver/tools/Schema.h"
#include "appserver/PgAddress.h"
#include "appserver/Providers.h"
#include "platform/Exception.h"
#include <QRegularExpression>
#include <algorithm>

namespace dbtools {

namespace {

// The names a pattern's first group finds in a text, in upper case.
QStringList captured(const QString& text, const QString& pattern)
{
    const QRegularExpression re(pattern, QRegularExpression::CaseInsensitiveOption);
    QStringList out;
    for (auto it = re.globalMatch(text); it.hasNext();) out << it.next().captured(1).toUpper();
    return out;
}

// The tables of the schema, in the order it creates them.
QStringList schemaTables(const QString& schema) { return captured(schema, QStringLiteral("CREATE\\s+TABLE\\s+(\\w+)")); }

void postgresPrivileges(AdminDb& db, const QStringList& tables)
{
    const QString role = QString::fromLatin1(appserver::kReaderRole);
    // The role is the cluster's: another database may have made it, perhaps just now.
    // The server logs in as the reader role itself for the providers' statements.
    db.exec(QStringLiteral("DO $$BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = '%1') THEN CREATE ROLE %1 LOGIN;"
                           " ELSIF NOT (SELECT rolcanlogin FROM pg_roles WHERE rolname = '%1') THEN ALTER ROLE %1 LOGIN; END IF;"
                           " EXCEPTION WHEN duplicate_object OR unique_violation THEN NULL; END$$").arg(role));
    QStringList readable;
    for (const appserver::ProviderEntry& p : appserver::providers())
        for (const QString& t : p.tables)
            if (!readable.contains(t.toUpper()) && tables.contains(t.toUpper())) readable << t.toUpper();
    db.exec(QStringLiteral("REVOKE ALL ON %1 FROM PUBLIC").arg(tables.join(QStringLiteral(", "))));
    db.exec(QStringLiteral("GRANT SELECT ON %1 TO %2").arg(readable.join(QStringLiteral(", ")), role));
}

// The part of the schema that runs again on a database that exists: its indexes.
QString indexPart(const QString& schema)
{
    const qsizetype start = schema.indexOf(QLatin1String("-- ---- Indexes"));
    if (start < 0) throw Exception(QStringLiteral("schema.sql no tiene la parte de los índices"));
    return schema.mid(start);
}

}  // namespace

bool updateIndexes(AdminDb& db)
{
    const QString part = indexPart(dbFile(QStringLiteral("schema.sql")));
    QStringList present;
    for (const QVariantList& row : db.query(db.postgres() ? QStringLiteral("SELECT indexname FROM pg_indexes WHERE schemaname = current_schema()")
                                                          : QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index'")))
        present << row.value(0).toString().toUpper();
    const QStringList wanted = captured(part, QStringLiteral("CREATE\\s+INDEX\\s+IF\\s+NOT\\s+EXISTS\\s+(\\w+)"));
    if (std::all_of(wanted.cbegin(), wanted.cend(), [&](const QString& n) { return present.contains(n); })) return false;
    db.begin();
    try {
        db.runScript(part);
        analyze(db);
        db.commit();
    } catch (...) {
        db.rollback();
        throw;
    }
    return true;
}

void initSchema(AdminDb& db)
{
    QString schema = dbFile(QStringLiteral("schema.sql"));
    if (!db.postgres()) {
        db.runScript(schema);
        db.exec(QStringLiteral("PRAGMA user_version = %1").arg(kSchemaVersion));
        return;
    }
    static const QRegularExpression blob(QStringLiteral("\\bBLOB\\b"));
    schema.replace(blob, QStringLiteral("BYTEA"));
    const QString postgres = dbFile(QStringLiteral("postgres.sql"));
    const QStringList tables = schemaTables(schema + postgres);  // the ones to drop
    db.begin();
    try {
        if (db.openMode() == AdminDb::Mode::Replace)
            for (auto it = tables.crbegin(); it != tables.crend(); ++it) db.exec(QStringLiteral("DROP TABLE IF EXISTS %1 CASCADE").arg(*it));
        db.runScript(schema);
        postgresPrivileges(db, schemaTables(schema));
        db.runScript(postgres);
        db.commit();
    } catch (...) {
        db.rollback();
        throw;
    }
}

QString readerReachLeft(AdminDb& db)
{
    if (!db.postgres()) return QString();
    const bool reaches = db.scalar(QStringLiteral(
        "SELECT has_function_privilege('%1', 'pg_catalog.pg_terminate_backend(integer, bigint)', 'EXECUTE')"
        " OR has_table_privilege('%1', 'pg_catalog.pg_stat_activity', 'SELECT')").arg(QLatin1String(appserver::kReaderRole))).toBool();
    if (!reaches) return QString();
    return QStringLiteral("el rol de lectura %1 todavía puede terminar las sesiones de otros usuarios y leer sus sentencias: "
                          "solo un superusuario de PostgreSQL se lo puede quitar, con «velmora db init» o en esta base con "
                          "REVOKE EXECUTE ON FUNCTION pg_terminate_backend(integer, bigint), pg_cancel_backend(integer), "
                          "pg_stat_get_activity(integer), pg_stat_get_backend_activity(integer) FROM PUBLIC; "
                          "REVOKE SELECT ON pg_stat_activity FROM PUBLIC")
        .arg(QLatin1String(appserver::kReaderRole));
}

int schemaVersion(AdminDb& db)
{
    if (!db.postgres()) {
        int stored = 0;
        try {
            stored = db.scalar(QStringLiteral("PRAGMA user_version")).toInt();
        } catch (const Exception& e) {
            throw Exception(QStringLiteral("No se pudo leer «%1»: %2").arg(db.path(), e.Message.section(QLatin1Char('\n'), 0, 0)));
        }
        if (stored > 0) return stored;
    }
    // Statements that fail when a table or column is missing; a failure here changes nothing.
    for (const char* probe : {"SELECT CLA_USUA FROM GN_USUAR WHERE 1 = 0", "SELECT NUM_DIAS FROM NM_DARRA WHERE 1 = 0",
                              "SELECT RUT_AYUD FROM GN_AYUDA WHERE 1 = 0"}) {
        try {
            db.query(QString::fromLatin1(probe));
        } catch (const Exception&) {
            return 0;
        }
    }
    QStringList second{QStringLiteral("SELECT NUM_FALL FROM GN_INGFA WHERE 1 = 0")};
    if (db.postgres()) second << QStringLiteral("SELECT NUM_PROC FROM GN_CNEMP WHERE 1 = 0");
    for (const QString& probe : second) {
        try {
            db.query(probe);
        } catch (const Exception&) {
            return 1;
        }
    }
    return 2;
}

void analyze(AdminDb& db)
{
    // Only our tables: a plain ANALYZE by a user who is not the superuser warns once for every
    // system table it may not analyze.
    if (db.postgres())
        db.exec(QStringLiteral("ANALYZE %1").arg(schemaTables(dbFile(QStringLiteral("schema.sql"))).join(QStringLiteral(", "))));
    else
        db.exec(QStringLiteral("ANALYZE"));
}

void commitLoad(AdminDb& db)
{
    // Rows just loaded have no visibility map on PostgreSQL: until autovacuum came, a covering
    // index could not answer alone. VACUUM marks pages all-visible only once the load's commit
    // is on disk, so that commit waits for it even where the server commits asynchronously.
    if (db.postgres()) db.exec(QStringLiteral("SET LOCAL synchronous_commit = on"));
    db.commit();
    if (db.postgres())
        db.exec(QStringLiteral("VACUUM %1").arg(schemaTables(dbFile(QStringLiteral("schema.sql"))).join(QStringLiteral(", "))));
}

}  // namespace dbtools
