// velmora-admin: creates the suite's databases and their users.
//   velmora-admin db init DB [--force]
//   velmora-admin db demo DB [--force]
//   velmora-admin db generate DB --contracts N [--seed S] [--force]
//   velmora-admin db check DB        exit 0: the current schema; 3: an older one
//   velmora-admin user add DB USER [--name NAME] [--type A|U] [--company N ...]
// DB is a SQLite file or a PostgreSQL address (postgresql://host:port/dbname?user=...).
// Passwords come from the environment, ~/.pgpass or a prompt without echo, never from
// arguments.
#include "appserver/PgAddress.h"
#include "appserver/tools/DbTools.h"
#include "platform/Exception.h"
#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sodium.h>
#include "platform/Terminal.h"
#include <unistd.h>

namespace {

enum Exit { Ok = 0, Failure = 1, Usage = 2, Outdated = 3 };

struct UsageError {
    QString Message;
};

void Err(const QString& s) { std::fprintf(stderr, "velmora-admin: %s\n", s.toLocal8Bit().constData()); }
void Out(const QString& s) { std::fprintf(stdout, "%s\n", s.toLocal8Bit().constData()); }

const char* const kUsage =
    "uso: velmora-admin db init DB [--force]\n"
    "     velmora-admin db demo DB [--force]\n"
    "     velmora-admin db generate DB --contracts N [--seed S] [--force]\n"
    "     velmora-admin db check DB   (sale con 3 si su esquema es anterior al actual)\n"
    "     velmora-admin user add DB USER [--name NAME] [--type A|U] [--company N ...]\n"
    "\n"
    "DB es un archivo SQLite o una dirección de PostgreSQL, postgresql://servidor:puerto/base?user=usuario\n"
    "(sin contraseña: si PostgreSQL pide una y ~/.pgpass no la tiene, `db` la toma de VELMORA_PASSWORD\n"
    "y `user add` la pregunta en la terminal). La base de PostgreSQL debe existir.\n"
    "La contraseña del usuario demo sale de VELMORA_DEMO_PASSWORD (por omisión \"demo\");\n"
    "la de `user add`, de VELMORA_PASSWORD o, en una terminal, de una pregunta sin eco.\n";

int ParseInt(const QString& text, const QString& what)
{
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok) throw UsageError{QStringLiteral("%1 no es un número: %2").arg(what, text)};
    return v;
}

// The password PostgreSQL asks for, when ~/.pgpass does not answer: from the environment when
// `fromEnv`, else only from the terminal.
std::function<QString()> DatabasePassword(bool fromEnv)
{
    return [fromEnv]() -> QString {
        if (fromEnv)
            if (const char* env = std::getenv("VELMORA_PASSWORD")) return QString::fromLocal8Bit(env);
        if (!isatty(STDIN_FILENO)) return QString();
        return ReadHiddenLine(QStringLiteral("Contraseña de PostgreSQL: "));
    };
}

QString UserPassword(const QString& user)
{
    if (const char* env = std::getenv("VELMORA_PASSWORD")) return QString::fromLocal8Bit(env);
    if (!isatty(STDIN_FILENO))
        throw Exception(QStringLiteral("falta la contraseña: defina VELMORA_PASSWORD o ejecute la orden en una terminal"));
    const QString first = ReadHiddenLine(QStringLiteral("Contraseña para %1: ").arg(user));
    const QString again = ReadHiddenLine(QStringLiteral("Repita la contraseña: "));
    if (first != again) throw Exception(QStringLiteral("las contraseñas no coinciden"));
    return first;
}

int DbCommand(QStringList args)
{
    if (args.isEmpty()) throw UsageError{QStringLiteral("falta la orden de db (init, demo, generate, check)")};
    const QString cmd = args.takeFirst();
    QString file;
    bool force = false;
    int contracts = -1;
    quint32 seed = 1;
    while (!args.isEmpty()) {
        const QString a = args.takeFirst();
        if (a == QLatin1String("--force")) force = true;
        else if (a == QLatin1String("--contracts") && cmd == QLatin1String("generate")) {
            if (args.isEmpty()) throw UsageError{QStringLiteral("falta el número tras --contracts")};
            contracts = ParseInt(args.takeFirst(), QStringLiteral("--contracts"));
            if (contracts < 0) throw UsageError{QStringLiteral("--contracts no puede ser negativo")};
        } else if (a == QLatin1String("--seed") && cmd == QLatin1String("generate")) {
            if (args.isEmpty()) throw UsageError{QStringLiteral("falta el número tras --seed")};
            seed = static_cast<quint32>(ParseInt(args.takeFirst(), QStringLiteral("--seed")));
        } else if (a.startsWith(QLatin1String("--"))) throw UsageError{QStringLiteral("opción desconocida: %1").arg(a)};
        else if (file.isEmpty()) file = a;
        else throw UsageError{QStringLiteral("sobra el argumento %1").arg(a)};
    }
    if (file.isEmpty()) throw UsageError{QStringLiteral("falta el archivo de la base de datos")};
    const auto mode = force ? dbtools::AdminDb::Mode::Replace : dbtools::AdminDb::Mode::Create;
    const bool postgres = appserver::IsPostgresAddress(file);
    // A database that could not be built completely is not left behind: a SQLite file goes,
    // and PostgreSQL rolls the one transaction of the whole command back.
    struct Cleanup {
        QString File;
        bool Done = false;
        ~Cleanup() { if (!Done && !File.isEmpty()) QFile::remove(File); }
    } cleanup;
    auto created = [&] { if (!postgres) cleanup.File = file; };
    // What a database is called in messages: a PostgreSQL address may say more than needed.
    const QString shown = postgres ? QStringLiteral("PostgreSQL %1").arg(appserver::ParsePgAddress(file).DbName) : file;

    QString done;
    if (cmd == QLatin1String("check")) {
        dbtools::AdminDb db(file, dbtools::AdminDb::Mode::Existing, DatabasePassword(true));
        const int version = dbtools::SchemaVersion(db);
        if (version < dbtools::kSchemaVersion) {
            Err(QStringLiteral("%1 tiene un esquema anterior al actual (versión %2 de %3): créela de nuevo")
                    .arg(shown).arg(version).arg(dbtools::kSchemaVersion));
            return Outdated;
        }
        if (version > dbtools::kSchemaVersion)
            throw Exception(QStringLiteral("%1 tiene un esquema posterior a esta herramienta (versión %2 de %3)")
                                .arg(shown).arg(version).arg(dbtools::kSchemaVersion));
        Out(QStringLiteral("Esquema al día (versión %1): %2").arg(dbtools::kSchemaVersion).arg(shown));
        return Ok;
    }
    if (cmd == QLatin1String("init")) {
        dbtools::AdminDb db(file, mode, DatabasePassword(true));
        created();
        db.Begin();
        dbtools::InitSchema(db);
        db.Commit();
        done = QStringLiteral("Base de datos creada: %1").arg(shown);
    } else if (cmd == QLatin1String("demo")) {
        const char* env = std::getenv("VELMORA_DEMO_PASSWORD");
        const QString password = env && *env ? QString::fromLocal8Bit(env) : QStringLiteral("demo");
        dbtools::AdminDb db(file, mode, DatabasePassword(true));
        created();
        db.Begin();
        dbtools::LoadDemo(db, password);
        db.Commit();
        done = QStringLiteral("Base de datos de demostración creada: %1 (usuario DEMO)").arg(shown);
        if (!(env && *env)) Err(QStringLiteral("aviso: el usuario DEMO tiene la contraseña de demostración por omisión; "
                                               "use VELMORA_DEMO_PASSWORD para otra"));
    } else if (cmd == QLatin1String("generate")) {
        if (contracts < 0) throw UsageError{QStringLiteral("falta --contracts N")};
        dbtools::AdminDb db(file, mode, DatabasePassword(true));
        created();
        db.Begin();
        dbtools::Generate(db, contracts, seed);
        db.Commit();
        done = QStringLiteral("Base de datos generada: %1 (%2 contratos)").arg(shown).arg(contracts);
    } else {
        throw UsageError{QStringLiteral("orden de db desconocida: %1").arg(cmd)};
    }
    cleanup.Done = true;
    Out(done);
    return Ok;
}

int UserCommand(QStringList args)
{
    if (args.isEmpty() || args.takeFirst() != QLatin1String("add"))
        throw UsageError{QStringLiteral("orden de user desconocida (solo add)")};
    QStringList positional;
    dbtools::TNewUser user;
    while (!args.isEmpty()) {
        const QString a = args.takeFirst();
        if (a == QLatin1String("--name") || a == QLatin1String("--type")) {
            if (args.isEmpty()) throw UsageError{QStringLiteral("falta el valor tras %1").arg(a)};
            (a == QLatin1String("--name") ? user.Name : user.Type) = args.takeFirst();
        } else if (a == QLatin1String("--company")) {
            if (args.isEmpty()) throw UsageError{QStringLiteral("falta el número tras --company")};
            user.Companies << ParseInt(args.takeFirst(), QStringLiteral("--company"));
            bool more = true;
            while (more && !args.isEmpty()) {
                bool ok = false;
                const int c = args.first().toInt(&ok);
                if (ok) { user.Companies << c; args.removeFirst(); } else more = false;
            }
        } else if (a == QLatin1String("--password") || a.startsWith(QLatin1String("--password="))) {
            throw UsageError{QStringLiteral("la contraseña no se pasa como argumento: use VELMORA_PASSWORD o la pregunta")};
        } else if (a.startsWith(QLatin1String("--"))) {
            throw UsageError{QStringLiteral("opción desconocida: %1").arg(a)};
        } else {
            positional << a;
        }
    }
    if (positional.size() != 2) throw UsageError{QStringLiteral("se esperan FILE y USER")};
    user.Code = positional[1];
    user.Type = user.Type.isEmpty() ? QStringLiteral("U") : user.Type.toUpper();
    // VELMORA_PASSWORD is the new user's: PostgreSQL's own, if it wants one, is asked for.
    dbtools::AdminDb db(positional[0], dbtools::AdminDb::Mode::Existing, DatabasePassword(false));
    const QString password = UserPassword(user.Code.toUpper());
    dbtools::AddUser(db, user, password);
    Out(QStringLiteral("Usuario %1 creado").arg(user.Code.trimmed().toUpper()));
    return Ok;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty() || args.first() == QLatin1String("-h") || args.first() == QLatin1String("--help")
        || args.first() == QLatin1String("help")) {
        std::fputs(kUsage, args.isEmpty() ? stderr : stdout);
        return args.isEmpty() ? Usage : Ok;
    }
    try {
        const QString group = args.takeFirst();
        if (group == QLatin1String("db")) return DbCommand(args);
        if (group == QLatin1String("user")) return UserCommand(args);
        throw UsageError{QStringLiteral("orden desconocida: %1").arg(group)};
    } catch (const UsageError& e) {
        Err(e.Message);
        std::fputs(kUsage, stderr);
        return Usage;
    } catch (const Exception& e) {
        Err(e.Message);
        return Failure;
    } catch (const std::exception& e) {
        Err(QString::fromLocal8Bit(e.what()));
        return Failure;
    }
}
