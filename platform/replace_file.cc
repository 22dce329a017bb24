#include "platform/replace_file.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace platform {
namespace {

constexpr int SIGNALS[3] = {SIGINT, SIGTERM, SIGHUP};

// What the signal handler needs, which no object can hand it: the name to
// remove and the call to remove it with. Written only while the signals
// are blocked or no handler is installed.
char pending_temp[4096];
volatile std::sig_atomic_t pending_armed = 0;
int (*pending_unlink)(const char*) = nullptr;

void remove_pending_temp(int sig) {
    if (pending_armed && pending_unlink) pending_unlink(pending_temp);
    // SA_RESETHAND restored the default action; the signal stays blocked
    // until we return, then takes it.
    std::raise(sig);
}

sigset_t the_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : SIGNALS) sigaddset(&set, sig);
    return set;
}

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

file_replacement::~file_replacement() {
    if (fd_ >= 0) os_.close(fd_);
    if (!temp_.empty()) os_.unlink(temp_.c_str());
    disarm();
}

void file_replacement::disarm() {
    if (!armed_) return;
    const sigset_t set = the_signals();
    sigset_t old;
    os_.signal_mask(SIG_BLOCK, &set, &old);
    pending_armed = 0;
    for (int k = 0; k < 3; ++k) os_.signal_action(SIGNALS[k], &saved_[k], nullptr);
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
        for (int k = 0; k < 3; ++k) {
            struct sigaction act = {};
            act.sa_handler = remove_pending_temp;
            act.sa_flags = SA_RESETHAND;
            sigfillset(&act.sa_mask);
            os_.signal_action(SIGNALS[k], nullptr, &saved_[k]);
            // A signal the caller ignores stays ignored.
            if (saved_[k].sa_handler != SIG_IGN) os_.signal_action(SIGNALS[k], &act, nullptr);
        }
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
    // in place (they then find it by name).
    int held = os_.open(target_.c_str(), O_RDONLY);
    if (held < 0 && errno != ENOENT && errno != EACCES) return false;
    if (held >= 0 && os_.lock(held, LOCK_EX) != 0) {
        const int error = errno;
        os_.close(held);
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
        errno = error;
        return false;
    }
    const int fd = fd_;
    fd_ = -1;
    os_.close(fd);
    return true;
}

}  // namespace platform
