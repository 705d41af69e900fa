// velmora-bench: how long the report takes, phase by phase, on generated data sets.
//
//   velmora-bench [--sizes 100,1000,5000] [--out DIR] [--date YYYY-MM-DD] [--prototype N]
//
// Each data set is made with `velmora-admin db generate` and kept in DIR (build/bench) until
// velmora-admin is rebuilt.
// Every run works on a fresh copy with a throw-away user whose random password lives only in
// the environment of the two processes that need it, and runs in a process of its own so that
// its peak memory is its own. The run drives the module exactly as velmora-report does.
//
// Phases: login (load entry), query (the query-by-example button: the contract list),
// computations (time inside the report's user functions, i.e. the module's two calculations
// with their statements and remote calls), layout (the rest of preparing the report), PDF.
#include "BatchReport.h"
#include "ModuleLoader.h"
#include "platform/Application.h"
#include "platform/Exception.h"
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>
#include <cstdio>
#include <sys/resource.h>

namespace {

const char* const kUsage =
    "uso: velmora-bench [--sizes 100,1000,5000] [--out DIR] [--date AAAA-MM-DD] [--prototype N]\n";

struct Fail {
    QString Message;
};

void Err(const QString& s) { std::fprintf(stderr, "velmora-bench: %s\n", s.toLocal8Bit().constData()); }

double Seconds(qint64 ns) { return double(ns) / 1e9; }

// Resident memory now, in KB (the peak alone would hide what the report itself holds).
long ResidentKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

// ---- one run, in its own process ---------------------------------------------------------

int RunOne(const QString& db, const QString& user, const QDate& date, const QString& prototype, const QString& pdf)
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
    qint64 loginNs, inputNs, queryNs, prepareNs, pdfNs;
    QString listed;
    int pages = 0;
    long loginKb = 0, preparedKb = 0;
    {
        BatchReport run(module);
        clock.start();
        run.Load(login);
        loginNs = clock.nsecsElapsed();
        login.Password.fill(QChar(0));
        loginKb = ResidentKb();

        clock.restart();
        run.EscribirFecha(date);
        run.EscribirPrototipo(prototype);
        inputNs = clock.nsecsElapsed();

        clock.restart();
        run.ConsultarContratos();
        queryNs = clock.nsecsElapsed();
        listed = run.NroRegistros();

        rpt::Report& report = run.Reporte();
        // Time inside every user-function call, whatever it throws.
        const rpt::Report::UserFunctionHandler inner = report.OnUserFunction;
        report.OnUserFunction = [&, inner](const QString& name, const QVariantList& params, QVariant& result) {
            QElapsedTimer t;
            t.start();
            struct Count {
                QElapsedTimer& t;
                qint64& total;
                qint64& one;
                ~Count() { const qint64 ns = t.nsecsElapsed(); total += ns; one += ns; }
            } count{t, computeNs, byFunction[name]};
            ++calls;
            inner(name, params, result);
        };
        clock.restart();
        run.Preparar();
        prepareNs = clock.nsecsElapsed();
        pages = report.preparedReport().pageCount();
        preparedKb = ResidentKb();

        auto* filter = report.findObject<rpt::PdfExport>(QStringLiteral("frxPDFExport1"));
        if (!filter) throw Fail{QStringLiteral("el reporte no tiene exportación a PDF")};
        clock.restart();
        report.exportTo(*filter, pdf);
        pdfNs = clock.nsecsElapsed();
        report.OnUserFunction = inner;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);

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
        QStringLiteral("total=%1").arg(Seconds(loginNs + inputNs + queryNs + prepareNs + pdfNs), 0, 'f', 4),
        QStringLiteral("rss_kb=%1").arg(usage.ru_maxrss),
        QStringLiteral("rss_login_kb=%1").arg(loginKb),
        QStringLiteral("rss_prepared_kb=%1").arg(preparedKb),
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

struct Row {
    int contracts = 0;
    QMap<QString, QString> v;
    double wall = 0;
    double pdfMb = 0;
};

double Num(const Row& r, const char* key) { return r.v.value(QString::fromLatin1(key)).toDouble(); }

QString Table(const QList<Row>& rows)
{
    QString out;
    QTextStream s(&out);
    auto cell = [&](const QString& text, int w) { s << text.rightJustified(w) << "  "; };
    const QStringList heads{"contratos", "listados", "páginas", "ingreso s", "consulta s", "cálculos s", "maquetación s",
                            "PDF s", "total s", "proceso s", "memoria MB", "objetivo"};
    const int widths[] = {9, 8, 7, 9, 10, 10, 13, 7, 7, 9, 10, 0};
    for (int i = 0; i < heads.size(); ++i) cell(heads[i], widths[i]);
    s << "\n";
    for (const Row& r : rows) {
        const double total = Num(r, "total"), mb = Num(r, "rss_kb") / 1024.0;
        const double layout = Num(r, "prepare") - Num(r, "compute");
        QString goal;
        const double limit = r.contracts == 1000 ? 3.0 : r.contracts == 5000 ? 15.0 : 0;
        if (limit > 0) goal = total <= limit ? QStringLiteral("≤ %1 s: sí").arg(limit) : QStringLiteral("≤ %1 s: NO").arg(limit);
        goal += (goal.isEmpty() ? QString() : QStringLiteral(", ")) + (mb < 500 ? QStringLiteral("< 500 MB: sí") : QStringLiteral("< 500 MB: NO"));
        cell(QString::number(r.contracts), widths[0]);
        cell(r.v.value(QStringLiteral("listed")), widths[1]);
        cell(r.v.value(QStringLiteral("pages")), widths[2]);
        cell(QString::number(Num(r, "login"), 'f', 3), widths[3]);
        cell(QString::number(Num(r, "query"), 'f', 3), widths[4]);
        cell(QString::number(Num(r, "compute"), 'f', 3), widths[5]);
        cell(QString::number(layout, 'f', 3), widths[6]);
        cell(QString::number(Num(r, "pdf"), 'f', 3), widths[7]);
        cell(QString::number(total, 'f', 3), widths[8]);
        cell(QString::number(r.wall, 'f', 3), widths[9]);
        cell(QString::number(mb, 'f', 1), widths[10]);
        s << goal << "\n";
    }
    s << "\n";
    for (const Row& r : rows) {
        QStringList detail;
        for (auto it = r.v.cbegin(); it != r.v.cend(); ++it)
            if (it.key().startsWith(QLatin1String("fn.")))
                detail << QStringLiteral("%1 %2 s").arg(it.key().mid(3), QString::number(it.value().toDouble(), 'f', 3));
        s << r.contracts << " contratos: " << r.v.value(QStringLiteral("calls")) << " llamadas de cálculo ("
          << detail.join(QStringLiteral(", ")) << "); entradas " << QString::number(Num(r, "inputs"), 'f', 3)
          << " s; PDF " << QString::number(r.pdfMb, 'f', 1) << " MB; memoria residente tras el ingreso "
          << QString::number(Num(r, "rss_login_kb") / 1024.0, 'f', 1) << " MB, con el reporte preparado "
          << QString::number(Num(r, "rss_prepared_kb") / 1024.0, 'f', 1) << " MB\n";
    }
    s << "\ntotal = ingreso + entradas + consulta + preparación + PDF, dentro del proceso; "
         "proceso = el proceso entero, arranque incluido.\n";
    return out;
}

int Drive(const QList<int>& sizes, const QString& outDir, const QString& date, const QString& prototype)
{
    if (!QDir().mkpath(outDir)) throw Fail{QStringLiteral("no se pudo crear %1").arg(outDir)};
    QList<Row> rows;
    for (int n : sizes) {
        const QString cached = CachedDataSet(outDir, n);
        QTemporaryDir work(outDir + QStringLiteral("/run-XXXXXX"));
        if (!work.isValid()) throw Fail{QStringLiteral("no se pudo crear una carpeta de trabajo en %1").arg(outDir)};
        const QString db = work.filePath(QStringLiteral("bench.sqlite"));
        if (!QFile::copy(cached, db)) throw Fail{QStringLiteral("no se pudo copiar %1").arg(cached)};
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString password = RandomPassword();
        env.insert(QStringLiteral("VELMORA_PASSWORD"), password);
        Call(Exe(QStringLiteral("velmora-admin")),
             {QStringLiteral("user"), QStringLiteral("add"), db, QStringLiteral("BENCH"), QStringLiteral("--company"), QStringLiteral("1")}, env);
        Err(QStringLiteral("%1 contratos").arg(n));
        Row row;
        row.contracts = n;
        qint64 wall = 0;
        const QString pdf = work.filePath(QStringLiteral("reporte.pdf"));
        const QString out = Call(Exe(QStringLiteral("velmora-bench")),
                                 {QStringLiteral("--run"), db, QStringLiteral("--user"), QStringLiteral("BENCH"),
                                  QStringLiteral("--date"), date, QStringLiteral("--prototype"), prototype, QStringLiteral("--pdf"), pdf},
                                 env, &wall);
        row.wall = Seconds(wall);
        row.pdfMb = QFileInfo(pdf).size() / (1024.0 * 1024.0);
        for (const QString& line : out.split(u'\n'))
            if (line.startsWith(QLatin1String("RESULT ")))
                for (const QString& kv : line.mid(7).split(u' ', Qt::SkipEmptyParts))
                    row.v.insert(kv.section(u'=', 0, 0), kv.section(u'=', 1));
        if (row.v.isEmpty()) throw Fail{QStringLiteral("la corrida de %1 contratos no dio resultados").arg(n)};
        rows << row;
    }
    const QString table = Table(rows);
    std::fputs(table.toUtf8().constData(), stdout);

    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString file = QStringLiteral("%1/bench-%2.txt").arg(outDir, stamp);
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Text)) throw Fail{QStringLiteral("no se pudo escribir %1").arg(file)};
    QString head = QStringLiteral("velmora-bench %1, SQLite, fecha %2, prototipo %3\n\n").arg(stamp, date, prototype);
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
    QApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments().mid(1);

    QString run, user = QStringLiteral("BENCH"), pdf, date = QStringLiteral("2025-03-31"), prototype = QStringLiteral("1");
    QString outDir = QCoreApplication::applicationDirPath() + QStringLiteral("/../bench");
    QList<int> sizes{100, 1000, 5000};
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
            else if (a == QLatin1String("--date")) date = value();
            else if (a == QLatin1String("--prototype")) prototype = value();
            else if (a == QLatin1String("--out")) outDir = value();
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
            if (pdf.isEmpty()) throw Fail{QStringLiteral("--run pide --pdf FILE")};
            return RunOne(run, user, d, prototype, pdf);
        }
        return Drive(sizes, QDir::cleanPath(outDir), date, prototype);
    } catch (const Fail& e) {
        Err(e.Message);
    } catch (const std::exception& e) {
        Err(TApplication::MessageOf(e));
    }
    return 1;
}
