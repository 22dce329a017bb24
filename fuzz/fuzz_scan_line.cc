// The scan of one source line: pattern, number text and conversion, for
// arbitrary line bytes and file numbers.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "report/config.h"
#include "report/scan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    std::int16_t file_no;
    std::memcpy(&file_no, data, 2);
    const std::string_view line(reinterpret_cast<const char*>(data) + 2, size - 2);
    const std::string pattern = report::call_pattern(file_no);

    std::int16_t text_no = 12345;
    const bool matched = report::match_line(line, pattern, text_no);
    const std::size_t at = line.find(pattern);
    if (matched != (at != std::string_view::npos)) std::abort();
    if (!matched) return 0;
    // The number is read from just after the first match up to the next ")".
    std::string_view rest = line.substr(at + pattern.size());
    rest = rest.substr(0, rest.find(')'));
    if (text_no != report::to_int16(rest)) std::abort();
    return 0;
}
