// Every call this system makes to the host, as one table.
//
// The rest of platform/ calls the wrappers of a `host`, never the system
// directly, so each call's care is written once: EINTR is retried, every
// descriptor handed out is 3 or above (a closed standard stream can never
// become a user's file), and errno is left as the failing call set it.
// A test replaces an entry of the table, or tells the host to fail the nth
// call of a kind, and sees what the code above does with the failure.
//
// A host counts its calls in plain integers: one thread uses it at a time
// (a parallel scan gives each worker a host of its own).
#pragma once

#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

enum class host_call : int {
    open, close, read, write, pread, pwrite, seek, fstat, stat, lstat, readlink, opendir, readdir, closedir,
    rename, unlink, lock, chmod, chown, sync, truncate, dup, fd_flags, isatty, clock, signal_mask, signal_action,
    umask, pipe_size, wall_clock, process_id, raise_signal, cpu_affinity, count_
};

// The raw calls, with the system's own results and errno.
struct host_ops {
    int (*open)(const char* path, int flags, mode_t mode);
    int (*close)(int fd);
    ssize_t (*read)(int fd, void* into, std::size_t n);
    ssize_t (*write)(int fd, const void* from, std::size_t n);
    ssize_t (*pread)(int fd, void* into, std::size_t n, off_t at);
    ssize_t (*pwrite)(int fd, const void* from, std::size_t n, off_t at);
    off_t (*lseek)(int fd, off_t at, int whence);
    int (*fstat)(int fd, struct stat* st);
    int (*stat)(const char* path, struct stat* st);
    int (*lstat)(const char* path, struct stat* st);
    ssize_t (*readlink)(const char* path, char* into, std::size_t n);
    DIR* (*opendir)(const char* path);
    dirent* (*readdir)(DIR* dir);
    int (*closedir)(DIR* dir);
    int (*rename)(const char* from, const char* to);
    int (*unlink)(const char* path);
    int (*flock)(int fd, int operation);
    int (*fchmod)(int fd, mode_t mode);
    int (*fchown)(int fd, uid_t uid, gid_t gid);
    int (*fsync)(int fd);
    int (*ftruncate)(int fd, off_t length);
    int (*dup_above)(int fd, int floor);  // a copy of fd numbered floor or above, close-on-exec
    int (*fd_flags)(int fd);              // the descriptor's flags, or -1 when it is not open
    int (*isatty)(int fd);
    std::int64_t (*monotonic_ns)();
    int (*sigprocmask)(int how, const sigset_t* set, sigset_t* old);
    int (*sigaction)(int sig, const struct sigaction* act, struct sigaction* old);
    mode_t (*umask)(mode_t mask);
    int (*set_pipe_size)(int fd, int bytes);  // F_SETPIPE_SZ; fails on anything but a pipe
    std::int64_t (*realtime_ns)();  // wall-clock time, nanoseconds since 1970
    pid_t (*getpid)();
    int (*raise)(int sig);
    int (*sched_getaffinity)(pid_t pid, std::size_t size, cpu_set_t* set);
};

// The table of the real system.
const host_ops& system_ops();

class host {
public:
    host() : ops_(system_ops()) {}
    explicit host(const host_ops& ops) : ops_(ops) {}
    host(const host&) = delete;
    host& operator=(const host&) = delete;

    // The table this host calls; a test may replace entries.
    host_ops& ops() { return ops_; }

    // Opens with O_CLOEXEC; the descriptor is never 0, 1 or 2.
    int open(const char* path, int flags, mode_t mode = 0666);
    int close(int fd);
    // One read or write; a short count is not an error.
    ssize_t read(int fd, void* into, std::size_t n);
    ssize_t write(int fd, const void* from, std::size_t n);
    // Writes all n bytes, or returns false with errno set.
    bool write_all(int fd, const void* from, std::size_t n);
    ssize_t pread(int fd, void* into, std::size_t n, off_t at);
    ssize_t pwrite(int fd, const void* from, std::size_t n, off_t at);
    off_t seek(int fd, off_t at, int whence);
    int fstat(int fd, struct stat* st);
    int stat(const char* path, struct stat* st);
    int lstat(const char* path, struct stat* st);
    ssize_t readlink(const char* path, char* into, std::size_t n);
    DIR* opendir(const char* path);
    // The next entry, or nullptr: at the end with errno 0, on failure with errno set.
    dirent* readdir(DIR* dir);
    int closedir(DIR* dir);
    int rename(const char* from, const char* to);
    int unlink(const char* path);
    // flock(2): LOCK_SH, LOCK_EX, LOCK_UN, with LOCK_NB where wanted.
    int lock(int fd, int operation);
    int fchmod(int fd, mode_t mode);
    int fchown(int fd, uid_t uid, gid_t gid);
    int fsync(int fd);
    int ftruncate(int fd, off_t length);
    bool is_open(int fd);
    bool is_terminal(int fd);
    std::int64_t now_ns();
    int signal_mask(int how, const sigset_t* set, sigset_t* old);
    int signal_action(int sig, const struct sigaction* act, struct sigaction* old);
    // The process's file mode creation mask, read without changing it.
    mode_t current_umask();
    // Asks for a pipe's capacity to be bytes; -1 when fd is no pipe.
    int set_pipe_size(int fd, int bytes);
    // Wall-clock time in nanoseconds since 1970, or 0 when it cannot be read.
    std::int64_t wall_ns();
    pid_t process_id();
    int raise_signal(int sig);
    // A copy of fd numbered 3 or above, close-on-exec (counted as dup).
    int duplicate(int fd);
    // How many CPUs this process may run on (its affinity mask), or 0 when it cannot be told.
    unsigned usable_cpus();

    // Points each closed standard descriptor 0..2 at /dev/null, so that a
    // closed stream behaves as /dev/null would and no file opened later is
    // given its number. With output_fails, a closed standard output is held
    // by a descriptor open for reading only: writes to it fail (EBADF), as
    // they would have on the closed one, so lost output is told.
    void guard_standard_streams(bool output_fails = false);

    // Makes the nth call of this kind from now (1 = the next) fail with error.
    void fail_call(host_call kind, std::int64_t nth, int error = EIO);
    // Calls of this kind made so far, failed ones included.
    std::int64_t calls(host_call kind) const { return calls_[static_cast<int>(kind)]; }

private:
    // Counts the call; false, with errno set, when it is the one to fail.
    bool admit(host_call kind) {
        const int k = static_cast<int>(kind);
        if (++calls_[k] != fail_at_[k]) return true;
        errno = fail_errno_[k];
        return false;
    }
    int raise_descriptor(int fd);

    host_ops ops_;
    std::int64_t calls_[static_cast<int>(host_call::count_)] = {};
    std::int64_t fail_at_[static_cast<int>(host_call::count_)] = {};
    int fail_errno_[static_cast<int>(host_call::count_)] = {};
};

// Whether a failed lock means the file system keeps no locks (some network
// and FUSE file systems): the writer then goes on unlocked rather than fail
// where the file could be written.
inline bool locks_unsupported(int error) { return error == ENOLCK || error == EOPNOTSUPP || error == EINVAL; }

// errno as words, for messages that name the reason.
std::string reason(int error);

}  // namespace platform
