#include "platform/replace_file.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/stop_signals.h"

namespace platform {
namespace {

// What the signal handler needs, which no object can hand it: the name to
// remove and the call to remove it with. Written only while the signals
// are blocked or no handler is installed.
char pending_temp[4096];
volatile std::sig_atomic_t pending_armed = 0;
int (*pending_unlink)(const char*) = nullptr;

void remove_pending_temp(int sig) {
    const int saved = errno;
    if (pending_armed && pending_unlink) pending_unlink(pending_temp);
    pending_armed = 0;
    // SA_RESETHAND restored the default action; the signal stays blocked
    // until we return, then takes it.
    std::raise(sig);
    errno = saved;
}

sigset_t the_signals() { return stop_signal_set(); }

}  // namespace

bool resolve_final(host& os, const std::string& path, std::string& final_path, bool& exists, struct stat& st) {
    std::string at = path;
    for (int hops = 0; hops < 40; ++hops) {
        if (os.lstat(at.c_str(), &st) != 0) {
            if (errno != ENOENT) return false;
            final_path = at;
            exists = false;
            return true;
        }
        if (!S_ISLNK(st.st_mode)) {
            final_path = at;
            exists = true;
            return true;
        }
        char link[4096];
        const ssize_t n = os.readlink(at.c_str(), link, sizeof link);
        if (n < 0) return false;
        if (static_cast<std::size_t>(n) >= sizeof link) {
            errno = ENAMETOOLONG;
            return false;
        }
        const std::string to(link, static_cast<std::size_t>(n));
        const std::size_t slash = at.rfind('/');
        at = to.front() == '/' || slash == std::string::npos ? to : at.substr(0, slash + 1) + to;
    }
    errno = ELOOP;
    return false;
}

file_replacement::~file_replacement() { discard(); }

void file_replacement::discard() {
    if (fd_ >= 0) os_.close(fd_);
    fd_ = -1;
    if (!temp_.empty()) os_.unlink(temp_.c_str());
    temp_.clear();
    disarm();
}

void file_replacement::disarm() {
    if (!armed_) return;
    const sigset_t set = the_signals();
    sigset_t old;
    os_.signal_mask(SIG_BLOCK, &set, &old);
    pending_armed = 0;
    for_each_stop_signal([&](int sig) {
        if (installed_[sig]) os_.signal_action(sig, &saved_[sig], nullptr);
        installed_[sig] = false;
    });
    os_.signal_mask(SIG_SETMASK, &old, nullptr);
    armed_ = false;
}

bool file_replacement::create(const std::string& target, const char* prefix) {
    target_ = target;
    const std::size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    if (dir.size() + std::strlen(prefix) + 6 >= sizeof pending_temp) {
        errno = ENAMETOOLONG;
        return false;
    }

    // Arm the cleanup before the file exists, so no signal can leave it.
    const sigset_t set = the_signals();
    sigset_t old;
    os_.signal_mask(SIG_BLOCK, &set, &old);
    if (!armed_) {
        pending_unlink = os_.ops().unlink;
        // Every signal that would end the process removes the file first:
        // a file-size limit (SIGXFSZ), a message to a standard error nobody
        // reads (SIGPIPE), Ctrl-\ (SIGQUIT), a timer (SIGALRM), ...
        for_each_stop_signal([&](int sig) {
            struct sigaction act = {};
            act.sa_handler = remove_pending_temp;
            act.sa_flags = SA_RESETHAND;
            sigfillset(&act.sa_mask);
            if (os_.signal_action(sig, nullptr, &saved_[sig]) != 0) return;
            // A signal the caller ignores stays ignored, and one it handles
            // itself stays its own.
            if (saved_[sig].sa_handler != SIG_DFL || (saved_[sig].sa_flags & SA_SIGINFO)) return;
            installed_[sig] = os_.signal_action(sig, &act, nullptr) == 0;
        });
        armed_ = true;
    }

    static constexpr char LETTERS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::uint64_t x = static_cast<std::uint64_t>(os_.wall_ns()) ^ (static_cast<std::uint64_t>(os_.process_id()) << 32) ^
                      reinterpret_cast<std::uintptr_t>(this);
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
        std::string name = dir + prefix;
        for (int k = 0; k < 6; ++k) {
            x = x * 6364136223846793005ull + 1442695040888963407ull;
            name += LETTERS[(x >> 33) % (sizeof LETTERS - 1)];
        }
        std::memcpy(pending_temp, name.c_str(), name.size() + 1);
        pending_armed = 1;
        fd_ = os_.open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd_ >= 0) {
            temp_ = name;
            error = 0;
        } else {
            error = errno;
            pending_armed = 0;
        }
    }
    os_.signal_mask(SIG_SETMASK, &old, nullptr);
    if (error != 0) {
        errno = error;
        return false;
    }
    return true;
}

bool file_replacement::take_attributes(const struct stat* old) {
    if (!old) return os_.fchmod(fd_, 0666 & ~os_.current_umask()) == 0;
    struct stat mine;
    if (os_.fstat(fd_, &mine) != 0) return false;
    if ((mine.st_uid != old->st_uid || mine.st_gid != old->st_gid) && os_.fchown(fd_, old->st_uid, old->st_gid) != 0)
        return false;
    // After the owner, which may clear the set-id bits.
    return os_.fchmod(fd_, old->st_mode & 07777) == 0;
}

bool file_replacement::commit() {
    if (fd_ < 0 || os_.fsync(fd_) != 0) return false;
    // The store's writers lock the file while they grow or write it: wait
    // for the one at work, and keep the others out until the new file is
    // in place (they then find it by name). Where the file system keeps no
    // locks, every writer goes on unlocked, and so does this one.
    int held = os_.open(target_.c_str(), O_RDONLY);
    if (held < 0 && errno != ENOENT && errno != EACCES) return false;
    if (held >= 0 && os_.lock(held, LOCK_EX) != 0 && !locks_unsupported(errno)) {
        const int error = errno;
        os_.close(held);
        errno = error;
        return false;
    }
    // Opened before the rename, so that failing to open it changes nothing.
    const int dir = open_directory();
    if (dir < 0) {
        const int error = errno;
        if (held >= 0) os_.close(held);
        errno = error;
        return false;
    }
    const sigset_t set = the_signals();
    sigset_t old;
    os_.signal_mask(SIG_BLOCK, &set, &old);
    const bool renamed = os_.rename(temp_.c_str(), target_.c_str()) == 0;
    const int error = errno;
    if (renamed) {
        pending_armed = 0;
        temp_.clear();
    }
    os_.signal_mask(SIG_SETMASK, &old, nullptr);
    if (held >= 0) os_.close(held);
    if (!renamed) {
        os_.close(dir);
        errno = error;
        return false;
    }
    replaced_ = true;
    const int fd = fd_;
    fd_ = -1;
    os_.close(fd);
    // The new name is written out with its directory. Some file systems
    // cannot sync a directory (EINVAL): they keep nothing unwritten there.
    const bool synced = os_.fsync(dir) == 0 || errno == EINVAL;
    const int sync_error = errno;
    os_.close(dir);
    errno = sync_error;
    return synced;
}

int file_replacement::open_directory() {
    const std::size_t slash = target_.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target_.substr(0, slash);
    return os_.open(dir.c_str(), O_RDONLY | O_DIRECTORY);
}

}  // namespace platform
