// The least a disk-per-fetch run of the program can cost: the source mapped
// and searched with memmem for each call, then for each text number within
// the record count the four calls a fetch must make (open, length, pread,
// close). No counter, no report. Compare case B against this.
//   fetch_floor_mapped SOURCE STRINGFILE N
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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
    const int fd0 = ::open(argv[2], O_RDONLY);
    unsigned char header[3] = {0, 0, 0};
    struct stat fs;
    if (fd0 < 0 || ::read(fd0, header, 3) != 3 || header[0] != 0xFF || header[1] != 0xFF || ::fstat(fd0, &fs) != 0)
        return 1;
    ::close(fd0);
    const long length = header[2];
    // The record count as of the latest opening: a number past it is refused
    // before any file work, as the store refuses it.
    long count = (fs.st_size - 3) / length;

    const std::string pattern = std::string("get_stringx(") + argv[3] + ",";
    char record[256];
    long checksum = 0;
    for (const char* at = text; (at = static_cast<const char*>(
                                     ::memmem(at, size - static_cast<std::size_t>(at - text), pattern.data(), pattern.size())));) {
        at += pattern.size();
        const long m = std::strtol(at, nullptr, 10);
        if (m < 1 || m > count) continue;
        const int fd = ::open(argv[2], O_RDWR);
        ::fstat(fd, &fs);
        count = (fs.st_size - 3) / length;
        if (m <= count && ::pread(fd, record, static_cast<std::size_t>(length), 3 + (m - 1) * length) > 0)
            checksum += record[0];
        ::close(fd);
    }
    std::printf("%ld\n", checksum);
    return 0;
}
