// Regular files under a path: directories are entered in byte order of
// their names, hidden ones (a name starting with ".") are skipped, and a
// symbolic link is followed only when it names a regular file, so a link
// can never make the walk loop. A link to nothing (ENOENT) is left out; one
// whose target cannot be looked at for another reason is an error.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"

namespace platform {

class walk_filter {
public:
    virtual ~walk_filter() = default;
    // path is what the walk would report: the root joined with the names below it.
    virtual bool enter(std::string_view directory) = 0;
    virtual bool take(std::string_view file) = 0;
};

struct walk_error {
    std::string path;
    std::string reason;
};

// A filter that can be copied where it stands, so a folder's subtree can be
// walked on another thread: the copy sends its errors to errors and, once
// moved to its thread, makes its host calls through that thread's host.
class split_filter : public walk_filter {
public:
    virtual std::unique_ptr<split_filter> split(std::vector<walk_error>& errors) const = 0;
    virtual void use(host& os) = 0;
};

// Adds to files every regular file under root that filter takes (root
// itself when it is a file, whatever filter says). "." as the root adds
// nothing in front of the names. Directories that cannot be read go to
// errors, and the walk goes on.
void walk_directory(host& os, const std::string& root, walk_filter& filter, std::vector<std::string>& files,
                    std::vector<walk_error>& errors);

// The same on up to `threads` threads (one host each, made from os's
// table): files and errors come out exactly as from the walk above.
void walk_directory(host& os, const std::string& root, split_filter& filter, std::vector<std::string>& files,
                    std::vector<walk_error>& errors, unsigned threads);

}  // namespace platform
