// DOS path names on a POSIX host.
//
// A DOS path uses backslashes and names files without regard to case. On the
// host every backslash (and every slash) separates components, and each
// component is looked up case-insensitively in its directory: an exact match
// wins, otherwise the first case-insensitive match in byte order of names.
// A component that does not exist keeps its spelling, so a file created
// through a DOS path gets the name as written.
//
// Drive prefixes: "C:\X" means "/X" on the host (every drive is the host
// root); "C:X" means "X" relative to the current directory.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/host.h"

namespace platform {

class path_lookup {
public:
    explicit path_lookup(host& os) : os_(os) {}
    // The host calls go through.
    host& os() const { return os_; }

    // Opens a DOS path with open(2) flags; returns a descriptor or -1 with
    // errno set. A directory is never opened as a file (EISDIR). Successful
    // lookups are remembered, so reopening the same file costs no directory
    // scan and no allocation.
    int open(std::string_view dos_path, int flags);

    // The host path that dos_path names now (scanning directories as needed).
    std::string to_host(std::string_view dos_path) const;

private:
    std::size_t cached(std::string_view dos_path) const;  // index, or size()
    host& os_;
    std::vector<std::pair<std::string, std::string>> cache_;
};

}  // namespace platform
