#include "platform/whole_file.h"

#include <fcntl.h>

#include <bit>
#include <cerrno>

namespace platform {

namespace {
constexpr std::size_t MAX_ROUNDED = std::size_t{1} << 26;
}

bool read_whole_file(host& os, const std::string& path, file_buffer& buffer, std::size_t& size, std::string& why) {
    size = 0;
    const int fd = os.open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        why = reason(errno);
        return false;
    }
    struct stat st;
    if (os.fstat(fd, &st) != 0) {
        why = reason(errno);
        os.close(fd);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        why = reason(EISDIR);
        os.close(fd);
        return false;
    }
    // The size is a hint: the file may grow or shrink while it is read.
    // A regular file is read up to the size it had when opened: asking once
    // more only to be told it ended costs a call per file on a big tree.
    const std::size_t hint = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 4096;
    const std::size_t known = S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
    if (buffer.size() < hint) {
        buffer.clear();  // nothing of the last file is kept: growing copies none of it
        // To a power of two: room not yet read into costs no memory, and
        // the next files a little bigger fit without fresh pages again. Not
        // past 64 MiB, where the address space asked for would matter.
        buffer.resize(hint <= MAX_ROUNDED ? std::bit_ceil(hint) : hint);
    }
    for (;;) {
        if (known && size == known) break;
        if (size == buffer.size()) buffer.resize(buffer.size() * 2);
        const ssize_t n = os.read(fd, buffer.data() + size, buffer.size() - size);
        if (n < 0) {
            why = reason(errno);
            os.close(fd);
            size = 0;
            return false;
        }
        if (n == 0) break;
        size += static_cast<std::size_t>(n);
    }
    os.close(fd);
    return true;
}

}  // namespace platform
