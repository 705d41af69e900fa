// What velmora-report does to the names it is asked to write: it replaces only regular files,
// all of a run's outputs or none, and leaves no staging folder however it is stopped.
#include "TestDb.h"
#include "ReportProcess.h"
#include "ZapelFixture.h"
#include "Outputs.h"
#include "platform/Application.h"
#include "platform/Exception.h"
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

TestDb fixtureDb()
{
    TestDb db(QString::fromUtf8(kZapelFixture));
    db.addUser(QStringLiteral("ana"), QStringLiteral("secreto"), {1, 2});
    return db;
}

QStringList loginArgs(const QString& db)
{
    return {"--db", db, "--user", "ana", "--company", "1", "--date", "2026-02-20", "--prototype", "100"};
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

mode_t typeOf(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

QStringList stagingFolders(const QString& folder)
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
    void release() { sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr); }
    ~DatabaseLock()
    {
        release();
        sqlite3_close_v2(db);
    }
};

// Until a run's staging folder holds its lock file, which appears already locked: killed from
// then on, the run leaves a folder the next run knows as abandoned. A folder still without one
// is a run's that is making it, and no run removes that.
bool waitForStaging(const QString& folder)
{
    const QDeadlineTimer deadline(60000);
    const auto locked = [&] {
        for (const QString& name : stagingFolders(folder))
            if (QFileInfo::exists(folder + u'/' + name + QStringLiteral("/velmora-report.lock"))) return true;
        return false;
    };
    while (!locked()) {
        if (deadline.hasExpired()) return false;
        QThread::msleep(10);
    }
    return true;
}

}  // namespace

// An asked name that is a device, a FIFO, a socket or a folder is not ours to replace.
TEST(ReportOutputs, NamesThatAreNotFilesStayAsTheyWere)
{
    TestDb db = fixtureDb();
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
    const QStringList before = entries(dir.path());
    for (const auto& c : cases) {
        if (c.type == S_IFCHR && !haveDevice) continue;
        const RunResult s = runReport(loginArgs(db.path()) + QStringList{QString::fromLatin1(c.option), c.path});
        EXPECT_EQ(s.code, 1) << c.what << ": " << s.err.toStdString();
        EXPECT_TRUE(s.err.contains(c.path) && s.err.contains(QString::fromUtf8(c.message))) << c.what << ": " << s.err.toStdString();
        EXPECT_EQ(typeOf(c.path), c.type) << c.what;
        EXPECT_EQ(entries(dir.path()), before) << c.what;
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
    TestDb db = fixtureDb();
    for (const auto& c : cases) {
        if (c.needsRoot && !root) continue;
        QTemporaryDir dir;
        const QString pdf = dir.filePath("reporte.pdf"), jpeg = dir.filePath("reporte.jpg"), page2 = dir.filePath("reporte.2.jpg");
        writeFile(pdf, "pdf anterior");
        writeFile(jpeg, "jpeg anterior");
        if (c.needsRoot) {
            writeFile(page2, "página anterior");
            if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), page2}) != 0) {
                ADD_FAILURE() << "chattr +i failed";
                continue;
            }
        } else {
            ASSERT_TRUE(QDir().mkdir(page2));
        }
        const auto mutableAgain = qScopeGuard([&] { QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), page2}); });
        const RunResult s = runReport(loginArgs(db.path()) + QStringList{"--pdf", pdf, "--jpeg", jpeg});
        EXPECT_EQ(s.code, 1) << c.what << ": " << s.err.toStdString();
        EXPECT_TRUE(s.err.contains(QString::fromUtf8(c.message))) << c.what << ": " << s.err.toStdString();
        EXPECT_FALSE(s.out.contains(QStringLiteral("reporte."))) << c.what << ": no file is reported as written";
        EXPECT_EQ(readFile(pdf), QByteArray("pdf anterior")) << c.what;
        EXPECT_EQ(readFile(jpeg), QByteArray("jpeg anterior")) << c.what;
        EXPECT_EQ(entries(dir.path()), (QStringList{"reporte.2.jpg", "reporte.jpg", "reporte.pdf"})) << c.what;
    }
}

// A JPEG set replaces its own earlier, longer set: the pages that follow on from this one's
// last and carry the engine's mark go. A page number further on (foto.2023.jpg), another
// program's file in between and names that merely look alike stay.
TEST(ReportOutputs, AJpegSetRemovesOnlyItsOwnEarlierPages)
{
    TestDb db = fixtureDb();
    // A page as the engine writes it stands for the pages of earlier sets.
    QTemporaryDir source;
    const RunResult first = runReport(loginArgs(db.path()) + QStringList{"--jpeg", source.filePath("p.jpg")});
    ASSERT_EQ(first.code, 0) << first.err.toStdString();
    const int pages = int(first.lines().filter(QStringLiteral(".jpg")).size());
    ASSERT_GE(pages, 2);
    const QByteArray ours = readFile(source.filePath("p.2.jpg"));

    enum Kind { Ours, Foreign };
    const struct {
        const char* asked;
        const char* page;  // name of page n
        std::vector<std::pair<int, Kind>> before;  // pages past this run's last
        std::vector<int> gone;
    } cases[] = {
        // The earlier set had pages+2 pages; pages+4 and 2023 are not of it.
        {"reporte.jpg", "reporte.%1.jpg", {{pages + 1, Ours}, {pages + 2, Ours}, {pages + 4, Ours}, {2023, Ours}}, {pages + 1, pages + 2}},
        // Without an extension; a file of another program ends the earlier set.
        {"informe", "informe.%1", {{pages + 1, Ours}, {pages + 2, Foreign}, {pages + 3, Ours}, {2019, Ours}}, {pages + 1}},
    };
    for (const auto& c : cases) {
        QTemporaryDir dir;
        const QString page = QString::fromLatin1(c.page);
        writeFile(dir.filePath(QString::fromLatin1(c.asked)), "viejo");
        for (int n = 2; n <= pages; ++n) writeFile(dir.filePath(page.arg(n)), "viejo");
        for (const auto& [n, kind] : c.before) writeFile(dir.filePath(page.arg(n)), kind == Ours ? ours : QByteArray("ajeno"));
        const QStringList unrelated{"otro.5.jpg", "reporte.02.jpg", "reporte.x.jpg", "reporte.5.jpeg", "informe.x"};
        for (const QString& name : unrelated) writeFile(dir.filePath(name), "ajeno");
        QStringList expected = entries(dir.path());
        for (int n : c.gone) expected.removeOne(page.arg(n));

        const RunResult s = runReport(loginArgs(db.path()) + QStringList{"--jpeg", dir.filePath(QString::fromLatin1(c.asked))});
        ASSERT_EQ(s.code, 0) << c.asked << ": " << s.err.toStdString();
        EXPECT_EQ(entries(dir.path()), expected) << c.asked;
        for (const auto& [n, kind] : c.before) {
            if (std::find(c.gone.begin(), c.gone.end(), n) != c.gone.end()) continue;
            EXPECT_EQ(readFile(dir.filePath(page.arg(n))), kind == Ours ? ours : QByteArray("ajeno")) << c.asked << " " << n;
        }
        for (const QString& name : unrelated) EXPECT_EQ(readFile(dir.filePath(name)), QByteArray("ajeno")) << name.toStdString();
        for (int n = 2; n <= pages; ++n) EXPECT_NE(readFile(dir.filePath(page.arg(n))), QByteArray("viejo")) << c.asked << " " << n;
    }
}

// A replaced file keeps its owner and group (where the run may give them) and its
// permissions, never setuid, setgid or sticky bits; the pages a set adds take its first page's.
TEST(ReportOutputs, ReplacedFilesKeepWhoMayUseThem)
{
    TestDb db = fixtureDb();
    QTemporaryDir dir;
    const QString jpeg = dir.filePath("reporte.jpg"), pdf = dir.filePath("reporte.pdf"), fp = dir.filePath("reporte.fp3");
    const bool root = ::geteuid() == 0;
    const struct { QString path; mode_t before, after; uid_t owner; gid_t group; } files[] = {
        {pdf, 04750, 0750, 4321, 4321},
        {fp, 03640, 0640, 4321, 4322},
        {jpeg, 0600, 0600, 4323, 4324},  // a set of one page before
    };
    for (const auto& f : files) {
        writeFile(f.path, "viejo");
        if (root) {
            ASSERT_EQ(::chown(QFile::encodeName(f.path).constData(), f.owner, f.group), 0);
        }
        ASSERT_EQ(::chmod(QFile::encodeName(f.path).constData(), f.before), 0);
    }
    const RunResult s = runReport(loginArgs(db.path()) + QStringList{"--pdf", pdf, "--jpeg", jpeg, "--prepared", fp});
    ASSERT_EQ(s.code, 0) << s.err.toStdString();
    const QStringList pages = s.lines().filter(QStringLiteral(".jpg"));
    ASSERT_GE(pages.size(), 2);
    auto check = [&](const QString& path, const auto& f) {
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
        EXPECT_EQ(st.st_mode & 07777, f.after) << path.toStdString();
        if (root) {
            EXPECT_EQ(st.st_uid, f.owner) << path.toStdString();
            EXPECT_EQ(st.st_gid, f.group) << path.toStdString();
        }
    };
    for (const auto& f : files) {
        check(f.path, f);
        EXPECT_NE(readFile(f.path), QByteArray("viejo")) << f.path.toStdString();
    }
    for (const QString& page : pages) check(page, files[2]);
}

// The list of written files is one name a line: a name with a control character in it comes
// out quoted, so a newline cannot make it read as two files.
TEST(ReportOutputs, NamesWithControlCharactersAreListedQuoted)
{
    TestDb db = fixtureDb();
    QTemporaryDir dir;
    const QString pdf = dir.filePath("a\nb.pdf"), fp = dir.filePath("tab\there\x1b.fp3"), plain = dir.filePath("año 'x'.pdf");
    const RunResult s = runReport(loginArgs(db.path()) + QStringList{"--pdf", pdf, "--prepared", fp});
    ASSERT_EQ(s.code, 0) << s.err.toStdString();
    EXPECT_EQ(s.lines(), (QStringList{"Contratos: 4", "$'" + dir.path() + "/a\\nb.pdf'", "$'" + dir.path() + "/tab\\there\\x1b.fp3'"}));
    EXPECT_TRUE(QFile::exists(pdf));
    EXPECT_TRUE(QFile::exists(fp));
    // Other names as they are.
    const RunResult p = runReport(loginArgs(db.path()) + QStringList{"--pdf", plain});
    ASSERT_EQ(p.code, 0) << p.err.toStdString();
    EXPECT_EQ(p.lines(), (QStringList{"Contratos: 4", plain}));
}

// GNU timeout signals the run, then its process group: each run ends with its message or its
// files, whatever it was doing, and no staging folder stays.
TEST(ReportOutputs, TimeoutEndsEveryRunCleanly)
{
    TestDb db = fixtureDb();
    auto check = [](const RunResult& s, const QString& folder, const char* what) {
        if (s.err.isEmpty() && s.out.isEmpty()) {
            // Stopped before it could set up its signal handlers: then it had made nothing.
            EXPECT_EQ(entries(folder), QStringList{}) << what;
        } else if (s.err.contains(QStringLiteral("cancelado por la señal 15"))) {
            EXPECT_TRUE(s.err.contains(QStringLiteral("no se escribió ningún archivo"))) << what;
            EXPECT_EQ(entries(folder), QStringList{}) << what;
        } else {
            // Done before the signal came, or the signal came once the files were in place
            // (timeout then says 124 all the same).
            EXPECT_TRUE(s.code == 0 || s.code == 124) << what << ": " << s.code << " " << s.err.toStdString();
            EXPECT_TRUE(s.err.isEmpty()) << what << ": " << s.err.toStdString();
            EXPECT_EQ(s.lines().size(), 1 + int(entries(folder).size())) << what << ": " << s.out.toStdString();
            EXPECT_GE(entries(folder).size(), 3) << what << ": " << s.out.toStdString();
        }
        EXPECT_EQ(stagingFolders(folder), QStringList{}) << what;
    };

    // Held at its login, the run gets timeout's two signals a moment apart (as it does when
    // it is busy on another core): the second is the same request, not a harder one.
    if (!TestDb::postgres()) {
        QTemporaryDir dir;
        RunResult s;
        {
            DatabaseLock lock(db.path());
            QProcess p;
            startReport(p, loginArgs(db.path()) + QStringList{"--pdf", dir.filePath("r.pdf")});
            ASSERT_TRUE(waitForStaging(dir.path())) << "the run never started";
            ::kill(pid_t(p.processId()), SIGTERM);
            QThread::msleep(50);
            ::kill(pid_t(p.processId()), SIGTERM);
            QThread::msleep(50);
            lock.release();
            s = finishReport(p);
        }
        EXPECT_EQ(s.code, 128 + SIGTERM) << s.err.toStdString();
        EXPECT_TRUE(s.err.contains(QStringLiteral("cancelado por la señal 15 (terminación)"))) << s.err.toStdString();
        check(s, dir.path(), "held at the login");
    }
    // Then at whatever point the run has reached by then: each of these delays lands in
    // another phase (login, layout, each export, placing the files).
    for (const char* delay : {"0.03", "0.06", "0.09", "0.12", "0.15", "0.2", "0.3", "0.5", "1"}) {
        QTemporaryDir dir;
        QProcess p;
        startReport(p, loginArgs(db.path()) + QStringList{"--pdf", dir.filePath("r.pdf"), "--jpeg", dir.filePath("r.jpg"), "--prepared", dir.filePath("r.fp3")},
                    QStringLiteral("secreto"), QStringLiteral("es_CO.UTF-8"), {"timeout", QString::fromLatin1(delay)});
        const RunResult s = finishReport(p);
        ASSERT_NE(s.code, -1) << delay << ": " << s.err.toStdString();
        check(s, dir.path(), delay);
    }
}

// A run killed outright leaves its staging folder; the next run in that folder removes it,
// but not the folder of a run still going.
TEST_ON(SqliteOnly, ReportOutputs, NextRunRemovesFoldersOfKilledRuns)
{
    TestDb db = fixtureDb();
    QTemporaryDir dir;
    const QString pdf = dir.filePath("reporte.pdf");
    {
        DatabaseLock lock(db.path());
        QProcess p;
        startReport(p, loginArgs(db.path()) + QStringList{"--pdf", pdf});
        ASSERT_TRUE(waitForStaging(dir.path())) << "the run never started";
        p.kill();
        p.waitForFinished();
    }
    ASSERT_EQ(stagingFolders(dir.path()).size(), 1) << "the killed run left its folder";
    // A live run's folder, as that run holds it.
    const QString live = dir.filePath(".velmora-report-vivo");
    ASSERT_TRUE(QDir().mkdir(live));
    const int fd = ::open(QFile::encodeName(live + "/velmora-report.lock").constData(), O_RDWR | O_CREAT, 0600);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    const auto unlock = qScopeGuard([&] { ::close(fd); });

    const RunResult s = runReport(loginArgs(db.path()) + QStringList{"--pdf", pdf});
    ASSERT_EQ(s.code, 0) << s.err.toStdString();
    EXPECT_EQ(entries(dir.path()), (QStringList{".velmora-report-vivo", "reporte.pdf"}));
}

namespace {

// One batch run's outputs with a writer of one small file: the staging code alone, so that a
// thousand runs take the time of a few reports. Returns the run's error, or nothing.
QString stagedRun(const QString& path)
{
    try {
        Outputs outputs;
        outputs.add(QStringLiteral("--pdf"), path, [](const QString& staged) {
            QFile f(staged);
            if (!f.open(QIODevice::WriteOnly) || f.write("%PDF-1.4\n") < 0 || !f.flush())
                throw Exception(QStringLiteral("no se puede escribir «%1»: %2").arg(staged, f.errorString()));
            return QStringList{staged};
        });
        outputs.prepare();
        outputs.writeAll();
        outputs.place();
        outputs.finish();
    } catch (const std::exception& e) {
        return TApplication::messageOf(e);
    }
    return {};
}

// The runs of this thread wait this long after making their staging folder.
thread_local int t_pauseMs = 0;

}  // namespace

// Runs in one folder at once: each one's clean-up of abandoned staging folders leaves the
// others' alone, also while one of them is still making its folder. (Threads stand for the
// processes: a file lock is held by the open file, whoever opened it.)
TEST_ON(NoDatabase, ReportOutputs, ParallelRunsNeverFailEachOther)
{
    Outputs::setStagingHook([](const QString&) {
        if (t_pauseMs > 0) QThread::msleep(t_pauseMs);
    });
    const auto noHook = qScopeGuard([] { Outputs::setStagingHook({}); });
    QTemporaryDir dir;
    std::atomic<int> next{0}, failures{0};
    QString firstError;
    std::mutex lock;
    auto runs = [&](int count) {
        for (int i = next++; i < count; i = next++) {
            const QString error = stagedRun(dir.filePath(QStringLiteral("r%1.pdf").arg(i)));
            if (error.isEmpty()) continue;
            ++failures;
            const std::lock_guard<std::mutex> guard(lock);
            if (firstError.isEmpty()) firstError = error;
        }
    };

    // 1,000 runs, 16 at a time.
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t) threads.emplace_back(runs, 1000);
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0) << firstError.toStdString();
    EXPECT_EQ(entries(dir.path()).size(), 1000);

    // One run waits 1.5 s between making its folder and locking it while other runs clean up.
    QString paused;
    std::thread slow([&] {
        t_pauseMs = 1500;
        paused = stagedRun(dir.filePath(QStringLiteral("lento.pdf")));
    });
    for (int i = 0; i < 200 && stagingFolders(dir.path()).isEmpty(); ++i) QThread::msleep(5);
    EXPECT_EQ(stagingFolders(dir.path()).size(), 1) << "the slow run never made its folder";
    next = 0;
    runs(20);
    slow.join();
    EXPECT_EQ(paused, QString()) << paused.toStdString();
    EXPECT_EQ(failures.load(), 0) << firstError.toStdString();
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("lento.pdf"))));
    EXPECT_EQ(stagingFolders(dir.path()), QStringList{});
}

// The clean-up removes a staging folder only when it holds this program's lock file and
// nobody holds the lock, and follows nothing in it: a user's own folder of that name, a live
// run's, a link and whatever a removed folder's links point to stay.
TEST_ON(NoDatabase, ReportOutputs, CleanUpRemovesOnlyFoldersOfRunsThatAreGone)
{
    QTemporaryDir dir, elsewhere;
    const QString outside = elsewhere.filePath("nomina.txt");
    writeFile(outside, "de otro");
    auto folder = [&](const char* name) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        EXPECT_TRUE(QDir().mkpath(path + "/files"));
        return path;
    };
    // The user's own, with no lock file.
    writeFile(folder(".velmora-report-x") + "/notas.txt", "mías");
    // Its lock file a link to a file, or a FIFO: not this program's.
    const QString linked = folder(".velmora-report-enlace");
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(linked + "/velmora-report.lock").constData()), 0);
    const QString fifo = folder(".velmora-report-fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo + "/velmora-report.lock").constData(), 0600), 0);
    // A live run's.
    const QString live = folder(".velmora-report-vivo");
    const int held = ::open(QFile::encodeName(live + "/velmora-report.lock").constData(), O_RDWR | O_CREAT, 0600);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const auto unlock = qScopeGuard([&] { ::close(held); });
    // A link to a killed run's folder elsewhere: the link is no folder.
    const QString target = elsewhere.filePath("destino");
    ASSERT_TRUE(QDir().mkpath(target + "/files"));
    writeFile(target + "/velmora-report.lock", "");
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(dir.filePath(".velmora-report-link")).constData()), 0);
    // A killed run's, holding links to a file and a folder elsewhere.
    const QString killed = folder(".velmora-report-muerto");
    writeFile(killed + "/velmora-report.lock", "");
    writeFile(killed + "/files/r.pdf", "a medias");
    writeFile(killed + "/aside-0", "anterior");
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(killed + "/files/enlace").constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere.path()).constData(), QFile::encodeName(killed + "/files/carpeta").constData()), 0);

    Outputs::removeAbandoned(dir.path());
    EXPECT_EQ(stagingFolders(dir.path()), (QStringList{".velmora-report-enlace", ".velmora-report-fifo", ".velmora-report-link",
                                                       ".velmora-report-vivo", ".velmora-report-x"}));
    EXPECT_EQ(readFile(dir.filePath(".velmora-report-x/notas.txt")), QByteArray("mías"));
    EXPECT_EQ(readFile(outside), QByteArray("de otro"));
    EXPECT_EQ(entries(elsewhere.path()), (QStringList{"destino", "nomina.txt"}));
    EXPECT_EQ(entries(target), (QStringList{"files", "velmora-report.lock"}));
}
