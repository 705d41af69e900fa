#pragma once
// Failed logins counted per user code where every process that logs in on the same database
// sees them, so that guessing is throttled across processes: a delay that doubles with each
// consecutive failure, and a lock after too many of them (see LoginThrottle). The server and
// the admin tool (`user unlock`) share this.
#include "platform/Exception.h"
#include <QString>
#include <functional>

namespace appserver {

// One user code's counts (the code as typed, known or not: an unknown one answers alike).
// Times are milliseconds since 1970 on the store's clock.
struct LoginFailures {
    int Count = 0;     // consecutive failures, the attempt being checked included
    qint64 First = 0;  // when the first of them began
    qint64 Next = 0;   // no attempt is checked before this
    qint64 Locked = 0; // locked from then on for the window; 0 when not
};

// What a login does to the counts, given them and the store's clock; a Count of 0 clears them.
using FailuresChange = std::function<LoginFailures(const LoginFailures& counts, qint64 nowMs)>;

// Failures counted within this window lock the user; a lock lasts as long.
inline constexpr qint64 kFailureWindowMs = 15 * 60 * 1000;
inline constexpr int kFailuresToLock = 10;

// The pause after the first failure: VELMORA_SERVER_LOGIN_DELAY_MS (a test setting), 150 ms
// when unset; each further failure doubles it, up to 200 times the first (30 s).
qint64 FailureDelayMs(int failures);

// The key a typed user code is counted under.
QString FailureKey(const QString& user);

// Neither the database nor the state file can be written.
class ENoFailureStore : public Exception { public: using Exception::Exception; };

// SQLite: runs `change` on the user's counts in one write transaction (so that processes
// take turns), in the database file when the user who runs the program may write it and it
// has the table (GN_INGFA), else in the per-user state file. A failure to write raises
// (ENoFailureStore when there is nowhere to write).
void ChangeSqliteFailures(const QString& databaseFile, const QString& user, const FailuresChange& change);

// The per-user file that holds the counts of the SQLite databases its user may not write:
// ${XDG_STATE_HOME:-~/.local/state}/velmora/ingresos.sqlite.
QString FailuresStateFile();

// Clears a user's counts of a SQLite database in the state file of whoever runs this; true
// when there were any.
bool ClearStateFailures(const QString& databaseFile, const QString& user);

}  // namespace appserver
