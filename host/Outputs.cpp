#include "Outputs.h"
#include "platform/Application.h"
#include "platform/Exception.h"
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kStagingPrefix[] = ".velmora-report-";
// In a staging folder: the lock file, the folder the outputs are written in, and "aside-N",
// what placing them moved out of the way (kept until the run is done, for an undo).
const char kLockName[] = "velmora-report.lock";
const char kLockNewName[] = "velmora-report.lock.new";
const char kFilesName[] = "files";

QString reason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }
QByteArray native(const QString& path) { return QFile::encodeName(path); }

std::function<void(const QString&)>& stagingHook()
{
    static std::function<void(const QString&)> hook;
    return hook;
}

// What an existing name is, when it is not a file we may replace.
QString kindOf(mode_t mode)
{
    if (S_ISDIR(mode)) return QStringLiteral("una carpeta");
    if (S_ISCHR(mode) || S_ISBLK(mode)) return QStringLiteral("un dispositivo");
    if (S_ISFIFO(mode)) return QStringLiteral("una tubería (FIFO)");
    if (S_ISSOCK(mode)) return QStringLiteral("un socket");
    if (S_ISLNK(mode)) return QStringLiteral("un enlace simbólico");
    return QStringLiteral("algo que no es un archivo común");
}

Exception notOurs(const QString& shown, mode_t mode)
{
    return Exception(QStringLiteral("«%1» ya existe y es %2, no un archivo: no se reemplaza").arg(shown, kindOf(mode)));
}

// The names in a folder, read before any is removed.
std::vector<std::string> namesIn(int dir)
{
    std::vector<std::string> names;
    const int copy = ::dup(dir);
    DIR* d = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (!d) {
        if (copy >= 0) ::close(copy);
        return names;
    }
    while (const dirent* entry = ::readdir(d))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.emplace_back(entry->d_name);
    ::closedir(d);
    return names;
}

// Removes what a folder holds, through its descriptor: a link is removed as a link, never
// followed, and no other file system is entered. `keep` stays.
void removeContents(int dir, const char* keep = nullptr)
{
    struct stat self {};
    if (::fstat(dir, &self) != 0) return;
    for (const std::string& name : namesIn(dir)) {
        if (keep && name == keep) continue;
        struct stat st {};
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISDIR(st.st_mode)) {
            ::unlinkat(dir, name.c_str(), 0);
            continue;
        }
        if (st.st_dev != self.st_dev) continue;
        const int sub = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) continue;
        removeContents(sub);
        ::close(sub);
        ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
    }
}

// A staging folder: made beside the asked file, locked while its run lives. Its lock file
// appears under its name already locked, so a run looking for abandoned folders never finds
// this one unlocked, however early it looks.
class StagingFolder {
public:
    explicit StagingFolder(const QString& folder, const QString& shown)
    {
        QByteArray templ = native(folder + u'/' + QLatin1String(kStagingPrefix) + QStringLiteral("XXXXXX"));
        if (!::mkdtemp(templ.data()))
            throw Exception(QStringLiteral("no se puede escribir «%1»: %2").arg(shown, reason(errno)));
        m_path = QFile::decodeName(templ);
        m_dir = ::open(templ.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (m_dir >= 0 && stagingHook()) stagingHook()(m_path);
        if (m_dir >= 0) m_lock = ::openat(m_dir, kLockNewName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (m_lock < 0 || ::flock(m_lock, LOCK_EX | LOCK_NB) != 0 || ::renameat(m_dir, kLockNewName, m_dir, kLockName) != 0 ||
            ::mkdirat(m_dir, kFilesName, 0700) != 0) {
            const int error = errno;
            release();
            throw Exception(QStringLiteral("no se puede escribir «%1»: %2").arg(shown, reason(error)));
        }
    }
    ~StagingFolder() { release(); }
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    // Where the writers write.
    QString files() const { return m_path + u'/' + QLatin1String(kFilesName); }
    // A name of its own for a file moved out of the way.
    QByteArray aside() { return native(m_path) + "/aside-" + QByteArray::number(m_asides++); }

private:
    // The lock file goes last, while still locked: a folder half removed is still known as ours.
    void release() noexcept
    {
        if (m_dir >= 0) {
            removeContents(m_dir, kLockName);
            ::unlinkat(m_dir, kLockName, 0);
            ::rmdir(native(m_path).constData());
            ::close(m_dir);
            m_dir = -1;
        } else if (!m_path.isEmpty()) {
            ::rmdir(native(m_path).constData());
        }
        if (m_lock >= 0) ::close(m_lock);
        m_lock = -1;
    }

    QString m_path;
    int m_dir = -1, m_lock = -1;
    int m_asides = 0;
};

// renameat2 with a flag; false with errno set when it failed.
bool renameAt(const QByteArray& from, const QByteArray& to, unsigned flags)
{
    return ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), flags) == 0;
}

// A file put in place of another keeps its owner and group where this process may give them
// (the group alone where it belongs to it), and who may read and write it; never setuid,
// setgid or sticky bits.
void keepAttributes(const QByteArray& staged, const struct stat& old)
{
    if (::lchown(staged.constData(), old.st_uid, old.st_gid) != 0) ::lchown(staged.constData(), uid_t(-1), old.st_gid);
    ::chmod(staged.constData(), old.st_mode & 0777);
}

}  // namespace

struct Outputs::Output {
    QString option, asked, folder, name, prefix;
    PageNames pages;
    OwnPage own;
    Writer write;
    std::unique_ptr<StagingFolder> staging;
    QStringList written;  // staged paths

    QString target() const { return folder + u'/' + name; }
    QString shown(const QString& name) const { return prefix + name; }

    // Whether `name` in this output's folder is one of its page names after the first.
    bool isLaterPage(const QString& name, int* number = nullptr) const
    {
        if (!pages) return false;
        // The page number sits between what the names of pages 2 and 3 share at each end.
        const QString two = QFileInfo(pages(target(), 1)).fileName(), three = QFileInfo(pages(target(), 2)).fileName();
        qsizetype head = 0;
        while (head < two.size() && head < three.size() && two[head] == three[head]) ++head;
        qsizetype tail = 0;
        while (tail < two.size() - head && tail < three.size() - head && two[two.size() - 1 - tail] == three[three.size() - 1 - tail])
            ++tail;
        if (name.size() <= head + tail || !name.startsWith(two.left(head)) || !name.endsWith(two.right(tail))) return false;
        const QString digits = name.mid(head, name.size() - head - tail);
        bool ok = false;
        const int n = digits.toInt(&ok);
        if (!ok || n < 2 || digits != QString::number(n)) return false;
        if (number) *number = n;
        return true;
    }
};

struct Outputs::Moved {
    enum Kind { Created, Exchanged, Aside } what;
    QByteArray target, other;  // Created: the staged path it came from; Exchanged, Aside: where the old file is now
    ino_t inode = 0;
};

Outputs::Outputs() = default;

Outputs::~Outputs()
{
    // The body runs before the members are destroyed, so the staging folders that hold the old
    // files still exist while they are put back.
    if (!m_finished) undo();
}

bool Outputs::isEmpty() const { return m_outputs.empty(); }

void Outputs::add(const QString& option, const QString& path, Writer writer, PageNames pages, OwnPage ownPage)
{
    auto out = std::make_unique<Output>();
    out->option = option;
    out->asked = path;
    out->write = std::move(writer);
    out->pages = std::move(pages);
    out->own = std::move(ownPage);
    out->prefix = path.contains(u'/') ? path.left(path.lastIndexOf(u'/') + 1) : QString();

    const QFileInfo asked(path);
    struct stat st {};
    if (asked.isSymLink()) {
        // Written through, as Qt's own saving does: the file the link names is the one replaced.
        const QString target = asked.canonicalFilePath();
        if (target.isEmpty())
            throw Exception(QStringLiteral("«%1» es un enlace a un archivo que no existe").arg(path));
        out->folder = QFileInfo(target).absolutePath();
        out->name = QFileInfo(target).fileName();
    } else {
        out->folder = QFileInfo(asked.absolutePath()).canonicalFilePath();
        out->name = asked.fileName();
        if (out->folder.isEmpty() || !QFileInfo(out->folder).isDir())
            throw Exception(QStringLiteral("no existe la carpeta de «%1»").arg(path));
    }
    if (::stat(native(out->target()).constData(), &st) == 0 && !S_ISREG(st.st_mode)) throw notOurs(path, st.st_mode);

    for (const auto& other : m_outputs) {
        struct stat a {}, b {};
        const bool same = other->target() == out->target() ||
                          (::stat(native(other->target()).constData(), &a) == 0 && ::stat(native(out->target()).constData(), &b) == 0 &&
                           a.st_dev == b.st_dev && a.st_ino == b.st_ino);
        if (same) throw Conflict{QStringLiteral("dos salidas con el mismo archivo: %1").arg(path)};
        if (other->folder != out->folder) continue;
        if (other->isLaterPage(out->name))
            throw Conflict{QStringLiteral("%1 %2 es el nombre de una página de %3 %4").arg(option, path, other->option, other->asked)};
        if (out->isLaterPage(other->name))
            throw Conflict{QStringLiteral("%1 %2 es el nombre de una página de %3 %4").arg(other->option, other->asked, option, path)};
    }
    m_outputs.push_back(std::move(out));
}

void Outputs::prepare()
{
    QStringList cleaned;
    for (const auto& out : m_outputs) {
        if (!cleaned.contains(out->folder)) {
            removeAbandoned(out->folder);
            cleaned << out->folder;
        }
        out->staging = std::make_unique<StagingFolder>(out->folder, out->asked);
    }
}

void Outputs::writeAll(const std::function<void(const QString&, const QString&)>& before)
{
    for (const auto& out : m_outputs) {
        if (before) before(out->option, out->asked);
        const QString staged = out->staging->files() + u'/' + out->name;
        try {
            out->written = out->write(staged);
        } catch (const std::exception& e) {
            // The files as the user asked for them, not the hidden folder they were written in.
            QString message = TApplication::messageOf(e);
            message.replace(out->staging->files() + u'/', out->prefix);
            throw Exception(message);
        }
    }
}

QStringList Outputs::place()
{
    // Every name is looked at before any is touched; the moves below check again, as a name
    // may change meanwhile.
    for (const auto& out : m_outputs) {
        for (const QString& staged : out->written) {
            const QString name = QFileInfo(staged).fileName();
            struct stat st {};
            if (::lstat(native(out->folder + u'/' + name).constData(), &st) == 0 && !S_ISREG(st.st_mode))
                throw notOurs(out->shown(name), st.st_mode);
        }
    }
    QStringList shown;
    try {
        for (const auto& out : m_outputs) {
            // The pages a set adds take the owner and permissions of its first page.
            struct stat first {};
            const bool hadFirst = out->pages && ::lstat(native(out->target()).constData(), &first) == 0 && S_ISREG(first.st_mode);
            for (const QString& staged : out->written) {
                const QString name = QFileInfo(staged).fileName();
                const QByteArray from = native(staged), to = native(out->folder + u'/' + name);
                auto fail = [&](int error) {
                    return Exception(QStringLiteral("no se pudo escribir «%1»: %2").arg(out->shown(name), reason(error)));
                };
                struct stat old {};
                if (::lstat(to.constData(), &old) != 0) {
                    if (hadFirst) keepAttributes(from, first);
                    if (renameAt(from, to, RENAME_NOREPLACE)) {
                        struct stat now {};
                        ::lstat(to.constData(), &now);
                        m_moved.push_back({Moved::Created, to, from, now.st_ino});
                        shown << out->shown(name);
                        continue;
                    }
                    if (errno != EEXIST) throw fail(errno);
                    if (::lstat(to.constData(), &old) != 0) throw fail(errno);
                }
                if (!S_ISREG(old.st_mode)) throw notOurs(out->shown(name), old.st_mode);
                keepAttributes(from, old);
                if (renameAt(from, to, RENAME_EXCHANGE)) {
                    m_moved.push_back({Moved::Exchanged, to, from, 0});
                    // What was swapped out must have been a file: anything else goes back.
                    struct stat swapped {};
                    if (::lstat(from.constData(), &swapped) != 0 || !S_ISREG(swapped.st_mode))
                        throw notOurs(out->shown(name), swapped.st_mode);
                } else {
                    if (errno != EINVAL && errno != ENOSYS) throw fail(errno);
                    // A file system without exchange: the old file aside first, then the new one.
                    const QByteArray aside = out->staging->aside();
                    if (::rename(to.constData(), aside.constData()) != 0) throw fail(errno);
                    m_moved.push_back({Moved::Aside, to, aside, 0});
                    if (::rename(from.constData(), to.constData()) != 0) throw fail(errno);
                    struct stat now {};
                    ::lstat(to.constData(), &now);
                    m_moved.push_back({Moved::Created, to, from, now.st_ino});
                }
                shown << out->shown(name);
            }
            // The pages of an earlier, longer set under the same name would read as this run's:
            // they go, from the one after this set's last, as long as they follow on and are
            // pages this program wrote. Other files that merely look like pages stay.
            if (out->pages && out->own) {
                for (int index = int(out->written.size());; ++index) {
                    const QString name = QFileInfo(out->pages(out->target(), index)).fileName();
                    const QString path = out->folder + u'/' + name;
                    const QByteArray at = native(path);
                    struct stat st {};
                    if (::lstat(at.constData(), &st) != 0 || !S_ISREG(st.st_mode) || !out->own(path)) break;
                    const QByteArray aside = out->staging->aside();
                    if (::rename(at.constData(), aside.constData()) != 0)
                        throw Exception(QStringLiteral("no se pudo quitar «%1», una página de un reporte anterior: %2")
                                            .arg(out->shown(name), reason(errno)));
                    m_moved.push_back({Moved::Aside, at, aside, 0});
                }
            }
        }
    } catch (...) {
        undo();
        throw;
    }
    return shown;
}

// Commits the run: the destructor will no longer undo, and the replaced files disappear with the
// staging folders. Call it after place has succeeded.
void Outputs::finish()
{
    m_finished = true;
    m_moved.clear();
}

void Outputs::undo() noexcept
{
    for (auto it = m_moved.rbegin(); it != m_moved.rend(); ++it) {
        switch (it->what) {
        case Moved::Created: {
            // Back into the staging folder, only if the name still holds what we put there.
            struct stat now {};
            if (::lstat(it->target.constData(), &now) == 0 && now.st_ino == it->inode)
                ::rename(it->target.constData(), it->other.constData());
            break;
        }
        case Moved::Exchanged:
            renameAt(it->other, it->target, RENAME_EXCHANGE);
            break;
        case Moved::Aside:
            ::rename(it->other.constData(), it->target.constData());
            break;
        }
    }
    m_moved.clear();
}

void Outputs::removeAbandoned(const QString& folder)
{
    const int parent = ::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) return;
    const auto closeParent = qScopeGuard([parent] { ::close(parent); });
    for (const std::string& name : namesIn(parent)) {
        if (name.compare(0, sizeof kStagingPrefix - 1, kStagingPrefix) != 0) continue;
        struct stat st {};
        if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        const int dir = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dir < 0) continue;
        const auto closeDir = qScopeGuard([dir] { ::close(dir); });
        // Only a folder that holds this program's lock file, and nobody holds the lock: its run
        // is gone. A folder without one is someone else's, or a run's that is making it.
        const int lock = ::openat(dir, kLockName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (lock < 0) continue;
        const auto closeLock = qScopeGuard([lock] { ::close(lock); });
        struct stat held {}, now {};
        if (::fstat(lock, &held) != 0 || !S_ISREG(held.st_mode) || held.st_uid != ::geteuid()) continue;
        if (::flock(lock, LOCK_EX | LOCK_NB) != 0) continue;
        // Still the folder's lock file, not one its run removed as it ended.
        if (::fstatat(dir, kLockName, &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_ino != held.st_ino || now.st_dev != held.st_dev)
            continue;
        removeContents(dir, kLockName);
        ::unlinkat(dir, kLockName, 0);
        ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
    }
}

void Outputs::setStagingHook(std::function<void(const QString& folder)> hook) { stagingHook() = std::move(hook); }
