// The programs' command lines as a user types them: one parser for all, exit 2 and the usage
// for bad arguments, the demo database when none is given, the password prompt on a terminal.
#include "TestDb.h"
#include "ReportProcess.h"
#include "ZapelFixture.h"
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

QString binary(const char* name) { return qEnvironmentVariable("VELMORA_BUILD_DIR") + QStringLiteral("/bin/") + QLatin1String(name); }

}  // namespace

// Without --db the report runs on the demo database; the user given either way is the one
// that logs in.
TEST_ON(SqliteOnly, CommandLine, UserGivenEitherWayLogsInOnTheDemoDatabase)
{
    TestDb db(QString::fromUtf8(kZapelFixture));
    db.addUser(QStringLiteral("ana"), QStringLiteral("secreto"), {1});
    for (const QStringList& user : {QStringList{"--user=ana"}, QStringList{"--user", "ana"}}) {
        QTemporaryDir dir;
        const QString fp = dir.filePath("r.fp3"), pdf = dir.filePath("r.pdf");
        QProcess p;
        QProcessEnvironment env = reportEnvironment();
        env.insert(QStringLiteral("VELMORA_DEMO_DB"), db.path());
        p.setProcessEnvironment(env);
        p.start(reportBinary(), user + QStringList{"--date", "2026-02-20", "--prototype", "100", "--pdf", pdf});
        p.closeWriteChannel();
        const RunResult s = finishReport(p);
        ASSERT_EQ(s.code, 0) << user.join(' ').toStdString() << ": " << s.err.toStdString();
        EXPECT_TRUE(pdfText(pdf).contains(QStringLiteral("Usuario: ANA"))) << user.join(' ').toStdString();
    }
}

// Every program: a bad argument exits 2 with the reason in Spanish and the usage.
TEST_ON(NoDatabase, CommandLine, BadArgumentsOfEveryProgramExit2WithTheUsage)
{
    const struct { const char* program; QStringList args; const char* reason; const char* usage; } cases[] = {
        {"velmora-report", {"--db", "x.sqlite", "--bogus"}, "opción desconocida: --bogus", "uso: velmora-report"},
        {"velmora-report", {"--db", "x.sqlite", "--user"}, "falta el valor tras --user", "uso: velmora-report"},
        {"velmora-report", {"--db", "x.sqlite", "--user", "a", "--date", "2026-02-20", "--prototype", "1", "--print=2"},
         "la opción --print no lleva valor", "uso: velmora-report"},
        {"velmora-admin", {"db", "init", "x.sqlite", "--bogus"}, "opción desconocida: --bogus", "uso: velmora-admin"},
        {"velmora-admin", {"user", "add", "x.sqlite", "ana", "--password=x"}, "la contraseña no se pasa como argumento", "uso: velmora-admin"},
        {"velmora-admin", {"db", "check", "x.sqlite", "--contracts", "3"}, "opción desconocida: --contracts", "uso: velmora-admin"},
        {"velmora-shell", {"--bogus"}, "opción desconocida: --bogus", "--db"},
        {"velmora-shell", {"--company", "uno"}, "--company no es un número: uno", "--db"},
    };
    for (const auto& c : cases) {
        QProcess p;
        QProcessEnvironment env = reportEnvironment(std::nullopt);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        p.setProcessEnvironment(env);
        p.start(binary(c.program), c.args);
        p.closeWriteChannel();
        const RunResult s = finishReport(p);
        EXPECT_EQ(s.code, 2) << c.program << " " << c.args.join(' ').toStdString() << ": " << s.err.toStdString();
        EXPECT_TRUE(s.err.contains(QString::fromUtf8(c.reason))) << c.program << ": " << s.err.toStdString();
        EXPECT_TRUE(s.err.contains(QString::fromUtf8(c.usage))) << c.program << ": " << s.err.toStdString();
    }
}

// Ctrl+C at the admin tool's password prompt: the program ends by the signal and the terminal
// has its echo back.
TEST_ON(SqliteOnly, CommandLine, InterruptedPasswordPromptGivesTheEchoBack)
{
    TestDb db(QString::fromUtf8(kZapelFixture));
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const QByteArray slaveName = ::ptsname(master);
    const QByteArray admin = QFile::encodeName(binary("velmora-admin")), file = QFile::encodeName(db.path());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A session of its own whose controlling terminal is the pseudo-terminal.
        ::setsid();
        const int slave = ::open(slaveName.constData(), O_RDWR);
        ::dup2(slave, 0);
        ::dup2(slave, 1);
        ::dup2(slave, 2);
        ::unsetenv("VELMORA_PASSWORD");
        ::execl(admin.constData(), admin.constData(), "user", "add", file.constData(), "ana", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const int slave = ::open(slaveName.constData(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    // Wait for the prompt: by then the echo is off.
    QByteArray seen;
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    for (int i = 0; i < 400 && !seen.contains("Contraseña para ANA"); ++i) {
        char buf[256];
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0) seen.append(buf, n);
        else QThread::msleep(25);
    }
    ASSERT_TRUE(seen.contains("Contraseña para ANA")) << seen.constData();
    termios during {};
    ASSERT_EQ(::tcgetattr(slave, &during), 0);
    EXPECT_FALSE(during.c_lflag & ECHO) << "the prompt hides what is typed";

    ASSERT_EQ(::write(master, "sec\x03", 4), 4);  // a few characters, then Ctrl+C
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 400 && (done = ::waitpid(child, &status, WNOHANG)) == 0; ++i) QThread::msleep(25);
    if (done == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        ADD_FAILURE() << "the prompt did not end on Ctrl+C";
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
    termios after {};
    ASSERT_EQ(::tcgetattr(slave, &after), 0);
    EXPECT_TRUE(after.c_lflag & ECHO) << "the echo is back";
    ::close(slave);
    ::close(master);
}
