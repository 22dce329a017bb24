// Unbuffered binary handles, DOS style.
//
// Handles are small positive numbers (0 always means "not open"), each with
// a file position of its own. Bytes pass unchanged. Every call goes through
// the host's table, whose counters and fault switch tests use to see how
// often the disk was touched and what a failed call does.
//
// Only regular files are opened: a FIFO, a device or a socket is refused
// (ENODEV) without blocking in the open, a directory with EISDIR.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_path.h"

namespace platform {

// errno of an open that found something other than a regular file.
inline constexpr int NOT_REGULAR_FILE = ENODEV;

// What tells one file from another, and one state of it from the next.
struct file_stamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{}, ctime{};

    bool same_file(const file_stamp& o) const { return dev == o.dev && ino == o.ino; }
    // Change times are coarse: a rewrite within one tick shows in the size.
    bool unchanged(const file_stamp& o) const {
        return same_file(o) && size == o.size && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
               ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

class binary_files {
public:
    explicit binary_files(path_lookup& paths) : paths_(paths) {}
    ~binary_files();
    binary_files(const binary_files&) = delete;
    binary_files& operator=(const binary_files&) = delete;

    // The file must exist. Returns a handle, or 0 with errno set.
    std::int16_t open_read_only(std::string_view dos_path);
    // Creates a missing file (read and write permission, less umask) and
    // keeps an existing file's contents. Returns a handle, or 0.
    std::int16_t open_read_write(std::string_view dos_path);
    // The same, with spelled = path_lookup::spelling(dos_path) kept by a
    // caller that opens one path again and again.
    std::int16_t open_read_only(std::string_view dos_path, const std::string& spelled);
    std::int16_t open_read_write(std::string_view dos_path, const std::string& spelled);

    // Bytes transferred at the handle's position, or -1 with errno set. A
    // read returns fewer bytes than asked only where the file ends: a short
    // answer from the host is asked again. A write writes every byte or
    // fails.
    std::int32_t read(std::int16_t handle, void* into, std::int32_t count);
    std::int32_t write(std::int16_t handle, const void* from, std::int32_t count);
    // Sets the position, counted from the start; returns it, or -1.
    std::int64_t seek(std::int16_t handle, std::int64_t offset);
    // Length of the file in bytes, or -1; the position does not move.
    // Measured by the open itself, then kept up to date by writes through
    // this handle: another writer's growth shows only at the next opening,
    // or through measure_length.
    std::int64_t length(std::int16_t handle);
    // The length as the host has it now, remembered for later asks; the
    // stamp is measured again with it.
    std::int64_t measure_length(std::int16_t handle);
    // The file's identity and change times, as of the open or the last
    // measure_length; false when the handle is not open.
    bool stamp(std::int16_t handle, file_stamp& into);
    // Cuts the file (or grows it with NULs) to length bytes.
    bool truncate(std::int16_t handle, std::int64_t length);
    // An exclusive advisory lock on the whole file, waiting for it; false
    // when it cannot be had (a file system that keeps no locks counts as
    // locked). Closing the handle releases it too.
    bool lock(std::int16_t handle);
    void unlock(std::int16_t handle);
    // True when the handle's file is the one dos_path names now (it may
    // have been replaced since it was opened).
    bool names(std::int16_t handle, std::string_view dos_path);
    void close(std::int16_t handle);

private:
    struct open_file {
        int fd = -1;
        std::int64_t position = 0;
        std::int64_t size = -1;  // kept up to date by our writes
        file_stamp stamp;
    };
    std::int16_t open_with(std::string_view dos_path, const std::string* spelled, int flags, bool create);
    open_file* find(std::int16_t handle);
    bool measure(open_file& f);

    path_lookup& paths_;
    std::vector<open_file> files_;  // handle h is files_[h - 1]
    std::size_t first_free_ = 0;    // no free entry below this index
};

}  // namespace platform
