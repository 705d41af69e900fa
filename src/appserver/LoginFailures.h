#pragma once
// Failed logins counted per user code where every process that logs in on the same database
// sees them, so that guessing is throttled across processes: a delay that doubles with each
// consecutive failure, and a lock after too many of them (see LoginThrottle). The server and
// the admin tool (`user unlock`) share this.
#include "platform/Exception.h"
#include <QString>
#include <memory>

namespace appserver {

// One user code's counts (the code as typed, known or not: an unknown one answers alike).
// Times are milliseconds since 1970 on the store's clock.
struct LoginFailures {
    int count = 0;     // consecutive failures, the attempt being checked included
    qint64 first = 0;  // when the first of them began
    qint64 next = 0;   // no attempt is checked before this
    qint64 locked = 0; // locked from then on for the window; 0 when not
};

// A user code's counts, read and locked against every other process's logins on the same
// database until write, or until it is destroyed (which leaves them as they were).
class FailureRecord {
public:
    virtual ~FailureRecord() = default;
    virtual LoginFailures counts() const = 0;
    virtual qint64 now() const = 0;  // the store's clock when the counts were read
    // Whether the lock may be held while the password is checked: SQLite's is a connection of
    // its own; PostgreSQL's is the login connection's transaction, which the login's own
    // statements would end.
    virtual bool lasting() const = 0;
    // Writes the counts (a count of 0 clears them) and ends the lock. Raises when they
    // cannot be written.
    virtual void write(const LoginFailures& counts) = 0;
};

// Failures counted within this window lock the user; a lock lasts as long.
inline constexpr qint64 kFailureWindowMs = 15 * 60 * 1000;
inline constexpr int kFailuresToLock = 10;

// The pause after the first failure (150 ms); each further failure doubles it, up to 200
// times the first (30 s).
qint64 failureDelayMs(int failures);
// Tests only: the first pause in milliseconds (0 for the real one). Not reachable from the
// server's shared library.
void setFailureDelayBaseForTests(qint64 ms);

// The key a typed user code is counted under.
QString failureKey(const QString& user);

// Neither the database nor the state file can be written.
class NoFailureStore : public Exception { public: using Exception::Exception; };

// SQLite: the user's counts in one write transaction (so that processes take turns), in the
// database file when the user who runs the program may write it and it has the table
// (GN_INGFA), else in the per-user state file. Raises when they cannot be read
// (NoFailureStore when there is nowhere to write).
std::unique_ptr<FailureRecord> lockSqliteFailures(const QString& databaseFile, const QString& user);

// The per-user file that holds the counts of the SQLite databases its user may not write:
// ${XDG_STATE_HOME:-~/.local/state}/velmora/ingresos.sqlite.
QString failuresStateFile();

// Clears a user's counts of a SQLite database in the state file of whoever runs this; true
// when there were any.
bool clearStateFailures(const QString& databaseFile, const QString& user);

}  // namespace appserver
