#pragma once
// PostgreSQL connection addresses (postgresql://host:port/dbname?user=...) and connecting on
// one with libpq. Shared by the server and the admin tool.
#include "platform/Exception.h"
#include <QList>
#include <QPair>
#include <QString>
#include <functional>

struct pg_conn;

namespace appserver {

// PostgreSQL refused the password that was sent.
class PasswordRefused : public EDatabaseError { public: using EDatabaseError::EDatabaseError; };

// The role the providers' statements run as: it reads the report's and the base form's
// tables and nothing of the users (see the admin tool's schema set-up).
inline constexpr char kReaderRole[] = "velmora_lector";

struct PgAddress {
    QString host;      // a name, an address or a socket folder ("/run/postgresql"); empty: libpq's default
    int port = -1;
    QString dbName;
    QString user;
    QList<QPair<QString, QString>> options;  // sslmode, connect_timeout, ...: passed to libpq as they are
};

bool isPostgresAddress(const QString& address);

// Reads an address (libpq's own reading of it); EDatabaseError for one that is malformed,
// carries a password, names more than one server or a key we do not pass on. Messages never
// repeat the address.
PgAddress parsePgAddress(const QString& address);

// The address in its canonical form (never with a password).
QString pgAddressText(const PgAddress& address);

// An open connection on `address`, the caller's to PQfinish. libpq first tries without a
// password (trust, peer, ~/.pgpass, PGPASSFILE); only when the server asks for one is
// `password` called, and what it answers is sent. PasswordRefused when the server refuses
// it, EDatabaseError for any other failure to connect.
pg_conn* connectPostgres(const PgAddress& address, const std::function<QString()>& password);

}  // namespace appserver
