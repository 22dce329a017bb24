/*
 * Carries out the system calls behind `host` and lets a chosen call fail on purpose. Each wrapper
 * first asks admit(), which counts the call and may refuse it with errno set, then goes through
 * the ops_ table, by default a copy of the real system's. Calls such as open(), read() and lock()
 * run inside retry(), and a descriptor from open() also passes through raise_descriptor() to land
 * above the standard streams. To the code above, a refused call looks like a failed one, for
 * instance -1 with errno set, or 0 from a clock.
 */
#include "platform/host.h"

#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

namespace platform {
namespace {

int sys_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int sys_dup_above(int fd, int floor) { return ::fcntl(fd, F_DUPFD_CLOEXEC, floor); }
int sys_fd_flags(int fd) { return ::fcntl(fd, F_GETFD); }
int sys_stat(const char* path, struct stat* st) { return ::stat(path, st); }
int sys_lstat(const char* path, struct stat* st) { return ::lstat(path, st); }
int sys_fstat(int fd, struct stat* st) { return ::fstat(fd, st); }
int sys_set_pipe_size(int fd, int bytes) { return ::fcntl(fd, F_SETPIPE_SZ, bytes); }
int sys_sigaction(int sig, const struct sigaction* act, struct sigaction* old) { return ::sigaction(sig, act, old); }

std::int64_t sys_monotonic_ns() {
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // Widened before the multiplication, so a narrow time_t cannot overflow: 2 s and 5 ns give
    // 2'000'000'005.
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::int64_t sys_realtime_ns() {
    timespec ts;
    // 0 stands for a clock that cannot be read, and wall_ns() hands it on unchanged.
    if (::clock_gettime(CLOCK_REALTIME, &ts) != 0) return 0;
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

pid_t sys_getpid() { return ::getpid(); }
int sys_raise(int sig) { return ::raise(sig); }
int sys_getaffinity(pid_t pid, std::size_t size, cpu_set_t* set) { return ::sched_getaffinity(pid, size, set); }

// Filled by position, so the order must match the fields of host_ops. Entries of the same type,
// such as ::fsync and ::isatty, would still compile if swapped, and the wrong call would be made.
const host_ops SYSTEM = {
    sys_open,   ::close,  ::read,     ::write,     ::pread,    ::pwrite,   ::lseek,         sys_fstat,
    sys_stat,   sys_lstat, ::readlink, ::opendir,  ::readdir,  ::closedir, ::rename,        ::unlink,
    ::flock,    ::fchmod, ::fchown,   ::fsync,     ::ftruncate, sys_dup_above, sys_fd_flags, ::isatty,
    sys_monotonic_ns, ::sigprocmask, sys_sigaction, ::umask, sys_set_pipe_size, sys_realtime_ns, sys_getpid, sys_raise,
    sys_getaffinity,
};

// Runs a call again while a signal interrupts it.
template <typename F>
auto retry(F call) {
    // errno counts only after a negative result, since a successful call may leave an old EINTR in
    // it.
    decltype(call()) r;
    do r = call();
    while (r < 0 && errno == EINTR);
    return r;
}

}  // namespace

// A host copies this table into its own ops_, so an entry replaced in one host changes no other.
const host_ops& system_ops() { return SYSTEM; }

// The text is copied at once, because strerror may reuse its buffer on a later call.
std::string reason(int error) { return std::strerror(error); }

int host::raise_descriptor(int fd) {
    // A failed open (-1) comes through here too and keeps its errno.
    if (fd < 0 || fd > 2) return fd;
    // A standard stream was closed and the kernel handed its number out:
    // move the file above them, so console output never lands in it.
    const int moved = admit(host_call::dup) ? ops_.dup_above(fd, 3) : -1;
    // Closing may overwrite the errno of a failed dup, which the caller of open() has to see. The
    // low descriptor is closed whether or not the copy was made, so a failure leaves nothing open.
    const int saved = errno;
    ops_.close(fd);
    errno = saved;
    return moved;
}

int host::open(const char* path, int flags, mode_t mode) {
    if (!admit(host_call::open)) return -1;
    return raise_descriptor(retry([&] { return ops_.open(path, flags | O_CLOEXEC, mode); }));
}

int host::close(int fd) {
    if (!admit(host_call::close)) return -1;
    // Linux releases the descriptor even when close reports EINTR: never retry.
    return ops_.close(fd);
}

ssize_t host::read(int fd, void* into, std::size_t n) {
    if (!admit(host_call::read)) return -1;
    return retry([&] { return ops_.read(fd, into, n); });
}

ssize_t host::write(int fd, const void* from, std::size_t n) {
    if (!admit(host_call::write)) return -1;
    return retry([&] { return ops_.write(fd, from, n); });
}

bool host::write_all(int fd, const void* from, std::size_t n) {
    const char* p = static_cast<const char*>(from);
    while (n > 0) {
        // Each pass is a counted write of its own. If 10 bytes are asked for and 4 are taken, the
        // next pass offers the other 6. With n = 0 no call is made and the result is true.
        const ssize_t w = write(fd, p, n);
        if (w < 0) return false;
        // No progress and no error would loop for ever, so it is turned into EIO.
        if (w == 0) {
            errno = EIO;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

ssize_t host::pread(int fd, void* into, std::size_t n, off_t at) {
    if (!admit(host_call::pread)) return -1;
    return retry([&] { return ops_.pread(fd, into, n, at); });
}

ssize_t host::pwrite(int fd, const void* from, std::size_t n, off_t at) {
    if (!admit(host_call::pwrite)) return -1;
    return retry([&] { return ops_.pwrite(fd, from, n, at); });
}

off_t host::seek(int fd, off_t at, int whence) {
    if (!admit(host_call::seek)) return -1;
    return ops_.lseek(fd, at, whence);
}

int host::fstat(int fd, struct stat* st) {
    if (!admit(host_call::fstat)) return -1;
    return ops_.fstat(fd, st);
}

int host::stat(const char* path, struct stat* st) {
    if (!admit(host_call::stat)) return -1;
    return retry([&] { return ops_.stat(path, st); });
}

int host::lstat(const char* path, struct stat* st) {
    if (!admit(host_call::lstat)) return -1;
    return retry([&] { return ops_.lstat(path, st); });
}

// The bytes placed in `into` have no terminating null, and a result equal to n may be a cut-off
// target. resolve_final() treats that case as too long.
ssize_t host::readlink(const char* path, char* into, std::size_t n) {
    if (!admit(host_call::readlink)) return -1;
    return ops_.readlink(path, into, n);
}

DIR* host::opendir(const char* path) {
    if (!admit(host_call::opendir)) return nullptr;
    DIR* d;
    do d = ops_.opendir(path);
    while (!d && errno == EINTR);
    return d;
}

dirent* host::readdir(DIR* dir) {
    if (!admit(host_call::readdir)) return nullptr;
    // A null result means both the end and a failure, and readdir leaves errno alone at the end.
    // Clearing it first lets the caller tell the two apart.
    errno = 0;
    return ops_.readdir(dir);
}

int host::closedir(DIR* dir) {
    if (!admit(host_call::closedir)) {
        ops_.closedir(dir);  // the failure is reported; the stream is still released
        return -1;
    }
    return ops_.closedir(dir);
}

int host::rename(const char* from, const char* to) {
    if (!admit(host_call::rename)) return -1;
    return ops_.rename(from, to);
}

int host::unlink(const char* path) {
    if (!admit(host_call::unlink)) return -1;
    return ops_.unlink(path);
}

int host::lock(int fd, int operation) {
    if (!admit(host_call::lock)) return -1;
    // A wait for the lock resumes after a handled signal. With LOCK_NB, a lock held elsewhere
    // gives EWOULDBLOCK, which is not retried.
    return retry([&] { return ops_.flock(fd, operation); });
}

int host::fchmod(int fd, mode_t mode) {
    if (!admit(host_call::chmod)) return -1;
    return ops_.fchmod(fd, mode);
}

int host::fchown(int fd, uid_t uid, gid_t gid) {
    if (!admit(host_call::chown)) return -1;
    return ops_.fchown(fd, uid, gid);
}

int host::fsync(int fd) {
    if (!admit(host_call::sync)) return -1;
    return retry([&] { return ops_.fsync(fd); });
}

int host::ftruncate(int fd, off_t length) {
    if (!admit(host_call::truncate)) return -1;
    return retry([&] { return ops_.ftruncate(fd, length); });
}

// A refused call reads as "not open", just as a bad descriptor does.
bool host::is_open(int fd) { return admit(host_call::fd_flags) && ops_.fd_flags(fd) != -1; }

bool host::is_terminal(int fd) { return admit(host_call::isatty) && ops_.isatty(fd) == 1; }

// Good only for measuring intervals, as the monotonic clock has no fixed starting date.
std::int64_t host::now_ns() {
    if (!admit(host_call::clock)) return 0;
    return ops_.monotonic_ns();
}

int host::signal_mask(int how, const sigset_t* set, sigset_t* old) {
    if (!admit(host_call::signal_mask)) return -1;
    return ops_.sigprocmask(how, set, old);
}

int host::signal_action(int sig, const struct sigaction* act, struct sigaction* old) {
    if (!admit(host_call::signal_action)) return -1;
    // With a null act this only reads the current action, as file_replacement::create() does
    // before deciding whether to install its handler.
    return ops_.sigaction(sig, act, old);
}

mode_t host::current_umask() {
    admit(host_call::umask);  // cannot fail
    // umask(2) reports the old mask only by setting a new one, so the mask is 0 until the next
    // line puts it back.
    const mode_t mask = ops_.umask(0);
    ops_.umask(mask);
    return mask;
}

int host::set_pipe_size(int fd, int bytes) {
    if (!admit(host_call::pipe_size)) return -1;
    return ops_.set_pipe_size(fd, bytes);
}

std::int64_t host::wall_ns() {
    if (!admit(host_call::wall_clock)) return 0;
    return ops_.realtime_ns();
}

pid_t host::process_id() {
    admit(host_call::process_id);  // cannot fail
    return ops_.getpid();
}

int host::raise_signal(int sig) {
    if (!admit(host_call::raise_signal)) return -1;
    return ops_.raise(sig);
}

int host::duplicate(int fd) {
    if (!admit(host_call::dup)) return -1;
    return ops_.dup_above(fd, 3);
}

unsigned host::usable_cpus() {
    if (!admit(host_call::cpu_affinity)) return 0;
    cpu_set_t set;
    CPU_ZERO(&set);
    // Pid 0 means the calling thread. The kernel refuses a set smaller than its own mask, and the
    // answer is then 0, "cannot be told".
    if (ops_.sched_getaffinity(0, sizeof set, &set) != 0) return 0;
    return static_cast<unsigned>(CPU_COUNT(&set));
}

// Must go upwards from 0: with 0 open and 1 closed, the next open is given 1. It calls the table's
// open directly, because host::open() would move the result above 2.
void host::guard_standard_streams(bool output_fails) {
    for (int fd = 0; fd <= 2; ++fd) {
        if (is_open(fd)) continue;
        const int mode = output_fails && fd == 1 ? O_RDONLY : O_RDWR;
        // The lowest free number is fd itself, since every lower one is open.
        const int null = retry([&] { return ops_.open("/dev/null", mode, 0); });
        // Another number means fd was in use after all, so the spare descriptor is dropped.
        if (null >= 0 && null != fd) ops_.close(null);
    }
}

void host::fail_call(host_call kind, std::int64_t nth, int error) {
    const int k = static_cast<int>(kind);
    // admit() raises the count before comparing. With 4 calls made and nth = 1, the mark is 5 and
    // the next call fails. Counts start at 1, so a mark of 0 matches no call, and a later
    // fail_call() of the same kind replaces the earlier mark.
    fail_at_[k] = calls_[k] + nth;
    fail_errno_[k] = error;
}

}  // namespace platform
