// velmora-bench: how long the report takes, phase by phase, on generated data sets.
//
//   velmora-bench [--sizes 100,1000,5000] [--reuse on,off] [--postgres ADDRESS] [--out DIR]
//                 [--date YYYY-MM-DD] [--prototype N]
//   velmora-bench [--guesses SECONDS] [--answers] [--postgres ADDRESS] [--out DIR]
//
// The second form measures hostile use instead of the report (Hostile.h): password guessing
// from 1 and 20 processes for SECONDS each (the tenth failure comes after about 77 s), and an
// answer of 10^8 rows.
//
// The driver (Driver.h) runs each report in a child process of its own (ChildRun.h), started
// as `velmora-bench --run DB --user U --pdf FILE --xlsx FILE …`, and prints the results
// table (ResultsTable.h).
//
// Phases: login (load entry), query (the query-by-example button: the contract list),
// computations (time inside the report's user functions, i.e. the module's two calculations
// with their statements and remote calls), layout (the rest of preparing the report), PDF, and
// the same report as a spreadsheet (XLSX).
// Memory: the process's peak and resident sizes, the prepared document's own size, and the
// peak while each export runs.
// Floors: the same prepared pages written as PDF once more by Qt's painter (what the preview
// and the printer draw with) and by our PDF writer alone, both to a device that keeps nothing;
// the first page: from the preview button to the run's first finished page.
// Sizes are any list: `--sizes 5000,20000,100000` adds the larger rows, which are held to the
// 5,000-contract row's time a page and memory.
#include "Bench.h"
#include "ChildRun.h"
#include "Driver.h"
#include "Hostile.h"
#include "appserver/PgAddress.h"
#include "cli/CommandLine.h"
#include "engine/Fonts.h"
#include "platform/Application.h"
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <functional>
#include <optional>
#include <cstdio>

namespace {

const char* const kUsage =
    "uso: velmora-bench [--sizes 100,1000,5000] [--reuse on,off] [--postgres DIRECCIÓN] [--out DIR]\n"
    "                   [--date AAAA-MM-DD] [--prototype N]\n"
    "     velmora-bench [--guesses SEGUNDOS] [--answers] [--postgres DIRECCIÓN] [--out DIR]\n";

struct UsageError {
    QString message;
};

// What the command line asks: a child run when it names --run, a hostile scenario's child
// when it names --guess or --answer, else the driver's options.
struct Command {
    std::optional<bench::ChildRun> child;
    std::function<int()> hostileChild;
    bench::DriveOptions drive;
};

Command parse(const QStringList& arguments)
{
    QCommandLineParser parser;
    auto valued = [](const char* name, const char* value) {
        return QCommandLineOption(QString::fromLatin1(name), QString(), QString::fromUtf8(value));
    };
    const QCommandLineOption sizes = valued("sizes", "N,N"), reuse = valued("reuse", "on,off"),
                             postgres = valued("postgres", "DIRECCIÓN"), out = valued("out", "DIR"),
                             date = valued("date", "AAAA-MM-DD"), prototype = valued("prototype", "N");
    // A child run's own options; the driver passes them.
    const QCommandLineOption run = valued("run", "BASE"), user = valued("user", "U"), pdf = valued("pdf", "FILE"),
                             xlsx = valued("xlsx", "FILE");
    const QCommandLineOption guesses = valued("guesses", "SEGUNDOS"), answers(QStringLiteral("answers"));
    // The hostile scenarios' children.
    const QCommandLineOption guess = valued("guess", "BASE"), answer = valued("answer", "BASE"), rows = valued("rows", "N");
    parser.addOptions({sizes, reuse, postgres, out, date, prototype, run, user, pdf, xlsx, guesses, answers, guess, answer, rows});
    parser.addPositionalArgument(QStringLiteral("sobrante"), QString());
    if (const QString error = cli::parse(parser, arguments); !error.isEmpty()) throw UsageError{error};
    if (!parser.positionalArguments().isEmpty())
        throw UsageError{QStringLiteral("argumento de más: %1").arg(parser.positionalArguments().first())};

    const QString dateText = parser.isSet(date) ? parser.value(date) : QStringLiteral("2025-03-31");
    const QDate day = QDate::fromString(dateText, Qt::ISODate);
    if (!day.isValid()) throw UsageError{QStringLiteral("fecha no válida: %1").arg(dateText)};
    const QString code = parser.isSet(prototype) ? parser.value(prototype) : QStringLiteral("1");

    Command c;
    int seconds = 0;
    if (parser.isSet(guesses)) {
        bool ok = false;
        seconds = parser.value(guesses).toInt(&ok);
        if (!ok || seconds < 1) throw UsageError{QStringLiteral("--guesses espera un número de segundos")};
    }
    if (parser.isSet(guess)) {
        c.hostileChild = [db = parser.value(guess), u = parser.value(user), seconds] { return bench::guessChild(db, u, seconds); };
        return c;
    }
    if (parser.isSet(answer)) {
        c.hostileChild = [db = parser.value(answer), n = parser.value(rows).toLongLong()] { return bench::answerChild(db, n); };
        return c;
    }
    if (parser.isSet(run)) {
        if (!parser.isSet(pdf) || !parser.isSet(xlsx)) throw UsageError{QStringLiteral("--run pide --pdf FILE y --xlsx FILE")};
        c.child = bench::ChildRun{parser.value(run), parser.isSet(user) ? parser.value(user) : QStringLiteral("BENCH"), code,
                                  day, parser.value(pdf), parser.value(xlsx)};
        return c;
    }
    bench::DriveOptions& d = c.drive;
    d.guessSeconds = seconds;
    d.answers = parser.isSet(answers);
    d.date = day;
    d.prototype = code;
    d.outDir = QDir::cleanPath(parser.isSet(out) ? parser.value(out)
                                                 : QCoreApplication::applicationDirPath() + QStringLiteral("/../bench"));
    if (parser.isSet(postgres)) {
        d.postgres = parser.value(postgres);
        (void)appserver::parsePgAddress(d.postgres);
    }
    if (parser.isSet(reuse)) {
        d.reuseModes.clear();
        for (const QString& m : parser.value(reuse).split(u',', Qt::SkipEmptyParts)) {
            if (m == QLatin1String("on")) d.reuseModes << true;
            else if (m == QLatin1String("off")) d.reuseModes << false;
            else throw UsageError{QStringLiteral("--reuse espera on, off o on,off: %1").arg(m)};
        }
        if (d.reuseModes.isEmpty()) throw UsageError{QStringLiteral("--reuse espera on, off o on,off")};
    }
    if (parser.isSet(sizes)) {
        d.sizes.clear();
        for (const QString& s : parser.value(sizes).split(u',', Qt::SkipEmptyParts)) {
            bool ok = false;
            const int n = s.toInt(&ok);
            if (!ok || n < 0) throw UsageError{QStringLiteral("tamaño no válido: %1").arg(s)};
            d.sizes << n;
        }
    }
    return c;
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
        bench::err(QStringLiteral("aviso: ") + error);
    QApplication app(argc, argv);

    const QStringList args = QCoreApplication::arguments();
    if (args.contains(QStringLiteral("-h")) || args.contains(QStringLiteral("--help"))) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    try {
        const Command c = parse(args);
        if (c.hostileChild) return c.hostileChild();
        return c.child ? bench::runChild(*c.child) : bench::drive(c.drive);
    } catch (const UsageError& e) {
        bench::err(e.message);
        std::fputs(kUsage, stderr);
        return cli::UsageExit;
    } catch (const bench::Fail& e) {
        bench::err(e.message);
    } catch (const std::exception& e) {
        bench::err(TApplication::messageOf(e));
    }
    return 1;
}
