// The DOS text reader on arbitrary bytes: the lines read, joined with the
// LFs they ended with, are the input without its CRs, up to the first Ctrl-Z;
// the blocks handed out are the input up to the first Ctrl-Z. The first byte
// picks a block size, from 1 byte to 64 KiB, and how often the rest is
// repeated, so lines cross many block edges and the largest block too.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/text_stream.h"

namespace {

int memory_file(const std::string& bytes) {
    const int fd = ::memfd_create("text", 0);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const std::size_t BLOCKS[] = {1, 2, 3, 5, 16, 64, 4096, platform::text_reader::BLOCK};
    const std::size_t block = BLOCKS[data[0] & 7];
    const std::size_t repeat = block == platform::text_reader::BLOCK ? 1 + (64 * 1024 * 2) / size : 1 + (data[0] >> 3) % 4;
    std::string input;
    for (std::size_t k = 0; k < repeat; ++k) input.append(reinterpret_cast<const char*>(data) + 1, size - 1);

    std::string data_part, expected;
    for (char c : input) {
        if (c == '\x1a') break;
        data_part += c;
        if (c != '\r') expected += c;
    }

    platform::host os;
    platform::text_reader in(block);
    in.adopt(os, memory_file(input));
    std::string joined;
    std::string_view line;
    while (in.read_line(line)) {
        if (line.find('\r') != std::string_view::npos) std::abort();
        if (line.find('\n') != std::string_view::npos) std::abort();
        joined += line;
        if (in.ended_with_newline()) joined += '\n';
        // The indicator is on exactly when a line ended without LF.
        if (in.eof() == in.ended_with_newline()) std::abort();
    }
    if (!in.eof() || in.failed() || joined != expected) std::abort();

    platform::text_reader blocks(block);
    blocks.adopt(os, memory_file(input));
    std::string glued;
    while (blocks.next_block(line)) {
        if (line.empty() || line.size() > block) std::abort();
        glued += line;
    }
    if (blocks.failed() || glued != data_part) std::abort();
    return 0;
}
