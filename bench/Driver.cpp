#include "Driver.h"
#include "Bench.h"
#include "Hostile.h"
#include "ResultsTable.h"
#include "appserver/PgAddress.h"
#include "appserver/tools/DbTools.h"
#include "platform/Exception.h"
#include "platform/RemoteServer.h"
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

namespace bench {

namespace {

// Runs a program to its end; its stdout, or Fail with its stderr.
QString call(const QString& program, const QStringList& args, const QProcessEnvironment& env, qint64* wallNs = nullptr)
{
    QProcess p;
    p.setProcessEnvironment(env);
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    p.closeWriteChannel();
    if (!p.waitForFinished(30 * 60 * 1000)) {
        p.kill();
        p.waitForFinished();
        throw Fail{QStringLiteral("%1 no terminó").arg(QFileInfo(program).fileName())};
    }
    if (wallNs) *wallNs = t.nsecsElapsed();
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        throw Fail{QStringLiteral("%1 falló: %2").arg(QFileInfo(program).fileName(), QString::fromUtf8(p.readAllStandardError()).trimmed())};
    return out;
}

QString cachedDataSet(const QString& dir, int contracts)
{
    const QString file = QStringLiteral("%1/contracts-%2.sqlite").arg(dir).arg(contracts);
    // The schema, its indexes and the generator are built into velmora-admin: a newer tool
    // makes the cached set stale.
    const QFileInfo cached(file);
    if (cached.exists() && cached.lastModified() >= QFileInfo(exe(QStringLiteral("velmora-admin"))).lastModified())
        return file;
    QFile::remove(file);
    err(QStringLiteral("generando %1 contratos en %2").arg(contracts).arg(file));
    // Built beside its final name and moved there whole, so an interrupted run leaves no half set.
    const QString partial = file + QStringLiteral(".partial");
    QFile::remove(partial);
    call(exe(QStringLiteral("velmora-admin")),
         {QStringLiteral("db"), QStringLiteral("generate"), partial, QStringLiteral("--contracts"), QString::number(contracts)},
         QProcessEnvironment::systemEnvironment());
    if (!QFile::rename(partial, file)) throw Fail{QStringLiteral("no se pudo guardar %1").arg(file)};
    return file;
}

QString randomPassword()
{
    static const char kChars[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    QString s;
    for (int i = 0; i < 24; ++i) s += QLatin1Char(kChars[QRandomGenerator::system()->bounded(int(sizeof kChars - 1))]);
    return s;
}

// A PostgreSQL data set: a new database on the server, filled by the admin tool, dropped
// with the object.
class PgDataSet {
public:
    PgDataSet(const QString& server, int contracts) : m_server(server)
    {
        appserver::PgAddress a = appserver::parsePgAddress(server);
        m_name = QStringLiteral("velmora_bench_%1_%2").arg(contracts).arg(QCoreApplication::applicationPid());
        {
            dbtools::AdminDb admin(server, dbtools::AdminDb::Mode::Existing);
            admin.exec(QStringLiteral("CREATE DATABASE %1 ENCODING 'UTF8' TEMPLATE template0").arg(m_name));
        }
        a.dbName = m_name;
        m_address = appserver::pgAddressText(a);
    }
    ~PgDataSet()
    {
        try {
            dbtools::AdminDb admin(m_server, dbtools::AdminDb::Mode::Existing);
            admin.exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(m_name));
        } catch (...) {
            // A throw-away server goes with its databases anyway.
        }
    }
    PgDataSet(const PgDataSet&) = delete;
    PgDataSet& operator=(const PgDataSet&) = delete;
    const QString& address() const { return m_address; }

private:
    QString m_server, m_name, m_address;
};

// One run of the report in a process of its own, with the server's reuse on or off.
Row runReport(const QString& database, const QString& kind, int contracts, bool reuse, const QString& workDir,
              const QString& password, const QString& date, const QString& prototype)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VELMORA_PASSWORD"), password);
    if (!reuse) env.insert(QStringLiteral("VELMORA_SERVER_CACHE_MB"), QStringLiteral("0"));
    else if (env.value(QStringLiteral("VELMORA_SERVER_CACHE_MB")).toDouble() <= 0) env.remove(QStringLiteral("VELMORA_SERVER_CACHE_MB"));
    err(QStringLiteral("%1, %2 contratos, %3 reuso").arg(kind).arg(contracts).arg(reuse ? QStringLiteral("con") : QStringLiteral("sin")));
    Row row;
    row.database = kind;
    row.reuse = reuse;
    row.contracts = contracts;
    qint64 wall = 0;
    const QString pdf = workDir + QStringLiteral("/reporte.pdf");
    const QString xlsx = workDir + QStringLiteral("/reporte.xlsx");
    QFile::remove(pdf);
    QFile::remove(xlsx);
    const QString out = call(exe(QStringLiteral("velmora-bench")),
                             {QStringLiteral("--run"), database, QStringLiteral("--user"), QStringLiteral("BENCH"),
                              QStringLiteral("--date"), date, QStringLiteral("--prototype"), prototype, QStringLiteral("--pdf"), pdf,
                              QStringLiteral("--xlsx"), xlsx},
                             env, &wall);
    row.wall = seconds(wall);
    row.pdfMb = QFileInfo(pdf).size() / (1024.0 * 1024.0);
    row.xlsxMb = QFileInfo(xlsx).size() / (1024.0 * 1024.0);
    row.v = parseResult(out);
    if (row.v.isEmpty()) throw Fail{QStringLiteral("la corrida de %1 contratos no dio resultados").arg(contracts)};
    return row;
}

void addBenchUser(const QString& database, const QString& password)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VELMORA_PASSWORD"), password);
    call(exe(QStringLiteral("velmora-admin")),
         {QStringLiteral("user"), QStringLiteral("add"), database, QStringLiteral("BENCH"), QStringLiteral("--company"), QStringLiteral("1")},
         env);
}

// About 80 commits a second into a database of its own on the same server, for as long as
// the object lives: a busy server, whose commits have nothing to do with the report.
class BackgroundCommits {
public:
    explicit BackgroundCommits(const QString& server) : m_set(server, 0)
    {
        {
            dbtools::AdminDb db(m_set.address(), dbtools::AdminDb::Mode::Existing);
            db.exec(QStringLiteral("CREATE TABLE RUIDO (N INTEGER)"));
        }
        m_thread = std::thread([this] {
            try {
                dbtools::AdminDb db(m_set.address(), dbtools::AdminDb::Mode::Existing);
                QElapsedTimer clock;
                clock.start();
                while (!m_stop.load()) {
                    db.exec(QStringLiteral("INSERT INTO RUIDO (N) VALUES (?)"), {int(m_commits.load())});
                    const qint64 due = (m_commits.fetch_add(1) + 1) * 1000 / 80;
                    if (const qint64 wait = due - clock.elapsed(); wait > 0) QThread::msleep(static_cast<unsigned long>(wait));
                }
                m_seconds = clock.elapsed() / 1000.0;
            } catch (const Exception& e) {
                err(QStringLiteral("commits de fondo: %1").arg(e.Message));
            }
        });
    }
    ~BackgroundCommits() { stop(); }
    // Commits a second over the object's life.
    double stop()
    {
        m_stop.store(true);
        if (m_thread.joinable()) m_thread.join();
        return m_seconds > 0 ? m_commits.load() / m_seconds : 0;
    }

private:
    PgDataSet m_set;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_commits{0};
    double m_seconds = 0;
};

// How long a refused login takes for each way of being refused, and a good one: the server
// library as the connection loads it, on a copy of a data set with users of real hashes.
QString loginTimes(const QString& db, const QString& password)
{
    const struct { const char* what; const char* user; bool right; } cases[] = {
        {"usuario que no existe", "NADIE", false}, {"contraseña errada", "BENCH", false},
        {"usuario inactivo", "INACTIVO", true}, {"ingreso correcto", "BENCH", true},
    };
    constexpr int kRounds = 15;
    QVector<QVector<double>> ms(std::size(cases));
    for (int round = 0; round < kRounds; ++round) {
        for (size_t i = 0; i < std::size(cases); ++i) {
            // Each refusal a first failure: the ones before would lengthen its delay.
            {
                dbtools::AdminDb admin(db, dbtools::AdminDb::Mode::Existing);
                dbtools::unlockUser(admin, QString::fromLatin1(cases[i].user));
            }
            std::unique_ptr<IRemoteServer> server = newServer();
            QElapsedTimer clock;
            clock.start();
            try {
                server->Login({db, QString::fromLatin1(cases[i].user), cases[i].right ? password : password + QStringLiteral("x"), 1});
            } catch (const Exception&) {
            }
            ms[i] << clock.nsecsElapsed() / 1e6;
        }
    }
    QString out = QStringLiteral("\nIngreso (SQLite, %1 veces cada caso, en ms): mediana, dispersión (máximo − mínimo)\n").arg(kRounds);
    for (size_t i = 0; i < std::size(cases); ++i) {
        QVector<double> v = ms[i];
        std::sort(v.begin(), v.end());
        out += QStringLiteral("  %1  %2  %3\n")
                   .arg(QString::fromUtf8(cases[i].what).leftJustified(22))
                   .arg(v[v.size() / 2], 8, 'f', 1)
                   .arg(v.last() - v.first(), 8, 'f', 1);
    }
    return out;
}

// Password guessing and the huge answer, on a copy of the smallest SQLite data set and on a
// PostgreSQL database of the same when a server is given.
int driveHostile(const DriveOptions& o)
{
    if (!QDir().mkpath(o.outDir)) throw Fail{QStringLiteral("no se pudo crear %1").arg(o.outDir)};
    QTemporaryDir work(o.outDir + QStringLiteral("/run-XXXXXX"));
    const QString sqlite = work.filePath(QStringLiteral("bench.sqlite"));
    if (!work.isValid() || !QFile::copy(cachedDataSet(o.outDir, 100), sqlite))
        throw Fail{QStringLiteral("no se pudo copiar el conjunto de datos")};
    const QString password = randomPassword();
    addBenchUser(sqlite, password);
    QStringList dbs{sqlite};
    std::unique_ptr<PgDataSet> set;
    if (!o.postgres.isEmpty()) {
        set = std::make_unique<PgDataSet>(o.postgres, 100);
        call(exe(QStringLiteral("velmora-admin")),
             {QStringLiteral("db"), QStringLiteral("generate"), set->address(), QStringLiteral("--contracts"), QStringLiteral("100")},
             QProcessEnvironment::systemEnvironment());
        addBenchUser(set->address(), password);
        dbs << set->address();
    }
    QString out;
    if (o.answers) out += hugeAnswers(dbs, password);
    if (o.guessSeconds > 0) out += guessRates(dbs, o.guessSeconds);
    std::fputs(out.toUtf8().constData(), stdout);
    return 0;
}

// The load averages of /proc/loadavg.
QString machineLoad()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly)) return QStringLiteral("?");
    return QString::fromLatin1(f.readLine()).section(u' ', 0, 2);
}

}  // namespace

int drive(const DriveOptions& o)
{
    if (o.guessSeconds > 0 || o.answers) return driveHostile(o);
    const QString date = o.date.toString(Qt::ISODate);
    if (!QDir().mkpath(o.outDir)) throw Fail{QStringLiteral("no se pudo crear %1").arg(o.outDir)};
    // Times on a shared machine mean little without what else it was doing.
    const QString loadBefore = machineLoad();
    QList<Row> rows;
    QStringList busyNotes;
    for (int n : o.sizes) {
        const QString cached = cachedDataSet(o.outDir, n);
        for (bool reuse : o.reuseModes) {
            // A fresh copy per run: the user added, and nothing left of the run before.
            QTemporaryDir work(o.outDir + QStringLiteral("/run-XXXXXX"));
            if (!work.isValid()) throw Fail{QStringLiteral("no se pudo crear una carpeta de trabajo en %1").arg(o.outDir)};
            const QString db = work.filePath(QStringLiteral("bench.sqlite"));
            if (!QFile::copy(cached, db)) throw Fail{QStringLiteral("no se pudo copiar %1").arg(cached)};
            const QString password = randomPassword();
            addBenchUser(db, password);
            rows << runReport(db, QStringLiteral("SQLite"), n, reuse, work.path(), password, date, o.prototype);
        }
    }
    if (!o.postgres.isEmpty()) {
        for (int n : o.sizes) {
            err(QStringLiteral("generando %1 contratos en PostgreSQL").arg(n));
            PgDataSet set(o.postgres, n);
            call(exe(QStringLiteral("velmora-admin")),
                 {QStringLiteral("db"), QStringLiteral("generate"), set.address(), QStringLiteral("--contracts"), QString::number(n)},
                 QProcessEnvironment::systemEnvironment());
            const QString password = randomPassword();
            addBenchUser(set.address(), password);
            QTemporaryDir work(o.outDir + QStringLiteral("/run-XXXXXX"));
            if (!work.isValid()) throw Fail{QStringLiteral("no se pudo crear una carpeta de trabajo en %1").arg(o.outDir)};
            // The runs only read: they can share the database.
            for (bool reuse : o.reuseModes)
                rows << runReport(set.address(), QStringLiteral("PostgreSQL"), n, reuse, work.path(), password, date, o.prototype);
            // The same on a busy server: commits elsewhere all along.
            if (o.reuseModes.contains(true)) {
                const double quiet = num(rows.last().reuse ? rows.last() : rows[rows.size() - 2], "total");
                BackgroundCommits commits(o.postgres);
                Row busy = runReport(set.address(), QStringLiteral("PG ocupado"), n, true, work.path(), password, date, o.prototype);
                const double rate = commits.stop();
                busyNotes << QStringLiteral("PostgreSQL, %1 contratos, con %2 commits/s en otra base del servidor: %3 s frente a %4 s"
                                            " sin ellos (× %5; objetivo ≤ 1,5: %6)")
                                 .arg(n).arg(rate, 0, 'f', 0).arg(num(busy, "total"), 0, 'f', 3).arg(quiet, 0, 'f', 3)
                                 .arg(num(busy, "total") / quiet, 0, 'f', 2)
                                 .arg(num(busy, "total") <= 1.5 * quiet ? QStringLiteral("sí") : QStringLiteral("NO"));
                rows << busy;
            }
        }
    }
    QString table = resultsTable(rows);
    for (const QString& note : busyNotes) table += note + QLatin1Char('\n');
    if (!o.sizes.isEmpty()) {
        // Login times on a copy of the smallest data set, with an inactive user besides.
        QTemporaryDir work(o.outDir + QStringLiteral("/run-XXXXXX"));
        const QString db = work.filePath(QStringLiteral("bench.sqlite"));
        if (!work.isValid() || !QFile::copy(cachedDataSet(o.outDir, *std::min_element(o.sizes.begin(), o.sizes.end())), db))
            throw Fail{QStringLiteral("no se pudo copiar el conjunto de datos para los ingresos")};
        const QString password = randomPassword();
        addBenchUser(db, password);
        {
            dbtools::AdminDb admin(db, dbtools::AdminDb::Mode::Existing);
            dbtools::addUser(admin, {QStringLiteral("INACTIVO"), QString(), QStringLiteral("U"), {1}}, password);
            admin.exec(QStringLiteral("UPDATE GN_USUAR SET IND_ACTI = 'I' WHERE COD_USUA = 'INACTIVO'"));
        }
        table += loginTimes(db, password);
    }
    table += QStringLiteral("\nCarga de la máquina (1, 5 y 15 min, de %1 procesadores): al empezar %2; al terminar %3\n")
                 .arg(QThread::idealThreadCount())
                 .arg(loadBefore, machineLoad());
    std::fputs(table.toUtf8().constData(), stdout);

    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString file = QStringLiteral("%1/bench-%2.txt").arg(o.outDir, stamp);
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Text)) throw Fail{QStringLiteral("no se pudo escribir %1").arg(file)};
    const QString head = QStringLiteral("velmora-bench %1, %2, fecha %3, prototipo %4\n\n")
                             .arg(stamp, o.postgres.isEmpty() ? QStringLiteral("SQLite") : QStringLiteral("SQLite y PostgreSQL"), date, o.prototype);
    f.write((head + table).toUtf8());
    f.close();
    QFile::remove(o.outDir + QStringLiteral("/latest.txt"));
    QFile::copy(file, o.outDir + QStringLiteral("/latest.txt"));
    std::printf("\n%s\n", file.toLocal8Bit().constData());
    return 0;
}

}  // namespace bench
