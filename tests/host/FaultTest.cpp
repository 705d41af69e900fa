// velmora-report when the world around it fails: a bad logo, a full disk, a damaged or
// locked database. A scheduled run nobody watches must end with a message, never a crash,
// and leave neither a partial file nor a staging folder behind.
#include "TestDb.h"
#include "ReportProcess.h"
#include "ZapelFixture.h"
#include "appserver/tools/DbTools.h"
#include <QElapsedTimer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <atomic>
#include <csignal>
#include <cstring>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

namespace {

TestDb fixtureDb()
{
    TestDb db(QString::fromUtf8(kZapelFixture));
    db.addUser(QStringLiteral("ana"), QStringLiteral("secreto"), {1, 2});
    return db;
}

// Another program's connection to the same SQLite file, to hold it locked.
class OtherConnection {
public:
    explicit OtherConnection(const QString& path) { sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr); }
    ~OtherConnection() { sqlite3_close_v2(m_db); }
    bool exec(const char* sql) { return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
    std::string error() const { return sqlite3_errmsg(m_db); }

private:
    sqlite3* m_db = nullptr;
};

QStringList reportArgs(const QString& db, const QString& pdf)
{
    return {"--db", db, "--user", "ana", "--company", "1", "--date", "2026-02-20", "--prototype", "100", "--pdf", pdf};
}

}  // namespace

// A logo nobody can decode is left out; the rest of the report is what the user came for.
TEST(Fault, LogoThatIsNotAPictureStillPrints)
{
    const struct { const char* what; QByteArray bytes; } cases[] = {
        {"text", QByteArray("esto no es una imagen")},
        {"truncated PNG", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10", 20)},
        {"random bytes", QByteArray(3000, '\xa7')},
    };
    for (const auto& c : cases) {
        TestDb db = fixtureDb();
        db.exec(QStringLiteral("UPDATE GN_EMPRE SET BMP_REPO = ? WHERE COD_EMPR = 1"), {c.bytes});
        QTemporaryDir dir;
        const QString pdf = dir.filePath("reporte.pdf");
        const RunResult s = runReport(reportArgs(db.path(), pdf));
        ASSERT_EQ(s.code, 0) << c.what << ": " << s.err.toStdString();
        EXPECT_EQ(entries(dir.path()), QStringList{"reporte.pdf"}) << c.what;
        const QString text = pdfText(pdf);
        EXPECT_TRUE(text.contains(QStringLiteral("Aprendices del Valle S.A.S."))) << c.what;
        EXPECT_TRUE(text.contains(QStringLiteral("Valor total a monetizar"))) << c.what;
        EXPECT_TRUE(s.err.contains(QStringLiteral("aviso: no se pudo leer el logotipo «QryGnEmpre.BMP_REPO»; el reporte sale sin él")))
            << c.what << ": " << s.err.toStdString();
        EXPECT_FALSE(s.err.contains(QStringLiteral("libpng"))) << c.what << ": " << s.err.toStdString();
    }
}

// The disk fills while an output is written: exit 1, the reason said in Spanish for each
// kind of output, nothing left on it.
TEST(Fault, FullOutputDiskLeavesNothing)
{
    QTemporaryDir mountPoint;
    ASSERT_TRUE(mountPoint.isValid());
    const QByteArray where = QFile::encodeName(mountPoint.path());
    if (::mount("velmora-fault", where.constData(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root): " << std::strerror(errno);
    const auto unmount = qScopeGuard([where] { ::umount2(where.constData(), MNT_DETACH); });

    TestDb db = fixtureDb();
    const QByteArray dbHash = hash(db.path());
    // The free room left: a few KB, enough for the staging folder and not for the output, or
    // none (a small file then fails only when its buffer is written at the end).
    const struct { const char* option; const char* name; int freeKb; const char* message; } cases[] = {
        {"--pdf", "reporte.pdf", 8, "No se pudo guardar el archivo %1: No queda espacio en el dispositivo"},
        {"--jpeg", "reporte.jpg", 8, "No se pudo guardar la imagen %1: No queda espacio en el dispositivo"},
        {"--prepared", "reporte.fp3", 2, "No se pudo guardar el archivo %1: No queda espacio en el dispositivo"},
        {"--xlsx", "reporte.xlsx", 8, "No se pudo guardar el archivo %1: No queda espacio en el dispositivo"},
    };
    for (const auto& c : cases) {
        {
            QFile filler(mountPoint.filePath("relleno"));
            ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Truncate));
            filler.write(QByteArray((64 - c.freeKb) * 1024, 'x'));
        }
        const QString out = mountPoint.filePath(QString::fromLatin1(c.name));
        QStringList args = reportArgs(db.path(), out);
        args[args.size() - 2] = QString::fromLatin1(c.option);
        const RunResult s = runReport(args);
        EXPECT_EQ(s.code, 1) << c.option << ": " << s.err.toStdString() << s.out.toStdString();
        // The file as asked for, not the hidden folder it was being written in; Qt's words in Spanish.
        EXPECT_EQ(s.err.trimmed(), QStringLiteral("velmora-report: ") + QString::fromUtf8(c.message).arg(out)) << c.option;
        EXPECT_EQ(entries(mountPoint.path()), QStringList{"relleno"}) << c.option << ": no partial file, no staging folder";
    }
    EXPECT_EQ(hash(db.path()), dbHash);
}

// Past `ulimit -f` a write fails like any other (SIGXFSZ would end the run without a word and
// leave its staging folder): exit 1, the file named as asked, nothing left.
TEST(Fault, FileSizeLimitIsAWriteError)
{
    TestDb db = fixtureDb();
    const struct { const char* option; const char* name; const char* message; } cases[] = {
        {"--pdf", "reporte.pdf", "No se pudo guardar el archivo %1: "},
        {"--jpeg", "reporte.jpg", "No se pudo guardar la imagen %1: "},
        {"--prepared", "reporte.fp3", "No se pudo guardar el archivo %1: "},
        {"--xlsx", "reporte.xlsx", "No se pudo guardar el archivo %1: "},
    };
    for (const auto& c : cases) {
        QTemporaryDir dir;
        const QString out = dir.filePath(QString::fromLatin1(c.name));
        QStringList args = reportArgs(db.path(), out);
        args[args.size() - 2] = QString::fromLatin1(c.option);
        // 4 KB.
        QProcess p;
        startReport(p, args, QStringLiteral("secreto"), QStringLiteral("es_CO.UTF-8"), {"sh", "-c", "ulimit -f 8; exec \"$0\" \"$@\""});
        const RunResult s = finishReport(p);
        EXPECT_EQ(s.code, 1) << c.option << ": " << s.err.toStdString();
        // One line, ours.
        EXPECT_TRUE(s.err.trimmed().startsWith(QStringLiteral("velmora-report: ") + QString::fromLatin1(c.message).arg(out)))
            << c.option << ": " << s.err.toStdString();
        EXPECT_EQ(s.err.trimmed().count(u'\n'), 0) << c.option << ": " << s.err.toStdString();
        EXPECT_EQ(entries(dir.path()), QStringList{}) << c.option << ": no partial file, no staging folder";
    }
}

// A database file damaged after it was made: the header may still look right, the pages not.
TEST_ON(SqliteOnly, Fault, DamagedDatabaseFailsWithoutWriting)
{
    const struct { const char* what; void (*damage)(QFile&); const char* message; } cases[] = {
        {"cut in half", [](QFile& f) { f.resize(f.size() / 2); }, "No se pudo leer la base de datos"},
        {"pages overwritten past the header",
         [](QFile& f) {
             f.seek(100);
             f.write(QByteArray(int(f.size()) - 100, '\x5a'));
         },
         "No se pudo leer la base de datos"},
        // SQLite takes an empty file for an empty database.
        {"emptied", [](QFile& f) { f.resize(0); }, "está vacía: no tiene ninguna tabla"},
    };
    for (const auto& c : cases) {
        TestDb db = fixtureDb();
        {
            QFile f(db.path());
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            c.damage(f);
        }
        const QByteArray damaged = hash(db.path());
        QTemporaryDir dir;
        const RunResult s = runReport(reportArgs(db.path(), dir.filePath("reporte.pdf")));
        EXPECT_EQ(s.code, 1) << c.what << ": " << s.err.toStdString();
        EXPECT_FALSE(s.err.trimmed().isEmpty()) << c.what;
        EXPECT_TRUE(s.err.contains(QString::fromUtf8(c.message))) << c.what << ": " << s.err.toStdString();
        EXPECT_EQ(entries(dir.path()), QStringList{}) << c.what;
        EXPECT_EQ(hash(db.path()), damaged) << c.what << ": the file is not repaired or rewritten";
    }
}

// Another program holds the database exclusively (a nightly load, say). The run waits a
// while; if the lock goes it goes on, if not it says so. Either way the data is untouched.
TEST_ON(SqliteOnly, Fault, DatabaseLockedByAnotherProcess)
{
    for (const bool releaseSoon : {true, false}) {
        SCOPED_TRACE(releaseSoon ? "lock released after a second" : "lock held throughout");
        TestDb db = fixtureDb();
        const QByteArray dbHash = hash(db.path());
        RunResult s;
        {
            OtherConnection q(db.path());
            ASSERT_TRUE(q.exec("BEGIN EXCLUSIVE")) << q.error();
            ASSERT_TRUE(q.exec("UPDATE GN_EMPRE SET NOM_EMPR = 'a medio cargar' WHERE COD_EMPR = 1"));

            QTemporaryDir dir;
            QProcess p;
            startReport(p, reportArgs(db.path(), dir.filePath("reporte.pdf")));
            if (releaseSoon) {
                QThread::msleep(1000);
                EXPECT_TRUE(q.exec("ROLLBACK"));
            }
            s = finishReport(p);
            if (!releaseSoon) {
                EXPECT_TRUE(q.exec("ROLLBACK"));
            }

            ASSERT_NE(s.code, -1) << "crashed or hung: " << s.err.toStdString();
            if (releaseSoon) {
                EXPECT_EQ(s.code, 0) << s.err.toStdString();
                EXPECT_EQ(entries(dir.path()), QStringList{"reporte.pdf"});
                EXPECT_FALSE(pdfText(dir.filePath("reporte.pdf")).contains(QStringLiteral("a medio cargar")));
            } else {
                EXPECT_TRUE(s.code == 0 || s.code == 1) << s.code;
                if (s.code == 1) {
                    EXPECT_TRUE(s.err.contains(QStringLiteral("la base de datos está bloqueada por otro programa"))) << s.err.toStdString();
                    EXPECT_EQ(entries(dir.path()), QStringList{});
                }
            }
        }
        EXPECT_EQ(hash(db.path()), dbHash);
        EXPECT_EQ(db.scalar(QStringLiteral("SELECT NOM_EMPR FROM GN_EMPRE WHERE COD_EMPR = 1")).toString(),
                  QStringLiteral("Aprendices del Valle S.A.S."));
    }
}

// A database of an older or damaged schema: the server rejects the report's statement.
TEST(Fault, StatementRejectedByTheServer)
{
    TestDb db = fixtureDb();
    db.exec(QStringLiteral("DROP TABLE SO_AREAS"));
    QTemporaryDir dir;
    const RunResult s = runReport(reportArgs(db.path(), dir.filePath("reporte.pdf")));
    EXPECT_EQ(s.code, 1) << s.err.toStdString();
    EXPECT_TRUE(s.err.contains(QStringLiteral("DtsPSoAreas"))) << s.err.toStdString();
    EXPECT_TRUE(s.err.contains(QStringLiteral("so_areas"), Qt::CaseInsensitive)) << s.err.toStdString();
    EXPECT_TRUE(s.err.contains(QStringLiteral("no existe la"))) << s.err.toStdString();
    EXPECT_EQ(entries(dir.path()), QStringList{});
}

// A scheduler's stop (SIGTERM) or a user's Ctrl+C ends the run where it is: no asked file,
// no staging folder. The database lock holds the run at its login until the signal is in.
TEST_ON(SqliteOnly, Fault, SignalStopsTheRunWithoutFiles)
{
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        TestDb db = fixtureDb();
        RunResult s;
        QTemporaryDir dir;
        {
            OtherConnection q(db.path());
            ASSERT_TRUE(q.exec("BEGIN EXCLUSIVE")) << q.error();
            QProcess p;
            startReport(p, reportArgs(db.path(), dir.filePath("reporte.pdf")) + QStringList{"--xlsx", dir.filePath("reporte.xlsx")});
            // The staging folder exists once the run has its signal handlers.
            for (int i = 0; i < 200 && entries(dir.path()).isEmpty(); ++i) QThread::msleep(25);
            ASSERT_FALSE(entries(dir.path()).isEmpty()) << "the run never started";
            ::kill(pid_t(p.processId()), signal);
            QThread::msleep(100);
            EXPECT_TRUE(q.exec("ROLLBACK"));
            s = finishReport(p);
        }
        EXPECT_EQ(s.code, 128 + signal) << s.err.toStdString();
        EXPECT_TRUE(s.err.contains(QStringLiteral("no se escribió ningún archivo"))) << s.err.toStdString();
        EXPECT_EQ(entries(dir.path()), QStringList{});
    }
}

// Rows SQLite accepts though their columns say otherwise: a quota beyond SMALLINT, a company
// name of thousands of characters. Each gives its message or its report, never a wrong one.
TEST_ON(SqliteOnly, Fault, RowsBeyondTheirColumnsGiveAMessageOrTheReport)
{
    const struct { const char* what; const char* update; int code; const char* message; } cases[] = {
        {"quota beyond SMALLINT", "UPDATE NM_EPARC SET CUO_MIOB = 2147483647 WHERE COD_EMPR = 1", 1,
         "el valor 2147483647 del campo 'CUO_MIOB' está fuera del rango de su tipo (de -32768 a 32767)"},
        // The area header's sums: SQLite's own words were English.
        {"days beyond 64 bits", "UPDATE NM_ACUMU SET NUM_DIAS = 9223372036854775000", 1,
         "DtsPTemporal: un cálculo excede el rango de los números enteros"},
        {"company name of 5000 characters", "UPDATE GN_EMPRE SET NOM_EMPR = substr(replace(hex(zeroblob(2500)), '00', 'Aprendices '), 1, 5000) WHERE COD_EMPR = 1", 0, ""},
        // A header that still fits, leaving the body less room than a contract's block.
        {"company name of 3500 characters", "UPDATE GN_EMPRE SET NOM_EMPR = substr(replace(hex(zeroblob(2500)), '00', 'Aprendices '), 1, 3500) WHERE COD_EMPR = 1", 0, ""},
    };
    for (const auto& c : cases) {
        TestDb db = fixtureDb();
        db.exec(QString::fromLatin1(c.update));
        QTemporaryDir dir;
        const QString pdf = dir.filePath("reporte.pdf");
        const RunResult s = runReport(reportArgs(db.path(), pdf));
        EXPECT_EQ(s.code, c.code) << c.what << ": " << s.err.toStdString();
        if (c.code != 0) {
            EXPECT_TRUE(s.err.contains(QString::fromUtf8(c.message))) << c.what << ": " << s.err.toStdString();
            EXPECT_FALSE(s.err.contains(QStringLiteral("overflow"))) << c.what << ": " << s.err.toStdString();
            EXPECT_EQ(entries(dir.path()), QStringList{}) << c.what;
            continue;
        }
        EXPECT_TRUE(s.out.startsWith(QStringLiteral("Contratos: 4"))) << c.what << ": " << s.out.toStdString();
        // Every contract's blocks print whole, and no page after the first is header alone.
        const QString text = pdfText(pdf);
        EXPECT_EQ(text.count(QStringLiteral("Cupo Asignado")), 4) << c.what;
        EXPECT_EQ(text.count(QStringLiteral("Valor total a monetizar")), 4) << c.what;
        const QStringList pages = text.split(u'\f', Qt::SkipEmptyParts);
        for (qsizetype p = 1; p < pages.size(); ++p) {
            EXPECT_TRUE(pages[p].contains(QStringLiteral("MONETIZACIÓN")) || pages[p].contains(QStringLiteral("VALORES CALCULADOS")) ||
                        pages[p].contains(QStringLiteral("Total Aprendices por Área")))
                << c.what << ": page " << p + 1 << " holds no body";
        }
    }
}

// PostgreSQL: the backend that answers the run stops (SIGSTOP) in the middle of a statement.
// A signal still ends the run at once, with its message and no file.
TEST_ON(PostgresOnly, Fault, SignalEndsARunOnAStalledDatabase)
{
    TestDb db = fixtureDb();
    const QString activity = QStringLiteral("SELECT pid FROM pg_stat_activity WHERE datname = current_database()"
                                            " AND usename = 'velmora_lector' AND wait_event_type = 'Lock'");
    // The contract list waits on a lock; its backend then stops, the lock goes.
    dbtools::AdminDb holder(db.path(), dbtools::AdminDb::Mode::Existing);
    holder.begin();
    holder.exec(QStringLiteral("LOCK TABLE NM_ACUMU IN ACCESS EXCLUSIVE MODE"));
    QTemporaryDir dir;
    QProcess p;
    startReport(p, reportArgs(db.path(), dir.filePath("reporte.pdf")));
    qint64 backend = 0;
    for (int i = 0; i < 1000 && backend == 0 && p.state() != QProcess::NotRunning; ++i) {
        backend = db.scalar(activity).toLongLong();
        if (backend == 0) QThread::msleep(10);
    }
    ASSERT_NE(backend, 0) << "the run never reached the contract list";
    struct Stopped {
        pid_t pid;
        ~Stopped() { ::kill(pid, SIGCONT); }
    } stopped{pid_t(backend)};
    ASSERT_EQ(::kill(stopped.pid, SIGSTOP), 0);
    holder.rollback();
    QThread::msleep(200);

    QElapsedTimer clock;
    clock.start();
    ::kill(pid_t(p.processId()), SIGTERM);
    const RunResult s = finishReport(p);
    // Not a speed figure: without the cancel the run waits for the backend for ever.
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(s.code, 128 + SIGTERM) << s.err.toStdString();
    EXPECT_TRUE(s.err.contains(QStringLiteral("no se escribió ningún archivo"))) << s.err.toStdString();
    EXPECT_EQ(entries(dir.path()), QStringList{});
}

// The report process stops for 3 s (SIGSTOP, SIGCONT) in the middle of its run while another
// program commits SENA days all along: every block of the report still shows one state.
TEST(Fault, AStoppedRunStillReadsOneState)
{
    TestDb db = TestDb::empty();
    {
        dbtools::AdminDb admin(db.path(), dbtools::AdminDb::Mode::Create);
        dbtools::generate(admin, 3000, 7);
    }
    db.addUser(QStringLiteral("ana"), QStringLiteral("secreto"), {1});
    if (!TestDb::postgres()) db.exec(QStringLiteral("PRAGMA journal_mode = WAL"), {});
    // One SENA accumulation of the period, one more day at each commit.
    const QString commit = QStringLiteral(
        "UPDATE NM_ACUMU SET CAN_ACUM = CAN_ACUM + 8 WHERE (COD_EMPR, COD_EMPL, NRO_CONT, COD_CONC, FEC_FINA) = ("
        "SELECT A.COD_EMPR, A.COD_EMPL, A.NRO_CONT, A.COD_CONC, A.FEC_FINA FROM NM_ACUMU A, NM_CONTR B, NM_CONCE C"
        " WHERE B.COD_EMPR = A.COD_EMPR AND B.COD_EMPL = A.COD_EMPL AND B.NRO_CONT = A.NRO_CONT AND C.COD_EMPR = A.COD_EMPR"
        " AND C.COD_CONC = A.COD_CONC AND A.COD_EMPR = 1 AND B.TIP_CONT = 'S' AND B.COD_GPRO = 5 AND C.TIP_CONC = 'I'"
        " AND A.FEC_FINA >= '2025-03-01' AND A.FEC_FINA <= '2025-03-31'"
        " AND A.COD_CONC IN (SELECT COD_CONC FROM NM_PROTO WHERE COD_EMPR = 1 AND COD_PROT = 1)"
        " ORDER BY A.COD_EMPL, A.NRO_CONT, A.COD_CONC, A.FEC_FINA LIMIT 1)");
    std::atomic<bool> stop{false};
    std::atomic<int> commits{0};
    std::thread writer([&] {
        while (!stop) {
            db.exec(commit, {});
            ++commits;
            QThread::msleep(20);
        }
    });
    const auto endWriter = qScopeGuard([&] {
        stop = true;
        writer.join();
    });

    QTemporaryDir dir;
    const QString pdf = dir.filePath("reporte.pdf");
    QProcess p;
    startReport(p, {"--db", db.path(), "--user", "ana", "--date", "2025-03-31", "--prototype", "1", "--pdf", pdf});
    // The contract list is said just before the run begins.
    while (!p.canReadLine() && p.waitForReadyRead(60000)) {}
    ASSERT_TRUE(QString::fromUtf8(p.readLine()).startsWith(QStringLiteral("Contratos: ")));
    QThread::msleep(100);
    ASSERT_EQ(p.state(), QProcess::Running) << "the run ended before it could be stopped";
    const int before = commits;
    ASSERT_EQ(::kill(pid_t(p.processId()), SIGSTOP), 0);
    QThread::msleep(3000);
    ASSERT_EQ(::kill(pid_t(p.processId()), SIGCONT), 0);
    const RunResult s = finishReport(p);
    ASSERT_EQ(s.code, 0) << s.err.toStdString();
    EXPECT_GT(commits - before, 20) << "commits went on while the report was stopped";

    QSet<QString> sena;
    int blocks = 0;
    static const QRegularExpression line(QStringLiteral("Cantidad de días mes personal SENA\\s+(-?[\\d.,]+)"));
    for (auto m = line.globalMatch(pdfText(pdf)); m.hasNext(); ++blocks) sena.insert(m.next().captured(1));
    EXPECT_GT(blocks, 100);
    EXPECT_EQ(sena.size(), 1) << QStringList(sena.values()).join(u' ').toStdString();
}
