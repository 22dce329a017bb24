// Unbuffered binary handles, DOS style.
//
// Handles are small positive numbers (0 always means "not open"), each with
// a file position of its own. Bytes pass unchanged. Every call goes through
// this one table, which counts calls and can be told to fail one, so tests
// can see how often the disk was touched and what a failed call does.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_path.h"

namespace platform {

enum class io_call { open, read, write, close, count_ };

class binary_files {
public:
    explicit binary_files(path_lookup& paths) : paths_(paths) {}
    ~binary_files();
    binary_files(const binary_files&) = delete;
    binary_files& operator=(const binary_files&) = delete;

    // The file must exist. Returns a handle, or 0.
    std::int16_t open_read_only(std::string_view dos_path);
    // Creates a missing file (read and write permission, less umask) and
    // keeps an existing file's contents. Returns a handle, or 0.
    std::int16_t open_read_write(std::string_view dos_path);
    // The same, with spelled = path_lookup::spelling(dos_path) kept by a
    // caller that opens one path again and again.
    std::int16_t open_read_only(std::string_view dos_path, const std::string& spelled);
    std::int16_t open_read_write(std::string_view dos_path, const std::string& spelled);

    // Bytes transferred at the handle's position, or -1. A read may return
    // fewer bytes than asked at the end of the file.
    std::int32_t read(std::int16_t handle, void* into, std::int32_t count);
    std::int32_t write(std::int16_t handle, const void* from, std::int32_t count);
    // Sets the position, counted from the start; returns it, or -1.
    std::int32_t seek(std::int16_t handle, std::int32_t offset);
    // Length of the file in bytes, or -1; the position does not move.
    // Measured at the first ask after opening (or by the open itself), then
    // kept up to date by writes through this handle: another writer's
    // growth shows only at the next opening, or through measure_length.
    std::int32_t length(std::int16_t handle);
    // The length as the host has it now, remembered for later asks.
    std::int32_t measure_length(std::int16_t handle);
    // An exclusive advisory lock on the whole file, waiting for it; false
    // when it cannot be had (a file system that keeps no locks counts as
    // locked). Closing the handle releases it too.
    bool lock(std::int16_t handle);
    void unlock(std::int16_t handle);
    // True when the handle's file is the one dos_path names now (it may
    // have been replaced since it was opened).
    bool names(std::int16_t handle, std::string_view dos_path);
    void close(std::int16_t handle);

    // Calls made so far, by kind.
    std::int64_t calls(io_call kind) const { return calls_[static_cast<int>(kind)]; }
    // Makes the nth call of this kind from now (1 = the next) fail.
    void fail_call(io_call kind, std::int64_t nth) { fail_at_[static_cast<int>(kind)] = calls(kind) + nth; }

private:
    struct open_file {
        int fd = -1;
        std::int64_t position = 0;
        std::int64_t size = -1;  // -1 until asked; then kept up to date by our writes
    };
    std::int16_t open_with(std::string_view dos_path, const std::string* spelled, int flags, bool create);
    open_file* find(std::int16_t handle);
    bool count_and_check(io_call kind);  // false: this call is made to fail

    path_lookup& paths_;
    std::vector<open_file> files_;  // handle h is files_[h - 1]
    std::size_t first_free_ = 0;    // no free entry below this index
    std::int64_t calls_[static_cast<int>(io_call::count_)] = {};
    std::int64_t fail_at_[static_cast<int>(io_call::count_)] = {};
};

}  // namespace platform
