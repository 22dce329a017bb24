#include "platform/directory_walk.h"

#include <algorithm>
#include <cerrno>

namespace platform {
namespace {

std::string join(const std::string& dir, const std::string& name) {
    if (dir.empty() || dir == ".") return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

void walk(host& os, const std::string& dir, walk_filter& filter, std::vector<std::string>& files,
          std::vector<walk_error>& errors) {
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
    errno = 0;
    while (const dirent* e = os.readdir(d)) {
        const std::string_view name(e->d_name);
        if (name == "." || name == "..") continue;
        entries.push_back({std::string(name), e->d_type});
    }
    const int read_error = errno;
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
            type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) && !link ? DT_DIR : DT_UNKNOWN;
        }
        if (type == DT_DIR) {
            if (e.name[0] != '.' && filter.enter(path)) walk(os, path, filter, files, errors);
        } else if (type == DT_REG) {
            if (filter.take(path)) files.push_back(path);
        }
    }
}

}  // namespace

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
