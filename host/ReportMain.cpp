// velmora-report: the report module's report with no window, for scheduled runs.
//
//   velmora-report --db ADDRESS --user U [--company N] --date YYYY-MM-DD --prototype N
//                  [--pdf FILE] [--jpeg FILE] [--xlsx FILE] [--prepared FILE] [--json FILE] [--print]
//
// It loads libCZapel.so as the shell does and works the module's own form: what a user's
// clicks would do, no second implementation of any step. The password comes from
// VELMORA_PASSWORD or a prompt without echo, never from an argument.
//
// Outputs are written into a hidden folder beside each asked file and moved into place only
// when the whole run succeeded, so a failure never leaves a partial file under that name.
#include "BatchReport.h"
#include "ModuleLoader.h"
#include "Outputs.h"
#include "Translations.h"
#include "cli/CommandLine.h"
#include "cli/ThreadsAtExit.h"
#include "engine/Fonts.h"
#include "platform/Application.h"
#include "platform/Exception.h"
#include "suite/SDCOMConnection.h"
#include "engine/JpegExport.h"
#include "engine/PdfExport.h"
#include "engine/XlsxExport.h"
#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMap>
#include <QPrinterInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <dlfcn.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <unistd.h>

namespace {

enum Exit { Ok = 0, Failure = 1, Usage = 2 };

// The signals that stop a run, by the names a user reads in this program's language.
QString signalName(int signal)
{
    switch (signal) {
    case SIGINT: return QStringLiteral("interrupción");
    case SIGTERM: return QStringLiteral("terminación");
    case SIGHUP: return QStringLiteral("fin de la terminal");
    case SIGQUIT: return QStringLiteral("salida");
    default: return QString::fromLocal8Bit(strsignal(signal));
    }
}

const char* const kUsage =
    "uso: velmora-report --db DIRECCIÓN --user U [--company N] --date AAAA-MM-DD --prototype N\n"
    "                    [--pdf ARCHIVO] [--jpeg ARCHIVO] [--xlsx ARCHIVO] [--prepared ARCHIVO]\n"
    "                    [--json ARCHIVO] [--print]\n"
    "\n"
    "  --db DIRECCIÓN   base de datos: un archivo SQLite o postgresql://host:puerto/base?user=U\n"
    "                   (sin contraseña en ella: PostgreSQL toma la de ~/.pgpass o la del ingreso)\n"
    "  --user U         usuario\n"
    "  --company N      empresa (por omisión 1)\n"
    "  --date FECHA     fecha de proceso, AAAA-MM-DD; el período va del primer día del mes a ella\n"
    "  --prototype N    código del prototipo de liquidación\n"
    "  --pdf ARCHIVO    escribe el reporte en PDF\n"
    "  --jpeg ARCHIVO   escribe una imagen JPEG por página, con su número antes de la extensión\n"
    "                   (--jpeg r.jpg: r.jpg, r.2.jpg, r.3.jpg, ...)\n"
    "  --xlsx ARCHIVO   escribe el reporte como hoja de cálculo de Excel\n"
    "  --prepared ARCHIVO\n"
    "                   guarda el reporte preparado (el formato que abre la vista previa)\n"
    "  --json ARCHIVO   escribe las cifras del reporte como datos JSON, cada una con cómo se\n"
    "                   obtuvo (esquema en docs/figuras-reporte.schema.json)\n"
    "  --print          imprime en la impresora predeterminada\n"
    "\n"
    "Se pide al menos una salida. La contraseña sale de VELMORA_PASSWORD o, en una terminal,\n"
    "de una pregunta sin eco; nunca de un argumento. Ctrl+C (o SIGTERM) detiene la orden sin\n"
    "dejar ningún archivo.\n";

struct UsageError {
    QString message;
};

void err(const QString& s) { std::fprintf(stderr, "velmora-report: %s\n", s.toLocal8Bit().constData()); }
void out(const QString& s)
{
    std::fprintf(stdout, "%s\n", s.toLocal8Bit().constData());
    std::fflush(stdout);
}

// SIGINT, SIGTERM, SIGHUP: the run stops at the next step (the report's layout at once) and
// unwinds, so no asked file is written and the staging folders go.
std::atomic<int> g_signal{0};
std::atomic<long long> g_signalAtMs{0};
std::atomic<rpt::Report*> g_report{nullptr};

// The application server's cancel: a statement waiting on the database ends at once too.
std::atomic<void (*)()> g_cancelServer{nullptr};

extern "C" void onSignal(int signal)
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long ms = now.tv_sec * 1000LL + now.tv_nsec / 1000000;
    int none = 0;
    if (g_signal.compare_exchange_strong(none, signal)) {
        g_signalAtMs.store(ms);
        if (rpt::Report* report = g_report.load()) report->cancel();
        if (void (*cancel)() = g_cancelServer.load()) cancel();
        return;
    }
    // The same stop sent twice at once (GNU timeout signals the process, then its group) is
    // one request; asked again later, the user wants out now. Staging folders left then are
    // removed by the next run.
    if (ms - g_signalAtMs.load() < 2000) return;
    static const char message[] = "velmora-report: detenido por una segunda señal\n";
    [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, message, sizeof message - 1);
    _exit(128 + signal);
}

void installSignalHandlers()
{
    // Loaded now (the connection gets the same handle later), so that its cancel is at hand
    // before any signal comes.
    const QString server = SDCOMConnection::serverLibraryPath();
    if (void* handle = server.isEmpty() ? nullptr : dlopen(QFile::encodeName(server).constData(), RTLD_NOW | RTLD_LOCAL))
        g_cancelServer.store(reinterpret_cast<void (*)()>(dlsym(handle, "VelmoraCancelServer")));
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
    // Past `ulimit -f` a write then fails with EFBIG instead of killing the run: the writer
    // says so and the run unwinds as from any other write error, its staging folders removed.
    std::signal(SIGXFSZ, SIG_IGN);
}

// main reports any failure after a signal as the signal's doing.
void stopIfAsked()
{
    if (g_signal.load() != 0) throw Exception(QStringLiteral("cancelado"));
}

// A file name as the run lists it, one a line: a name that holds a control character (a
// newline would read as two names) in the shell's $'...' quoting, that character escaped.
QString listedName(const QString& name)
{
    const auto control = [](char32_t c) { return c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0) || c == 0x2028 || c == 0x2029; };
    const QList<uint> chars = name.toUcs4();
    if (std::none_of(chars.begin(), chars.end(), control)) return name;
    QString quoted = QStringLiteral("$'");
    for (const char32_t c : chars) {
        switch (c) {
        case U'\\': quoted += QStringLiteral("\\\\"); break;
        case U'\'': quoted += QStringLiteral("\\'"); break;
        case U'\n': quoted += QStringLiteral("\\n"); break;
        case U'\t': quoted += QStringLiteral("\\t"); break;
        case U'\r': quoted += QStringLiteral("\\r"); break;
        default:
            if (!control(c))
                quoted += QString::fromUcs4(&c, 1);
            else if (c < 0x80)
                quoted += QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'));
            else
                quoted += QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0'));
        }
    }
    return quoted + u'\'';
}

bool g_progress = false;
void progress(const QString& s)
{
    if (g_progress)
        err(s);
}

struct Options {
    QString db, user, date, prototype;
    QMap<QString, QString> files;  // option -> asked path
    int company = 1;
    bool print = false;
    bool demo = false;  // no --db: the demo database and, without --user, its user
};

const char* const kFileOptions[] = {"pdf", "jpeg", "xlsx", "prepared", "json"};

Options parseOptions(const QStringList& arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption db(QStringLiteral("db"), QString(), QStringLiteral("DIRECCIÓN")), user(QStringLiteral("user"), QString(), QStringLiteral("U")),
        company(QStringLiteral("company"), QString(), QStringLiteral("N")), date(QStringLiteral("date"), QString(), QStringLiteral("FECHA")),
        prototype(QStringLiteral("prototype"), QString(), QStringLiteral("N")), print(QStringLiteral("print"), QString());
    parser.addOptions({db, user, company, date, prototype, print});
    for (const char* f : kFileOptions) parser.addOption(QCommandLineOption(QString::fromLatin1(f), QString(), QStringLiteral("ARCHIVO")));
    parser.addPositionalArgument(QStringLiteral("sobrante"), QString());
    if (const QString error = cli::parse(parser, arguments); !error.isEmpty()) throw UsageError{error};
    if (!parser.positionalArguments().isEmpty())
        throw UsageError{QStringLiteral("argumento de más: %1").arg(parser.positionalArguments().first())};

    Options o;
    auto text = [&](const QCommandLineOption& option, QString& into) {
        if (!parser.isSet(option)) return;
        into = parser.value(option);
        if (into.isEmpty()) throw UsageError{QStringLiteral("--%1 está vacío").arg(option.names().first())};
    };
    text(db, o.db);
    text(user, o.user);
    text(date, o.date);
    text(prototype, o.prototype);
    for (const char* f : kFileOptions) {
        const QString name = QString::fromLatin1(f);
        if (!parser.isSet(name)) continue;
        const QString path = parser.value(name);
        if (path.isEmpty()) throw UsageError{QStringLiteral("--%1 está vacío").arg(name)};
        o.files.insert(QStringLiteral("--") + name, path);
    }
    if (parser.isSet(company)) {
        bool ok = false;
        o.company = parser.value(company).toInt(&ok);
        if (!ok) throw UsageError{QStringLiteral("--company no es un número: %1").arg(parser.value(company))};
    }
    o.print = parser.isSet(print);
    // Without a database, the demo one and its user, as the project's script runs it.
    o.demo = o.db.isEmpty();
    if (o.demo && o.user.isEmpty()) o.user = cli::DemoLogin().user;
    if (o.user.isEmpty()) throw UsageError{QStringLiteral("falta --user U")};
    if (o.date.isEmpty()) throw UsageError{QStringLiteral("falta --date AAAA-MM-DD")};
    if (o.prototype.isEmpty()) throw UsageError{QStringLiteral("falta --prototype N")};
    if (o.files.isEmpty() && !o.print)
        throw UsageError{QStringLiteral("indique al menos una salida: --pdf, --jpeg, --xlsx, --prepared, --json o --print")};
    return o;
}

QDate parseDate(const QString& text)
{
    static const QRegularExpression iso(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    const QDate d = iso.match(text).hasMatch() ? QDate::fromString(text, Qt::ISODate) : QDate();
    if (!d.isValid())
        throw Exception(QStringLiteral("la fecha de proceso «%1» no es una fecha válida (se espera AAAA-MM-DD)").arg(text));
    return d;
}

// VELMORA_PASSWORD, the demo user's own on the demo database, or the prompt.
QString loginPassword(const QString& user, const std::optional<cli::DemoLogin>& demo)
{
    if (!qEnvironmentVariableIsSet("VELMORA_PASSWORD") && demo && user.compare(demo->user, Qt::CaseInsensitive) == 0)
        return demo->password;
    std::optional<QString> password = cli::password(QStringLiteral("Contraseña de %1: ").arg(user));
    stopIfAsked();  // Ctrl+C at the prompt
    if (!password)
        throw Exception(QStringLiteral("falta la contraseña: defina VELMORA_PASSWORD o ejecute la orden en una terminal"));
    return *password;
}

// The file outputs, in the order they are written and listed. Each writes from the prepared
// report into the staged path it is given and returns what it wrote.
struct FileOutput {
    const char* option;
    QStringList (*write)(rpt::Report& report, const QString& to);
    // Only formats of one file per page have these: an entry leaves them out.
    Outputs::PageNames pages = {};  // for one file per page
    Outputs::OwnPage own = {};      // which earlier pages are this program's
};

template <class Filter>
QStringList exportWith(rpt::Report& report, const char* name, const char* what, const QString& to)
{
    auto* filter = report.findObject<Filter>(QString::fromLatin1(name));
    if (!filter) throw Exception(QStringLiteral("el reporte no tiene exportación a %1").arg(QLatin1String(what)));
    return report.exportTo(*filter, to);
}

const FileOutput kFileOutputs[] = {
    {"--pdf", [](rpt::Report& r, const QString& to) { return exportWith<rpt::PdfExport>(r, "frxPDFExport1", "PDF", to); }},
    {"--jpeg", [](rpt::Report& r, const QString& to) { return exportWith<rpt::JpegExport>(r, "frxJPEGExport1", "JPEG", to); },
     &rpt::JpegExport::pageFileName, &rpt::JpegExport::isOwnPage},
    {"--xlsx",
     [](rpt::Report& r, const QString& to) {
         for (rpt::ExportFilter* f : r.exportFilters())
             if (qobject_cast<rpt::XlsxExport*>(f)) return r.exportTo(*f, to);
         throw Exception(QStringLiteral("el reporte no tiene exportación a hoja de cálculo"));
     }},
    {"--prepared",
     [](rpt::Report& r, const QString& to) {
         r.savePreparedReport(to);
         return QStringList{to};
     }},
    {"--json",
     [](rpt::Report& r, const QString& to) {
         const QJsonObject data = r.figuresAsData ? r.figuresAsData() : QJsonObject();
         if (data.isEmpty()) throw Exception(QStringLiteral("el reporte no ofrece sus cifras como datos"));
         QFile file(to);
         if (!file.open(QIODevice::WriteOnly) || !rpt::writeAll(file, QJsonDocument(data).toJson(QJsonDocument::Indented)) ||
             !file.flush())
             throw Exception(QStringLiteral("no se puede escribir «%1»: %2").arg(to, file.errorString()));
         return QStringList{to};
     }},
};

int runReport(const Options& o)
{
    const QDate date = parseDate(o.date);
    // Where the outputs go is checked before the database is touched.
    Outputs outputs;
    std::vector<const FileOutput*> kinds;
    rpt::Report* report = nullptr;
    for (const FileOutput& kind : kFileOutputs) {
        const QString path = o.files.value(QString::fromLatin1(kind.option));
        if (path.isEmpty()) continue;
        try {
            outputs.add(QString::fromLatin1(kind.option), path, [&report, &kind](const QString& to) { return kind.write(*report, to); },
                        kind.pages, kind.own);
        } catch (const Outputs::Conflict& c) {
            throw UsageError{c.message};
        }
    }
    outputs.prepare();
    // Said before any work: the engine would find out only once the report is prepared.
    if (o.print && QPrinterInfo::availablePrinterNames().isEmpty())
        throw Exception(QStringLiteral("No hay ninguna impresora disponible"));

    ModuleLoader module;
    QString error;
    if (!module.load(ModuleLoader::defaultModulePath(), &error)) throw Exception(error);

    std::optional<cli::DemoLogin> demo;
    if (o.demo) demo = cli::demo();
    BatchLogin login;
    login.database = demo ? demo->database : o.db;
    login.user = o.user;
    login.company = o.company;
    login.version = QStringLiteral("%1;%2").arg(QStringLiteral(VELMORA_VERSION), QDate::currentDate().toString(Qt::ISODate));
    login.password = loginPassword(o.user, demo);

    {
        BatchReport run(module);
        progress(QStringLiteral("ingresando como %1 en la empresa %2").arg(o.user).arg(o.company));
        try {
            run.load(login);
        } catch (...) {
            login.password.fill(QChar(0));
            throw;
        }
        login.password.fill(QChar(0));
        stopIfAsked();

        run.typeDate(date);
        run.typePrototype(o.prototype);
        // The form says nothing about an unknown code but leaves the name empty; a batch run
        // would print an empty report, so it stops here.
        if (!run.prototypeFound())
            throw Exception(QStringLiteral("No existe el prototipo %1 en la empresa %2").arg(o.prototype).arg(o.company));
        progress(QStringLiteral("consultando los contratos"));
        run.queryContracts();
        stopIfAsked();
        out(QStringLiteral("Contratos: %1").arg(run.recordCountText()));

        report = &run.report();
        // What the run goes on without (a logo that does not decode) is said, not hidden with Qt's notes.
        QObject::connect(report, &rpt::Report::warning,
                         [](const QString& message) { std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData()); });
        // The figures as data are kept through the run only when they are to be written.
        report->collectFiguresAsData = !o.files.value(QStringLiteral("--json")).isEmpty();
        g_report.store(report);
        const auto forget = qScopeGuard([] { g_report.store(nullptr); });
        run.beginRun();
        if (!outputs.isEmpty()) {
            progress(QStringLiteral("preparando el reporte"));
            run.prepare();
            stopIfAsked();
            progress(QStringLiteral("%1 páginas").arg(report->preparedReport().pageCount()));
        }
        outputs.writeAll([](const QString&, const QString& path) {
            stopIfAsked();
            progress(QStringLiteral("escribiendo %1").arg(listedName(path)));
        });
        run.endRun();
        stopIfAsked();
        const QStringList written = outputs.place();
        stopIfAsked();
        // A print cannot be taken back: it comes last, and if it fails the files go again.
        if (o.print) {
            progress(QStringLiteral("imprimiendo"));
            run.print();
        }
        outputs.finish();
        for (const QString& f : written) out(listedName(f));
    }
    return Ok;
}

// Qt's own notes (runtime folder, offscreen platform) would read as part of the run's errors;
// VELMORA_DEBUG shows them.
void quietQt(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtCriticalMsg || type == QtFatalMsg || qEnvironmentVariableIsSet("VELMORA_DEBUG"))
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

int runProgram(int argc, char** argv)
{
    // A batch run never needs a screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(quietQt);
    if (const QString error = rpt::loadFontConfiguration(); !error.isEmpty())
        err(QStringLiteral("aviso: ") + error);
    QApplication app(argc, argv);
    installQtTranslations(app);
    QApplication::setApplicationName(QStringLiteral("velmora-report"));
    g_progress = isatty(STDERR_FILENO);

    const QStringList args = QCoreApplication::arguments();
    if (args.contains(QStringLiteral("-h")) || args.contains(QStringLiteral("--help"))) {
        std::fputs(kUsage, stdout);
        return Ok;
    }
    try {
        return runReport(parseOptions(args));
    } catch (const UsageError& e) {
        err(e.message);
        std::fputs(kUsage, stderr);
        return Usage;
    } catch (const std::exception& e) {
        // Whatever a step says once a signal came in (the engine's "cancelled", say) is the signal's doing.
        if (const int signal = g_signal.load(); signal != 0) {
            err(QStringLiteral("cancelado por la señal %1 (%2); no se escribió ningún archivo")
                    .arg(signal).arg(signalName(signal)));
            return 128 + signal;
        }
        err(TApplication::messageOf(e));
        return Failure;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // Qt's threads (the image pool that paints the logo on JPEG pages) end before the process.
    cli::endAfterQtThreads();
    installSignalHandlers();
    return runProgram(argc, argv);
}
