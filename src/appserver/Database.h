#pragma once
// The server's read-only connection to the suite's database. One Database per session;
// what differs between database systems lives in a SqlDriver.
#include "appserver/LoginFailures.h"
#include "platform/Data.h"
#include "platform/Exception.h"
#include <QStringList>
#include <QVector>
#include <memory>
#include <optional>

namespace appserver {

// The database went away under an open session (a file deleted or replaced, a server that
// stopped): no statement can be answered any more, whatever provider asks.
class DatabaseGone : public EDatabaseError { public: using EDatabaseError::EDatabaseError; };

// On whose behalf a statement runs.
struct ReadPolicy {
    bool trusted = false;      // the server's own statement: may read the server's tables
    QString provider;          // the provider a client statement came through (messages)
    QStringList tables;        // what that provider may read
};

// A statement's answer as the driver reads it. A column whose type the database does not
// declare (an expression) has DataType ftUnknown and takes the type of its values.
struct RawResult {
    QVector<TColumnInfo> columns;
    QVector<QVector<QVariant>> rows;
};

class SqlDriver {
public:
    virtual ~SqlDriver() = default;
    // Opens `address` read-only and installs the guards; EDatabaseError when unusable.
    // `password` is what the login gave; a driver that needs none ignores it.
    virtual void open(const QString& address, const QString& password) = 0;
    virtual bool isOpen() const = 0;
    // Runs one statement, its :NAME markers bound from params, read-only and within what
    // the policy allows. EDatabaseError (without the provider's name) when it cannot.
    // With `mark`, it also receives the database's change mark (see changeMark) as of no
    // later than the answer was read; left empty when it could not be taken.
    virtual RawResult run(const QString& sql, const TParams& params, const ReadPolicy& policy,
                           QByteArray* mark = nullptr) = 0;
    // A text that stays the same exactly as long as no change has been committed to the
    // database; empty when it cannot be read (which counts as a change).
    virtual QByteArray changeMark() = 0;
    // What a statement meets once the connection has closed under the session.
    virtual QString closedText() const;
    // A run: the statements from here to endRun read one state of the database, whose mark
    // is then the change mark of all of them (read without touching the database).
    // EDatabaseError when that state cannot be had; then no run is open. A beginRun within a
    // run ends it first. endRun releases what the run holds, whatever happened in it.
    virtual void beginRun() = 0;
    virtual void endRun() noexcept = 0;
    virtual bool inRun() const = 0;
    // Reading ahead within a run: starts `sql` beside the statements that run meanwhile, in
    // the run's state, so that its answer is ready when it is asked for. A ticket for
    // takeAhead, or 0 when the driver cannot (outside a run, or with no connection to spare);
    // what was started and not taken ends with the run.
    virtual quint64 runAhead(const QString& sql, const TParams& params, const ReadPolicy& policy)
    {
        (void)sql; (void)params; (void)policy;
        return 0;
    }
    // The answer of what runAhead started, once it is read; nothing when it failed (the
    // statement asked again tells why).
    virtual std::optional<RawResult> takeAhead(quint64 ticket) { (void)ticket; return std::nullopt; }
    // The companies the login may read through the providers, for as long as the driver
    // lives: on PostgreSQL, what the reader connection's row-level security lets it see.
    // A database that cannot tell them apart (SQLite) ignores it.
    virtual void grantCompanies(const QString& user, const QVector<int>& companies) { (void)user; (void)companies; }
    // A user code's failed logins (LoginFailures), locked against the other processes that
    // log in on this database. Raises when they cannot be read.
    virtual std::unique_ptr<FailureRecord> lockFailures(const QString& user) = 0;
};

class Database {
public:
    // Opens `address` read-only: a SQLite file path (a missing file is an error, never
    // created) or a PostgreSQL address (postgresql://host:port/dbname?user=...), for which
    // `password` is sent when the database asks for one that libpq does not find itself.
    // EDatabaseError with a clear message on failure; PasswordRefused when PostgreSQL
    // refused the password.
    static std::unique_ptr<Database> open(const QString& address, const QString& password = QString());
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Runs one read-only statement with its :NAME markers bound from params; with `mark`,
    // also the change mark the answer was read under (empty when none could be taken).
    TDataPacket select(const QString& sql, const TParams& params, const ReadPolicy& policy, QByteArray* mark = nullptr);
    // The database's change mark now: equal marks mean nothing was committed in between;
    // empty when it cannot be read. Within a run, the run's.
    QByteArray changeMark();
    // See SqlDriver.
    void beginRun();
    void endRun() noexcept { m_driver->endRun(); }
    bool inRun() const { return m_driver->inRun(); }
    // See SqlDriver::runAhead and takeAhead.
    quint64 selectAhead(const QString& sql, const TParams& params, const ReadPolicy& policy);
    std::optional<TDataPacket> takeAhead(quint64 ticket);
    void grantCompanies(const QString& user, const QVector<int>& companies) { m_driver->grantCompanies(user, companies); }
    std::unique_ptr<FailureRecord> lockFailures(const QString& user) { return m_driver->lockFailures(user); }

private:
    explicit Database(std::unique_ptr<SqlDriver> driver);
    static TDataPacket packetOf(RawResult&& raw);
    std::unique_ptr<SqlDriver> m_driver;
};

// Drivers.
std::unique_ptr<SqlDriver> makeSqliteDriver();
std::unique_ptr<SqlDriver> makePostgresDriver();

}  // namespace appserver
