// Comments that speak to the checker: suppressions and use hints.
#include <gtest/gtest.h>

#include <array>

#include "check/annotations.h"

namespace {

using check::annotation;

TEST(annotations, comments_read_as_the_checker_reads_them) {
    struct case_t {
        const char* comment;
        annotation::kind_t kind;
        std::vector<std::string> rules;
        // Each entry is file number, first text and last text, both ends included; a single number
        // such as 4:25 becomes {4, 25, 25}.
        std::vector<std::array<int, 3>> ranges;
        // Only the presence of an error is compared, not its wording.
        bool error;
    };
    // The rows fix two kinds of failure. A comment that opens with "strtool:" but cannot be
    // understood, such as a misspelt verb or text 0, reports an error and yields no ranges. One
    // that does not open that way, has no colon, or is a string literal is ordinary text: kind
    // none and no error. Text numbers end at 32767, so 32768 is refused, as is a range running
    // backwards.
    const case_t cases[] = {
        {"/* strtool: ignore */", annotation::ignore, {}, {}, false},
        {"// strtool: ignore", annotation::ignore, {}, {}, false},
        {"//strtool:ignore missing-text", annotation::ignore, {"missing-text"}, {}, false},
        {"/* strtool: ignore missing-text, not-constant */", annotation::ignore, {"missing-text", "not-constant"}, {}, false},
        {"// strtool: ignore unused-text -- the menu builds it", annotation::ignore, {"unused-text"}, {}, false},
        {"/* strtool: uses 4:10..19 */", annotation::uses, {}, {{4, 10, 19}}, false},
        {"/* strtool: uses 4:10..19, 0:3 4:25 */", annotation::uses, {}, {{4, 10, 19}, {0, 3, 3}, {4, 25, 25}}, false},
        {"// strtool: uses 4:32767", annotation::uses, {}, {{4, 32767, 32767}}, false},
        {"/* strtool: uses 7:1 */", annotation::uses, {}, {}, true},
        {"/* strtool: uses 4:0 */", annotation::uses, {}, {}, true},
        {"/* strtool: uses 4:19..10 */", annotation::uses, {}, {}, true},
        {"/* strtool: uses 4:32768 */", annotation::uses, {}, {}, true},
        {"/* strtool: uses */", annotation::uses, {}, {}, true},
        {"/* strtool: ignroe */", annotation::none, {}, {}, true},
        {"/* not for strtool: ignore */", annotation::none, {}, {}, false},
        {"/* strtool ignore */", annotation::none, {}, {}, false},
        {"/* plain words */", annotation::none, {}, {}, false},
        {"\"strtool: ignore\"", annotation::none, {}, {}, false},
    };
    for (const auto& k : cases) {
        const annotation a = check::parse_annotation(k.comment);
        EXPECT_EQ(a.kind, k.kind) << k.comment;
        EXPECT_EQ(a.rules, k.rules) << k.comment;
        EXPECT_EQ(!a.error.empty(), k.error) << k.comment << ": " << a.error;
        // The sizes are asserted because the loop below uses one index for both vectors and would
        // read past the shorter one.
        ASSERT_EQ(a.ranges.size(), k.ranges.size()) << k.comment;
        for (std::size_t i = 0; i < a.ranges.size(); ++i) {
            EXPECT_EQ(a.ranges[i].file_no, k.ranges[i][0]) << k.comment;
            EXPECT_EQ(a.ranges[i].from, k.ranges[i][1]) << k.comment;
            EXPECT_EQ(a.ranges[i].to, k.ranges[i][2]) << k.comment;
        }
    }
}

}  // namespace
