// Baselines: accepted findings matched by what they are about, not where.
#include <gtest/gtest.h>

#include "tools/strtool/baseline.h"

namespace {

using strtool::baseline;
using strtool::baseline_entry;

const baseline_entry MISSING{"missing-text", "src/menu.c", 4, 9, "get_stringx(4, 9)"};
const baseline_entry UNUSED{"unused-text", "strings/mods.txt", 4, 7, ""};

// MISSING is recorded twice, so it is accepted twice and no more. The two refusals use nothing up:
// with three findings recorded and two matched, unused() is 1 until UNUSED is accepted too.
TEST(baseline, written_then_read_accepts_each_recorded_finding_once) {
    baseline b;
    std::string why;
    ASSERT_TRUE(b.parse("b.json", baseline::write({UNUSED, MISSING, MISSING}), why)) << why;
    EXPECT_TRUE(b.accept(MISSING));
    EXPECT_TRUE(b.accept(MISSING));
    EXPECT_FALSE(b.accept(MISSING)) << "a third finding of the same kind is new";
    baseline_entry other = MISSING;
    other.text_no = 10;
    EXPECT_FALSE(b.accept(other));
    EXPECT_EQ(b.unused(), 1u);
    EXPECT_TRUE(b.accept(UNUSED));
    EXPECT_EQ(b.unused(), 0u);
}

TEST(baseline, the_file_is_sorted_and_stable) {
    const std::string once = baseline::write({MISSING, UNUSED});
    EXPECT_EQ(once, baseline::write({UNUSED, MISSING}));
    // Sorting puts "missing-text" before "unused-text" whichever is passed first. UNUSED has an
    // empty call, so its line has no "call" key at all.
    EXPECT_EQ(once,
              "{\n  \"version\": 1,\n  \"findings\": [\n"
              "    {\"rule\":\"missing-text\",\"path\":\"src/menu.c\",\"file\":4,\"text\":9,\"call\":\"get_stringx(4, 9)\"},\n"
              "    {\"rule\":\"unused-text\",\"path\":\"strings/mods.txt\",\"file\":4,\"text\":7}\n  ]\n}\n");
    EXPECT_EQ(baseline::write({}), "{\n  \"version\": 1,\n  \"findings\": []\n}\n");
}

TEST(baseline, a_file_that_is_not_a_baseline_is_named) {
    // The first cases fail as a whole: no JSON value, an array, another version, no findings. The
    // last two have the right outline but a field of the wrong type: a number as rule, a string as
    // text.
    const char* bad[] = {"", "[]", "{\"version\": 2, \"findings\": []}", "{\"version\": 1}",
                         "{\"version\": 1, \"findings\": [{\"rule\": 1, \"path\": \"a.c\"}]}",
                         "{\"version\": 1, \"findings\": [{\"rule\": \"x\", \"path\": \"a.c\", \"text\": \"9\"}]}"};
    for (const char* bytes : bad) {
        baseline b;
        std::string why;
        EXPECT_FALSE(b.parse("base.json", bytes, why)) << bytes;
        // rfind with position 0 can only match at the very start, so the message must begin with
        // the file's name.
        EXPECT_EQ(why.rfind("base.json: ", 0), 0u) << why;
    }
}

TEST(baseline, reformatting_a_call_keeps_its_match) {
    EXPECT_EQ(strtool::fold_blanks("get_stringx( 4,\n\t   9 )"), "get_stringx(4, 9)");
    // Blanks are folded or dropped but never added, so "4,9" and "4, 9" stay different calls.
    EXPECT_EQ(strtool::fold_blanks("get_stringx(4,9)"), "get_stringx(4,9)");
    EXPECT_EQ(strtool::fold_blanks("  show_text ( MSG_HI )  "), "show_text (MSG_HI)");
}

}  // namespace
