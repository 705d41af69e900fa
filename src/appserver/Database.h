#pragma once
// The server's read-only connection to the suite's database. One Database per session;
// what differs between database systems lives in a SqlDriver.
#include "platform/Data.h"
#include <QSqlDatabase>
#include <QStringList>
#include <memory>

class QSqlQuery;

namespace appserver {

struct TBoundValue;

// On whose behalf a statement runs.
struct TReadPolicy {
    bool Trusted = false;      // the server's own statement: may read the server's tables
    QString Provider;          // the provider a client statement came through (messages)
    QStringList Tables;        // what that provider may read
};

class SqlDriver {
public:
    virtual ~SqlDriver() = default;
    virtual QString QtDriver() const = 0;
    // Sets the connection up for `address` before it opens; EDatabaseError when unusable.
    virtual void Configure(QSqlDatabase& db, const QString& address) = 0;
    // Installs the read-only guards on the open connection.
    virtual void AfterOpen(QSqlDatabase& db) = 0;
    // Policy for the statements prepared from now on (nullptr: refuse everything).
    virtual void SetPolicy(const TReadPolicy* policy) = 0;
    // Why the guards refused the last statement, if they did; cleared by reading.
    virtual QString TakeRefusal() = 0;
    // False for a prepared statement that could change anything.
    virtual bool ReadOnly(const QSqlQuery& query) = 0;
    virtual QVariant BindValue(const TBoundValue& value) const = 0;
    // Name, type and declared size of a result column (size 0 when not declared).
    virtual TColumnInfo Column(const QSqlQuery& query, int index) const = 0;
};

class Database {
public:
    // Opens `address` read-only: a SQLite file path (a missing file is an error, never
    // created). EDatabaseError with a clear message on failure.
    static std::unique_ptr<Database> Open(const QString& address);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Runs one read-only statement with its :NAME markers bound from params.
    TDataPacket Select(const QString& sql, const TParams& params, const TReadPolicy& policy);

private:
    Database(std::unique_ptr<SqlDriver> driver, QString connection);
    std::unique_ptr<SqlDriver> m_driver;
    QString m_connection;
};

// Drivers.
std::unique_ptr<SqlDriver> MakeSqliteDriver();

}  // namespace appserver
