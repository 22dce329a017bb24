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
//
// The rule holds at every open. An open first tries the path as spelled:
// when that file exists every component matched exactly, so it is the one
// the rule names, and the common case costs a single open. Only a spelling
// that does not exist as written is looked up by directory scans; the result
// is remembered with what it depended on (the stamps of the directories
// whose entries were matched without regard to case, and the current
// directory for a relative path) and used again only while they are
// unchanged.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"

namespace platform {

class path_lookup {
public:
    explicit path_lookup(host& os) : os_(os) {}
    // The host calls go through.
    host& os() const { return os_; }

    // Opens a DOS path with open(2) flags; returns a descriptor or -1 with
    // errno set. A directory is never opened as a file (EISDIR). When size
    // is given it receives the file's length if the open had to look at the
    // file anyway (a read-only open does), and -1 otherwise.
    int open(std::string_view dos_path, int flags, std::int64_t* size = nullptr);
    // The same, with spelled = spelling(dos_path) worked out beforehand by
    // a caller that opens one path again and again.
    int open(std::string_view dos_path, const std::string& spelled, int flags, std::int64_t* size = nullptr);

    // dos_path as spelled, in host form: what an open tries first. A pure
    // function of the text, so it may be kept as long as the text.
    static std::string spelling(std::string_view dos_path);

    // True when fd is the file that dos_path names now.
    bool names(std::string_view dos_path, int fd);

    // The host path that dos_path names now (scanning directories as needed).
    // False, with errno, when a directory on the way could not be searched
    // or read: then whether the name exists is not known.
    bool to_host(std::string_view dos_path, std::string& host_path) const;
    // The same; an empty path, with errno set, when it fails.
    std::string to_host(std::string_view dos_path) const;

    // How many lookups so far could not read a directory. Such a lookup is
    // an error, never a reason to create a file: an open through it fails
    // with the directory's errno, so a creating open makes no twin of a file
    // it could not see.
    std::uint64_t failed_lookups() const { return failed_lookups_; }

private:
    // What a remembered lookup depended on: a directory's identity and
    // change stamps.
    struct dir_stamp {
        std::string path;
        dev_t dev = 0;
        ino_t ino = 0;
        timespec mtime{}, ctime{};
    };
    struct mapping {
        std::string dos, host;
        std::vector<dir_stamp> dirs;  // "." first for a relative path
    };

    static void spell(std::string_view dos, std::string& into);
    bool resolve(std::string_view dos, std::string& host, std::vector<dir_stamp>* folded) const;
    int open_created(std::string_view dos, int flags, std::int64_t* size);
    bool still_valid(const mapping& m) const;
    int open_host(const char* host, int flags, std::int64_t* size);

    host& os_;
    std::string literal_;  // reused, so the common open allocates nothing
    std::vector<mapping> memory_;
    mutable std::uint64_t failed_lookups_ = 0;
};

}  // namespace platform
