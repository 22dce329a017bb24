// The least file work a disk-per-fetch scan must do: for each text number in
// order, open the string file read-write, seek to the record, read it, close.
// No scan, no report. Compare the program against this.
//   fetch_floor STRINGFILE FETCHES.BIN
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <vector>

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
    const int fd0 = ::open(argv[1], O_RDONLY);
    unsigned char header[3] = {0, 0, 0};
    if (fd0 < 0 || ::read(fd0, header, 3) != 3 || header[0] != 0xFF || header[1] != 0xFF) return 1;
    const off_t size = ::lseek(fd0, 0, SEEK_END);
    ::close(fd0);
    const int length = header[2];
    const long count = (size - 3) / length;

    char record[256];
    long checksum = 0;
    for (std::int16_t m : numbers) {
        if (m < 1 || m > count) continue;  // refused before any file work
        const int fd = ::open(argv[1], O_RDWR);
        ::lseek(fd, 3 + static_cast<off_t>(m - 1) * length, SEEK_SET);
        if (::read(fd, record, static_cast<std::size_t>(length)) > 0) checksum += record[0];
        ::close(fd);
    }
    std::printf("%ld\n", checksum);
    return 0;
}
