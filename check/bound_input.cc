#include "check/bound_input.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <new>

#include "string_store/listing.h"

namespace check {
namespace {

// Records without a header are this long; every record of a binary file
// holds at least one NUL (a text is at most L - 1 bytes).
constexpr std::size_t HEADLESS_RECORD = 161;

}  // namespace

bound_kind read_bound_input(platform::host& os, bound_file& b, std::string& why) {
    // O_NONBLOCK: a FIFO bound by mistake must not hold the check up.
    const int fd = os.open(b.path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return bound_kind::binary;
    struct stat st;
    if (os.fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        os.close(fd);
        return bound_kind::binary;
    }
    char first[HEADLESS_RECORD];
    std::size_t got = 0;
    while (got < sizeof first) {
        const ssize_t n = os.read(fd, first + got, sizeof first - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    os.close(fd);
    const void* lf = std::memchr(first, '\n', got);
    const std::size_t line = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - first) + 1 : got;
    if (string_store::looks_like_listing(std::string_view(first, line))) {
        string_store::listing l;
        string_store::listing_error e;
        bool read = false;
        try {
            read = string_store::read_listing(os, b.path, l, e);
        } catch (const std::bad_alloc&) {
            e = {0, "out of memory"};
        }
        if (!read) {
            std::string message = e.message;
            const std::string said = "listing line " + std::to_string(e.line) + ": ";  // the path and line go first
            if (message.rfind(said, 0) == 0) message.erase(0, said.size());
            why = e.line ? b.path + ":" + std::to_string(e.line) + ": " + message : b.path + ": " + message;
            return bound_kind::refused;
        }
        b.texts = std::move(l.texts);
        b.line_of.assign(l.line_of.begin(), l.line_of.end());
        return bound_kind::listing;
    }
    const bool header = got >= 2 && static_cast<unsigned char>(first[0]) == 0xFF &&
                        static_cast<unsigned char>(first[1]) == 0xFF;
    if (!header && got > 0 && !std::memchr(first, '\0', got)) {
        why = b.path + ": neither a listing (its first line is not \"#length L\") nor a string file (its first "
                       "record holds no NUL)";
        return bound_kind::refused;
    }
    return bound_kind::binary;
}

}  // namespace check
