#include "Hostile.h"
#include "Bench.h"
#include "appserver/tools/DbTools.h"
#include "platform/Application.h"
#include "platform/Exception.h"
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QProcess>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace bench {

namespace {

const QString kLocked = QStringLiteral("Usuario bloqueado por intentos fallidos; un administrador puede desbloquearlo");
const QString kInvalid = QStringLiteral("Usuario o contraseña no válidos");

bool isPostgres(const QString& db) { return db.startsWith(QLatin1String("postgres")); }
QString kindOf(const QString& db) { return isPostgres(db) ? QStringLiteral("PostgreSQL") : QStringLiteral("SQLite    "); }

// This program again, with a hidden option.
std::unique_ptr<QProcess> start(const QStringList& args, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    auto p = std::make_unique<QProcess>();
    p->setProcessEnvironment(env);
    p->start(QCoreApplication::applicationFilePath(), args);
    return p;
}

// Its lines of output once it ends.
QStringList finish(QProcess& p, int seconds)
{
    if (!p.waitForFinished((seconds + 120) * 1000)) {
        p.kill();
        p.waitForFinished();
    }
    return QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

struct Rates {
    double before = 0;   // refused guesses a second up to the tenth failure
    double after = 0;    // refused guesses a second after it
    double answers = 0;  // answers of any kind a second after it
    int refused = 0, locked = 0;
};

// `processes` processes guessing at `user` for `seconds`.
Rates guess(const QString& db, const QString& user, int processes, int seconds)
{
    const qint64 begin = QDateTime::currentMSecsSinceEpoch();
    std::vector<std::unique_ptr<QProcess>> running;
    for (int i = 0; i < processes; ++i)
        running.push_back(start({QStringLiteral("--guess"), db, QStringLiteral("--user"), user, QStringLiteral("--guesses"),
                                 QString::number(seconds)}));
    std::vector<qint64> refused, all;
    Rates r;
    for (auto& p : running) {
        for (const QString& line : finish(*p, seconds)) {
            const qint64 at = line.section(u' ', 0, 0).toLongLong();
            const QString kind = line.section(u' ', 1, 1);
            all.push_back(at);
            if (kind == QLatin1String("i")) refused.push_back(at);
            if (kind == QLatin1String("b")) ++r.locked;
        }
    }
    const qint64 end = std::max(begin + 1, QDateTime::currentMSecsSinceEpoch());
    std::sort(refused.begin(), refused.end());
    r.refused = int(refused.size());
    if (refused.size() < 10) {
        r.before = refused.size() / ((end - begin) / 1000.0);
        return r;
    }
    const qint64 tenth = refused[9];
    r.before = 10 / (std::max<qint64>(1, tenth - begin) / 1000.0);
    const double after = std::max<qint64>(1, end - tenth) / 1000.0;
    r.after = (refused.size() - 10) / after;
    r.answers = std::count_if(all.begin(), all.end(), [tenth](qint64 t) { return t > tenth; }) / after;
    return r;
}

QString figure(double v) { return QString::number(v, 'f', v < 10 ? 2 : 1); }

}  // namespace

int guessChild(const QString& db, const QString& user, int seconds)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < seconds * 1000LL) {
        QString answer;
        try {
            newServer()->Login({db, user, QStringLiteral("no-es-la-clave"), 1});
        } catch (const std::exception& e) {
            answer = TApplication::messageOf(e);
        }
        const char kind = answer == kInvalid ? 'i' : answer == kLocked ? 'b' : 'o';
        std::printf("%lld %c\n", QDateTime::currentMSecsSinceEpoch(), kind);
        std::fflush(stdout);
        if (kind == 'o') {
            err(answer);
            return 1;
        }
    }
    return 0;
}

QString guessRates(const QStringList& dbs, int seconds)
{
    QString out = QStringLiteral("\nAdivinar contraseñas (%1 s por caso): intentos rechazados por segundo antes y después del décimo"
                                 " fallo, respuestas de cualquier tipo por segundo después\n").arg(seconds);
    out += QStringLiteral("  base        procesos     antes   después  respuestas  rechazados  bloqueados\n");
    for (const QString& db : dbs) {
        for (const int processes : {1, 20}) {
            const QString user = QStringLiteral("ADIVINA%1").arg(processes);
            {
                dbtools::AdminDb admin(db, dbtools::AdminDb::Mode::Existing);
                dbtools::addUser(admin, {user, QString(), QStringLiteral("U"), {1}}, QStringLiteral("clave-que-nadie-adivina"));
            }
            const Rates r = guess(db, user, processes, seconds);
            out += QStringLiteral("  %1  %2  %3  %4  %5  %6  %7\n")
                       .arg(kindOf(db))
                       .arg(processes, 8)
                       .arg(figure(r.before), 8)
                       .arg(figure(r.after), 8)
                       .arg(figure(r.answers), 10)
                       .arg(r.refused, 10)
                       .arg(r.locked, 10);
        }
    }
    return out;
}

int answerChild(const QString& db, qint64 rows)
{
    auto server = newServer();
    server->Login({db, QStringLiteral("BENCH"), qEnvironmentVariable("VELMORA_PASSWORD"), 1});
    // A set-returning function in the select list streams its rows: PostgreSQL keeps none.
    const QString sql = isPostgres(db)
        ? QStringLiteral("SELECT generate_series(1, %1) AS N").arg(rows)
        : QStringLiteral("WITH RECURSIVE R(N) AS (SELECT 1 UNION ALL SELECT N + 1 FROM R WHERE N < %1) SELECT N FROM R").arg(rows);
    QString answer;
    QElapsedTimer clock;
    clock.start();
    try {
        answer = QStringLiteral("%1 filas").arg(server->GetRecords(QStringLiteral("DtsPTemporal"), sql, TParams()).Rows.size());
    } catch (const std::exception& e) {
        answer = TApplication::messageOf(e);
    }
    std::printf("%ld\t%.1f\t%s\n", statusKb("VmHWM:"), seconds(clock.nsecsElapsed()), answer.toUtf8().constData());
    return 0;
}

QString hugeAnswers(const QStringList& dbs, const QString& password)
{
    QString out = QStringLiteral("\nRespuesta de 10^8 filas (límite de 512 MB): pico de memoria del proceso, segundos, respuesta\n");
    for (const QString& db : dbs) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VELMORA_PASSWORD"), password);
        auto p = start({QStringLiteral("--answer"), db, QStringLiteral("--rows"), QStringLiteral("100000000")}, env);
        const QStringList f = finish(*p, 600).value(0).split(u'\t');
        out += QStringLiteral("  %1  %2 MB  %3 s  %4\n")
                   .arg(kindOf(db))
                   .arg(f.value(0).toLong() / 1024, 6)
                   .arg(f.value(1), 5)
                   .arg(f.value(2).isEmpty() ? QString::fromUtf8(p->readAllStandardError()).trimmed() : f.value(2));
    }
    return out;
}

}  // namespace bench
