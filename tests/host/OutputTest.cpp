// What velmora-report does to the names it is asked to write: it replaces only regular files,
// all of a run's outputs or none, and leaves no staging folder however it is stopped.
#include "TestDb.h"
#include "ReportProcess.h"
#include "ZapelFixture.h"
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

TestDb FixtureDb()
{
    TestDb db(QString::fromUtf8(kZapelFixture));
    db.AddUser(QStringLiteral("ana"), QStringLiteral("secreto"), {1, 2});
    return db;
}

QStringList Login(const QString& db)
{
    return {"--db", db, "--user", "ana", "--company", "1", "--date", "2026-02-20", "--prototype", "100"};
}

void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

mode_t TypeOf(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

mode_t ModeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

QStringList StagingFolders(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral(".velmora-report-*")}, QDir::AllEntries | QDir::Hidden);
}

// Holds the SQLite database exclusively, so that a run waits at its login.
struct DatabaseLock {
    sqlite3* db = nullptr;
    explicit DatabaseLock(const QString& path)
    {
        sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
    }
    void Release() { sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr); }
    ~DatabaseLock()
    {
        Release();
        sqlite3_close_v2(db);
    }
};

bool WaitForStaging(const QString& folder)
{
    for (int i = 0; i < 400 && StagingFolders(folder).isEmpty(); ++i) QThread::msleep(25);
    return !StagingFolders(folder).isEmpty();
}

}  // namespace

// An asked name that is a device, a FIFO, a socket or a folder is not ours to replace.
TEST(ReportOutputs, NamesThatAreNotFilesStayAsTheyWere)
{
    TestDb db = FixtureDb();
    QTemporaryDir dir;
    const QString fifo = dir.filePath("tuberia.pdf"), socketPath = dir.filePath("socket.fp3"), device = dir.filePath("nulo.pdf"),
                  folder = dir.filePath("carpeta.jpg");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, QFile::encodeName(socketPath).constData(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const auto closeSocket = qScopeGuard([&] { ::close(sock); });
    // A copy of /dev/null's node: as root the test may make one; the real one is never asked for.
    const bool haveDevice = ::mknod(QFile::encodeName(device).constData(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    ASSERT_TRUE(QDir().mkdir(folder));

    const struct { const char* what; const char* option; QString path; mode_t type; const char* message; } cases[] = {
        {"FIFO", "--pdf", fifo, S_IFIFO, "ya existe y es una tubería (FIFO), no un archivo: no se reemplaza"},
        {"socket", "--prepared", socketPath, S_IFSOCK, "ya existe y es un socket"},
        {"device", "--pdf", device, S_IFCHR, "ya existe y es un dispositivo"},
        {"folder", "--jpeg", folder, S_IFDIR, "ya existe y es una carpeta"},
    };
    const QStringList before = Entries(dir.path());
    for (const auto& c : cases) {
        if (c.type == S_IFCHR && !haveDevice) continue;
        const RunResult s = RunReport(Login(db.Path()) + QStringList{QString::fromLatin1(c.option), c.path});
        EXPECT_EQ(s.code, 1) << c.what << ": " << s.err.toStdString();
        EXPECT_TRUE(s.err.contains(c.path) && s.err.contains(QString::fromUtf8(c.message))) << c.what << ": " << s.err.toStdString();
        EXPECT_EQ(TypeOf(c.path), c.type) << c.what;
        EXPECT_EQ(Entries(dir.path()), before) << c.what;
    }
}

// One page name of a JPEG set cannot be written: nothing of the run is placed, what was
// there stays, and the run says so.
TEST(ReportOutputs, AnOutputThatCannotBePlacedLeavesNothing)
{
    const bool root = ::geteuid() == 0;
    const struct { const char* what; bool needsRoot; const char* message; } cases[] = {
        {"a folder of that name", false, "reporte.2.jpg» ya existe y es una carpeta"},
        // As root nothing else refuses a rename: an immutable file does.
        {"a file that may not be replaced", true, "no se pudo escribir «"},
    };
    TestDb db = FixtureDb();
    for (const auto& c : cases) {
        if (c.needsRoot && !root) continue;
        QTemporaryDir dir;
        const QString pdf = dir.filePath("reporte.pdf"), jpeg = dir.filePath("reporte.jpg"), page2 = dir.filePath("reporte.2.jpg");
        WriteFile(pdf, "pdf anterior");
        WriteFile(jpeg, "jpeg anterior");
        if (c.needsRoot) {
            WriteFile(page2, "página anterior");
            if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), page2}) != 0) {
                ADD_FAILURE() << "chattr +i failed";
                continue;
            }
        } else {
            ASSERT_TRUE(QDir().mkdir(page2));
        }
        const auto mutableAgain = qScopeGuard([&] { QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), page2}); });
        const RunResult s = RunReport(Login(db.Path()) + QStringList{"--pdf", pdf, "--jpeg", jpeg});
        EXPECT_EQ(s.code, 1) << c.what << ": " << s.err.toStdString();
        EXPECT_TRUE(s.err.contains(QString::fromUtf8(c.message))) << c.what << ": " << s.err.toStdString();
        EXPECT_FALSE(s.out.contains(QStringLiteral("reporte."))) << c.what << ": no file is reported as written";
        EXPECT_EQ(ReadFile(pdf), QByteArray("pdf anterior")) << c.what;
        EXPECT_EQ(ReadFile(jpeg), QByteArray("jpeg anterior")) << c.what;
        EXPECT_EQ(Entries(dir.path()), (QStringList{"reporte.2.jpg", "reporte.jpg", "reporte.pdf"})) << c.what;
    }
}

// A JPEG set replaces the earlier one whole; names that merely look alike stay. A replaced
// file keeps its permissions.
TEST(ReportOutputs, ReplacesEarlierOutputsWhole)
{
    TestDb db = FixtureDb();
    QTemporaryDir dir;
    const QString jpeg = dir.filePath("reporte.jpg"), pdf = dir.filePath("reporte.pdf"), fp = dir.filePath("reporte.fp3");
    WriteFile(jpeg, "viejo");
    for (int n = 2; n <= 12; ++n) WriteFile(dir.filePath(QStringLiteral("reporte.%1.jpg").arg(n)), "viejo");
    const QStringList unrelated{"otro.5.jpg", "reporte.02.jpg", "reporte.x.jpg", "reporte.5.jpeg"};
    for (const QString& name : unrelated) WriteFile(dir.filePath(name), "ajeno");
    WriteFile(pdf, "viejo");
    WriteFile(fp, "viejo");
    ASSERT_EQ(::chmod(QFile::encodeName(pdf).constData(), 0600), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(fp).constData(), 0640), 0);

    const RunResult s = RunReport(Login(db.Path()) + QStringList{"--pdf", pdf, "--jpeg", jpeg, "--prepared", fp});
    ASSERT_EQ(s.code, 0) << s.err.toStdString();
    const int pages = int(s.lines().filter(QStringLiteral(".jpg")).size());
    ASSERT_GE(pages, 2);
    ASSERT_LT(pages, 12);
    QStringList expected = unrelated;
    expected << "reporte.fp3" << "reporte.jpg" << "reporte.pdf";
    for (int n = 2; n <= pages; ++n) expected << QStringLiteral("reporte.%1.jpg").arg(n);
    expected.sort();
    EXPECT_EQ(Entries(dir.path()), expected) << "pages of the longer set beyond this one's are gone";
    for (const QString& name : unrelated) EXPECT_EQ(ReadFile(dir.filePath(name)), QByteArray("ajeno")) << name.toStdString();
    EXPECT_NE(ReadFile(jpeg), QByteArray("viejo"));
    EXPECT_EQ(ModeOf(pdf), 0600u);
    EXPECT_EQ(ModeOf(fp), 0640u);
}

// GNU timeout signals the run, then its process group: each run ends with its message or its
// files, whatever it was doing, and no staging folder stays.
TEST(ReportOutputs, TimeoutEndsEveryRunCleanly)
{
    TestDb db = FixtureDb();
    auto check = [](const RunResult& s, const QString& folder, const char* what) {
        if (s.err.isEmpty() && s.out.isEmpty()) {
            // Stopped before it could set up its signal handlers: then it had made nothing.
            EXPECT_EQ(Entries(folder), QStringList{}) << what;
        } else if (s.err.contains(QStringLiteral("cancelado por la señal 15"))) {
            EXPECT_TRUE(s.err.contains(QStringLiteral("no se escribió ningún archivo"))) << what;
            EXPECT_EQ(Entries(folder), QStringList{}) << what;
        } else {
            // Done before the signal came, or the signal came once the files were in place
            // (timeout then says 124 all the same).
            EXPECT_TRUE(s.code == 0 || s.code == 124) << what << ": " << s.code << " " << s.err.toStdString();
            EXPECT_TRUE(s.err.isEmpty()) << what << ": " << s.err.toStdString();
            EXPECT_EQ(s.lines().size(), 1 + int(Entries(folder).size())) << what << ": " << s.out.toStdString();
            EXPECT_GE(Entries(folder).size(), 3) << what << ": " << s.out.toStdString();
        }
        EXPECT_EQ(StagingFolders(folder), QStringList{}) << what;
    };

    // Held at its login, the run gets timeout's two signals a moment apart (as it does when
    // it is busy on another core): the second is the same request, not a harder one.
    if (!TestDb::Postgres()) {
        QTemporaryDir dir;
        RunResult s;
        {
            DatabaseLock lock(db.Path());
            QProcess p;
            StartReport(p, Login(db.Path()) + QStringList{"--pdf", dir.filePath("r.pdf")});
            ASSERT_TRUE(WaitForStaging(dir.path())) << "the run never started";
            ::kill(pid_t(p.processId()), SIGTERM);
            QThread::msleep(50);
            ::kill(pid_t(p.processId()), SIGTERM);
            QThread::msleep(50);
            lock.Release();
            s = FinishReport(p);
        }
        EXPECT_EQ(s.code, 128 + SIGTERM) << s.err.toStdString();
        EXPECT_TRUE(s.err.contains(QStringLiteral("cancelado por la señal 15"))) << s.err.toStdString();
        check(s, dir.path(), "held at the login");
    }
    // Then at whatever point the run has reached by then: each of these delays lands in
    // another phase (login, layout, each export, placing the files).
    for (const char* delay : {"0.03", "0.06", "0.09", "0.12", "0.15", "0.2", "0.3", "0.5", "1"}) {
        QTemporaryDir dir;
        QProcess p;
        StartReport(p, Login(db.Path()) + QStringList{"--pdf", dir.filePath("r.pdf"), "--jpeg", dir.filePath("r.jpg"), "--prepared", dir.filePath("r.fp3")},
                    QStringLiteral("secreto"), QStringLiteral("es_CO.UTF-8"), {"timeout", QString::fromLatin1(delay)});
        const RunResult s = FinishReport(p);
        ASSERT_NE(s.code, -1) << delay << ": " << s.err.toStdString();
        check(s, dir.path(), delay);
    }
}

// A run killed outright leaves its staging folder; the next run in that folder removes it,
// but not the folder of a run still going.
TEST_ON(SqliteOnly, ReportOutputs, NextRunRemovesFoldersOfKilledRuns)
{
    TestDb db = FixtureDb();
    QTemporaryDir dir;
    const QString pdf = dir.filePath("reporte.pdf");
    {
        DatabaseLock lock(db.Path());
        QProcess p;
        StartReport(p, Login(db.Path()) + QStringList{"--pdf", pdf});
        ASSERT_TRUE(WaitForStaging(dir.path())) << "the run never started";
        p.kill();
        p.waitForFinished();
    }
    ASSERT_EQ(StagingFolders(dir.path()).size(), 1) << "the killed run left its folder";
    // A live run's folder, as that run holds it.
    const QString live = dir.filePath(".velmora-report-vivo");
    ASSERT_TRUE(QDir().mkdir(live));
    const int fd = ::open(QFile::encodeName(live).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    const auto unlock = qScopeGuard([&] { ::close(fd); });

    const RunResult s = RunReport(Login(db.Path()) + QStringList{"--pdf", pdf});
    ASSERT_EQ(s.code, 0) << s.err.toStdString();
    EXPECT_EQ(Entries(dir.path()), (QStringList{".velmora-report-vivo", "reporte.pdf"}));
}
