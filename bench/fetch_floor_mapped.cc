// The least a disk-per-fetch run of the program can cost: the source mapped
// and searched with memmem for each call, then for each text number within
// the record count the four calls a fetch must make (open, fstat, pread,
// close). No counter, no report. Compare case B against this.
//   fetch_floor_mapped SOURCE STRINGFILE N
//
// The fstat is the one look a correct fetch needs: it gives the length (the
// record count) and the file's identity, so a file replaced under the name
// (an import renamed one into place) or changed is noticed and its header
// learned again before a record is read at the old geometry. pread needs no
// seek. A floor without the fstat would measure a fetch that can read
// another file's bytes.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// What the geometry was learned from; any change means learning it again.
bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The record length from fd's header, or 0 when it has none.
long header_length(int fd) {
    unsigned char header[3] = {0, 0, 0};
    if (::pread(fd, header, 3, 0) != 3 || header[0] != 0xFF || header[1] != 0xFF) return 0;
    return header[2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: fetch_floor_mapped SOURCE STRINGFILE N\n");
        return 2;
    }
    const int src = ::open(argv[1], O_RDONLY);
    struct stat st;
    if (src < 0 || ::fstat(src, &st) != 0) return 1;
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    const char* text = size ? static_cast<const char*>(::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, src, 0)) : "";
    if (text == MAP_FAILED) return 1;

    // The geometry is learned once, as the program learns it at binding.
    const int fd0 = ::open(argv[2], O_RDONLY | O_CLOEXEC);
    struct stat learned;
    if (fd0 < 0 || ::fstat(fd0, &learned) != 0) return 1;
    long length = header_length(fd0);
    ::close(fd0);
    if (length == 0) return 1;
    // The record count as of the latest opening: a number past it is refused
    // before any file work, as the store refuses it.
    long count = (learned.st_size - 3) / length;

    const std::string pattern = std::string("get_stringx(") + argv[3] + ",";
    char record[256];
    long checksum = 0;
    for (const char* at = text; (at = static_cast<const char*>(
                                     ::memmem(at, size - static_cast<std::size_t>(at - text), pattern.data(), pattern.size())));) {
        at += pattern.size();
        const long m = std::strtol(at, nullptr, 10);
        if (m < 1 || m > count) continue;
        // Read-write with O_NONBLOCK, as the program binds its string file.
        const int fd = ::open(argv[2], O_RDWR | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat st;
        if (::fstat(fd, &st) == 0) {
            if (!same_file(st, learned)) {
                length = header_length(fd);
                learned = st;
            }
            count = length ? (st.st_size - 3) / length : 0;
            if (m <= count && ::pread(fd, record, static_cast<std::size_t>(length), 3 + (m - 1) * length) > 0)
                checksum += record[0];
        }
        ::close(fd);
    }
    std::printf("%ld\n", checksum);
    return 0;
}
