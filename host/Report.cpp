// velmora-report: the report module's report with no window, for scheduled runs.
//
//   velmora-report --db ADDRESS --user U [--company N] --date YYYY-MM-DD --prototype N
//                  [--pdf FILE] [--jpeg FILE] [--xlsx FILE] [--prepared FILE] [--print]
//
// It loads libCZapel.so as the shell does and works the module's own form: what a user's
// clicks would do, no second implementation of any step. The password comes from
// VELMORA_PASSWORD or a prompt without echo, never from an argument.
//
// Outputs are written into a hidden folder beside each asked file and moved into place only
// when the whole run succeeded, so a failure never leaves a partial file under that name.
#include "BatchReport.h"
#include "ModuleLoader.h"
#include "Translations.h"
#include "platform/Terminal.h"
#include "platform/Application.h"
#include "platform/Exception.h"
#include "engine/XlsxExport.h"
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPrinterInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <unistd.h>

namespace {

enum Exit { Ok = 0, Failure = 1, Usage = 2 };

const char* const kUsage =
    "uso: velmora-report --db DIRECCIÓN --user U [--company N] --date AAAA-MM-DD --prototype N\n"
    "                    [--pdf FILE] [--jpeg FILE] [--xlsx FILE] [--prepared FILE] [--print]\n"
    "\n"
    "  --db DIRECCIÓN   base de datos: un archivo SQLite o postgresql://host:puerto/base?user=U\n"
    "                   (sin contraseña en ella: PostgreSQL toma la de ~/.pgpass o la del ingreso)\n"
    "  --user U         usuario\n"
    "  --company N      empresa (por omisión 1)\n"
    "  --date FECHA     fecha de proceso, AAAA-MM-DD; el período va del primer día del mes a ella\n"
    "  --prototype N    código del prototipo de liquidación\n"
    "  --pdf FILE       escribe el reporte en PDF\n"
    "  --jpeg FILE      escribe una imagen JPEG por página (FILE, FILE.2.jpg, ...)\n"
    "  --xlsx FILE      escribe el reporte como hoja de cálculo de Excel\n"
    "  --prepared FILE  guarda el reporte preparado (el formato que abre la vista previa)\n"
    "  --print          imprime en la impresora predeterminada\n"
    "\n"
    "Se pide al menos una salida. La contraseña sale de VELMORA_PASSWORD o, en una terminal,\n"
    "de una pregunta sin eco; nunca de un argumento. Ctrl+C (o SIGTERM) detiene la orden sin\n"
    "dejar ningún archivo.\n";

struct UsageError {
    QString Message;
};

void Err(const QString& s) { std::fprintf(stderr, "velmora-report: %s\n", s.toLocal8Bit().constData()); }
void Out(const QString& s)
{
    std::fprintf(stdout, "%s\n", s.toLocal8Bit().constData());
    std::fflush(stdout);
}

// SIGINT, SIGTERM, SIGHUP: the run stops at the next step (the report's layout at once) and
// unwinds, so no asked file is written and the staging folders go. A second signal kills.
std::atomic<int> g_signal{0};
std::atomic<rpt::Report*> g_report{nullptr};

extern "C" void OnSignal(int signal)
{
    g_signal.store(signal);
    if (rpt::Report* report = g_report.load()) report->cancel();
}

void InstallSignalHandlers()
{
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

// main reports any failure after a signal as the signal's doing.
void StopIfAsked()
{
    if (g_signal.load() != 0) throw Exception(QStringLiteral("cancelado"));
}

bool g_progress = false;
void Progress(const QString& s)
{
    if (g_progress)
        Err(s);
}

struct Options {
    QString Db, User, Date, Prototype, Pdf, Jpeg, Xlsx, Prepared;
    int Company = 1;
    bool Print = false;
};

Options Parse(QStringList args)
{
    Options o;
    bool company = false;
    auto value = [&](const QString& opt, QString inlineValue, bool hasInline) {
        if (hasInline) return inlineValue;
        if (args.isEmpty()) throw UsageError{QStringLiteral("falta el valor tras %1").arg(opt)};
        return args.takeFirst();
    };
    while (!args.isEmpty()) {
        QString a = args.takeFirst();
        QString inlineValue;
        const qsizetype eq = a.indexOf(u'=');
        const bool hasInline = a.startsWith(QLatin1String("--")) && eq > 0;
        if (hasInline) {
            inlineValue = a.mid(eq + 1);
            a = a.left(eq);
        }
        QString* target = nullptr;
        if (a == QLatin1String("--db")) target = &o.Db;
        else if (a == QLatin1String("--user")) target = &o.User;
        else if (a == QLatin1String("--date")) target = &o.Date;
        else if (a == QLatin1String("--prototype")) target = &o.Prototype;
        else if (a == QLatin1String("--pdf")) target = &o.Pdf;
        else if (a == QLatin1String("--jpeg")) target = &o.Jpeg;
        else if (a == QLatin1String("--xlsx")) target = &o.Xlsx;
        else if (a == QLatin1String("--prepared")) target = &o.Prepared;
        if (target) {
            *target = value(a, inlineValue, hasInline);
            if (target->isEmpty()) throw UsageError{QStringLiteral("%1 está vacío").arg(a)};
        } else if (a == QLatin1String("--company")) {
            const QString v = value(a, inlineValue, hasInline);
            bool ok = false;
            o.Company = v.toInt(&ok);
            if (!ok) throw UsageError{QStringLiteral("--company no es un número: %1").arg(v)};
            company = true;
        } else if (a == QLatin1String("--print") && !hasInline) {
            o.Print = true;
        } else if (a == QLatin1String("--password")) {
            throw UsageError{QStringLiteral("la contraseña no se pasa como argumento: use VELMORA_PASSWORD o la pregunta")};
        } else if (a.startsWith(u'-')) {
            throw UsageError{QStringLiteral("opción desconocida: %1").arg(a)};
        } else {
            throw UsageError{QStringLiteral("argumento de más: %1").arg(a)};
        }
    }
    (void)company;
    if (o.Db.isEmpty()) throw UsageError{QStringLiteral("falta --db DIRECCIÓN")};
    if (o.User.isEmpty()) throw UsageError{QStringLiteral("falta --user U")};
    if (o.Date.isEmpty()) throw UsageError{QStringLiteral("falta --date AAAA-MM-DD")};
    if (o.Prototype.isEmpty()) throw UsageError{QStringLiteral("falta --prototype N")};
    if (o.Pdf.isEmpty() && o.Jpeg.isEmpty() && o.Xlsx.isEmpty() && o.Prepared.isEmpty() && !o.Print)
        throw UsageError{QStringLiteral("indique al menos una salida: --pdf, --jpeg, --xlsx, --prepared o --print")};
    return o;
}

QDate ParseDate(const QString& text)
{
    static const QRegularExpression iso(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    const QDate d = iso.match(text).hasMatch() ? QDate::fromString(text, Qt::ISODate) : QDate();
    if (!d.isValid())
        throw Exception(QStringLiteral("la fecha de proceso «%1» no es una fecha válida (se espera AAAA-MM-DD)").arg(text));
    return d;
}

QString Password(const QString& user)
{
    if (const char* env = std::getenv("VELMORA_PASSWORD")) return QString::fromLocal8Bit(env);
    if (!isatty(STDIN_FILENO))
        throw Exception(QStringLiteral("falta la contraseña: defina VELMORA_PASSWORD o ejecute la orden en una terminal"));
    return ReadHiddenLine(QStringLiteral("Contraseña de %1: ").arg(user));
}

// One asked output: staged in a hidden folder beside it, moved into place at the end.
class Output {
public:
    Output(const QString& path) : m_path(path)
    {
        const QFileInfo fi(path);
        if (fi.isDir()) throw Exception(QStringLiteral("«%1» es una carpeta, no un archivo").arg(path));
        m_dir = fi.absolutePath();
        if (!QFileInfo(m_dir).isDir()) throw Exception(QStringLiteral("no existe la carpeta de «%1»").arg(path));
        m_staging = std::make_unique<QTemporaryDir>(m_dir + QStringLiteral("/.velmora-report-XXXXXX"));
        if (!m_staging->isValid())
            throw Exception(QStringLiteral("no se puede escribir «%1»: %2").arg(path, m_staging->errorString()));
        m_prefix = path.contains(u'/') ? path.left(path.lastIndexOf(u'/') + 1) : QString();
    }

    const QString& Path() const { return m_path; }

    // Runs write(staged path) and keeps what it wrote. Its errors name the files as the user
    // asked for them, not the hidden folder they were being written in.
    template <class F>
    void Write(F&& write)
    {
        const QString staged = m_staging->filePath(QFileInfo(m_path).fileName());
        try {
            m_written = write(staged);
        } catch (const std::exception& e) {
            QString message = TApplication::MessageOf(e);
            message.replace(m_staging->path() + u'/', m_prefix);
            throw Exception(message);
        }
    }

    // Moves the staged files over the asked names; returns them as the user named them.
    QStringList Commit()
    {
        QStringList shown;
        for (const QString& file : m_written) {
            const QString name = QFileInfo(file).fileName();
            const QString target = m_dir + u'/' + name;
            if (std::rename(QFile::encodeName(file).constData(), QFile::encodeName(target).constData()) != 0)
                throw Exception(QStringLiteral("no se pudo escribir «%1»: %2").arg(m_prefix + name, QString::fromLocal8Bit(std::strerror(errno))));
            shown << m_prefix + name;
        }
        return shown;
    }

private:
    QString m_path, m_dir, m_prefix;
    std::unique_ptr<QTemporaryDir> m_staging;
    QStringList m_written;
};

int Run(const Options& o)
{
    const QDate date = ParseDate(o.Date);
    // Where the outputs go is checked before the database is touched.
    std::optional<Output> pdf, jpeg, xlsx, prepared;
    QStringList seen;
    for (const QString* p : {&o.Pdf, &o.Jpeg, &o.Xlsx, &o.Prepared}) {
        if (p->isEmpty()) continue;
        const QString abs = QFileInfo(*p).absoluteFilePath();
        if (seen.contains(abs)) throw UsageError{QStringLiteral("dos salidas con el mismo archivo: %1").arg(*p)};
        seen << abs;
    }
    if (!o.Pdf.isEmpty()) pdf.emplace(o.Pdf);
    if (!o.Jpeg.isEmpty()) jpeg.emplace(o.Jpeg);
    if (!o.Xlsx.isEmpty()) xlsx.emplace(o.Xlsx);
    if (!o.Prepared.isEmpty()) prepared.emplace(o.Prepared);
    // Said before any work: the engine would find out only once the report is prepared.
    if (o.Print && QPrinterInfo::availablePrinterNames().isEmpty())
        throw Exception(QStringLiteral("No hay ninguna impresora disponible"));

    ModuleLoader module;
    QString error;
    if (!module.Load(ModuleLoader::DefaultModulePath(), &error)) throw Exception(error);

    BatchLogin login;
    login.Database = o.Db;
    login.User = o.User;
    login.Company = o.Company;
    login.Version = QStringLiteral("%1;%2").arg(QStringLiteral(VELMORA_VERSION), QDate::currentDate().toString(Qt::ISODate));
    login.Password = Password(o.User);

    {
        BatchReport run(module);
        Progress(QStringLiteral("ingresando como %1 en la empresa %2").arg(o.User).arg(o.Company));
        try {
            run.Load(login);
        } catch (...) {
            login.Password.fill(QChar(0));
            throw;
        }
        login.Password.fill(QChar(0));
        StopIfAsked();

        run.EscribirFecha(date);
        run.EscribirPrototipo(o.Prototype);
        // The form says nothing about an unknown code but leaves the name empty; a batch run
        // would print an empty report, so it stops here.
        if (!run.PrototipoEncontrado())
            throw Exception(QStringLiteral("No existe el prototipo %1 en la empresa %2").arg(o.Prototype).arg(o.Company));
        Progress(QStringLiteral("consultando los contratos"));
        run.ConsultarContratos();
        StopIfAsked();
        Out(QStringLiteral("Contratos: %1").arg(run.NroRegistros()));

        rpt::Report& report = run.Reporte();
        g_report.store(&report);
        struct Forget { ~Forget() { g_report.store(nullptr); } } forget;
        if (pdf || jpeg || xlsx || prepared) {
            Progress(QStringLiteral("preparando el reporte"));
            run.Preparar();
            StopIfAsked();
            Progress(QStringLiteral("%1 páginas").arg(report.preparedReport().pageCount()));
        }
        if (pdf) {
            Progress(QStringLiteral("escribiendo %1").arg(pdf->Path()));
            auto* filter = report.findObject<rpt::PdfExport>(QStringLiteral("frxPDFExport1"));
            if (!filter) throw Exception(QStringLiteral("el reporte no tiene exportación a PDF"));
            pdf->Write([&](const QString& to) { return report.exportTo(*filter, to); });
        }
        if (jpeg) {
            Progress(QStringLiteral("escribiendo %1").arg(jpeg->Path()));
            auto* filter = report.findObject<rpt::JpegExport>(QStringLiteral("frxJPEGExport1"));
            if (!filter) throw Exception(QStringLiteral("el reporte no tiene exportación a JPEG"));
            jpeg->Write([&](const QString& to) { return report.exportTo(*filter, to); });
        }
        if (xlsx) {
            Progress(QStringLiteral("escribiendo %1").arg(xlsx->Path()));
            rpt::ExportFilter* filter = nullptr;
            for (rpt::ExportFilter* f : report.exportFilters())
                if (!filter && qobject_cast<rpt::XlsxExport*>(f)) filter = f;
            if (!filter) throw Exception(QStringLiteral("el reporte no tiene exportación a hoja de cálculo"));
            xlsx->Write([&](const QString& to) { return report.exportTo(*filter, to); });
        }
        if (prepared) {
            Progress(QStringLiteral("escribiendo %1").arg(prepared->Path()));
            prepared->Write([&](const QString& to) {
                report.savePreparedReport(to);
                return QStringList{to};
            });
        }
        StopIfAsked();
        if (o.Print) {
            Progress(QStringLiteral("imprimiendo"));
            run.Imprimir();
        }
        for (std::optional<Output>* out : {&pdf, &jpeg, &xlsx, &prepared})
            if (*out)
                for (const QString& f : (*out)->Commit()) Out(f);
    }
    return Ok;
}

// Qt's own notes (runtime folder, offscreen platform) would read as part of the run's errors;
// VELMORA_DEBUG shows them.
void QuietQt(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtCriticalMsg || type == QtFatalMsg || qEnvironmentVariableIsSet("VELMORA_DEBUG"))
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

}  // namespace

int main(int argc, char** argv)
{
    InstallSignalHandlers();
    // A batch run never needs a screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(QuietQt);
    QApplication app(argc, argv);
    InstallQtTranslations(app);
    QApplication::setApplicationName(QStringLiteral("velmora-report"));
    g_progress = isatty(STDERR_FILENO);

    QStringList args = QCoreApplication::arguments().mid(1);
    if (args.contains(QStringLiteral("-h")) || args.contains(QStringLiteral("--help"))) {
        std::fputs(kUsage, stdout);
        return Ok;
    }
    try {
        return Run(Parse(args));
    } catch (const UsageError& e) {
        Err(e.Message);
        std::fputs(kUsage, stderr);
        return Usage;
    } catch (const std::exception& e) {
        // Whatever a step says once a signal came in (the engine's "cancelled", say) is the signal's doing.
        if (const int signal = g_signal.load(); signal != 0) {
            Err(QStringLiteral("cancelado por la señal %1 (%2); no se escribió ningún archivo")
                    .arg(signal).arg(QString::fromLocal8Bit(strsignal(signal))));
            return 128 + signal;
        }
        Err(TApplication::MessageOf(e));
        return Failure;
    }
}
