/*
 * Reads a PostgreSQL address into fields, writes the fields back as text and opens a libpq
 * connection from them. Parsing relies on libpq's own parser, then narrows what it accepts to one
 * server, a named database and a short list of options. Connecting turns the fields into libpq
 * keywords and makes at most two attempts: one with no password given, and a second with the
 * callback's answer if the server wanted one. Failures are thrown as EDatabaseError or its
 * subclass PasswordRefused.
 */
#include "appserver/PgAddress.h"
#include <QByteArray>
#include <QScopeGuard>
#include <QStringList>
#include <QUrl>
#include <libpq-fe.h>
#include <sodium.h>
#include <vector>

namespace appserver {

namespace {

EDatabaseError bad(const QString& why)
{
    return EDatabaseError(QStringLiteral("Dirección de PostgreSQL no válida: %1").arg(why));
}

// Options passed on to libpq; anything else (a password above all) is refused.
bool knownOption(const QString& key)
{
    static const QStringList known = {QStringLiteral("sslmode"), QStringLiteral("sslrootcert"),
                                      QStringLiteral("connect_timeout"), QStringLiteral("application_name"),
                                      QStringLiteral("target_session_attrs"), QStringLiteral("passfile")};
    return known.contains(key);
}

// The keywords libpq gets, password last when there is one.
struct ConnParams {
    // Parallel lists: keys[i] belongs to values[i], so both grow together in add().
    std::vector<QByteArray> keys, values;
    void add(const char* k, const QString& v)
    {
        keys.emplace_back(k);
        values.push_back(v.toUtf8());
    }
    // Wipes all the values, since nothing here marks which one is the password.
    ~ConnParams()
    {
        for (QByteArray& v : values)
            if (!v.isEmpty()) sodium_memzero(v.data(), static_cast<size_t>(v.size()));
    }
};

// Fields that are not set are left out, so libpq applies its own defaults to them. The password is
// not handled here: tryConnect adds it afterwards.
ConnParams paramsOf(const PgAddress& a)
{
    ConnParams p;
    if (!a.host.isEmpty()) p.add("host", a.host);
    if (a.port > 0) p.add("port", QString::number(a.port));
    if (!a.dbName.isEmpty()) p.add("dbname", a.dbName);
    if (!a.user.isEmpty()) p.add("user", a.user);
    bool timeout = false;
    for (const auto& [k, v] : a.options) {
        p.add(k.toUtf8().constData(), v);
        // A timeout given in the address wins over the default of 10 seconds below.
        timeout = timeout || k == QLatin1String("connect_timeout");
    }
    // An unreachable server must not hang a login or a test run.
    if (!timeout) p.add("connect_timeout", QStringLiteral("10"));
    // Values go out as UTF-8 and server messages are read as UTF-8, whatever the database's own
    // encoding.
    p.add("client_encoding", QStringLiteral("UTF8"));
    return p;
}

// Outcome of one attempt: either an open connection, which the receiver must finish, or a null one
// with the reason in error.
struct Attempt {
    PGconn* conn = nullptr;  // open, when it worked
    bool needsPassword = false;
    bool usedPassword = false;
    QString error;
};

// A null `password` means the attempt is made without one.
Attempt tryConnect(const PgAddress& a, const QString* password)
{
    ConnParams p = paramsOf(a);
    if (password) p.add("password", *password);
    // These point into p's byte arrays, so they are taken once p is complete, and p has to outlive
    // the connect call.
    std::vector<const char*> keys, values;
    for (size_t i = 0; i < p.keys.size(); ++i) {
        keys.push_back(p.keys[i].constData());
        values.push_back(p.values[i].constData());
    }
    // libpq finds the end of the lists by a null keyword.
    keys.push_back(nullptr);
    values.push_back(nullptr);
    // The 0 keeps libpq from expanding a dbname that looks like a connection string; it is taken
    // as a plain name.
    PGconn* conn = PQconnectdbParams(keys.data(), values.data(), 0);
    Attempt r;
    if (!conn) {
        r.error = QStringLiteral("no hay memoria para la conexión");
        return r;
    }
    if (PQstatus(conn) == CONNECTION_OK) {
        r.conn = conn;
        return r;
    }
    // The flags and the message live in conn, so they are copied out before PQfinish frees it.
    r.needsPassword = PQconnectionNeedsPassword(conn) != 0;
    r.usedPassword = PQconnectionUsedPassword(conn) != 0;
    r.error = QString::fromUtf8(PQerrorMessage(conn)).trimmed();
    PQfinish(conn);
    return r;
}

}  // namespace

bool isPostgresAddress(const QString& address)
{
    const QString a = address.trimmed();
    return a.startsWith(QLatin1String("postgresql://"), Qt::CaseInsensitive)
        || a.startsWith(QLatin1String("postgres://"), Qt::CaseInsensitive);
}

PgAddress parsePgAddress(const QString& address)
{
    const QString text = address.trimmed();
    if (!isPostgresAddress(text)) throw bad(QStringLiteral("debe empezar por postgresql://"));
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(text.toUtf8().constData(), &error);
    if (!options) {
        // libpq's reason quotes the address; ours does not.
        if (error) PQfreemem(error);
        throw bad(QStringLiteral("dirección mal escrita o con un parámetro que libpq no conoce"));
    }
    // Set before the loop because several of the checks below throw.
    const auto freeOptions = qScopeGuard([options] { PQconninfoFree(options); });

    PgAddress out;
    QString port;
    for (const PQconninfoOption* o = options; o->keyword; ++o) {
        // The list has an entry for every keyword libpq knows; those the address does not set have
        // a null value.
        if (!o->val) continue;
        const QString key = QString::fromUtf8(o->keyword);
        const QString value = QString::fromUtf8(o->val);
        if (key == QLatin1String("password"))
            throw bad(QStringLiteral("la contraseña no va en la dirección (use la del inicio de sesión o ~/.pgpass)"));
        if (key == QLatin1String("user")) out.user = value;
        else if (key == QLatin1String("host")) out.host = value;
        else if (key == QLatin1String("dbname")) out.dbName = value;
        else if (key == QLatin1String("port")) port = value;
        else if (knownOption(key)) out.options.append({key, value});
        else
            // Not repeated: what the address carries might be anything, a password included.
            throw bad(QStringLiteral("parámetro no admitido (se admiten user, host, port, dbname, sslmode, sslrootcert, "
                                     "connect_timeout, application_name, target_session_attrs y passfile)"));
    }
    // libpq separates several hosts or ports with commas. The port is still text here, so
    // "5432,5433" gets this message and not the one about numbers.
    if (out.host.contains(QLatin1Char(',')) || port.contains(QLatin1Char(',')))
        throw bad(QStringLiteral("se admite un solo servidor"));
    // Without a port the field keeps its -1, which paramsOf and pgAddressText leave out; "0",
    // "65536" and "54x" are refused.
    if (!port.isEmpty()) {
        bool ok = false;
        const int p = port.toInt(&ok);
        if (!ok || p < 1 || p > 65535) throw bad(QStringLiteral("el puerto debe ser un número entre 1 y 65535"));
        out.port = p;
    }
    // Left empty, libpq would quietly use the user's name as the database.
    if (out.dbName.isEmpty()) throw bad(QStringLiteral("falta el nombre de la base de datos"));
    return out;
}

QString pgAddressText(const PgAddress& a)
{
    auto enc = [](const QString& s) { return QString::fromUtf8(QUrl::toPercentEncoding(s)); };
    QString out = QStringLiteral("postgresql://");
    // A socket folder's slashes would end the host part of the address, so it travels as a query
    // parameter, with its port beside it.
    const bool socket = a.host.startsWith(QLatin1Char('/'));
    if (!socket) {
        // Brackets keep an IPv6 address's colons from being read as the start of a port.
        out += a.host.contains(QLatin1Char(':')) ? QLatin1Char('[') + a.host + QLatin1Char(']') : enc(a.host);
        if (a.port > 0) out += QLatin1Char(':') + QString::number(a.port);
    }
    out += QLatin1Char('/') + enc(a.dbName);
    QStringList q;
    if (!a.user.isEmpty()) q << QStringLiteral("user=") + enc(a.user);
    if (socket) {
        q << QStringLiteral("host=") + enc(a.host);
        if (a.port > 0) q << QStringLiteral("port=") + QString::number(a.port);
    }
    for (const auto& [k, v] : a.options) q << k + QLatin1Char('=') + enc(v);
    if (!q.isEmpty()) out += QLatin1Char('?') + q.join(QLatin1Char('&'));
    return out;
}

pg_conn* connectPostgres(const PgAddress& a, const std::function<QString()>& password)
{
    // ConnParams wipes its values with libsodium, so the library is started before the first
    // attempt; repeated calls are harmless, as they return 1.
    if (sodium_init() < 0) throw EDatabaseError(QStringLiteral("No se pudo iniciar la biblioteca criptográfica"));
    // A first attempt without a password tells whether the server wants one at all; when it
    // does not, that attempt is the connection.
    Attempt bare = tryConnect(a, nullptr);
    if (bare.conn) return bare.conn;
    // needsPassword is set only when the server wanted a password and libpq had none. A wrong one
    // from the password file therefore ends here, without calling `password`.
    if (!bare.needsPassword)
        throw EDatabaseError(QStringLiteral("No se pudo conectar con PostgreSQL: %1").arg(bare.error));
    // An empty callback is allowed and counts as giving no password.
    const QString given = password ? password() : QString();
    if (given.isEmpty())
        throw EDatabaseError(QStringLiteral("PostgreSQL pide una contraseña para el usuario %1 y no se dio ninguna").arg(a.user));
    Attempt with = tryConnect(a, &given);
    if (with.conn) return with.conn;
    // If the attempt failed before the server asked for the password, as on a network error,
    // usedPassword is false and the general message applies.
    if (with.usedPassword) throw PasswordRefused(QStringLiteral("PostgreSQL rechazó la contraseña del usuario %1").arg(a.user));
    throw EDatabaseError(QStringLiteral("No se pudo conectar con PostgreSQL: %1").arg(with.error));
}

}  // namespace appserver
