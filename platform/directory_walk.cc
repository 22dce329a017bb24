/*
 * Collects the regular files below a root by reading one folder at a time, sorting its entries by
 * name and asking a filter which to keep. Reading a folder is shared by both ways of walking; they
 * differ only in the callback that receives each subfolder. The serial walk recurses right there,
 * while the parallel one turns the subfolder into a job on a shared stack and notes where its
 * output belongs. Once all threads are joined, the jobs are merged in the order the serial walk
 * would have used.
 */
#include "platform/directory_walk.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace platform {
namespace {

// An empty or "." folder leaves the name bare, and a slash already there is not doubled: "/" and
// "etc" give "/etc", "a" and "b" give "a/b".
std::string join(const std::string& dir, const std::string& name) {
    if (dir.empty() || dir == ".") return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Reads one folder and goes through its entries in byte order: the files
// filter takes go to files, and each folder it enters to on_folder.
template <typename Folder>
void read_folder(host& os, const std::string& dir, walk_filter& filter, std::vector<std::string>& files,
                 std::vector<walk_error>& errors, Folder on_folder) {
    DIR* d = os.opendir(dir.empty() ? "." : dir.c_str());
    if (!d) {
        errors.push_back({dir, reason(errno)});
        return;
    }
    struct entry {
        std::string name;
        unsigned char type;
    };
    std::vector<entry> entries;
    // A null from readdir means either the end or a failure, and errno tells them apart, so it
    // must start at zero.
    errno = 0;
    while (const dirent* e = os.readdir(d)) {
        const std::string_view name(e->d_name);
        if (name == "." || name == "..") continue;
        entries.push_back({std::string(name), e->d_type});
    }
    // Saved before closedir, which may set errno itself. After a failed read the entries already
    // collected are still processed.
    const int read_error = errno;
    // Closed before any subfolder is entered, so a deep recursion does not hold a descriptor for
    // each level.
    os.closedir(d);
    if (read_error != 0) errors.push_back({dir, reason(read_error)});
    std::sort(entries.begin(), entries.end(), [](const entry& a, const entry& b) { return a.name < b.name; });

    for (const entry& e : entries) {
        const std::string path = join(dir, e.name);
        unsigned char type = e.type;
        if (type == DT_UNKNOWN || type == DT_LNK) {
            struct stat st;
            const bool link = type == DT_LNK;
            if ((link ? os.stat(path.c_str(), &st) : os.lstat(path.c_str(), &st)) != 0) {
                // Only a link whose target is not there names nothing; one
                // whose target cannot be looked at (EACCES, EIO) is unreadable.
                if (!link || errno != ENOENT) errors.push_back({path, reason(errno)});
                continue;
            }
            // For a link, st describes its target: a regular file becomes DT_REG, but a directory
            // becomes DT_UNKNOWN, which neither branch below accepts.
            type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) && !link ? DT_DIR : DT_UNKNOWN;
        }
        if (type == DT_DIR) {
            // The dot test applies to folders only; a file named ".x" still goes to the filter.
            if (e.name[0] != '.' && filter.enter(path)) on_folder(path);
        } else if (type == DT_REG) {
            if (filter.take(path)) files.push_back(path);
        }
    }
}

void walk(host& os, const std::string& dir, walk_filter& filter, std::vector<std::string>& files,
          std::vector<walk_error>& errors) {
    read_folder(os, dir, filter, files, errors,
                [&](const std::string& path) { walk(os, path, filter, files, errors); });
}

// A folder walked on its own: its files and errors, and the folders below
// it with where their output goes among its own.
struct folder_job {
    std::string dir;
    std::unique_ptr<split_filter> filter;
    std::vector<std::string> files;
    std::vector<walk_error> errors;
    struct below {
        // How many files and errors the parent had when it met this folder; gather uses them as
        // insertion points.
        std::size_t files_before, errors_before;
        std::unique_ptr<folder_job> job;
    };
    std::vector<below> folders;
};

// Rebuilds the serial order by copying the parent's output up to each recorded count, then the
// subfolder's, then the rest. With files {a, c} and a subfolder b holding b/x at files_before 1,
// the result is a, b/x, c.
void gather(folder_job& j, std::vector<std::string>& files, std::vector<walk_error>& errors) {
    std::size_t f = 0, e = 0;
    for (folder_job::below& b : j.folders) {
        for (; f < b.files_before; ++f) files.push_back(std::move(j.files[f]));
        for (; e < b.errors_before; ++e) errors.push_back(std::move(j.errors[e]));
        gather(*b.job, files, errors);
        b.job.reset();
    }
    for (; f < j.files.size(); ++f) files.push_back(std::move(j.files[f]));
    for (; e < j.errors.size(); ++e) errors.push_back(std::move(j.errors[e]));
}

void walk_parallel(host& os, const std::string& root, split_filter& filter, std::vector<std::string>& files,
                   std::vector<walk_error>& errors, unsigned threads) {
    folder_job top;
    top.dir = root;
    top.filter = filter.split(top.errors);
    // Guards waiting, open and failure. A job's own contents need no lock, since only the thread
    // that popped it touches them until the join.
    std::mutex lock;
    std::condition_variable more;
    std::vector<folder_job*> waiting{&top};
    std::size_t open = 1;  // folders queued or being read
    std::exception_ptr failure;
    auto loop = [&](host& mine) {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            // An empty stack alone does not end the walk: while open is above zero, another thread
            // may still be reading a folder that yields more jobs.
            more.wait(hold, [&] { return !waiting.empty() || open == 0 || failure; });
            if (waiting.empty() || failure) break;
            folder_job* j = waiting.back();
            waiting.pop_back();
            hold.unlock();
            std::vector<folder_job*> found;
            try {
                j->filter->use(mine);
                read_folder(mine, j->dir, *j->filter, j->files, j->errors, [&](const std::string& path) {
                    auto below = std::make_unique<folder_job>();
                    below->dir = path;
                    below->filter = j->filter->split(below->errors);
                    // The job lives on the heap, so this pointer stays good when j->folders grows
                    // and moves its elements.
                    found.push_back(below.get());
                    j->folders.push_back({j->files.size(), j->errors.size(), std::move(below)});
                });
                j->filter.reset();
            } catch (...) {
                hold.lock();
                // Only the first exception is kept, to be rethrown on the calling thread; one
                // escaping a std::thread would terminate the program.
                if (!failure) failure = std::current_exception();
                more.notify_all();
                break;
            }
            hold.lock();
            // Deepest first from the back, in order, so the walk stays near
            // the folders it has just read.
            waiting.insert(waiting.end(), found.rbegin(), found.rend());
            // Counted under the same lock that queued them, so no waiter sees open at zero with
            // work left: a last folder with 3 subfolders takes open from 1 to 3.
            open += found.size();
            --open;
            more.notify_all();
        }
    };
    std::vector<std::unique_ptr<host>> hosts;
    for (unsigned t = 0; t < threads; ++t) hosts.push_back(std::make_unique<host>(os.ops()));
    std::vector<std::thread> pool;
    // Starts at 1 because the calling thread is a worker too, using hosts[0].
    for (unsigned t = 1; t < threads; ++t) {
        try {
            pool.emplace_back(loop, std::ref(*hosts[t]));
        } catch (const std::system_error&) {
            // Failing to start a thread is not an error: those already running and the calling
            // thread share the work.
            break;
        }
    }
    loop(*hosts[0]);
    for (std::thread& th : pool) th.join();
    // Thrown before gather, so the caller's files and errors stay as they were.
    if (failure) std::rethrow_exception(failure);
    gather(top, files, errors);
}

}  // namespace

void walk_directory(host& os, const std::string& root, split_filter& filter, std::vector<std::string>& files,
                    std::vector<walk_error>& errors, unsigned threads) {
    if (threads <= 1) {
        walk_directory(os, root, filter, files, errors);
        return;
    }
    struct stat st;
    // stat follows links, so a root that is a link to a directory is walked, unlike such a link
    // found below it.
    if (os.stat(root.empty() ? "." : root.c_str(), &st) != 0) {
        errors.push_back({root, reason(errno)});
    } else if (S_ISDIR(st.st_mode)) {
        walk_parallel(os, root, filter, files, errors, threads);
    } else if (S_ISREG(st.st_mode)) {
        files.push_back(root);
    } else {
        errors.push_back({root, "not a regular file or directory"});
    }
}

void walk_directory(host& os, const std::string& root, walk_filter& filter, std::vector<std::string>& files,
                    std::vector<walk_error>& errors) {
    struct stat st;
    if (os.stat(root.empty() ? "." : root.c_str(), &st) != 0) {
        errors.push_back({root, reason(errno)});
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        walk(os, root, filter, files, errors);
    } else if (S_ISREG(st.st_mode)) {
        files.push_back(root);
    } else {
        errors.push_back({root, "not a regular file or directory"});
    }
}

}  // namespace platform
