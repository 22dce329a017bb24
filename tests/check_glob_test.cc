// Glob patterns for --include / --exclude: "**" as folders, with full backtracking.
#include <gtest/gtest.h>

#include <string>

#include "check/glob.h"

namespace {

// Tests glob matching, mostly through a table of pattern, path and expected answer that runs one
// test for each row. Two plain tests add what the table does not cover: the flag that selects
// gitignore style, and patterns whose many stars would make a simple backtracking matcher run for
// ages.
struct glob_case {
    const char* pattern;
    const char* path;
    bool match;
};

// gtest finds this through the type's namespace when it prints a parameter; without it a failing
// case would be shown as raw bytes.
void PrintTo(const glob_case& c, std::ostream* os) { *os << c.pattern << " ~ " << c.path; }

// The table's tests run under the suite name table/globs, so the plain tests named globs further
// down can share the word without sharing this fixture.
class globs : public testing::TestWithParam<glob_case> {};

TEST_P(globs, match_as_gitignore_globs_do) {
    const glob_case& c = GetParam();
    EXPECT_EQ(check::glob_match(c.pattern, c.path), c.match) << c.pattern << " ~ " << c.path;
}

// In the first row "**" has to take a/b/c: stopping at the first b would leave c/b/d.c for "*.c",
// and "*" does not cross a "/". The matcher therefore has to go back and try a longer run.
INSTANTIATE_TEST_SUITE_P(
    table, globs,
    testing::Values(
        // "**/" is zero or more folders, found by backtracking
        glob_case{"src/**/b/*.c", "src/a/b/c/b/d.c", true}, glob_case{"src/**/b/*.c", "src/b/d.c", true},
        glob_case{"src/**/b/*.c", "src/a/b/c/d.c", false}, glob_case{"src/**/b/*.c", "src/a/b/c/b/x/d.c", false},
        glob_case{"**/*.c", "a.c", true}, glob_case{"**/*.c", "x/y/a.c", true}, glob_case{"**/*.c", "x/y/a.h", false},
        glob_case{"**/b", "b", true}, glob_case{"**/b", "a/b", true}, glob_case{"**/b", "a/ab", false},
        glob_case{"a/**/b", "a/b", true}, glob_case{"a/**/b", "a/x/y/b", true}, glob_case{"a/**/b", "a/xb", false},
        glob_case{"a/**/**/b", "a/b", true}, glob_case{"x/**/y/**/z.c", "x/1/y/2/y/3/z.c", true},
        // a trailing "/**" is everything below, not the folder itself
        glob_case{"a/**", "a/x", true}, glob_case{"a/**", "a/x/y", true}, glob_case{"a/**", "a", false},
        glob_case{"src/**", "src/.dot.c", true},
        // "**" inside a component is any run, "/" included
        glob_case{"src/**.c", "src/x/y.c", true}, glob_case{"x/a**z", "x/a/b/z", true},
        // "*" and "?" stay inside a component
        glob_case{"src/*.c", "src/a.c", true}, glob_case{"src/*.c", "src/x/a.c", false},
        glob_case{"*/a.c", "x/a.c", true}, glob_case{"*/a.c", "x/y/a.c", false}, glob_case{"?.c", "a.c", true},
        glob_case{"?.c", "ab.c", false}, glob_case{"a?c/d", "a/c/d", false},
        glob_case{"a*b*c*d", "axxbxxcxxd", true}, glob_case{"a*b*c*d", "axbxc", false},
        // no "/": the name only
        glob_case{"*.c", "dir/x.c", true}, glob_case{"*.c", "x.h", false}, glob_case{"vendor", "a/vendor", true},
        glob_case{"vendor", "vendor/a.c", false}, glob_case{"**", "a/b/c", true},
        // sets
        glob_case{"[a-c]x", "bx", true}, glob_case{"[!a-c]x", "bx", false}, glob_case{"[!a-c]x", "dx", true},
        glob_case{"[^a-c]x", "dx", true}, glob_case{"[]]", "]", true}, glob_case{"[", "[", true},
        glob_case{"a[/]b", "a/b", false}, glob_case{"*.[ch]", "m.h", true},
        // case and backslashes are plain bytes
        glob_case{"*.c", "A.C", false}, glob_case{"a\\b", "a\\b", true}));

TEST(globs, gitignore_style_adds_escapes_and_keeps_a_lone_twin_star_in_its_component) {
    // The last argument selects gitignore style. With it "**" crosses folders only as a whole
    // component, so a**z acts like a*z; without it the same pattern reaches across a/b/z.
    EXPECT_FALSE(check::glob_match_whole("a**z", "a/b/z", true));
    EXPECT_TRUE(check::glob_match_whole("a**z", "abz", true));
    EXPECT_TRUE(check::glob_match_whole("a**z", "a/b/z", false));
    EXPECT_TRUE(check::glob_match_whole("a/**/z", "a/b/c/z", true));
    EXPECT_TRUE(check::glob_match_whole("\\*.c", "*.c", true));
    EXPECT_FALSE(check::glob_match_whole("\\*.c", "a.c", true));
    EXPECT_TRUE(check::glob_match_whole("\\#x", "#x", true));
    EXPECT_TRUE(check::glob_match_whole("[\\]]", "]", true));
    // Without gitignore style the backslash is a byte to be matched, and the path has none.
    EXPECT_FALSE(check::glob_match_whole("\\*.c", "*.c", false));
}

TEST(globs, many_stars_do_not_take_exponential_time) {
    // The text has no b, so a matcher that tried each way of placing the stars would go through a
    // huge number of them before it failed. No time is measured: a slow matcher shows up as a test
    // that does not end.
    const std::string text(400, 'a');
    EXPECT_FALSE(check::glob_match("*a*a*a*a*a*a*a*a*a*a*b", text));
    EXPECT_FALSE(check::glob_match("**/**/**/**/**/**/**/x", std::string(400, '/') + "y"));
    std::string deep;
    for (int i = 0; i < 200; ++i) deep += "d/";
    EXPECT_TRUE(check::glob_match("**/d/**/d/**/d/*", deep + "f"));
    // No folder is named e, so this one fails after the "**" parts have had all 200 folders to
    // choose from, while the pattern above it can succeed.
    EXPECT_FALSE(check::glob_match("**/d/**/d/**/e/*", deep + "f"));
}

}  // namespace
