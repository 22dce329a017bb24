#include "platform/binary_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <limits>

namespace platform {

binary_files::~binary_files() {
    for (const open_file& f : files_)
        if (f.fd >= 0) paths_.os().close(f.fd);
}

binary_files::open_file* binary_files::find(std::int16_t handle) {
    if (handle <= 0 || static_cast<std::size_t>(handle) > files_.size()) return nullptr;
    open_file& f = files_[static_cast<std::size_t>(handle) - 1];
    return f.fd >= 0 ? &f : nullptr;
}

bool binary_files::measure(open_file& f) {
    struct stat st;
    if (paths_.os().fstat(f.fd, &st) != 0) return false;
    f.size = st.st_size;
    f.stamp = file_stamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    return true;
}

std::int16_t binary_files::open_with(std::string_view dos_path, const std::string* spelled, int flags, bool create) {
    // The lowest free handle; the store closes after every fetch, so the
    // search starts where the last close left a gap and stops at once.
    std::size_t slot = first_free_;
    while (slot < files_.size() && files_[slot].fd >= 0) ++slot;
    if (slot >= static_cast<std::size_t>(std::numeric_limits<std::int16_t>::max())) {
        errno = EMFILE;
        return 0;
    }

    // O_NONBLOCK: a FIFO without a writer would hold the open forever. It
    // changes nothing for a regular file, the only kind kept.
    flags |= O_NONBLOCK;
    int fd = spelled ? paths_.open(dos_path, *spelled, flags) : paths_.open(dos_path, flags);
    // An open that may create locks the directory even when the file is
    // there, and the store reopens its files at every fetch: create only
    // when the plain open finds nothing.
    if (fd < 0 && create && errno == ENOENT) fd = paths_.open(dos_path, flags | O_CREAT);
    if (fd < 0) return 0;
    open_file f{fd, 0, -1, {}};
    // One look at what was opened gives its kind, its length and its
    // identity: the length a fetch needs costs no call of its own.
    struct stat st;
    int error = paths_.os().fstat(fd, &st) != 0 ? errno
                : S_ISDIR(st.st_mode)           ? EISDIR
                : !S_ISREG(st.st_mode)          ? NOT_REGULAR_FILE
                                                : 0;
    if (error != 0) {
        paths_.os().close(fd);
        errno = error;
        return 0;
    }
    f.size = st.st_size;
    f.stamp = file_stamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    if (slot == files_.size()) files_.emplace_back();
    files_[slot] = f;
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
    open_file* f = find(handle);
    if (!f || count < 0) {
        errno = EBADF;
        return -1;
    }
    // A regular file answers short only at its end; a short answer
    // anywhere else (a network or FUSE file system) is asked again, so the
    // bytes a caller takes as NUL past the end are never bytes it missed.
    char* p = static_cast<char*>(into);
    std::int32_t got = 0;
    while (got < count) {
        const ssize_t n = paths_.os().pread(f->fd, p + got, static_cast<std::size_t>(count - got), f->position);
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<std::int32_t>(n);
        f->position += n;
    }
    return got;
}

std::int32_t binary_files::write(std::int16_t handle, const void* from, std::int32_t count) {
    open_file* f = find(handle);
    if (!f || count < 0) {
        errno = EBADF;
        return -1;
    }
    const char* p = static_cast<const char*>(from);
    std::int32_t put = 0;
    while (put < count) {
        const ssize_t n = paths_.os().pwrite(f->fd, p + put, static_cast<std::size_t>(count - put), f->position);
        if (n < 0) return -1;
        if (n == 0) {
            errno = EIO;
            return -1;
        }
        put += static_cast<std::int32_t>(n);
        f->position += n;
        if (f->size >= 0 && f->position > f->size) f->size = f->position;
    }
    return put;
}

std::int64_t binary_files::seek(std::int16_t handle, std::int64_t offset) {
    open_file* f = find(handle);
    if (!f || offset < 0) return -1;
    f->position = offset;
    return offset;
}

std::int64_t binary_files::length(std::int16_t handle) {
    open_file* f = find(handle);
    if (!f) return -1;
    return f->size >= 0 ? f->size : measure_length(handle);
}

std::int64_t binary_files::measure_length(std::int16_t handle) {
    open_file* f = find(handle);
    if (!f || !measure(*f)) return -1;
    return f->size;
}

bool binary_files::stamp(std::int16_t handle, file_stamp& into) {
    open_file* f = find(handle);
    if (!f) return false;
    into = f->stamp;
    return true;
}

bool binary_files::truncate(std::int16_t handle, std::int64_t length) {
    open_file* f = find(handle);
    if (!f || length < 0 || paths_.os().ftruncate(f->fd, length) != 0) return false;
    f->size = length;
    return true;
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
    if (open_file* f = find(handle)) {
        paths_.os().close(f->fd);
        f->fd = -1;
        const std::size_t slot = static_cast<std::size_t>(handle) - 1;
        if (slot < first_free_) first_free_ = slot;
    }
}

}  // namespace platform
