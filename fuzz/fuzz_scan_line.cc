// The scan of one source line, for arbitrary line bytes and file numbers:
// match_line against an oracle written apart from the code it checks, and every
// block pass against a position-by-position reading of its rule.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "report/block_pass.h"
#include "report/config.h"
#include "report/scan.h"

namespace {

// What atoi would give modulo 65536, by the book: blanks, one sign, digits.
bool oracle(const std::string& line, const std::string& pattern, std::int16_t& text_no) {
    std::size_t at = std::string::npos;
    for (std::size_t k = 0; k + pattern.size() <= line.size(); ++k) {
        bool same = true;
        for (std::size_t j = 0; j < pattern.size() && same; ++j) same = line[k + j] == pattern[j];
        if (same) {
            at = k;
            break;
        }
    }
    if (at == std::string::npos) return false;
    std::size_t k = at + pattern.size();
    while (k < line.size() && std::strchr(" \t\n\v\f\r", line[k]) && line[k] != '\0') ++k;
    long sign = 1;
    if (k < line.size() && (line[k] == '-' || line[k] == '+')) sign = line[k++] == '-' ? -1 : 1;
    long value = 0;
    for (; k < line.size() && line[k] >= '0' && line[k] <= '9'; ++k) value = (value * 10 + (line[k] - '0')) % 65536;
    const long wrapped = ((sign * value) % 65536 + 65536) % 65536;
    text_no = static_cast<std::int16_t>(wrapped >= 32768 ? wrapped - 65536 : wrapped);
    return true;
}

// The rule of the block pass, position by position.
report::stretch by_the_rule(const std::string& b, std::size_t from, const std::string& pattern) {
    report::stretch s{b.size(), 0, from};
    for (std::size_t i = from; i < b.size(); ++i) {
        const bool lone_cr = b[i] == '\r' && (i + 1 == b.size() || b[i + 1] != '\n');
        const bool may_start = b[i] == pattern[0] && (i + pattern.size() > b.size() ||
                                                      (b[i + pattern.size() - 2] == pattern[pattern.size() - 2] &&
                                                       b[i + pattern.size() - 1] == pattern.back()));
        if (lone_cr || may_start) {
            s.stop = i;
            return s;
        }
        if (b[i] == '\n') {
            ++s.lines;
            s.line_start = i + 1;
        }
    }
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    std::int16_t file_no;
    std::memcpy(&file_no, data, 2);
    const std::string line(reinterpret_cast<const char*>(data) + 2, size - 2);
    const std::string pattern = report::call_pattern(file_no);

    std::int16_t text_no = 12345, expected = 12345;
    const bool matched = report::match_line(line, pattern, text_no);
    if (matched != oracle(line, pattern, expected)) std::abort();
    if (matched && text_no != expected) std::abort();

    // The same bytes as a block, from a few starting points, under every pass.
    const report::pattern_bytes bytes(pattern);
    for (std::size_t from : {std::size_t{0}, std::size_t{1}, line.size() / 2, line.size()}) {
        const report::stretch want = by_the_rule(line, from, pattern);
        for (const report::block_pass& pass : report::every_block_pass()) {
            if (!pass.available()) continue;
            const report::stretch got = pass.skip(line.data(), from, line.size(), bytes);
            if (got.stop != want.stop || got.lines != want.lines || got.line_start != want.line_start) std::abort();
        }
    }
    return 0;
}
