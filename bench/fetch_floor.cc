// The least file work a disk-per-fetch scan must do: for each text number in
// order, open the string file, look at it, read the record, close. No scan,
// no report. Compare the program against this.
//   fetch_floor STRINGFILE FETCHES.BIN
//
// The look is an fstat, not a seek to the end: a correct fetch must notice
// that the name now holds another file (an import renamed one into place)
// or that the file changed, and learn its header again before it trusts the
// record length. The fstat gives that identity and the length in one call,
// and pread reads the record without a seek. So open, fstat, pread, close is
// exactly what a correct fetch costs; a floor that skips the fstat measures
// a fetch that could return another file's bytes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// What the geometry was learned from; any change means learning it again.
bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The record length from fd's header, or 0 when it has none.
int header_length(int fd) {
    unsigned char header[3] = {0, 0, 0};
    if (::pread(fd, header, 3, 0) != 3 || header[0] != 0xFF || header[1] != 0xFF) return 0;
    return header[2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: fetch_floor STRINGFILE FETCHES.BIN\n");
        return 2;
    }
    std::vector<std::int16_t> numbers;
    if (std::FILE* f = std::fopen(argv[2], "rb")) {
        std::int16_t v;
        while (std::fread(&v, sizeof v, 1, f) == 1) numbers.push_back(v);
        std::fclose(f);
    }
    // The geometry is learned once, as the program learns it at binding.
    struct stat learned;
    const int fd0 = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    if (fd0 < 0 || ::fstat(fd0, &learned) != 0) return 1;
    int length = header_length(fd0);
    ::close(fd0);
    if (length == 0) return 1;
    long count = (learned.st_size - 3) / length;

    char record[256];
    long checksum = 0;
    for (std::int16_t m : numbers) {
        if (m < 1 || m > count) continue;  // refused before any file work
        // Read-write with O_NONBLOCK, as the program binds its string file.
        const int fd = ::open(argv[1], O_RDWR | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat st;
        if (::fstat(fd, &st) == 0) {
            if (!same_file(st, learned)) {
                length = header_length(fd);
                learned = st;
            }
            count = length ? (st.st_size - 3) / length : 0;
            const off_t at = 3 + static_cast<off_t>(m - 1) * length;
            if (m <= count && ::pread(fd, record, static_cast<std::size_t>(length), at) > 0) checksum += record[0];
        }
        ::close(fd);
    }
    std::printf("%ld\n", checksum);
    return 0;
}
