// .gitignore / .ignore rules, against the cases tests/cases/check_against_git.sh asks git about.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "check/ignore_rules.h"

namespace {

using check::ignore_rules;
using check::ignore_stack;
using check::ignore_verdict;

// Tests ignore rules, first against a table of scenarios and then on small rule texts. A scenario
// holds rule files and paths with the verdict expected for each; its files are parsed and pushed
// on a stack from the root down, and the stack is then asked about each path. The last tests cover
// the parsing of blanks and escapes, the folder a rule file speaks for, and how the stack drops
// rules when a walk leaves a folder.
struct scenario {
    std::string name;
    // Sorted by path, so a folder's .gitignore comes before its .ignore, and stack_of keeps that
    // order.
    std::map<std::string, std::string> files;  // path -> text
    std::vector<std::pair<std::string, std::string>> verdicts;  // expected, path
};

// A line starting with "== " opens a scenario, "file " names a rule file, "| " adds a line to that
// file, and other lines are a verdict and a path. Lines before the first scenario are skipped.
std::vector<scenario> read_cases() {
    std::ifstream in(SOURCE_DIR "/tests/cases/ignore_cases.txt");
    std::vector<scenario> all;
    std::string line, current;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (line.rfind("== ", 0) == 0) {
            all.push_back({line.substr(3), {}, {}});
        } else if (all.empty()) {
            continue;
        } else if (line.rfind("file ", 0) == 0) {
            current = line.substr(5);
            // Creates the entry at once, so a rule file with no lines still exists, with empty
            // text.
            all.back().files[current];
        } else if (line == "|" || line.rfind("| ", 0) == 0) {
            // A bare "|" stands for an empty line, and blanks at the end of a rule are kept
            // because they matter to the parser.
            all.back().files[current] += (line.size() > 2 ? line.substr(2) : std::string()) + "\n";
        } else {
            // Split at the first space, so the path itself may hold spaces.
            const std::size_t sp = line.find(' ');
            all.back().verdicts.emplace_back(line.substr(0, sp), line.substr(sp + 1));
        }
    }
    return all;
}

// Every rule file of a scenario, the root's first, as a walk meets them.
ignore_stack stack_of(const scenario& s) {
    std::vector<std::pair<std::string, std::string>> files(s.files.begin(), s.files.end());
    // Fewer slashes means nearer the root, and what is pushed later wins, so deeper files must
    // come last. The sort has to be stable to keep the map's order within one folder.
    std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
        return std::count(a.first.begin(), a.first.end(), '/') < std::count(b.first.begin(), b.first.end(), '/');
    });
    ignore_stack stack;
    for (const auto& [path, text] : files) {
        const std::size_t slash = path.rfind('/');
        stack.push(ignore_rules::parse(text, slash == std::string::npos ? "" : path.substr(0, slash)));
    }
    return stack;
}

TEST(ignore_cases, every_path_gets_what_git_check_ignore_says) {
    const std::vector<scenario> all = read_cases();
    ASSERT_FALSE(all.empty()) << "the case table was not found";
    for (const scenario& s : all) {
        const ignore_stack stack = stack_of(s);
        for (const auto& [want, written] : s.verdicts) {
            const bool is_dir = written.back() == '/';
            const std::string path = is_dir ? written.substr(0, written.size() - 1) : written;
            const bool ignored = stack.ignored(path, is_dir);
            const ignore_verdict v = stack.match(path, is_dir);
            // The ignored answer is asked first, so keep is reported only for a path that is not
            // ignored after all.
            const std::string got = ignored ? "ignore" : v == ignore_verdict::keep ? "keep" : "none";
            EXPECT_EQ(got, want) << s.name << ": " << written;
        }
    }
}

TEST(ignore_rules, blanks_escapes_and_line_ends) {
    // The literal is split after the byte order mark because the f of first would otherwise be
    // read as part of the last hex escape. A backslash before a blank keeps that blank in the
    // pattern.
    const ignore_rules r = ignore_rules::parse("\xEF\xBB\xBF" "first\r\nspace\\ \nkept\\ \\ \n\\\\x\n", "");
    EXPECT_EQ(r.match("first", false), ignore_verdict::ignore);  // after the byte order mark, before the CR
    EXPECT_EQ(r.match("space ", false), ignore_verdict::ignore);
    EXPECT_EQ(r.match("space", false), ignore_verdict::none);
    EXPECT_EQ(r.match("kept  ", false), ignore_verdict::ignore);
    EXPECT_EQ(r.match("\\x", false), ignore_verdict::ignore);
    EXPECT_TRUE(ignore_rules::parse("# only a comment\n\n   \n", "").empty());
}

TEST(ignore_rules, speak_only_for_paths_below_their_folder) {
    const ignore_rules r = ignore_rules::parse("*.o\n/top.c\n", "src/lib");
    EXPECT_EQ(r.match("src/lib/a.o", false), ignore_verdict::ignore);
    EXPECT_EQ(r.match("src/lib/x/a.o", false), ignore_verdict::ignore);
    EXPECT_EQ(r.match("src/lib/top.c", false), ignore_verdict::ignore);
    EXPECT_EQ(r.match("src/lib/x/top.c", false), ignore_verdict::none);
    EXPECT_EQ(r.match("src/a.o", false), ignore_verdict::none);
    // The folder must match as a whole component: src/libx merely begins with the same letters as
    // src/lib.
    EXPECT_EQ(r.match("src/libx/a.o", false), ignore_verdict::none);
    EXPECT_EQ(r.match("src/lib", true), ignore_verdict::none);
}

TEST(ignore_stack, a_later_file_of_a_folder_wins_and_leaving_a_folder_drops_its_rules) {
    ignore_stack stack;
    stack.push(ignore_rules::parse("*.gen.c\n", ""));
    stack.enter("a");
    stack.push(ignore_rules::parse("*.c\n", "a"));      // a/.gitignore
    stack.push(ignore_rules::parse("!main.c\n", "a"));  // a/.ignore, read after it
    EXPECT_TRUE(stack.ignored("a/x.c", false));
    EXPECT_FALSE(stack.ignored("a/main.c", false));
    EXPECT_EQ(stack.match("a/main.c", false), ignore_verdict::keep);
    stack.enter("a/deeper");
    // The depth counts rule files, not folders: one from the root and two from a, which still
    // apply in a/deeper.
    EXPECT_EQ(stack.depth(), 3u);
    stack.enter("b");
    // Leaving a for b drops both of a's files at once and keeps the root's, as the two checks
    // below confirm.
    EXPECT_EQ(stack.depth(), 1u);
    EXPECT_FALSE(stack.ignored("b/x.c", false));
    EXPECT_TRUE(stack.ignored("b/x.gen.c", false));
    stack.enter("");
    EXPECT_EQ(stack.depth(), 1u);
}

}  // namespace
