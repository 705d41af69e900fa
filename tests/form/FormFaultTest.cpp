// The database going away while the form is open: the file deleted, replaced or made
// unreadable, the PostgreSQL server stopped in the middle of a report. The user gets one
// clear message for the click, no report built from what is left, and the form stays usable.
#include "ZapelFixture.h"
#include "appserver/PgAddress.h"
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A file that can't be opened gives an empty array, while an existing file of zero bytes gives a
// 32-byte digest, so a comparison also tells a missing file from an empty one.
QByteArray hash(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256) : QByteArray();
}

// Runs as another user for a while: root reads any file, whatever its mode says.
struct AsNobody {
    // Decided once, before the constructor body runs. The destructor can't ask again, because by
    // then the effective user is no longer root.
    bool changed = ::geteuid() == 0;
    AsNobody()
    {
        if (changed) {
            // The group goes first: once the effective user is 65534, the process may no longer
            // change its group.
            EXPECT_TRUE(::setegid(65534) == 0 && ::seteuid(65534) == 0);
        }
    }
    ~AsNobody()
    {
        if (changed) {
            // The reverse order: becoming root again is what gives back the right to restore the
            // group.
            EXPECT_TRUE(::seteuid(0) == 0 && ::setegid(0) == 0);
        }
    }
};

// Stands in for the PostgreSQL server's socket: passes every connection through to the real
// one until stop(), which drops them all and refuses new ones, as a stopped server does.
class SocketRelay {
public:
    SocketRelay(const QString& target, int port) : m_target(QFile::encodeName(target))
    {
        // libpq looks for a socket of this name in the folder given as host, so a client using
        // folder() and the same port reaches the relay.
        m_socketPath = QFile::encodeName(m_dir.filePath(QStringLiteral(".s.PGSQL.%1").arg(port)));
        m_listen = listen(m_socketPath);
        // The thread starts only when both the socket and the pipe exist, so running() also tells
        // whether the setup worked.
        if (m_listen >= 0 && ::pipe(m_wake) == 0) m_thread = std::thread([this] { loop(); });
    }
    ~SocketRelay() { stop(); }

    bool running() const { return m_thread.joinable(); }
    QString folder() const { return m_dir.path(); }

    void stop()
    {
        // Makes repeated calls harmless: the test stops the relay from a callback that may run
        // many times, and the destructor stops it again.
        if (!m_thread.joinable()) return;
        // Set before the byte is written, so that the loop, woken from a poll without timeout,
        // finds the flag already true.
        m_stop = true;
        (void)!::write(m_wake[1], "x", 1);
        // loop() closes every connection and removes the socket file before it ends, so once this
        // returns the server is gone for its clients.
        m_thread.join();
        ::close(m_wake[0]);
        ::close(m_wake[1]);
    }

private:
    static sockaddr_un address(const QByteArray& path)
    {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        qstrncpy(a.sun_path, path.constData(), sizeof a.sun_path);
        return a;
    }
    static int listen(const QByteArray& path)
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_un a = address(path);
        if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0) {
            if (fd >= 0) ::close(fd);
            return -1;
        }
        return fd;
    }
    int connect() const
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_un a = address(m_target);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) return fd;
        if (fd >= 0) ::close(fd);
        return -1;
    }

    void loop()
    {
        // Each pair sits at an even index and the next odd one, so k ^ 1 finds the partner: 0 and
        // 1, 2 and 3.
        std::vector<int> fds;  // pairs: client, server
        while (!m_stop) {
            // Rebuilt on every round because fds changes. The two leading entries shift the rest,
            // so fds[k] is polled as p[k + 2].
            std::vector<pollfd> p{{m_wake[0], POLLIN, 0}, {m_listen, POLLIN, 0}};
            for (int fd : fds) p.push_back({fd, POLLIN, 0});
            if (::poll(p.data(), p.size(), -1) < 0) break;
            if (m_stop) break;
            if (p[1].revents & POLLIN) {
                const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
                // A client is kept only if the real server accepts a connection too; otherwise it
                // is closed at once and no half pair enters fds.
                const int server = client >= 0 ? connect() : -1;
                if (server >= 0) {
                    fds.push_back(client);
                    fds.push_back(server);
                } else if (client >= 0) {
                    ::close(client);
                }
            }
            // Bounded by p, not fds: a pair accepted in this round has no poll result yet and
            // waits for the next one.
            for (size_t i = 2; i < p.size(); ++i) {
                if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const size_t k = i - 2, peer = k ^ 1;
                char buffer[65536];
                const ssize_t n = ::read(fds[k], buffer, sizeof buffer);
                // End of input, an error or a short send drops both ends. If the partner already
                // closed the pair in this round, fds[k] is -1: the read fails and closing -1 does
                // nothing. MSG_NOSIGNAL keeps a vanished peer from killing the test with SIGPIPE.
                if (n <= 0 || fds[peer] < 0 || ::send(fds[peer], buffer, size_t(n), MSG_NOSIGNAL) != n) {
                    ::close(fds[k]);
                    if (fds[peer] >= 0) ::close(fds[peer]);
                    fds[k] = fds[peer] = -1;
                }
            }
            // Closed pairs are removed only after the pass, since p's indexes refer to fds as it
            // was. Whole pairs are copied, which keeps the even and odd pairing.
            std::vector<int> open;
            for (size_t k = 0; k < fds.size(); k += 2)
                if (fds[k] >= 0) open.insert(open.end(), {fds[k], fds[k + 1]});
            fds.swap(open);
        }
        for (int fd : fds) ::close(fd);
        ::close(m_listen);
        ::unlink(m_socketPath.constData());
    }

    QTemporaryDir m_dir;
    QByteArray m_target, m_socketPath;
    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    // Written by the thread that calls stop() and read by the relay's thread.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Another file's bytes written into this one, as cp does: same inode, no journal.
void overwriteInPlace(const QString& path, const QString& from)
{
    QFile source(from), target(path);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    // Truncating keeps the inode, unlike removing the file and copying it again.
    ASSERT_TRUE(target.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(target.write(source.readAll()), source.size());
}

constexpr const char* kOverwritten = "otro programa sobrescribió el archivo con otro contenido";

}  // namespace

TEST_ON(SqliteOnly, FormFault, DatabaseFileGoneWhileTheFormIsOpen)
{
    // The reason is the part of the message that differs between cases; the rest is checked as
    // fixed text.
    const struct { const char* what; void (*fault)(const TestDb& db); const char* reason; } cases[] = {
        {"deleted", [](const TestDb& db) { QFile::remove(db.path()); }, "el archivo se borró o se movió"},
        // A restore puts another file under the same name; the session read the old one.
        {"replaced", [](const TestDb& db) {
             // The copy has the same bytes but is a new file, so only its identity can give the
             // replacement away.
             QFile::rename(db.path(), db.path() + QStringLiteral(".viejo"));
             QFile::copy(db.path() + QStringLiteral(".viejo"), db.path());
         }, "el archivo se reemplazó por otro"},
        {"made unreadable", [](const TestDb& db) { QFile::setPermissions(db.path(), {}); },
         "ya no se tiene permiso para leer el archivo"},
        // `cp other.sqlite db.sqlite`: the same file, another database's bytes in it, with
        // as many commits behind it and one more.
        {"overwritten in place by another database", [](const TestDb& db) {
             TestDb other(QString::fromUtf8(kZapelFixture));
             other.addUser(QStringLiteral("ana"), QStringLiteral("secreto"), {1, 2});
             other.exec(QStringLiteral("UPDATE GN_EMPRE SET NOM_EMPR = 'Otra base' WHERE COD_EMPR = 1"));
             overwriteInPlace(db.path(), other.path());
         }, kOverwritten},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ZapelFixture f;
        int previews = 0;
        f.standIn.onShow = [&](rpt::Report&) { ++previews; };
        const QString path = f.db.path();
        // User 65534 must be able to enter the folder, or the first click would fail before any
        // fault.
        ASSERT_TRUE(QFile::setPermissions(QFileInfo(path).absolutePath(),
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
        f.query(QStringLiteral("20/02/2026"), QStringLiteral("100"));
        {
            // The block ends the change of user before the fault, which needs the original rights
            // over the folder and file.
            AsNobody other;
            f.user([&] { f.form->BitBtnPrelimin->Click(); });
        }
        ASSERT_TRUE(f.errors.isEmpty()) << f.errors.join(u'|').toStdString();
        ASSERT_EQ(previews, 1);

        c.fault(f.db);
        const QByteArray after = hash(path);
        // The second click shows that the form still answers and reports the fault again, once per
        // click.
        for (int click = 0; click < 2; ++click) {
            AsNobody other;
            f.user([&] { f.form->BitBtnPrelimin->Click(); });
        }
        EXPECT_EQ(previews, 1) << "no report from a database that is gone";
        ASSERT_EQ(f.errors.size(), 2) << f.errors.join(u'|').toStdString();
        for (const QString& e : f.errors)
            EXPECT_EQ(e, QStringLiteral("La base de datos «%1» ya no está disponible: %2; cierre el módulo y vuelva a ingresar")
                             .arg(path, QString::fromUtf8(c.reason)));
        // The clicks must leave the disk as the fault left it. For the deleted file both hashes
        // are empty, so even a newly created empty file would fail here.
        EXPECT_EQ(hash(path), after);
    }
}

TEST_ON(PostgresOnly, FormFault, PostgresStoppedInTheMiddleOfAReport)
{
    TestDb db(QString::fromUtf8(kZapelFixture));
    db.addUser(QStringLiteral("ana"), QStringLiteral("secreto"), {1, 2});
    appserver::PgAddress a = appserver::parsePgAddress(db.path());
    // A host starting with a slash is a socket folder to libpq, and the relay connects only to
    // Unix sockets.
    ASSERT_TRUE(a.host.startsWith(u'/')) << "the test server listens on a socket folder";
    SocketRelay relay(QStringLiteral("%1/.s.PGSQL.%2").arg(a.host).arg(a.port), a.port);
    ASSERT_TRUE(relay.running());
    // Changed only after the relay has taken the real folder as its target; the port stays the
    // same.
    a.host = relay.folder();
    const QString relayed = appserver::pgAddressText(a);

    // The relay is declared before the fixture, so it outlives the form that connects through it.
    ZapelFixture f(std::move(db), QStringLiteral("ana"), QStringLiteral("secreto"), relayed);
    int previews = 0;
    f.standIn.onShow = [&](rpt::Report&) { ++previews; };
    f.query(QStringLiteral("20/02/2026"), QStringLiteral("100"));
    ASSERT_TRUE(f.errors.isEmpty()) << f.errors.join(u'|').toStdString();

    // The server goes when the report asks for its first figures.
    rpt::Report& report = *f.data->frxZapel;
    // A copy of the original handler, taken before the replacement so that the new one can call it
    // without calling itself.
    const auto compute = report.OnUserFunction;
    report.OnUserFunction = [&](const QString& name, const QVariantList& params, QVariant& result) {
        // Returns with the connections already dropped, so the original handler runs against a
        // stopped server; later calls return at once.
        relay.stop();
        compute(name, params, result);
    };
    f.user([&] { f.form->BitBtnPrelimin->Click(); });
    f.user([&] { f.form->BitBtnPrelimin->Click(); });
    f.user([&] { f.form->DBQbe1->Click(); });
    EXPECT_EQ(previews, 0);
    EXPECT_TRUE(report.preparedReport().isEmpty()) << "no pages from a run that failed";
    // One message for each of the three clicks, the last of them on another button.
    ASSERT_EQ(f.errors.size(), 3) << f.errors.join(u'|').toStdString();
    for (const QString& e : f.errors) {
        // Only the start and end are fixed; the text between them is left free.
        EXPECT_TRUE(e.startsWith(QStringLiteral("Se perdió la conexión con el servidor PostgreSQL"))) << e.toStdString();
        EXPECT_TRUE(e.endsWith(QStringLiteral("; cierre el módulo y vuelva a ingresar"))) << e.toStdString();
    }
}
