#include "platform/dos_path.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

// Enough for every file one run touches; a full memory simply starts over.
constexpr std::size_t MEMORY_LIMIT = 64;

// A directory whose entries changed this recently may change again within
// the same tick of its file system's clock (2 s on FAT) without its stamps
// showing it: a lookup through it is not remembered. Any later change moves
// the modification time off the one recorded.
constexpr std::int64_t SETTLE_NS = 3'000'000'000;

bool is_separator(char c) { return c == '\\' || c == '/'; }

char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_folded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

std::int64_t ns_of(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

// Drive prefix removed; whether the path starts at the root.
std::string_view without_drive(std::string_view dos) {
    if (dos.size() >= 2 && dos[1] == ':' && ((dos[0] >= 'A' && dos[0] <= 'Z') || (dos[0] >= 'a' && dos[0] <= 'z')))
        dos.remove_prefix(2);
    return dos;
}

// Walks the components of dos, building the host path in host: first the
// root when dos starts at it, then each component through add (which
// appends it), and a trailing slash when dos ends in a separator.
template <typename Add>
void build(std::string_view dos, std::string& host, Add add) {
    host.clear();
    dos = without_drive(dos);
    if (!dos.empty() && is_separator(dos.front())) host.push_back('/');
    std::size_t pos = 0;
    while (pos < dos.size()) {
        std::size_t end = pos;
        while (end < dos.size() && !is_separator(dos[end])) ++end;
        if (end > pos) {
            if (!host.empty() && host.back() != '/') host += '/';
            add(host, dos.substr(pos, end - pos));
        }
        pos = end + 1;
    }
    if (!dos.empty() && is_separator(dos.back()) && !host.empty() && host.back() != '/') host += '/';
}

}  // namespace

void path_lookup::spell(std::string_view dos, std::string& into) {
    // Most paths are host paths already (no drive, no backslash, no empty
    // component): then the spelling is the path itself, one copy.
    const char* const begin = dos.data();
    const char* const end = begin + dos.size();
    bool plain = !(dos.size() >= 2 && dos[1] == ':') && !std::memchr(begin, '\\', dos.size());
    for (const char* p = begin; plain && (p = static_cast<const char*>(std::memchr(p, '/', end - p))); ++p)
        plain = p + 1 == end || p[1] != '/';
    if (plain) {
        into.assign(dos);
        return;
    }
    build(dos, into, [](std::string& host, std::string_view name) { host.append(name); });
}

std::string path_lookup::spelling(std::string_view dos) {
    std::string s;
    spell(dos, s);
    return s;
}

bool path_lookup::resolve(std::string_view dos, std::string& host, std::vector<dir_stamp>* folded) const {
    int error = 0;
    build(dos, host, [&](std::string& host, std::string_view name) {
        if (error != 0) return;
        const std::size_t dir_len = host.size();
        host.append(name);
        if (name == "." || name == "..") return;
        struct stat st;
        if (os_.lstat(host.c_str(), &st) == 0) return;
        // Only a name that is not there is looked for; a directory that
        // could not be searched has not said that it is missing.
        if (errno != ENOENT && errno != ENOTDIR) {
            error = errno;
            return;
        }
        host.resize(dir_len);

        const std::string dir = host.empty() ? "." : host;
        dir_stamp stamp;
        const bool stamped = folded && os_.stat(dir.c_str(), &st) == 0;
        if (stamped) stamp = dir_stamp{dir, st.st_dev, st.st_ino, st.st_mtim, st.st_ctim};

        std::string best;
        if (DIR* d = os_.opendir(dir.c_str())) {
            while (const dirent* e = os_.readdir(d)) {
                std::string_view candidate(e->d_name);
                if (same_folded(candidate, name) && (best.empty() || candidate < best)) best = candidate;
            }
            // A failed read leaves the scan unfinished: the name may be there.
            if (errno != 0) error = errno;
            os_.closedir(d);
        } else if (errno != ENOENT && errno != ENOTDIR) {
            error = errno;  // no directory means no such name; anything else is not known
        }
        host.append(best.empty() ? name : std::string_view(best));
        if (stamped) folded->push_back(std::move(stamp));
    });
    if (error == 0) return true;
    ++failed_lookups_;
    errno = error;
    return false;
}

bool path_lookup::to_host(std::string_view dos, std::string& host) const { return resolve(dos, host, nullptr); }

std::string path_lookup::to_host(std::string_view dos) const {
    std::string host;
    if (!resolve(dos, host, nullptr)) host.clear();
    return host;
}

bool path_lookup::still_valid(const mapping& m) const {
    for (const dir_stamp& d : m.dirs) {
        struct stat st;
        if (os_.stat(d.path.c_str(), &st) != 0 || st.st_dev != d.dev || st.st_ino != d.ino ||
            !same_time(st.st_mtim, d.mtime) || !same_time(st.st_ctim, d.ctime))
            return false;
    }
    return true;
}

int path_lookup::open_host(const char* host, int flags, std::int64_t* size) {
    if (size) *size = -1;
    if (!*host) {
        errno = ENOENT;
        return -1;
    }
    const int fd = os_.open(host, flags, 0666);
    // The kernel refuses to open a directory for writing; only a read-only
    // open needs its own look at what it opened.
    if (fd < 0 || (flags & O_ACCMODE) != O_RDONLY) return fd;
    struct stat st;
    const int error = os_.fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    if (error == 0) {
        if (size) *size = st.st_size;
        return fd;
    }
    os_.close(fd);
    errno = error;
    return -1;
}

int path_lookup::open(std::string_view dos, int flags, std::int64_t* size) {
    // A creating open must not make a file beside one that differs only in
    // case: it always looks the path up.
    if (flags & O_CREAT) return open_created(dos, flags, size);

    spell(dos, literal_);
    return open(dos, literal_, flags, size);
}

int path_lookup::open_created(std::string_view dos, int flags, std::int64_t* size) {
    std::string host;
    if (!resolve(dos, host, nullptr)) {
        if (size) *size = -1;
        return -1;
    }
    return open_host(host.c_str(), flags, size);
}

int path_lookup::open(std::string_view dos, const std::string& spelled, int flags, std::int64_t* size) {
    if (flags & O_CREAT) return open_created(dos, flags, size);
    int fd = open_host(spelled.c_str(), flags, size);
    if (fd >= 0 || (errno != ENOENT && errno != ENOTDIR)) return fd;

    for (std::size_t i = 0; i < memory_.size(); ++i) {
        if (memory_[i].dos != dos) continue;
        if (still_valid(memory_[i])) {
            fd = open_host(memory_[i].host.c_str(), flags, size);
            if (fd >= 0 || errno != ENOENT) return fd;
        }
        memory_.erase(memory_.begin() + static_cast<std::ptrdiff_t>(i));
        break;
    }

    mapping m;
    m.dos = dos;
    const bool relative = without_drive(dos).empty() || !is_separator(without_drive(dos).front());
    if (relative) {
        // A relative path means something else once the current directory
        // changes; "." is checked like any folded directory.
        struct stat st;
        if (os_.stat(".", &st) == 0) m.dirs.push_back(dir_stamp{".", st.st_dev, st.st_ino, st.st_mtim, st.st_ctim});
    }
    const std::size_t fixed = m.dirs.size();
    if (!resolve(dos, m.host, &m.dirs)) {
        if (size) *size = -1;
        return -1;
    }
    fd = open_host(m.host.c_str(), flags, size);
    if (fd < 0 || m.dirs.size() == fixed) return fd;

    const std::int64_t now = os_.wall_ns();
    for (std::size_t k = fixed; k < m.dirs.size(); ++k)
        if (now == 0 || now - ns_of(m.dirs[k].mtime) < SETTLE_NS) return fd;
    if (memory_.size() >= MEMORY_LIMIT) memory_.clear();
    memory_.push_back(std::move(m));
    return fd;
}

bool path_lookup::names(std::string_view dos, int fd) {
    struct stat by_fd, by_name;
    if (os_.fstat(fd, &by_fd) != 0) return false;
    spell(dos, literal_);
    std::string host;
    if (os_.stat(literal_.c_str(), &by_name) != 0 && (!to_host(dos, host) || os_.stat(host.c_str(), &by_name) != 0))
        return false;
    return by_fd.st_dev == by_name.st_dev && by_fd.st_ino == by_name.st_ino;
}

}  // namespace platform
