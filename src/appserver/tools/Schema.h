#pragma once
// The tables, their indexes and the PostgreSQL reader role's grants.
#include "appserver/tools/AdminDb.h"

namespace dbtools {

// The version of the schema db/schema.sql makes. A change to the tables that makes older
// databases unusable raises it.
inline constexpr int kSchemaVersion = 2;

// The schema of db/schema.sql. On PostgreSQL, with BYTEA for BLOB, and the reader role the
// server's providers run as: it may read the tables the providers serve, never the users.
// A SQLite file keeps kSchemaVersion as its user_version.
void initSchema(AdminDb& db);

// PostgreSQL: what of the reader role's reach InitSchema could not take away, for a warning:
// only a superuser may keep it from signalling other backends and reading their statements
// (db/postgres.sql). Empty when nothing is missing, and on SQLite.
QString readerReachLeft(AdminDb& db);

// The schema version of a database: on SQLite the one stored; else (PostgreSQL, or a file
// made before versions were stored) 1 when it has what version 1 brought (the carry-over
// days NM_DARRA, the help paths GN_AYUDA, the users' hashes in GN_USUAR.CLA_USUA), 2 when
// also what version 2 did (the failed logins GN_INGFA; on PostgreSQL the connections'
// companies GN_CNEMP), 0 when it has not even version 1's.
int schemaVersion(AdminDb& db);

// The indexes of db/schema.sql on a database made before some of them: the missing ones
// made and the tables analyzed. True when something was missing.
// The admin tool's commands that write to a database that exists run it; the server, which
// only reads, never does.
bool updateIndexes(AdminDb& db);

// A freshly filled database is planned blind (PostgreSQL until autovacuum gets to it, SQLite
// for good: it keeps no statistics of its own): the tools analyze our tables once they have
// filled them.
void analyze(AdminDb& db);
// Commits a bulk load and, on PostgreSQL, vacuums our tables (outside the transaction, which
// VACUUM refuses) so that the report's covering indexes answer alone from the start.
void commitLoad(AdminDb& db);

}  // namespace dbtools
