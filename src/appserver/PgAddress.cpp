#include "appserver/PgAddress.h"
#include <QByteArray>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>
#include <libpq-fe.h>
#include <sodium.h>
#include <vector>

namespace appserver {

namespace {

EDatabaseError Bad(const QString& why)
{
    return EDatabaseError(QStringLiteral("Dirección de PostgreSQL no válida: %1").arg(why));
}

QString Decode(QStringView text) { return QUrl::fromPercentEncoding(text.toUtf8()); }

// Options passed on to libpq; anything else (a password above all) is refused.
bool KnownOption(const QString& key)
{
    static const QStringList known = {QStringLiteral("sslmode"), QStringLiteral("sslrootcert"),
                                      QStringLiteral("connect_timeout"), QStringLiteral("application_name"),
                                      QStringLiteral("target_session_attrs"), QStringLiteral("passfile")};
    return known.contains(key);
}

// Values go into Qt's connection options unquoted, so they keep to a safe alphabet.
bool SafeOptionValue(const QString& value)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_./-]+$"));
    return re.match(value).hasMatch();
}

// The keywords libpq gets, password last when there is one.
struct ConnParams {
    std::vector<QByteArray> Keys, Values;
    void Add(const char* k, const QString& v)
    {
        Keys.emplace_back(k);
        Values.push_back(v.toUtf8());
    }
    ~ConnParams()
    {
        for (QByteArray& v : Values)
            if (!v.isEmpty()) sodium_memzero(v.data(), static_cast<size_t>(v.size()));
    }
};

ConnParams ParamsOf(const TPgAddress& a)
{
    ConnParams p;
    if (!a.Host.isEmpty()) p.Add("host", a.Host);
    if (a.Port > 0) p.Add("port", QString::number(a.Port));
    if (!a.DbName.isEmpty()) p.Add("dbname", a.DbName);
    if (!a.User.isEmpty()) p.Add("user", a.User);
    bool timeout = false;
    for (const auto& [k, v] : a.Options) {
        p.Add(k.toUtf8().constData(), v);
        timeout = timeout || k == QLatin1String("connect_timeout");
    }
    // An unreachable server must not hang a login or a test run.
    if (!timeout) p.Add("connect_timeout", QStringLiteral("10"));
    p.Add("client_encoding", QStringLiteral("UTF8"));
    return p;
}

struct Attempt {
    bool Ok = false;
    bool NeedsPassword = false;
    bool UsedPassword = false;
    QString Error;
};

Attempt TryConnect(const TPgAddress& a, const QString* password)
{
    ConnParams p = ParamsOf(a);
    if (password) p.Add("password", *password);
    std::vector<const char*> keys, values;
    for (size_t i = 0; i < p.Keys.size(); ++i) {
        keys.push_back(p.Keys[i].constData());
        values.push_back(p.Values[i].constData());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    PGconn* conn = PQconnectdbParams(keys.data(), values.data(), 0);
    Attempt r;
    if (!conn) {
        r.Error = QStringLiteral("no hay memoria para la conexión");
        return r;
    }
    r.Ok = PQstatus(conn) == CONNECTION_OK;
    if (!r.Ok) {
        r.NeedsPassword = PQconnectionNeedsPassword(conn) != 0;
        r.UsedPassword = PQconnectionUsedPassword(conn) != 0;
        r.Error = QString::fromUtf8(PQerrorMessage(conn)).trimmed();
    }
    PQfinish(conn);
    return r;
}

}  // namespace

bool IsPostgresAddress(const QString& address)
{
    const QString a = address.trimmed();
    return a.startsWith(QLatin1String("postgresql://"), Qt::CaseInsensitive)
        || a.startsWith(QLatin1String("postgres://"), Qt::CaseInsensitive);
}

TPgAddress ParsePgAddress(const QString& address)
{
    QString rest = address.trimmed();
    if (!IsPostgresAddress(rest)) throw Bad(QStringLiteral("debe empezar por postgresql://"));
    rest = rest.mid(rest.indexOf(QLatin1String("://")) + 3);

    TPgAddress out;
    QString query;
    if (const int q = static_cast<int>(rest.indexOf(QLatin1Char('?'))); q >= 0) {
        query = rest.mid(q + 1);
        rest.truncate(q);
    }
    QString path;
    if (const int s = static_cast<int>(rest.indexOf(QLatin1Char('/'))); s >= 0) {
        path = rest.mid(s + 1);
        rest.truncate(s);
    }
    if (const int at = static_cast<int>(rest.lastIndexOf(QLatin1Char('@'))); at >= 0) {
        const QString user = rest.left(at);
        if (user.contains(QLatin1Char(':')))
            throw Bad(QStringLiteral("la contraseña no va en la dirección (use la del inicio de sesión o ~/.pgpass)"));
        out.User = Decode(user);
        rest = rest.mid(at + 1);
    }
    if (rest.contains(QLatin1Char(','))) throw Bad(QStringLiteral("se admite un solo servidor"));
    QString host = rest, port;
    if (rest.startsWith(QLatin1Char('['))) {
        const int close = static_cast<int>(rest.indexOf(QLatin1Char(']')));
        if (close < 0) throw Bad(QStringLiteral("falta el corchete de cierre de la dirección IPv6"));
        host = rest.mid(1, close - 1);
        const QString after = rest.mid(close + 1);
        if (!after.isEmpty()) {
            if (!after.startsWith(QLatin1Char(':'))) throw Bad(QStringLiteral("servidor mal escrito"));
            port = after.mid(1);
        }
    } else if (const int colon = static_cast<int>(rest.lastIndexOf(QLatin1Char(':'))); colon >= 0) {
        host = rest.left(colon);
        port = rest.mid(colon + 1);
    }
    out.Host = Decode(host);
    out.DbName = Decode(path);
    auto setPort = [&](const QString& text) {
        bool ok = false;
        const int p = text.toInt(&ok);
        if (!ok || p < 1 || p > 65535) throw Bad(QStringLiteral("el puerto debe ser un número entre 1 y 65535"));
        out.Port = p;
    };
    if (!port.isEmpty()) setPort(port);

    if (!query.isEmpty()) {
        for (const QString& pair : query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
            const int eq = static_cast<int>(pair.indexOf(QLatin1Char('=')));
            const QString key = Decode(eq < 0 ? QStringView(pair) : QStringView(pair).left(eq)).toLower();
            const QString value = eq < 0 ? QString() : Decode(QStringView(pair).mid(eq + 1));
            if (key == QLatin1String("password"))
                throw Bad(QStringLiteral("la contraseña no va en la dirección (use la del inicio de sesión o ~/.pgpass)"));
            if (key == QLatin1String("user")) out.User = value;
            else if (key == QLatin1String("host")) out.Host = value;
            else if (key == QLatin1String("dbname")) out.DbName = value;
            else if (key == QLatin1String("port")) setPort(value);
            else if (KnownOption(key)) {
                if (!SafeOptionValue(value)) throw Bad(QStringLiteral("valor no admitido para %1").arg(key));
                out.Options.append({key, value});
            } else {
                // Not repeated: what follows '?' might be anything, a password included.
                throw Bad(QStringLiteral("parámetro no admitido (se admiten user, host, port, dbname, sslmode, sslrootcert, "
                                         "connect_timeout, application_name, target_session_attrs y passfile)"));
            }
        }
    }
    if (out.DbName.isEmpty()) throw Bad(QStringLiteral("falta el nombre de la base de datos"));
    return out;
}

QString PgAddressText(const TPgAddress& a)
{
    auto enc = [](const QString& s) { return QString::fromUtf8(QUrl::toPercentEncoding(s)); };
    QString out = QStringLiteral("postgresql://");
    const bool socket = a.Host.startsWith(QLatin1Char('/'));
    if (!socket) {
        out += a.Host.contains(QLatin1Char(':')) ? QLatin1Char('[') + a.Host + QLatin1Char(']') : enc(a.Host);
        if (a.Port > 0) out += QLatin1Char(':') + QString::number(a.Port);
    }
    out += QLatin1Char('/') + enc(a.DbName);
    QStringList q;
    if (!a.User.isEmpty()) q << QStringLiteral("user=") + enc(a.User);
    if (socket) {
        q << QStringLiteral("host=") + enc(a.Host);
        if (a.Port > 0) q << QStringLiteral("port=") + QString::number(a.Port);
    }
    for (const auto& [k, v] : a.Options) q << k + QLatin1Char('=') + enc(v);
    if (!q.isEmpty()) out += QLatin1Char('?') + q.join(QLatin1Char('&'));
    return out;
}

void ConfigurePostgres(QSqlDatabase& db, const TPgAddress& a, const std::function<QString()>& password)
{
    if (sodium_init() < 0) throw EDatabaseError(QStringLiteral("No se pudo iniciar la biblioteca criptográfica"));
    db.setHostName(a.Host);
    db.setPort(a.Port);
    db.setDatabaseName(a.DbName);
    db.setUserName(a.User);
    QStringList options;
    bool timeout = false;
    for (const auto& [k, v] : a.Options) {
        options << k + QLatin1Char('=') + v;
        timeout = timeout || k == QLatin1String("connect_timeout");
    }
    if (!timeout) options << QStringLiteral("connect_timeout=10");
    db.setConnectOptions(options.join(QLatin1Char(';')));

    // A first attempt without a password tells whether the server wants one at all.
    const Attempt bare = TryConnect(a, nullptr);
    if (bare.Ok) return;
    if (!bare.NeedsPassword)
        throw EDatabaseError(QStringLiteral("No se pudo conectar con PostgreSQL: %1").arg(bare.Error));
    const QString given = password ? password() : QString();
    if (given.isEmpty())
        throw EDatabaseError(QStringLiteral("PostgreSQL pide una contraseña para el usuario %1 y no se dio ninguna").arg(a.User));
    const Attempt with = TryConnect(a, &given);
    if (!with.Ok) {
        if (with.UsedPassword) throw EPasswordRefused(QStringLiteral("PostgreSQL rechazó la contraseña del usuario %1").arg(a.User));
        throw EDatabaseError(QStringLiteral("No se pudo conectar con PostgreSQL: %1").arg(with.Error));
    }
    db.setPassword(given);
}

}  // namespace appserver
