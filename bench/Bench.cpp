// velmora-bench: how long the report takes, phase by phase, on generated data sets.
//
//   velmora-bench [--sizes 100,1000,5000] [--reuse on,off] [--postgres ADDRESS] [--out DIR]
//                 [--date YYYY-MM-DD] [--prototype N]
//
// Each data set is made with `velmora-admin db generate`. SQLite sets are kept in DIR
// (build/bench) until velmora-admin is rebuilt; with --postgres (a server on which we may
// create databases, such as the throw-away one of scripts/pgtest) each size also gets a new
// database there, dropped at the end. Every size runs with the server's answer reuse on and
// off (VELMORA_SERVER_CACHE_MB=0), for comparison.
// Every run works on a fresh copy with a throw-away user whose random password lives only in
// the environment of the two processes that need it, and runs in a process of its own so that
// its peak memory is its own. The run drives the module exactly as velmora-report does.
//
// Phases: login (load entry), query (the query-by-example button: the contract list),
// computations (time inside the report's user functions, i.e. the module's two calculations
// with their statements and remote calls), layout (the rest of preparing the report), PDF, and
// the same report as a spreadsheet (XLSX).
// Memory: the process's peak and resident sizes, the prepared document's own size, and the
// peak while each export runs.
#include "BatchReport.h"
#include "ModuleLoader.h"
#include "appserver/PgAddress.h"
#include "appserver/tools/DbTools.h"
#include "engine/Fonts.h"
#include "engine/PdfExport.h"
#include "engine/XlsxExport.h"
#include "platform/Application.h"
#include "platform/Exception.h"
#include "platform/RemoteServer.h"
#include "suite/SDCOMConnection.h"
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <dlfcn.h>
#include <thread>
#include <cstdio>
#include <cstring>
#include <malloc.h>

namespace {

const char* const kUsage =
    "uso: velmora-bench [--sizes 100,1000,5000] [--reuse on,off] [--postgres DIRECCIÓN] [--out DIR]\n"
    "                   [--date AAAA-MM-DD] [--prototype N]\n";

struct Fail {
    QString Message;
};

void Err(const QString& s) { std::fprintf(stderr, "velmora-bench: %s\n", s.toLocal8Bit().constData()); }

double Seconds(qint64 ns) { return double(ns) / 1e9; }

// A size of /proc/self/status ("VmRSS:", "VmHWM:"), in KB.
long StatusKb(const char* key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key)) return line.mid(qsizetype(std::strlen(key))).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Resident memory now (the peak alone would hide what the report itself holds).
long ResidentKb() { return StatusKb("VmRSS:"); }

// The peak resident memory since the last ResetPeak. Resetting (Linux's clear_refs) gives each
// export a peak of its own.
long PeakKb() { return StatusKb("VmHWM:"); }

void ResetPeak()
{
    // What an earlier step freed but the allocator kept would count for the next one.
    malloc_trim(0);
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly)) f.write("5");
}

// ---- one run, in its own process ---------------------------------------------------------

int RunOne(const QString& db, const QString& user, const QDate& date, const QString& prototype, const QString& pdf,
           const QString& xlsx)
{
    ModuleLoader module;
    QString error;
    if (!module.Load(ModuleLoader::DefaultModulePath(), &error)) throw Fail{error};
    BatchLogin login;
    login.Database = db;
    login.User = user;
    login.Password = qEnvironmentVariable("VELMORA_PASSWORD");
    login.Version = QStringLiteral("bench;%1").arg(QDate::currentDate().toString(Qt::ISODate));

    QMap<QString, qint64> byFunction;
    qint64 computeNs = 0, calls = 0;
    QElapsedTimer clock;
    qint64 loginNs, inputNs, queryNs, prepareNs, pdfNs, xlsxNs;
    long peakKb = 0, pdfPeakKb = 0, xlsxPeakKb = 0, pdfStartKb = 0, xlsxStartKb = 0;
    QString listed;
    int pages = 0;
    long loginKb = 0, preparedKb = 0;
    qint64 documentBytes = 0;
    qint64 reuses = -1, asked = -1, keptKb = -1;
    {
        BatchReport run(module);
        clock.start();
        run.load(login);
        loginNs = clock.nsecsElapsed();
        login.Password.fill(QChar(0));
        loginKb = ResidentKb();

        clock.restart();
        run.typeDate(date);
        run.typePrototype(prototype);
        inputNs = clock.nsecsElapsed();

        clock.restart();
        run.queryContracts();
        queryNs = clock.nsecsElapsed();
        listed = run.recordCountText();

        rpt::Report& report = run.report();
        // Time inside every user-function call, whatever it throws.
        const rpt::Report::UserFunctionHandler inner = report.OnUserFunction;
        report.OnUserFunction = [&, inner](const QString& name, const QVariantList& params, QVariant& result) {
            QElapsedTimer t;
            t.start();
            const auto count = qScopeGuard([&t, &total = computeNs, &one = byFunction[name]] {
                const qint64 ns = t.nsecsElapsed();
                total += ns;
                one += ns;
            });
            ++calls;
            inner(name, params, result);
        };
        clock.restart();
        run.prepare();
        prepareNs = clock.nsecsElapsed();
        pages = report.preparedReport().pageCount();
        preparedKb = ResidentKb();
        documentBytes = report.preparedReport().byteSize();

        auto* filter = report.findObject<rpt::PdfExport>(QStringLiteral("frxPDFExport1"));
        if (!filter) throw Fail{QStringLiteral("el reporte no tiene exportación a PDF")};
        peakKb = PeakKb();
        ResetPeak();
        pdfStartKb = ResidentKb();
        clock.restart();
        report.exportTo(*filter, pdf);
        pdfNs = clock.nsecsElapsed();
        pdfPeakKb = PeakKb();

        rpt::ExportFilter* sheet = nullptr;
        for (rpt::ExportFilter* f : report.exportFilters())
            if (!sheet && qobject_cast<rpt::XlsxExport*>(f)) sheet = f;
        if (!sheet) throw Fail{QStringLiteral("el reporte no tiene exportación a hoja de cálculo")};
        ResetPeak();
        xlsxStartKb = ResidentKb();
        clock.restart();
        report.exportTo(*sheet, xlsx);
        xlsxNs = clock.nsecsElapsed();
        xlsxPeakKb = PeakKb();
        report.OnUserFunction = inner;

        // What the server answered from memory (all zero when its reuse is off).
        if (auto* connection = run.form()->findChild<SDCOMConnection*>(QStringLiteral("DCOMCnction"))) {
            Variant stats;
            connection->AppServer()->Invoke(QStringLiteral("EstadisticasCache"), {&stats});
            if (stats.isArray() && stats.count() >= 6) {
                reuses = stats[0].toInt64();
                asked = stats[1].toInt64();
                keptKb = stats[4].toInt64() / 1024;
            }
        }
    }
    // The whole run's peak: the largest of the measures the resets started.
    peakKb = std::max({peakKb, pdfPeakKb, xlsxPeakKb, PeakKb()});

    QStringList fields{
        QStringLiteral("listed=%1").arg(listed),
        QStringLiteral("pages=%1").arg(pages),
        QStringLiteral("login=%1").arg(Seconds(loginNs), 0, 'f', 4),
        QStringLiteral("inputs=%1").arg(Seconds(inputNs), 0, 'f', 4),
        QStringLiteral("query=%1").arg(Seconds(queryNs), 0, 'f', 4),
        QStringLiteral("compute=%1").arg(Seconds(computeNs), 0, 'f', 4),
        QStringLiteral("calls=%1").arg(calls),
        QStringLiteral("prepare=%1").arg(Seconds(prepareNs), 0, 'f', 4),
        QStringLiteral("pdf=%1").arg(Seconds(pdfNs), 0, 'f', 4),
        QStringLiteral("xlsx=%1").arg(Seconds(xlsxNs), 0, 'f', 4),
        QStringLiteral("total=%1").arg(Seconds(loginNs + inputNs + queryNs + prepareNs + pdfNs), 0, 'f', 4),
        QStringLiteral("rss_kb=%1").arg(peakKb),
        QStringLiteral("rss_pdf_kb=%1").arg(pdfPeakKb),
        QStringLiteral("rss_xlsx_kb=%1").arg(xlsxPeakKb),
        QStringLiteral("grow_pdf_kb=%1").arg(pdfPeakKb - pdfStartKb),
        QStringLiteral("grow_xlsx_kb=%1").arg(xlsxPeakKb - xlsxStartKb),
        QStringLiteral("rss_login_kb=%1").arg(loginKb),
        QStringLiteral("rss_prepared_kb=%1").arg(preparedKb),
        QStringLiteral("document_kb=%1").arg(documentBytes / 1024),
        QStringLiteral("reuses=%1").arg(reuses),
        QStringLiteral("asked=%1").arg(asked),
        QStringLiteral("kept_kb=%1").arg(keptKb),
    };
    for (auto it = byFunction.cbegin(); it != byFunction.cend(); ++it)
        fields << QStringLiteral("fn.%1=%2").arg(it.key()).arg(Seconds(it.value()), 0, 'f', 4);
    std::printf("RESULT %s\n", fields.join(u' ').toUtf8().constData());
    return 0;
}

// ---- the driver ------------------------------------------------------------------------

QString Exe(const QString& name) { return QCoreApplication::applicationDirPath() + u'/' + name; }

// Runs a program to its end; its stdout, or Fail with its stderr.
QString Call(const QString& program, const QStringList& args, const QProcessEnvironment& env, qint64* wallNs = nullptr)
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

QString CachedDataSet(const QString& dir, int contracts)
{
    const QString file = QStringLiteral("%1/contracts-%2.sqlite").arg(dir).arg(contracts);
    // The schema, its indexes and the generator are built into velmora-admin: a newer tool
    // makes the cached set stale.
    const QFileInfo cached(file);
    if (cached.exists() && cached.lastModified() >= QFileInfo(Exe(QStringLiteral("velmora-admin"))).lastModified())
        return file;
    QFile::remove(file);
    Err(QStringLiteral("generando %1 contratos en %2").arg(contracts).arg(file));
    // Built beside its final name and moved there whole, so an interrupted run leaves no half set.
    const QString partial = file + QStringLiteral(".partial");
    QFile::remove(partial);
    Call(Exe(QStringLiteral("velmora-admin")),
         {QStringLiteral("db"), QStringLiteral("generate"), partial, QStringLiteral("--contracts"), QString::number(contracts)},
         QProcessEnvironment::systemEnvironment());
    if (!QFile::rename(partial, file)) throw Fail{QStringLiteral("no se pudo guardar %1").arg(file)};
    return file;
}

QString RandomPassword()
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
        appserver::PgAddress a = appserver::ParsePgAddress(server);
        m_name = QStringLiteral("velmora_bench_%1_%2").arg(contracts).arg(QCoreApplication::applicationPid());
        {
            dbtools::AdminDb admin(server, dbtools::AdminDb::Mode::Existing);
            admin.Exec(QStringLiteral("CREATE DATABASE %1 ENCODING 'UTF8' TEMPLATE template0").arg(m_name));
        }
        a.DbName = m_name;
        m_address = appserver::PgAddressText(a);
    }
    ~PgDataSet()
    {
        try {
            dbtools::AdminDb admin(m_server, dbtools::AdminDb::Mode::Existing);
            admin.Exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(m_name));
        } catch (...) {
            // A throw-away server goes with its databases anyway.
        }
    }
    PgDataSet(const PgDataSet&) = delete;
    PgDataSet& operator=(const PgDataSet&) = delete;
    const QString& Address() const { return m_address; }

private:
    QString m_server, m_name, m_address;
};

struct Row {
    QString database;
    bool reuse = true;
    int contracts = 0;
    QMap<QString, QString> v;
    double wall = 0;
    double pdfMb = 0;
    double xlsxMb = 0;
};

double Num(const Row& r, const char* key) { return r.v.value(QString::fromLatin1(key)).toDouble(); }

QString Table(const QList<Row>& rows)
{
    QString out;
    QTextStream s(&out);
    auto cell = [&](const QString& text, int w) { s << text.rightJustified(w) << "  "; };
    const QStringList heads{"base", "reuso", "contratos", "listados", "páginas", "ingreso s", "consulta s", "cálculos s",
                            "maquetación s", "PDF s", "XLSX s", "total s", "proceso s", "memoria MB", "reusos", "objetivo"};
    const int widths[] = {10, 5, 9, 8, 7, 9, 10, 10, 13, 7, 7, 7, 9, 10, 15, 0};
    for (int i = 0; i < heads.size(); ++i) cell(heads[i], widths[i]);
    s << "\n";
    for (const Row& r : rows) {
        const double total = Num(r, "total"), mb = Num(r, "rss_kb") / 1024.0;
        const double layout = Num(r, "prepare") - Num(r, "compute");
        // The targets hold for the report as it runs, with reuse; without it is the comparison.
        QString goal;
        if (r.reuse) {
            const double limit = r.contracts == 1000 ? 3.0 : r.contracts == 5000 ? 15.0 : 0;
            if (limit > 0) goal = total <= limit ? QStringLiteral("≤ %1 s: sí").arg(limit) : QStringLiteral("≤ %1 s: NO").arg(limit);
            goal += (goal.isEmpty() ? QString() : QStringLiteral(", ")) + (mb < 500 ? QStringLiteral("< 500 MB: sí") : QStringLiteral("< 500 MB: NO"));
            // The spreadsheet takes no longer than the PDF, and less memory of its own at its peak
            // (over what the process held when it began: the PDF's run leaves font caches behind).
            const bool xlsxOk = Num(r, "xlsx") <= Num(r, "pdf") && Num(r, "grow_xlsx_kb") < Num(r, "grow_pdf_kb");
            goal += xlsxOk ? QStringLiteral(", XLSX ≤ PDF: sí") : QStringLiteral(", XLSX ≤ PDF: NO");
        }
        const qint64 reuses = r.v.value(QStringLiteral("reuses")).toLongLong();
        const qint64 asked = r.v.value(QStringLiteral("asked")).toLongLong();
        cell(r.database, widths[0]);
        cell(r.reuse ? QStringLiteral("sí") : QStringLiteral("no"), widths[1]);
        cell(QString::number(r.contracts), widths[2]);
        cell(r.v.value(QStringLiteral("listed")), widths[3]);
        cell(r.v.value(QStringLiteral("pages")), widths[4]);
        cell(QString::number(Num(r, "login"), 'f', 3), widths[5]);
        cell(QString::number(Num(r, "query"), 'f', 3), widths[6]);
        cell(QString::number(Num(r, "compute"), 'f', 3), widths[7]);
        cell(QString::number(layout, 'f', 3), widths[8]);
        cell(QString::number(Num(r, "pdf"), 'f', 3), widths[9]);
        cell(QString::number(Num(r, "xlsx"), 'f', 3), widths[10]);
        cell(QString::number(total, 'f', 3), widths[11]);
        cell(QString::number(r.wall, 'f', 3), widths[12]);
        cell(QString::number(mb, 'f', 1), widths[13]);
        cell(reuses < 0 ? QStringLiteral("-") : QStringLiteral("%1/%2").arg(reuses).arg(reuses + asked), widths[14]);
        s << goal << "\n";
    }
    s << "\n";
    for (const Row& r : rows) {
        QStringList detail;
        for (auto it = r.v.cbegin(); it != r.v.cend(); ++it)
            if (it.key().startsWith(QLatin1String("fn.")))
                detail << QStringLiteral("%1 %2 s").arg(it.key().mid(3), QString::number(it.value().toDouble(), 'f', 3));
        s << r.database << (r.reuse ? " con" : " sin") << " reuso, " << r.contracts << " contratos: "
          << r.v.value(QStringLiteral("calls")) << " llamadas de cálculo (" << detail.join(QStringLiteral(", ")) << "); entradas "
          << QString::number(Num(r, "inputs"), 'f', 3) << " s; PDF " << QString::number(r.pdfMb, 'f', 1)
          << " MB, XLSX " << QString::number(r.xlsxMb, 'f', 1) << " MB; pico de memoria al exportar: PDF "
          << QString::number(Num(r, "rss_pdf_kb") / 1024.0, 'f', 1) << " MB (+"
          << QString::number(Num(r, "grow_pdf_kb") / 1024.0, 'f', 1) << " MB propios), XLSX "
          << QString::number(Num(r, "rss_xlsx_kb") / 1024.0, 'f', 1) << " MB (+"
          << QString::number(Num(r, "grow_xlsx_kb") / 1024.0, 'f', 1) << " MB propios); memoria residente tras el ingreso " << QString::number(Num(r, "rss_login_kb") / 1024.0, 'f', 1)
          << " MB, con el reporte preparado " << QString::number(Num(r, "rss_prepared_kb") / 1024.0, 'f', 1) << " MB";
        if (r.v.contains(QStringLiteral("document_kb")))
            s << " (el documento preparado ocupa " << QString::number(Num(r, "document_kb") / 1024.0, 'f', 1) << " MB)";
        if (r.reuse) s << "; respuestas guardadas " << QString::number(Num(r, "kept_kb") / 1024.0, 'f', 1) << " MB";
        s << "\n";
    }
    s << "\ntotal = ingreso + entradas + consulta + preparación + PDF, dentro del proceso (XLSX aparte, tras el PDF); "
         "proceso = el proceso entero, arranque incluido; reusos = peticiones que el servidor respondió "
         "de memoria / peticiones que podía guardar.\n";
    return out;
}

// One run of the report in a process of its own, with the server's reuse on or off.
Row RunReport(const QString& database, const QString& kind, int contracts, bool reuse, const QString& workDir,
              const QString& password, const QString& date, const QString& prototype)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VELMORA_PASSWORD"), password);
    if (!reuse) env.insert(QStringLiteral("VELMORA_SERVER_CACHE_MB"), QStringLiteral("0"));
    else if (env.value(QStringLiteral("VELMORA_SERVER_CACHE_MB")).toDouble() <= 0) env.remove(QStringLiteral("VELMORA_SERVER_CACHE_MB"));
    Err(QStringLiteral("%1, %2 contratos, %3 reuso").arg(kind).arg(contracts).arg(reuse ? QStringLiteral("con") : QStringLiteral("sin")));
    Row row;
    row.database = kind;
    row.reuse = reuse;
    row.contracts = contracts;
    qint64 wall = 0;
    const QString pdf = workDir + QStringLiteral("/reporte.pdf");
    const QString xlsx = workDir + QStringLiteral("/reporte.xlsx");
    QFile::remove(pdf);
    QFile::remove(xlsx);
    const QString out = Call(Exe(QStringLiteral("velmora-bench")),
                             {QStringLiteral("--run"), database, QStringLiteral("--user"), QStringLiteral("BENCH"),
                              QStringLiteral("--date"), date, QStringLiteral("--prototype"), prototype, QStringLiteral("--pdf"), pdf,
                              QStringLiteral("--xlsx"), xlsx},
                             env, &wall);
    row.wall = Seconds(wall);
    row.pdfMb = QFileInfo(pdf).size() / (1024.0 * 1024.0);
    row.xlsxMb = QFileInfo(xlsx).size() / (1024.0 * 1024.0);
    for (const QString& line : out.split(u'\n'))
        if (line.startsWith(QLatin1String("RESULT ")))
            for (const QString& kv : line.mid(7).split(u' ', Qt::SkipEmptyParts))
                row.v.insert(kv.section(u'=', 0, 0), kv.section(u'=', 1));
    if (row.v.isEmpty()) throw Fail{QStringLiteral("la corrida de %1 contratos no dio resultados").arg(contracts)};
    return row;
}

void AddBenchUser(const QString& database, const QString& password)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VELMORA_PASSWORD"), password);
    Call(Exe(QStringLiteral("velmora-admin")),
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
            dbtools::AdminDb db(m_set.Address(), dbtools::AdminDb::Mode::Existing);
            db.Exec(QStringLiteral("CREATE TABLE RUIDO (N INTEGER)"));
        }
        m_thread = std::thread([this] {
            try {
                dbtools::AdminDb db(m_set.Address(), dbtools::AdminDb::Mode::Existing);
                QElapsedTimer clock;
                clock.start();
                while (!m_stop.load()) {
                    db.Exec(QStringLiteral("INSERT INTO RUIDO (N) VALUES (?)"), {int(m_commits.load())});
                    const qint64 due = (m_commits.fetch_add(1) + 1) * 1000 / 80;
                    if (const qint64 wait = due - clock.elapsed(); wait > 0) QThread::msleep(static_cast<unsigned long>(wait));
                }
                m_seconds = clock.elapsed() / 1000.0;
            } catch (const Exception& e) {
                Err(QStringLiteral("commits de fondo: %1").arg(e.Message));
            }
        });
    }
    ~BackgroundCommits() { Stop(); }
    // Commits a second over the object's life.
    double Stop()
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
QString LoginTimes(const QString& db, const QString& password)
{
    const QString path = SDCOMConnection::ServerLibraryPath();
    void* lib = path.isEmpty() ? nullptr : dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    auto create = lib ? reinterpret_cast<VelmoraCreateServerFn>(dlsym(lib, "VelmoraCreateServer")) : nullptr;
    if (!create) throw Fail{QStringLiteral("no se pudo cargar el servidor de aplicaciones %1").arg(path)};
    const struct { const char* what; const char* user; bool right; } cases[] = {
        {"usuario que no existe", "NADIE", false}, {"contraseña errada", "BENCH", false},
        {"usuario inactivo", "INACTIVO", true}, {"ingreso correcto", "BENCH", true},
    };
    constexpr int kRounds = 15;
    QVector<QVector<double>> ms(std::size(cases));
    for (int round = 0; round < kRounds; ++round) {
        for (size_t i = 0; i < std::size(cases); ++i) {
            std::unique_ptr<IRemoteServer> server(create(u"VZapel.VZapelDmr"));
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

int Drive(const QList<int>& sizes, const QList<bool>& reuseModes, const QString& postgres, const QString& outDir,
          const QString& date, const QString& prototype)
{
    if (!QDir().mkpath(outDir)) throw Fail{QStringLiteral("no se pudo crear %1").arg(outDir)};
    QList<Row> rows;
    QStringList busyNotes;
    for (int n : sizes) {
        const QString cached = CachedDataSet(outDir, n);
        for (bool reuse : reuseModes) {
            // A fresh copy per run: the user added, and nothing left of the run before.
            QTemporaryDir work(outDir + QStringLiteral("/run-XXXXXX"));
            if (!work.isValid()) throw Fail{QStringLiteral("no se pudo crear una carpeta de trabajo en %1").arg(outDir)};
            const QString db = work.filePath(QStringLiteral("bench.sqlite"));
            if (!QFile::copy(cached, db)) throw Fail{QStringLiteral("no se pudo copiar %1").arg(cached)};
            const QString password = RandomPassword();
            AddBenchUser(db, password);
            rows << RunReport(db, QStringLiteral("SQLite"), n, reuse, work.path(), password, date, prototype);
        }
    }
    if (!postgres.isEmpty()) {
        for (int n : sizes) {
            Err(QStringLiteral("generando %1 contratos en PostgreSQL").arg(n));
            PgDataSet set(postgres, n);
            Call(Exe(QStringLiteral("velmora-admin")),
                 {QStringLiteral("db"), QStringLiteral("generate"), set.Address(), QStringLiteral("--contracts"), QString::number(n)},
                 QProcessEnvironment::systemEnvironment());
            const QString password = RandomPassword();
            AddBenchUser(set.Address(), password);
            QTemporaryDir work(outDir + QStringLiteral("/run-XXXXXX"));
            if (!work.isValid()) throw Fail{QStringLiteral("no se pudo crear una carpeta de trabajo en %1").arg(outDir)};
            // The runs only read: they can share the database.
            for (bool reuse : reuseModes)
                rows << RunReport(set.Address(), QStringLiteral("PostgreSQL"), n, reuse, work.path(), password, date, prototype);
            // The same on a busy server: commits elsewhere all along.
            if (reuseModes.contains(true)) {
                const double quiet = Num(rows.last().reuse ? rows.last() : rows[rows.size() - 2], "total");
                BackgroundCommits commits(postgres);
                Row busy = RunReport(set.Address(), QStringLiteral("PG ocupado"), n, true, work.path(), password, date, prototype);
                const double rate = commits.Stop();
                busyNotes << QStringLiteral("PostgreSQL, %1 contratos, con %2 commits/s en otra base del servidor: %3 s frente a %4 s"
                                            " sin ellos (× %5; objetivo ≤ 1,5: %6)")
                                 .arg(n).arg(rate, 0, 'f', 0).arg(Num(busy, "total"), 0, 'f', 3).arg(quiet, 0, 'f', 3)
                                 .arg(Num(busy, "total") / quiet, 0, 'f', 2)
                                 .arg(Num(busy, "total") <= 1.5 * quiet ? QStringLiteral("sí") : QStringLiteral("NO"));
                rows << busy;
            }
        }
    }
    QString table = Table(rows);
    for (const QString& note : busyNotes) table += note + QLatin1Char('\n');
    if (!sizes.isEmpty()) {
        // Login times on a copy of the smallest data set, with an inactive user besides.
        QTemporaryDir work(outDir + QStringLiteral("/run-XXXXXX"));
        const QString db = work.filePath(QStringLiteral("bench.sqlite"));
        if (!work.isValid() || !QFile::copy(CachedDataSet(outDir, *std::min_element(sizes.begin(), sizes.end())), db))
            throw Fail{QStringLiteral("no se pudo copiar el conjunto de datos para los ingresos")};
        const QString password = RandomPassword();
        AddBenchUser(db, password);
        {
            dbtools::AdminDb admin(db, dbtools::AdminDb::Mode::Existing);
            dbtools::AddUser(admin, {QStringLiteral("INACTIVO"), QString(), QStringLiteral("U"), {1}}, password);
            admin.Exec(QStringLiteral("UPDATE GN_USUAR SET IND_ACTI = 'I' WHERE COD_USUA = 'INACTIVO'"));
        }
        table += LoginTimes(db, password);
    }
    std::fputs(table.toUtf8().constData(), stdout);

    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString file = QStringLiteral("%1/bench-%2.txt").arg(outDir, stamp);
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Text)) throw Fail{QStringLiteral("no se pudo escribir %1").arg(file)};
    const QString head = QStringLiteral("velmora-bench %1, %2, fecha %3, prototipo %4\n\n")
                             .arg(stamp, postgres.isEmpty() ? QStringLiteral("SQLite") : QStringLiteral("SQLite y PostgreSQL"), date, prototype);
    f.write((head + table).toUtf8());
    f.close();
    QFile::remove(outDir + QStringLiteral("/latest.txt"));
    QFile::copy(file, outDir + QStringLiteral("/latest.txt"));
    std::printf("\n%s\n", file.toLocal8Bit().constData());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& m) {
        if (type == QtCriticalMsg || type == QtFatalMsg || qEnvironmentVariableIsSet("VELMORA_DEBUG"))
            std::fprintf(stderr, "%s\n", m.toLocal8Bit().constData());
    });
    if (const QString error = rpt::loadFontConfiguration(); !error.isEmpty())
        std::fprintf(stderr, "velmora-bench: aviso: %s\n", error.toLocal8Bit().constData());
    QApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments().mid(1);

    QString run, user = QStringLiteral("BENCH"), pdf, xlsx, date = QStringLiteral("2025-03-31"), prototype = QStringLiteral("1");
    QString outDir = QCoreApplication::applicationDirPath() + QStringLiteral("/../bench");
    QList<int> sizes{100, 1000, 5000};
    QList<bool> reuseModes{true, false};
    QString postgres;
    try {
        while (!args.isEmpty()) {
            const QString a = args.takeFirst();
            auto value = [&]() {
                if (args.isEmpty()) throw Fail{QStringLiteral("falta el valor tras %1").arg(a)};
                return args.takeFirst();
            };
            if (a == QLatin1String("--run")) run = value();
            else if (a == QLatin1String("--user")) user = value();
            else if (a == QLatin1String("--pdf")) pdf = value();
            else if (a == QLatin1String("--xlsx")) xlsx = value();
            else if (a == QLatin1String("--date")) date = value();
            else if (a == QLatin1String("--prototype")) prototype = value();
            else if (a == QLatin1String("--out")) outDir = value();
            else if (a == QLatin1String("--postgres")) postgres = value();
            else if (a == QLatin1String("--reuse")) {
                reuseModes.clear();
                for (const QString& m : value().split(u',', Qt::SkipEmptyParts)) {
                    if (m == QLatin1String("on")) reuseModes << true;
                    else if (m == QLatin1String("off")) reuseModes << false;
                    else throw Fail{QStringLiteral("--reuse espera on, off o on,off: %1").arg(m)};
                }
                if (reuseModes.isEmpty()) throw Fail{QStringLiteral("--reuse espera on, off o on,off")};
            }
            else if (a == QLatin1String("--sizes")) {
                sizes.clear();
                for (const QString& s : value().split(u',', Qt::SkipEmptyParts)) {
                    bool ok = false;
                    const int n = s.toInt(&ok);
                    if (!ok || n < 0) throw Fail{QStringLiteral("tamaño no válido: %1").arg(s)};
                    sizes << n;
                }
            } else if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
                std::fputs(kUsage, stdout);
                return 0;
            } else {
                Err(QStringLiteral("opción desconocida: %1").arg(a));
                std::fputs(kUsage, stderr);
                return 2;
            }
        }
        const QDate d = QDate::fromString(date, Qt::ISODate);
        if (!d.isValid()) throw Fail{QStringLiteral("fecha no válida: %1").arg(date)};
        if (!run.isEmpty()) {
            if (pdf.isEmpty() || xlsx.isEmpty()) throw Fail{QStringLiteral("--run pide --pdf FILE y --xlsx FILE")};
            return RunOne(run, user, d, prototype, pdf, xlsx);
        }
        if (!postgres.isEmpty()) (void)appserver::ParsePgAddress(postgres);
        return Drive(sizes, reuseModes, postgres, QDir::cleanPath(outDir), date, prototype);
    } catch (const Fail& e) {
        Err(e.Message);
    } catch (const std::exception& e) {
        Err(TApplication::MessageOf(e));
    }
    return 1;
}
