// Password guessing throttled across processes: failed logins counted per user code in the
// database (or the user's state file), a lock after the tenth, lifted by `user unlock` or
// when its window passes. The delays' base is 1 ms here instead of 150.
#include "ServerFixture.h"
#include "appserver/LoginFailures.h"
#include "appserver/tools/DbTools.h"
#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <cstdio>

namespace {

const QString kInvalid = QStringLiteral("Usuario o contraseña no válidos");
const QString kLocked = QStringLiteral("Usuario bloqueado por intentos fallidos; un administrador puede desbloquearlo");

struct Env {
    QByteArray name, old;
    bool had;
    Env(const char* name, const QByteArray& value) : name(name), old(qgetenv(name)), had(qEnvironmentVariableIsSet(name)) { qputenv(name, value); }
    ~Env() { had ? qputenv(name.constData(), old) : qunsetenv(name.constData()); }
};

// Delays of 1 ms, 2 ms, ... for the test's length.
struct FastDelays {
    FastDelays() { appserver::setFailureDelayBaseForTests(1); }
    ~FastDelays() { appserver::setFailureDelayBaseForTests(0); }
};

QString attempt(const QString& db, const QString& user, const QString& password)
{
    auto s = newServer();
    const QString msg = errorOf([&] { s->Login({db, user, password, 1}); });
    return msg.isEmpty() ? QStringLiteral("ok") : msg;
}

// `processes` copies of this test program at once, each trying `tries` logins: what each
// attempt answered, "ok" for a success.
QStringList guess(const QString& db, const QString& user, const QString& password, int processes, int tries)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VELMORA_GUESS_DB"), db);
    env.insert(QStringLiteral("VELMORA_GUESS_USER"), user);
    env.insert(QStringLiteral("VELMORA_GUESS_PASSWORD"), password);
    env.insert(QStringLiteral("VELMORA_GUESS_TRIES"), QString::number(tries));
    std::vector<std::unique_ptr<QProcess>> running;
    for (int i = 0; i < processes; ++i) {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env);
        p->start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--gtest_filter=AppServerThrottle.DISABLED_Guesser"), QStringLiteral("--gtest_also_run_disabled_tests")});
        running.push_back(std::move(p));
    }
    QStringList answers;
    for (auto& p : running) {
        EXPECT_TRUE(p->waitForFinished(120000));
        for (const QString& line : QString::fromUtf8(p->readAllStandardOutput()).split(u'\n'))
            if (line.startsWith(QStringLiteral("intento: "))) answers << line.mid(9);
    }
    EXPECT_EQ(answers.size(), processes * tries);
    return answers;
}

}  // namespace

// What the processes of guess() run: one login a try, its answer on a line.
TEST(AppServerThrottle, DISABLED_Guesser)
{
    const FastDelays fast;
    const int tries = qEnvironmentVariableIntValue("VELMORA_GUESS_TRIES");
    for (int i = 0; i < tries; ++i) {
        const QString answer = attempt(qEnvironmentVariable("VELMORA_GUESS_DB"), qEnvironmentVariable("VELMORA_GUESS_USER"),
                                       qEnvironmentVariable("VELMORA_GUESS_PASSWORD"));
        std::printf("intento: %s\n", answer.toUtf8().constData());
        std::fflush(stdout);
    }
}

// 20 processes guessing at once get ten guesses between them, then only the lock's answer,
// the right password included, until an administrator unlocks the user.
TEST(AppServerThrottle, ProcessesGuessingTogetherGetTenGuesses)
{
    const FastDelays fast;
    LoggedIn s;
    const QStringList first = guess(s.db.path(), QStringLiteral("ana"), QStringLiteral("mala"), 20, 3);
    EXPECT_EQ(first.count(kInvalid), 10) << first.join(u'|').toStdString();
    EXPECT_EQ(first.count(kLocked), 50) << first.join(u'|').toStdString();
    const QStringList right = guess(s.db.path(), QStringLiteral("ana"), QStringLiteral("clave-ana"), 20, 1);
    EXPECT_EQ(right.count(kLocked), 20) << right.join(u'|').toStdString();
    // The session that was open goes on; a new one waits for the unlock.
    EXPECT_EQ(s.get(QStringLiteral("DtsPError"), QString()).Rows.size(), 0);

    dbtools::AdminDb admin(s.db.path(), dbtools::AdminDb::Mode::Existing);
    EXPECT_TRUE(dbtools::unlockUser(admin, QStringLiteral("ana")));
    EXPECT_FALSE(dbtools::unlockUser(admin, QStringLiteral("ana")));
    EXPECT_EQ(attempt(s.db.path(), QStringLiteral("ana"), QStringLiteral("clave-ana")), QStringLiteral("ok"));
    // A success clears the count: nine more failures and the right password still get in.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(attempt(s.db.path(), QStringLiteral("ana"), QStringLiteral("mala")), kInvalid);
    EXPECT_EQ(attempt(s.db.path(), QStringLiteral("ana"), QStringLiteral("clave-ana")), QStringLiteral("ok"));
}

// An unknown code, an inactive user and an empty password are counted and locked alike; a
// lock ends when its window has passed.
TEST(AppServerThrottle, UnknownUsersAreLockedAlikeAndLocksEnd)
{
    const FastDelays fast;
    LoggedIn s;
    s.db.addUser(QStringLiteral("ex"), QStringLiteral("clave-ex"), {1});
    s.db.exec(QStringLiteral("UPDATE GN_USUAR SET IND_ACTI = 'I' WHERE COD_USUA = 'EX'"));
    for (const char* user : {"nadie", "ex", "ana"}) {
        SCOPED_TRACE(user);
        const QString password = QString::fromLatin1(user) == QLatin1String("ana") ? QString() : QStringLiteral("clave-ex");
        for (int i = 0; i < 10; ++i) EXPECT_EQ(attempt(s.db.path(), QString::fromLatin1(user), password), kInvalid);
        EXPECT_EQ(attempt(s.db.path(), QString::fromLatin1(user), password), kLocked);
        EXPECT_EQ(attempt(s.db.path(), QString::fromLatin1(user).toUpper() + QStringLiteral("  "), QStringLiteral("x")), kLocked);
    }
    EXPECT_EQ(attempt(s.db.path(), QStringLiteral("ana"), QStringLiteral("clave-ana")), kLocked);
    // Sixteen minutes later, as the store's clock sees it.
    s.db.exec(QStringLiteral("UPDATE GN_INGFA SET FEC_BLOQ = FEC_BLOQ - %1, FEC_PRIM = FEC_PRIM - %1, FEC_PROX = FEC_PROX - %1")
                  .arg(16 * 60 * 1000));
    EXPECT_EQ(attempt(s.db.path(), QStringLiteral("ana"), QStringLiteral("clave-ana")), QStringLiteral("ok"));
    // The other codes' rows, past their window, went with that login.
    EXPECT_EQ(s.db.scalar(QStringLiteral("SELECT COUNT(*) FROM GN_INGFA")).toInt(), 0);
}

// A SQLite file without the table (an older one) keeps the counts in the state file of the
// user who runs the program; `user unlock` run by that user clears them.
TEST_ON(SqliteOnly, AppServerThrottle, AFileWithoutTheTableCountsInTheStateFile)
{
    const FastDelays fast;
    QTemporaryDir state;
    const Env xdg("XDG_STATE_HOME", QFile::encodeName(state.path()));
    LoggedIn s;
    s.db.exec(QStringLiteral("DROP TABLE GN_INGFA"));
    for (int i = 0; i < 10; ++i) EXPECT_EQ(attempt(s.db.path(), QStringLiteral("ana"), QStringLiteral("mala")), kInvalid);
    EXPECT_EQ(attempt(s.db.path(), QStringLiteral("ana"), QStringLiteral("clave-ana")), kLocked);
    const QFileInfo file(appserver::failuresStateFile());
    EXPECT_EQ(file.absolutePath(), state.filePath(QStringLiteral("velmora")));
    EXPECT_TRUE(file.isFile());
    EXPECT_EQ(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther), 0);
    dbtools::AdminDb admin(s.db.path(), dbtools::AdminDb::Mode::Existing);
    EXPECT_TRUE(dbtools::unlockUser(admin, QStringLiteral("ana")));
    EXPECT_EQ(attempt(s.db.path(), QStringLiteral("ana"), QStringLiteral("clave-ana")), QStringLiteral("ok"));
}
