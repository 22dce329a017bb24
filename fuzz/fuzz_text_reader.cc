// The DOS text reader on arbitrary bytes: the lines read, joined with the
// LFs they ended with, are the input without its CRs, up to the first Ctrl-Z.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/text_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int fd = ::memfd_create("text", 0);
    if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
    ::lseek(fd, 0, SEEK_SET);

    std::string expected;
    for (std::size_t k = 0; k < size && data[k] != 0x1A; ++k)
        if (data[k] != '\r') expected += static_cast<char>(data[k]);

    // A watched text: a line that holds it must never be passed over.
    static const char* const NEEDLES[] = {"ab", "get_stringx(4,", "x"};
    const std::string_view needle = size > 0 ? NEEDLES[data[0] % 3] : "ab";
    platform::host os;
    platform::text_reader in;
    in.watch_for(needle);
    in.adopt(os, fd);
    std::string joined;
    std::string_view line;
    while (in.read_line(line)) {
        if (line.find('\r') != std::string_view::npos) std::abort();
        if (line.find('\n') != std::string_view::npos) std::abort();
        if (!in.may_hold_needle() && line.find(needle) != std::string_view::npos) std::abort();
        joined += line;
        if (in.ended_with_newline()) joined += '\n';
        // The indicator is on exactly when a line ended without LF.
        if (in.eof() == in.ended_with_newline()) std::abort();
    }
    if (!in.eof() || joined != expected) std::abort();
    return 0;
}
