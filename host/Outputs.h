#pragma once
// The files a batch run was asked for, written all or nothing.
//
// Each output is written into a hidden staging folder beside its file. Only when every writer
// has finished are the staged files moved over the asked names, together: a name that turns
// out not to be ours to replace (a device, a FIFO, a folder) or a move that fails puts every
// earlier name back as it was. A staging folder holds a lock file, locked for as long as its
// run lives and put there already locked, so that a later run removes the folders of killed
// runs, and only those: never a live run's folder, nor a folder it did not make.
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

class Outputs {
public:
    // Writes the output at the staged path and returns the files it wrote there.
    using Writer = std::function<QStringList(const QString& staged)>;
    // Page names after the first of an output that writes one file per page, from its path.
    using PageNames = std::function<QString(const QString& path, int pageIndex)>;
    // Whether a file is a page that this program wrote: only those of an earlier, longer set
    // are removed with it.
    using OwnPage = std::function<bool(const QString& path)>;

    Outputs();
    ~Outputs();  // an output not finished leaves nothing behind
    Outputs(const Outputs&) = delete;
    Outputs& operator=(const Outputs&) = delete;

    // An asked file, by the option that asked for it. Checks the name at once: two outputs
    // that could write the same file throw UsageError-like Conflict; a name that exists and
    // is not a regular file, or a folder that is missing or not writable, throws Exception.
    struct Conflict {
        QString message;
    };
    void add(const QString& option, const QString& path, Writer writer, PageNames pages = {}, OwnPage ownPage = {});
    // Both checks of add for every output, the staging folders made afterwards: a bad name
    // fails the run before anything is written anywhere.
    void prepare();
    bool isEmpty() const;

    // Runs every writer in the order the outputs were added; `before` is called with the
    // option and path of each first.
    void writeAll(const std::function<void(const QString& option, const QString& path)>& before = {});
    // Moves every staged file into place, keeping what it replaced until finish(): a failure
    // puts back what was there and throws. Returns the names written, as the user gave them.
    QStringList place();
    // Forgets what the placed files replaced; without it, the destructor undoes place().
    void finish();

    // Removes staging folders of runs that are gone in `folder`.
    static void removeAbandoned(const QString& folder);
    // Test seam: called with each staging folder right after it is made, before it is locked.
    static void setStagingHook(std::function<void(const QString& folder)> hook);

private:
    struct Output;
    struct Moved;
    std::vector<std::unique_ptr<Output>> m_outputs;
    std::vector<Moved> m_moved;
    bool m_finished = false;
    void undo() noexcept;
};
