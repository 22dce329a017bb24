#include "platform/dos_path.h"

#include <fcntl.h>

#include <cerrno>

namespace platform {
namespace {

// Enough for every file one run touches; a full cache simply starts over.
constexpr std::size_t CACHE_LIMIT = 64;

bool is_separator(char c) { return c == '\\' || c == '/'; }

char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_folded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

bool exists(host& os, const std::string& path) {
    struct stat st;
    return os.lstat(path.empty() ? "." : path.c_str(), &st) == 0;
}

// Appends to host the directory entry of dir that name denotes.
void append_component(host& os, std::string& host, std::string_view name) {
    const std::size_t dir_len = host.size();
    host.append(name);
    if (name == "." || name == ".." || exists(os, host)) return;
    host.resize(dir_len);

    std::string best;
    if (DIR* d = os.opendir(host.empty() ? "." : host.c_str())) {
        while (const dirent* e = os.readdir(d)) {
            std::string_view candidate(e->d_name);
            if (same_folded(candidate, name) && (best.empty() || candidate < best)) best = candidate;
        }
        os.closedir(d);
    }
    host.append(best.empty() ? name : std::string_view(best));
}

}  // namespace

std::string path_lookup::to_host(std::string_view dos) const {
    std::string host;
    if (dos.size() >= 2 && dos[1] == ':' && ((dos[0] >= 'A' && dos[0] <= 'Z') || (dos[0] >= 'a' && dos[0] <= 'z')))
        dos.remove_prefix(2);
    if (!dos.empty() && is_separator(dos.front())) host.push_back('/');

    std::size_t pos = 0;
    while (pos < dos.size()) {
        std::size_t end = pos;
        while (end < dos.size() && !is_separator(dos[end])) ++end;
        if (end > pos) {
            if (!host.empty() && host.back() != '/') host += '/';
            append_component(os_, host, dos.substr(pos, end - pos));
        }
        pos = end + 1;
    }
    if (!dos.empty() && is_separator(dos.back()) && !host.empty() && host.back() != '/') host += '/';
    return host;
}

std::size_t path_lookup::cached(std::string_view dos) const {
    for (std::size_t i = 0; i < cache_.size(); ++i)
        if (cache_[i].first == dos) return i;
    return cache_.size();
}

int path_lookup::open(std::string_view dos, int flags) {
    // The kernel refuses to open a directory for writing; only a read-only
    // open needs its own look at what it opened.
    const bool check_dir = (flags & O_ACCMODE) == O_RDONLY;
    auto open_checked = [this, flags, check_dir](const std::string& host) {
        if (host.empty()) {
            errno = ENOENT;
            return -1;
        }
        const int fd = os_.open(host.c_str(), flags, 0666);
        if (fd < 0 || !check_dir) return fd;
        struct stat st;
        const int error = os_.fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
        if (error == 0) return fd;
        os_.close(fd);
        errno = error;
        return -1;
    };

    if (std::size_t i = cached(dos); i < cache_.size()) {
        const int fd = open_checked(cache_[i].second);
        if (fd >= 0 || errno != ENOENT) return fd;
        // The file went away (or was renamed); look it up afresh.
        cache_.erase(cache_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    std::string host = to_host(dos);
    int fd = open_checked(host);
    if (fd >= 0) {
        if (cache_.size() >= CACHE_LIMIT) cache_.clear();
        cache_.emplace_back(std::string(dos), std::move(host));
    }
    return fd;
}

}  // namespace platform
