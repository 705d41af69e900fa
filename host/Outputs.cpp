/*
 * Writes a run's output files in hidden staging folders and moves them to their final names as a
 * group that can be taken back. The order is add for each output, then prepare, writeAll, place
 * and finish. add rejects names that clash, writeAll fills the staging folders, and place renames
 * the results into position while noting each move in m_moved. If place fails, or the object dies
 * before finish, undo replays those notes backwards. Replaced files wait in the staging folders,
 * which are deleted along with their outputs.
 */
#include "Outputs.h"
#include "platform/Application.h"
#include "platform/Exception.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Shared by StagingFolder, which makes these names, and removeAbandoned, which looks for them; the
// two must keep agreeing.
const char kStagingPrefix[] = ".velmora-report-";

QString Reason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }
QByteArray Native(const QString& path) { return QFile::encodeName(path); }

// What an existing name is, when it is not a file we may replace.
QString KindOf(mode_t mode)
{
    if (S_ISDIR(mode)) return QStringLiteral("una carpeta");
    if (S_ISCHR(mode) || S_ISBLK(mode)) return QStringLiteral("un dispositivo");
    if (S_ISFIFO(mode)) return QStringLiteral("una tubería (FIFO)");
    if (S_ISSOCK(mode)) return QStringLiteral("un socket");
    if (S_ISLNK(mode)) return QStringLiteral("un enlace simbólico");
    return QStringLiteral("algo que no es un archivo común");
}

Exception NotOurs(const QString& shown, mode_t mode)
{
    return Exception(QStringLiteral("«%1» ya existe y es %2, no un archivo: no se reemplaza").arg(shown, KindOf(mode)));
}

// A staging folder: made beside the asked file, locked while its run lives.
class StagingFolder {
public:
    // Throws unless it ends with an existing folder whose lock it holds. The destructor does not
    // run for a constructor that throws, so the failure path closes and removes what it made.
    explicit StagingFolder(const QString& folder, const QString& shown)
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            // mkdtemp writes the chosen letters over the XXXXXX in this buffer, so templ holds the
            // real name afterwards.
            QByteArray templ = Native(folder + u'/' + QLatin1String(kStagingPrefix) + QStringLiteral("XXXXXX"));
            if (!::mkdtemp(templ.data()))
                throw Exception(QStringLiteral("no se puede escribir «%1»: %2").arg(shown, Reason(errno)));
            const int fd = ::open(templ.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0) {
                // Saved first, because close and rmdir may overwrite errno before the message is
                // built.
                const int error = errno;
                if (fd >= 0) ::close(fd);
                ::rmdir(templ.constData());
                throw Exception(QStringLiteral("no se puede escribir «%1»: %2").arg(shown, Reason(error)));
            }
            // The lock waits only while another run removes this very folder as abandoned (it
            // found it unlocked between mkdtemp and flock): then it is gone and we make another.
            struct stat st {};
            if (::fstat(fd, &st) == 0 && st.st_nlink > 0) {
                m_fd = fd;
                m_path = QFile::decodeName(templ);
                return;
            }
            ::close(fd);
        }
        throw Exception(QStringLiteral("no se puede escribir «%1»: la carpeta temporal desaparece").arg(shown));
    }
    ~StagingFolder()
    {
        // The folder goes while the lock is still held, so another run's removeAbandoned does not
        // work on it at the same time.
        QDir(m_path).removeRecursively();
        ::close(m_fd);
    }
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    const QString& Path() const { return m_path; }

private:
    QString m_path;
    // Keeping this descriptor open keeps the lock. The system drops it when the process dies,
    // which is how a later run recognises an abandoned folder.
    int m_fd = -1;
};

// renameat2 with a flag; false with errno set when it failed.
bool Rename(const QByteArray& from, const QByteArray& to, unsigned flags)
{
    return ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), flags) == 0;
}

}  // namespace

// One requested output. Folder and Name are the resolved place where files really go, while Asked
// and Prefix keep the user's spelling for messages. Destroying it deletes its staging folder with
// whatever is still inside.
struct Outputs::Output {
    QString Option, Asked, Folder, Name, Prefix;
    PageNames Pages;
    Writer Write;
    std::unique_ptr<StagingFolder> Staging;
    QStringList Written;  // staged paths

    QString target() const { return Folder + u'/' + Name; }
    QString shown(const QString& name) const { return Prefix + name; }

    // Whether `name` in this output's folder is one of its page names after the first.
    bool isLaterPage(const QString& name, int* number = nullptr) const
    {
        if (!Pages) return false;
        // The page number sits between what the names of pages 2 and 3 share at each end.
        const QString two = QFileInfo(Pages(target(), 1)).fileName(), three = QFileInfo(Pages(target(), 2)).fileName();
        // With page names "a-2.png" and "a-3.png" the shared head is "a-" (2) and the shared tail
        // ".png" (4). "a-12.png" then leaves "12", page 12.
        qsizetype head = 0;
        while (head < two.size() && head < three.size() && two[head] == three[head]) ++head;
        qsizetype tail = 0;
        // Stopping at head keeps the two shared parts from overlapping in short names.
        while (tail < two.size() - head && tail < three.size() - head && two[two.size() - 1 - tail] == three[three.size() - 1 - tail])
            ++tail;
        // The name must be longer than both parts together, so at least one character is left for
        // the number.
        if (name.size() <= head + tail || !name.startsWith(two.left(head)) || !name.endsWith(two.right(tail))) return false;
        const QString digits = name.mid(head, name.size() - head - tail);
        bool ok = false;
        const int n = digits.toInt(&ok);
        // Comparing with the number written back refuses spellings such as "02" or "+2", which
        // would otherwise parse as 2.
        if (!ok || n < 2 || digits != QString::number(n)) return false;
        if (number) *number = n;
        return true;
    }
};

struct Outputs::Moved {
    enum Kind { Created, Exchanged, Aside } What;
    QByteArray Target, Other;  // Created: the staged path it came from; Exchanged, Aside: where the old file is now
    // Filled in for Created alone: undo uses it to tell our file from one that took the name
    // later.
    ino_t Inode = 0;
};

Outputs::Outputs() = default;

Outputs::~Outputs()
{
    // The body runs before the members are destroyed, so the staging folders that hold the old
    // files still exist while they are put back.
    if (!m_finished) undo();
}

bool Outputs::isEmpty() const { return m_outputs.empty(); }

void Outputs::add(const QString& option, const QString& path, Writer writer, PageNames pages)
{
    auto out = std::make_unique<Output>();
    out->Option = option;
    out->Asked = path;
    out->Write = std::move(writer);
    out->Pages = std::move(pages);
    // "out/a.pdf" gives "out/" and "a.pdf" gives an empty prefix, so shown() names files the way
    // the user typed them.
    out->Prefix = path.contains(u'/') ? path.left(path.lastIndexOf(u'/') + 1) : QString();

    const QFileInfo asked(path);
    struct stat st {};
    if (asked.isSymLink()) {
        // Written through, as Qt's own saving does: the file the link names is the one replaced.
        const QString target = asked.canonicalFilePath();
        if (target.isEmpty())
            throw Exception(QStringLiteral("«%1» es un enlace a un archivo que no existe").arg(path));
        out->Folder = QFileInfo(target).absolutePath();
        out->Name = QFileInfo(target).fileName();
    } else {
        // The canonical folder makes different spellings of one folder compare equal in the clash
        // tests below.
        out->Folder = QFileInfo(asked.absolutePath()).canonicalFilePath();
        out->Name = asked.fileName();
        if (out->Folder.isEmpty() || !QFileInfo(out->Folder).isDir())
            throw Exception(QStringLiteral("no existe la carpeta de «%1»").arg(path));
    }
    // A name that does not exist yet is fine; an existing one must be a regular file.
    if (::stat(Native(out->target()).constData(), &st) == 0 && !S_ISREG(st.st_mode)) throw NotOurs(path, st.st_mode);

    for (const auto& other : m_outputs) {
        struct stat a {}, b {};
        // Equal paths catch files that do not exist yet; device and inode catch two names of one
        // existing file, such as hard links.
        const bool same = other->target() == out->target() ||
                          (::stat(Native(other->target()).constData(), &a) == 0 && ::stat(Native(out->target()).constData(), &b) == 0 &&
                           a.st_dev == b.st_dev && a.st_ino == b.st_ino);
        if (same) throw Conflict{QStringLiteral("dos salidas con el mismo archivo: %1").arg(path)};
        if (other->Folder != out->Folder) continue;
        // Tested in both directions, since either output may be the one with pages. A conflict is
        // thrown before the new output is stored, so the list stays as it was.
        if (other->isLaterPage(out->Name))
            throw Conflict{QStringLiteral("%1 %2 es el nombre de una página de %3 %4").arg(option, path, other->Option, other->Asked)};
        if (out->isLaterPage(other->Name))
            throw Conflict{QStringLiteral("%1 %2 es el nombre de una página de %3 %4").arg(other->Option, other->Asked, option, path)};
    }
    m_outputs.push_back(std::move(out));
}

void Outputs::prepare()
{
    QStringList cleaned;
    for (const auto& out : m_outputs) {
        // Several outputs may share a folder, which needs cleaning once, before this run makes its
        // own staging folder for the output.
        if (!cleaned.contains(out->Folder)) {
            removeAbandoned(out->Folder);
            cleaned << out->Folder;
        }
        // Made inside the target folder, so the later moves can be plain renames and not copies.
        out->Staging = std::make_unique<StagingFolder>(out->Folder, out->Asked);
    }
}

void Outputs::writeAll(const std::function<void(const QString&, const QString&)>& before)
{
    for (const auto& out : m_outputs) {
        if (before) before(out->Option, out->Asked);
        // The staged file already has its final name, so page names the writer derives from it
        // carry over to the target folder.
        const QString staged = out->Staging->Path() + u'/' + out->Name;
        try {
            out->Written = out->Write(staged);
        } catch (const std::exception& e) {
            // The files as the user asked for them, not the hidden folder they were written in.
            QString message = TApplication::MessageOf(e);
            // For an output asked as "out/a.pdf", the staging path before "a.pdf" in the message
            // becomes "out/".
            message.replace(out->Staging->Path() + u'/', out->Prefix);
            throw Exception(message);
        }
    }
}

QStringList Outputs::place()
{
    // Every name is looked at before any is touched; the moves below check again, as a name
    // may change meanwhile.
    for (const auto& out : m_outputs) {
        for (const QString& staged : out->Written) {
            const QString name = QFileInfo(staged).fileName();
            struct stat st {};
            // lstat does not follow links, so a symbolic link standing at a final name is refused
            // and not written through.
            if (::lstat(Native(out->Folder + u'/' + name).constData(), &st) == 0 && !S_ISREG(st.st_mode))
                throw NotOurs(out->shown(name), st.st_mode);
        }
    }
    QStringList shown;
    try {
        for (const auto& out : m_outputs) {
            for (const QString& staged : out->Written) {
                const QString name = QFileInfo(staged).fileName();
                const QByteArray from = Native(staged), to = Native(out->Folder + u'/' + name);
                auto fail = [&](int error) {
                    return Exception(QStringLiteral("no se pudo escribir «%1»: %2").arg(out->shown(name), Reason(error)));
                };
                struct stat old {};
                if (::lstat(to.constData(), &old) != 0) {
                    // RENAME_NOREPLACE fails with EEXIST if the name was taken after the lstat;
                    // the code then goes on as for an existing file.
                    if (Rename(from, to, RENAME_NOREPLACE)) {
                        struct stat now {};
                        ::lstat(to.constData(), &now);
                        // The inode is noted so that undo moves this file and not a later one.
                        m_moved.push_back({Moved::Created, to, from, now.st_ino});
                        shown << out->shown(name);
                        continue;
                    }
                    if (errno != EEXIST) throw fail(errno);
                    if (::lstat(to.constData(), &old) != 0) throw fail(errno);
                }
                if (!S_ISREG(old.st_mode)) throw NotOurs(out->shown(name), old.st_mode);
                // A replaced report keeps who may read it.
                ::chmod(from.constData(), old.st_mode & 07777);
                // The exchange is one step, so the name is not missing at any moment. Afterwards
                // the staged path holds the old file.
                if (Rename(from, to, RENAME_EXCHANGE)) {
                    // Noted before the check below, so that a throw there makes undo swap the two
                    // back.
                    m_moved.push_back({Moved::Exchanged, to, from, 0});
                    // What was swapped out must have been a file: anything else goes back.
                    struct stat swapped {};
                    if (::lstat(from.constData(), &swapped) != 0 || !S_ISREG(swapped.st_mode))
                        throw NotOurs(out->shown(name), swapped.st_mode);
                } else {
                    // EINVAL and ENOSYS mean that the exchange is not supported here; other errors
                    // are real failures.
                    if (errno != EINVAL && errno != ENOSYS) throw fail(errno);
                    // A file system without exchange: the old file aside first, then the new one.
                    const QByteArray aside = from + ".anterior";
                    if (::rename(to.constData(), aside.constData()) != 0) throw fail(errno);
                    // Noted between the two renames: if the second one fails, undo can still bring
                    // the old file back.
                    m_moved.push_back({Moved::Aside, to, aside, 0});
                    if (::rename(from.constData(), to.constData()) != 0) throw fail(errno);
                    struct stat now {};
                    ::lstat(to.constData(), &now);
                    m_moved.push_back({Moved::Created, to, from, now.st_ino});
                }
                shown << out->shown(name);
            }
            // Pages of an earlier, longer set under the same name would read as this run's.
            if (out->Pages) {
                const int pages = int(out->Written.size());
                for (const QString& name : QDir(out->Folder).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
                    int n = 0;
                    // If this run wrote 3 pages and an earlier one 5, pages 4 and 5 are moved away
                    // and pages up to 3 stay.
                    if (!out->isLaterPage(name, &n) || n <= pages) continue;
                    const QByteArray at = Native(out->Folder + u'/' + name);
                    struct stat st {};
                    if (::lstat(at.constData(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
                    // Set aside in the staging folder and not deleted, so undo can return them if
                    // something later fails.
                    const QByteArray aside = Native(out->Staging->Path() + QStringLiteral("/.anterior-") + name);
                    if (::rename(at.constData(), aside.constData()) != 0)
                        throw Exception(QStringLiteral("no se pudo quitar «%1», una página de un reporte anterior: %2")
                                            .arg(out->shown(name), Reason(errno)));
                    m_moved.push_back({Moved::Aside, at, aside, 0});
                }
            }
        }
    } catch (...) {
        // Leaves m_moved empty, so the destructor's own undo finds nothing more to do.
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
    // Newest first matters where a replacement took two moves: the new file must leave the name
    // before the old one returns to it. A move that fails is passed over, and the rest are still
    // tried.
    for (auto it = m_moved.rbegin(); it != m_moved.rend(); ++it) {
        switch (it->What) {
        case Moved::Created: {
            // Back into the staging folder, only if the name still holds what we put there.
            struct stat now {};
            if (::lstat(it->Target.constData(), &now) == 0 && now.st_ino == it->Inode)
                ::rename(it->Target.constData(), it->Other.constData());
            break;
        }
        case Moved::Exchanged:
            // Swapping a second time restores the old file and sends the new one back to the
            // staging folder.
            Rename(it->Other, it->Target, RENAME_EXCHANGE);
            break;
        case Moved::Aside:
            ::rename(it->Other.constData(), it->Target.constData());
            break;
        }
    }
    m_moved.clear();
}

// Deletes staging folders left by runs that died. A folder that cannot be listed is skipped
// without an error, as cleaning is not needed for the run itself.
void Outputs::removeAbandoned(const QString& folder)
{
    const QByteArray at = Native(folder);
    DIR* dir = ::opendir(at.constData());
    if (!dir) return;
    QStringList abandoned;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strncmp(entry->d_name, kStagingPrefix, sizeof kStagingPrefix - 1) != 0) continue;
        const QByteArray path = at + '/' + entry->d_name;
        struct stat st {};
        // Takes real directories of the current user alone: lstat keeps a link with a matching
        // name from being followed.
        if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
        // O_NOFOLLOW covers the moment between lstat and open, should the entry have become a
        // link.
        const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        // A live run holds its folder's lock; a killed one held it no longer.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) QDir(QFile::decodeName(path)).removeRecursively();
        ::close(fd);
    }
    ::closedir(dir);
}
