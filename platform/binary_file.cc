#include "platform/binary_file.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <limits>

namespace platform {
namespace {

std::int32_t clamp32(std::int64_t size) {
    return size > std::numeric_limits<std::int32_t>::max() ? std::numeric_limits<std::int32_t>::max()
                                                           : static_cast<std::int32_t>(size);
}

}  // namespace

binary_files::~binary_files() {
    for (const open_file& f : files_)
        if (f.fd >= 0) paths_.os().close(f.fd);
}

bool binary_files::count_and_check(io_call kind) {
    const int k = static_cast<int>(kind);
    return ++calls_[k] != fail_at_[k];
}

binary_files::open_file* binary_files::find(std::int16_t handle) {
    if (handle <= 0 || static_cast<std::size_t>(handle) > files_.size()) return nullptr;
    open_file& f = files_[static_cast<std::size_t>(handle) - 1];
    return f.fd >= 0 ? &f : nullptr;
}

std::int16_t binary_files::open_with(std::string_view dos_path, const std::string* spelled, int flags, bool create) {
    if (!count_and_check(io_call::open)) return 0;
    // The lowest free handle; the store closes after every fetch, so the
    // search starts where the last close left a gap and stops at once.
    std::size_t slot = first_free_;
    while (slot < files_.size() && files_[slot].fd >= 0) ++slot;
    if (slot >= static_cast<std::size_t>(std::numeric_limits<std::int16_t>::max())) return 0;

    std::int64_t size = -1;
    int fd = spelled ? paths_.open(dos_path, *spelled, flags, &size) : paths_.open(dos_path, flags, &size);
    // An open that may create locks the directory even when the file is
    // there, and the store reopens its files at every fetch: create only
    // when the plain open finds nothing.
    if (fd < 0 && create && errno == ENOENT) fd = paths_.open(dos_path, flags | O_CREAT, &size);
    if (fd < 0) return 0;
    if (slot == files_.size()) files_.emplace_back();
    files_[slot] = open_file{fd, 0, size};
    first_free_ = slot + 1;
    return static_cast<std::int16_t>(slot + 1);
}

std::int16_t binary_files::open_read_only(std::string_view dos_path) {
    return open_with(dos_path, nullptr, O_RDONLY, false);
}

std::int16_t binary_files::open_read_write(std::string_view dos_path) { return open_with(dos_path, nullptr, O_RDWR, true); }

std::int16_t binary_files::open_read_only(std::string_view dos_path, const std::string& spelled) {
    return open_with(dos_path, &spelled, O_RDONLY, false);
}

std::int16_t binary_files::open_read_write(std::string_view dos_path, const std::string& spelled) {
    return open_with(dos_path, &spelled, O_RDWR, true);
}

std::int32_t binary_files::read(std::int16_t handle, void* into, std::int32_t count) {
    if (!count_and_check(io_call::read)) return -1;
    open_file* f = find(handle);
    if (!f || count < 0) return -1;
    const ssize_t n = paths_.os().pread(f->fd, into, static_cast<std::size_t>(count), f->position);
    if (n < 0) return -1;
    f->position += n;
    return static_cast<std::int32_t>(n);
}

std::int32_t binary_files::write(std::int16_t handle, const void* from, std::int32_t count) {
    if (!count_and_check(io_call::write)) return -1;
    open_file* f = find(handle);
    if (!f || count < 0) return -1;
    const ssize_t n = paths_.os().pwrite(f->fd, from, static_cast<std::size_t>(count), f->position);
    if (n < 0) return -1;
    f->position += n;
    if (f->size >= 0 && f->position > f->size) f->size = f->position;
    return static_cast<std::int32_t>(n);
}

std::int32_t binary_files::seek(std::int16_t handle, std::int32_t offset) {
    open_file* f = find(handle);
    if (!f || offset < 0) return -1;
    f->position = offset;
    return offset;
}

std::int32_t binary_files::length(std::int16_t handle) {
    open_file* f = find(handle);
    if (!f) return -1;
    return f->size >= 0 ? clamp32(f->size) : measure_length(handle);
}

std::int32_t binary_files::measure_length(std::int16_t handle) {
    open_file* f = find(handle);
    if (!f) return -1;
    // Reads and writes go by offset, so the seek moves nothing that matters.
    const off_t end = paths_.os().seek(f->fd, 0, SEEK_END);
    if (end < 0) return -1;
    f->size = end;
    return clamp32(f->size);
}

bool binary_files::lock(std::int16_t handle) {
    open_file* f = find(handle);
    return f && (paths_.os().lock(f->fd, LOCK_EX) == 0 || locks_unsupported(errno));
}

void binary_files::unlock(std::int16_t handle) {
    if (open_file* f = find(handle)) paths_.os().lock(f->fd, LOCK_UN);
}

bool binary_files::names(std::int16_t handle, std::string_view dos_path) {
    open_file* f = find(handle);
    return f && paths_.names(dos_path, f->fd);
}

void binary_files::close(std::int16_t handle) {
    count_and_check(io_call::close);
    if (open_file* f = find(handle)) {
        paths_.os().close(f->fd);
        f->fd = -1;
        const std::size_t slot = static_cast<std::size_t>(handle) - 1;
        if (slot < first_free_) first_free_ = slot;
    }
}

}  // namespace platform
