// velmora-admin: creates the suite's databases and their users.
//   velmora-admin db init DB [--force]
//   velmora-admin db demo DB [--force]
//   velmora-admin db generate DB --contracts N [--seed S] [--force]
//   velmora-admin db check DB        exit 0: the current schema; 3: an older one
//   velmora-admin user add DB USER [--name NAME] [--type A|U] [--company N ...]
//   velmora-admin user unlock DB USER
// DB is a SQLite file or a PostgreSQL address (postgresql://host:port/dbname?user=...).
// Passwords come from the environment, ~/.pgpass or a prompt without echo, never from
// arguments.
#include "appserver/PgAddress.h"
#include "appserver/tools/DbTools.h"
#include "platform/Exception.h"
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QScopeGuard>
#include <QFile>
#include <QScopeGuard>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sodium.h>
#include "cli/CommandLine.h"
#include <unistd.h>

namespace {

// Process exit codes. Scripts can tell an older schema (3) from a wrong command line (2) and from
// a command that failed while running (1).
enum Exit { Ok = 0, Failure = 1, Usage = 2, Outdated = 3 };

// A mistake in the command line, kept apart from Exception so that main can print the usage text
// and return 2 instead of 1.
struct UsageError {
    QString message;
};

// Warnings and errors go to stderr and results to stdout, so redirected output holds just the
// results.
void err(const QString& s) { std::fprintf(stderr, "velmora-admin: %s\n", s.toLocal8Bit().constData()); }
void out(const QString& s) { std::fprintf(stdout, "%s\n", s.toLocal8Bit().constData()); }

const char* const kUsage =
    "uso: velmora-admin db init DB [--force]\n"
    "     velmora-admin db demo DB [--force]\n"
    "     velmora-admin db generate DB --contracts N [--seed S] [--force]\n"
    "     velmora-admin db check DB   (sale con 3 si su esquema es anterior al actual)\n"
    "     velmora-admin user add DB USER [--name NAME] [--type A|U] [--company N ...]\n"
    "     velmora-admin user unlock DB USER   (levanta el bloqueo por intentos fallidos)\n"
    "\n"
    "DB es un archivo SQLite o una dirección de PostgreSQL, postgresql://servidor:puerto/base?user=usuario\n"
    "(sin contraseña: si PostgreSQL pide una y ~/.pgpass no la tiene, `db` la toma de VELMORA_PASSWORD\n"
    "y `user add` la pregunta en la terminal). La base de PostgreSQL debe existir.\n"
    "La contraseña del usuario demo sale de VELMORA_DEMO_PASSWORD (por omisión \"demo\");\n"
    "la de `user add`, de VELMORA_PASSWORD o, en una terminal, de una pregunta sin eco.\n"
    "\n"
    "En PostgreSQL cada usuario lee solo las empresas que tiene asignadas. En SQLite no hay tal\n"
    "separación: quien puede leer el archivo lee todas las empresas.\n";

int parseInt(const QString& text, const QString& what)
{
    // toInt also refuses empty text and numbers beyond the range of int, so 3000000000 is reported
    // as not a number.
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok) throw UsageError{QStringLiteral("%1 no es un número: %2").arg(what, text)};
    return v;
}

// The password PostgreSQL asks for, when ~/.pgpass does not answer: from the environment when
// `fromEnv`, else only from the terminal.
std::function<QString()> databasePassword(bool fromEnv)
{
    // Runs when the connection asks for a password, not when the command starts. Without an answer
    // it returns an empty string. The flag is captured by value because the function outlives this
    // call.
    return [fromEnv]() -> QString {
        return cli::password(QStringLiteral("Contraseña de PostgreSQL: "), fromEnv ? cli::From::EnvironmentOrPrompt : cli::From::PromptOnly)
            .value_or(QString());
    };
}

QString userPassword(const QString& user)
{
    const QString missing = QStringLiteral("falta la contraseña: defina VELMORA_PASSWORD o ejecute la orden en una terminal");
    // A password from the environment is taken without confirmation; one typed at the terminal has
    // to be entered twice.
    if (qEnvironmentVariableIsSet("VELMORA_PASSWORD")) return *cli::password(QString());
    std::optional<QString> first = cli::readHiddenLine(QStringLiteral("Contraseña para %1: ").arg(user));
    if (!first) throw Exception(missing);
    std::optional<QString> again = cli::readHiddenLine(QStringLiteral("Repita la contraseña: "));
    // The comparison comes before the second copy is overwritten, and a second prompt that gave
    // nothing counts as different.
    const bool same = again && *first == *again;
    // Both typed copies are overwritten with zeros on the failing paths. On success the first one
    // is handed to userCommand, which wipes it when it ends.
    if (again) again->fill(QChar(0));
    if (!again) {
        first->fill(QChar(0));
        throw Exception(missing);
    }
    if (!same) {
        first->fill(QChar(0));
        throw Exception(QStringLiteral("las contraseñas no coinciden"));
    }
    return *first;
}

// The options of every command; each command says which of them it takes.
struct Command {
    QCommandLineParser parser;
    QStringList words;  // the positional arguments after the command's group and name
    QString group, name;
    const QCommandLineOption force{QStringLiteral("force"), QString()};
    const QCommandLineOption contracts{QStringLiteral("contracts"), QString(), QStringLiteral("N")};
    const QCommandLineOption seed{QStringLiteral("seed"), QString(), QStringLiteral("S")};
    const QCommandLineOption userName{QStringLiteral("name"), QString(), QStringLiteral("NAME")};
    const QCommandLineOption type{QStringLiteral("type"), QString(), QStringLiteral("A|U")};
    const QCommandLineOption company{QStringLiteral("company"), QString(), QStringLiteral("N")};

    explicit Command(const QStringList& arguments)
    {
        parser.addOptions({force, contracts, seed, userName, type, company});
        // Runs in the constructor, so main has to build the Command inside its try block for this
        // to end as a usage message.
        if (const QString error = cli::parse(parser, arguments); !error.isEmpty()) throw UsageError{error};
        words = parser.positionalArguments();
        // value() gives an empty string and mid() an empty list when words are missing, so a short
        // command line reaches the checks below as empty fields. For "db init x.db" the group is
        // "db", the name "init" and words holds "x.db".
        group = words.value(0);
        name = words.value(1);
        words = words.mid(2);
    }
    // Refuses the options the command does not take, as unknown ones.
    void only(const QList<const QCommandLineOption*>& allowed) const
    {
        // Options are compared by address, so the allowed list must point at the members of this
        // same Command. With "db init x.db --seed 4", seed is set but not in the list and is
        // refused.
        for (const QCommandLineOption* o : {&force, &contracts, &seed, &userName, &type, &company})
            if (parser.isSet(*o) && !allowed.contains(o))
                throw UsageError{QStringLiteral("opción desconocida: --%1").arg(o->names().first())};
    }
};

// A PostgreSQL database made by a role that is no superuser.
void warn(dbtools::AdminDb& db)
{
    // An empty text means there is nothing to report. The warning does not change the exit code.
    if (const QString left = dbtools::readerReachLeft(db); !left.isEmpty()) err(QStringLiteral("aviso: ") + left);
}

int dbCommand(const Command& c)
{
    // The command line is checked in full before a database is opened, because opening with
    // --force already deletes an existing SQLite file.
    if (c.name.isEmpty()) throw UsageError{QStringLiteral("falta la orden de db (init, demo, generate, check)")};
    const QString cmd = c.name;
    if (cmd == QLatin1String("generate")) c.only({&c.force, &c.contracts, &c.seed});
    else c.only({&c.force});
    const bool force = c.parser.isSet(c.force);
    // -1 stands for "not given". Zero is a valid count, which is why negative input is refused
    // separately.
    int contracts = -1;
    quint32 seed = 1;
    if (c.parser.isSet(c.contracts)) {
        contracts = parseInt(c.parser.value(c.contracts), QStringLiteral("--contracts"));
        if (contracts < 0) throw UsageError{QStringLiteral("--contracts no puede ser negativo")};
    }
    // Negative seeds are accepted and wrap around: -1 becomes 4294967295.
    if (c.parser.isSet(c.seed)) seed = static_cast<quint32>(parseInt(c.parser.value(c.seed), QStringLiteral("--seed")));
    if (c.words.size() > 1) throw UsageError{QStringLiteral("sobra el argumento %1").arg(c.words[1])};
    const QString file = c.words.value(0);
    if (file.isEmpty()) throw UsageError{QStringLiteral("falta el archivo de la base de datos")};
    // Catches a mistyped command before the file argument is used for anything, so a wrong word
    // cannot replace a database.
    if (!QStringList{"init", "demo", "generate", "check"}.contains(cmd)) throw UsageError{QStringLiteral("orden de db desconocida: %1").arg(cmd)};
    const auto mode = force ? dbtools::AdminDb::Mode::Replace : dbtools::AdminDb::Mode::Create;
    const bool postgres = appserver::isPostgresAddress(file);
    // A database that could not be built completely is not left behind: a SQLite file goes,
    // and PostgreSQL rolls the one transaction of the whole command back.
    QString createdFile;
    // Declared before the AdminDb of each branch, so on a failure the connection is closed first
    // and the file removed afterwards.
    auto cleanup = qScopeGuard([&createdFile] { if (!createdFile.isEmpty()) QFile::remove(createdFile); });
    // Called once the connection is open. If opening fails, for instance because Create found an
    // existing file, createdFile is still empty and that file stays.
    auto created = [&] { if (!postgres) createdFile = file; };
    // What a database is called in messages: a PostgreSQL address may say more than needed.
    const QString shown = postgres ? QStringLiteral("PostgreSQL %1").arg(appserver::parsePgAddress(file).dbName) : file;

    QString done;
    if (cmd == QLatin1String("check")) {
        // Opens as Existing whatever --force says, so a check never creates or replaces a
        // database.
        dbtools::AdminDb db(file, dbtools::AdminDb::Mode::Existing, databasePassword(true));
        const int version = dbtools::schemaVersion(db);
        // An older schema is an expected answer with its own exit code. A newer one is thrown as
        // an error and ends with 1, since this tool does not know it.
        if (version < dbtools::kSchemaVersion) {
            err(QStringLiteral("%1 tiene un esquema anterior al actual (versión %2 de %3): créela de nuevo")
                    .arg(shown).arg(version).arg(dbtools::kSchemaVersion));
            return Outdated;
        }
        if (version > dbtools::kSchemaVersion)
            throw Exception(QStringLiteral("%1 tiene un esquema posterior a esta herramienta (versión %2 de %3)")
                                .arg(shown).arg(version).arg(dbtools::kSchemaVersion));
        out(QStringLiteral("Esquema al día (versión %1): %2").arg(dbtools::kSchemaVersion).arg(shown));
        return Ok;
    }
    if (cmd == QLatin1String("init")) {
        dbtools::AdminDb db(file, mode, databasePassword(true));
        created();
        // The outer transaction of the command. An exception before the commit leaves it open, and
        // the AdminDb destructor rolls it back.
        db.begin();
        dbtools::initSchema(db);
        db.commit();
        warn(db);
        done = QStringLiteral("Base de datos creada: %1").arg(shown);
    } else if (cmd == QLatin1String("demo")) {
        const char* env = std::getenv("VELMORA_DEMO_PASSWORD");
        // A variable that is set but empty counts as not set, here and for the warning below.
        const QString password = env && *env ? QString::fromLocal8Bit(env) : QStringLiteral("demo");
        dbtools::AdminDb db(file, mode, databasePassword(true));
        created();
        // loadDemo opens and commits transactions of its own; inside this one they merely change
        // the depth, so the load takes effect as a whole or not at all.
        db.begin();
        dbtools::loadDemo(db, password);
        dbtools::commitLoad(db);
        warn(db);
        done = QStringLiteral("Base de datos de demostración creada: %1 (usuario DEMO)").arg(shown);
        if (!(env && *env)) err(QStringLiteral("aviso: el usuario DEMO tiene la contraseña de demostración por omisión; "
                                               "use VELMORA_DEMO_PASSWORD para otra"));
    } else if (cmd == QLatin1String("generate")) {
        // Comes before the database is opened, so forgetting --contracts together with --force
        // does not cost the existing file.
        if (contracts < 0) throw UsageError{QStringLiteral("falta --contracts N")};
        dbtools::AdminDb db(file, mode, databasePassword(true));
        created();
        db.begin();
        dbtools::generate(db, contracts, seed);
        dbtools::commitLoad(db);
        warn(db);
        done = QStringLiteral("Base de datos generada: %1 (%2 contratos)").arg(shown).arg(contracts);
    } else {
        throw UsageError{QStringLiteral("orden de db desconocida: %1").arg(cmd)};
    }
    // From here on the new file is kept. An exception before this point makes the guard delete it.
    cleanup.dismiss();
    out(done);
    return Ok;
}

// A database made by an earlier version gets the indexes the report's statements use at the
// first command that may write to it.
void bringIndexesUpToDate(dbtools::AdminDb& db)
{
    // Failing to update the indexes is reported as a warning, and the user command goes on.
    try {
        if (dbtools::updateIndexes(db)) err(QStringLiteral("índices del reporte puestos al día"));
    } catch (const Exception& e) {
        err(QStringLiteral("aviso: no se pudieron poner al día los índices del reporte: ") + e.Message);
    }
}

int userCommand(const Command& c)
{
    if (c.name == QLatin1String("unlock")) {
        c.only({});
        // Counts the words after "user unlock", so a missing user and an extra argument are both
        // refused.
        if (c.words.size() != 2) throw UsageError{QStringLiteral("se esperan DB y USER")};
        dbtools::AdminDb db(c.words[0], dbtools::AdminDb::Mode::Existing, databasePassword(true));
        bringIndexesUpToDate(db);
        // Trimmed and put in upper case before the lookup, so "demo" finds DEMO.
        const QString code = c.words[1].trimmed().toUpper();
        // A user who was not locked is no error: both answers return 0.
        out(dbtools::unlockUser(db, code) ? QStringLiteral("Usuario %1 desbloqueado").arg(code)
                                          : QStringLiteral("El usuario %1 no estaba bloqueado").arg(code));
        return Ok;
    }
    if (c.name != QLatin1String("add")) throw UsageError{QStringLiteral("orden de user desconocida (add, unlock)")};
    c.only({&c.userName, &c.type, &c.company});
    dbtools::NewUser user;
    user.name = c.parser.value(c.userName);
    user.type = c.parser.value(c.type);
    for (const QString& company : c.parser.values(c.company)) user.companies << parseInt(company, QStringLiteral("--company"));
    // "--company 1 2": the numbers after FILE and USER are further companies.
    QStringList positional = c.words;
    // The parser gives --company one value, so "user add DB USER --company 1 2" leaves 2 as a
    // third positional word, which is taken here. Without any --company the loop does not start,
    // and an extra number is refused below.
    while (positional.size() > 2 && !user.companies.isEmpty()) {
        bool ok = false;
        const int company = positional[2].toInt(&ok);
        // Stops at the first word that is not a number. It stays in the list, so the count check
        // that follows rejects the command.
        if (!ok) break;
        user.companies << company;
        positional.removeAt(2);
    }
    if (positional.size() != 2) throw UsageError{QStringLiteral("se esperan FILE y USER")};
    user.code = positional[1];
    user.type = user.type.isEmpty() ? QStringLiteral("U") : user.type.toUpper();
    // VELMORA_PASSWORD is the new user's: PostgreSQL's own, if it wants one, is asked for.
    dbtools::AdminDb db(positional[0], dbtools::AdminDb::Mode::Existing, databasePassword(false));
    bringIndexesUpToDate(db);
    // Asked for after the database has opened, so nobody types a password twice just to learn that
    // the file does not exist.
    QString password = userPassword(user.code.toUpper());
    // Declared after the password, so it runs before the string is destroyed, also when addUser
    // throws.
    const auto wipe = qScopeGuard([&] { password.fill(QChar(0)); });
    dbtools::addUser(db, user, password);
    out(QStringLiteral("Usuario %1 creado").arg(user.code.trimmed().toUpper()));
    return Ok;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString first = args.value(1);
    // Asking for help is a success and prints to stdout. Running with no arguments prints the same
    // text to stderr and returns 2.
    if (first.isEmpty() || first == QLatin1String("-h") || first == QLatin1String("--help") || first == QLatin1String("help")) {
        std::fputs(kUsage, first.isEmpty() ? stderr : stdout);
        return first.isEmpty() ? Usage : Ok;
    }
    try {
        const Command command(args);
        if (command.group == QLatin1String("db")) return dbCommand(command);
        if (command.group == QLatin1String("user")) return userCommand(command);
        throw UsageError{QStringLiteral("orden desconocida: %1").arg(command.group)};
    } catch (const UsageError& e) {
        // The message comes first and the usage text after it. UsageError has no base class, so
        // the handlers below would not catch it.
        err(e.message);
        std::fputs(kUsage, stderr);
        return Usage;
    } catch (const Exception& e) {
        err(e.Message);
        return Failure;
    } catch (const std::exception& e) {
        err(QString::fromLocal8Bit(e.what()));
        return Failure;
    }
}
