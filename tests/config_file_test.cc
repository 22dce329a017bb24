// strtool.toml: its keys, its errors (file, line and key named), and the
// search upward from the current directory.
#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/host.h"
#include "tests/test_util.h"
#include "tools/strtool/config_file.h"

namespace {

// These are the rule names parse_config accepts under [rules]. A name outside the list is refused,
// which the "unknown rule" row below shows with the key "missing".
const std::vector<std::string> RULES = {"missing-text", "unused-text", "not-constant"};

TEST(config_file, every_key_is_read) {
    // The keys under [bind] and [rules] are written out of order (4 before 0, unused-text before
    // missing-text), so the checks below show that the parsed lists are sorted and do not follow
    // the text.
    const std::string toml = R"(root = "tree"
[bind]
4 = "strings/mods.txt"
0 = "strings/MAIN.STR"
[check]
calls = ["get_stringx", "show_text=4"]
format-calls = ["log_msg=1"]
include = ["src/**/*.c"]
exclude = ["src/vendor/**"]
ignore = ["src/legacy/**"]
define = ["NR_NODES=8"]
undefine = ["DEBUG"]
strict = true
[rules]
unused-text = "off"
missing-text = "warning"
)";
    strtool::config_file c;
    std::string why;
    ASSERT_TRUE(strtool::parse_config("conf/strtool.toml", toml, RULES, c, why)) << why;
    // A relative root is taken from the config file's own folder, not from the current directory:
    // "tree" in conf/strtool.toml becomes "conf/tree".
    EXPECT_EQ(c.root, "conf/tree");
    ASSERT_EQ(c.binds.size(), 2u);
    EXPECT_EQ(c.binds[0], (std::pair<std::int16_t, std::string>{0, "strings/MAIN.STR"}));
    EXPECT_EQ(c.binds[1], (std::pair<std::int16_t, std::string>{4, "strings/mods.txt"}));
    EXPECT_EQ(c.calls, (std::vector<std::string>{"get_stringx", "show_text=4"}));
    EXPECT_EQ(c.format_calls, (std::vector<std::string>{"log_msg=1"}));
    EXPECT_EQ(c.includes, (std::vector<std::string>{"src/**/*.c"}));
    EXPECT_EQ(c.excludes, (std::vector<std::string>{"src/vendor/**"}));
    EXPECT_EQ(c.ignore_paths, (std::vector<std::string>{"src/legacy/**"}));
    EXPECT_EQ(c.defines, (std::vector<std::string>{"NR_NODES=8"}));
    EXPECT_EQ(c.undefines, (std::vector<std::string>{"DEBUG"}));
    EXPECT_EQ(c.strict, true);
    ASSERT_EQ(c.rules.size(), 2u);
    EXPECT_EQ(c.rules[0], (std::pair<std::string, std::string>{"missing-text", "warning"}));  // in key order

    // What --print-config shows reads back as the same settings.
    strtool::config_file again;
    // The rule names are checked again on the way back, so RULES is passed here too. If the
    // generated text does not parse, it is printed beside the reason.
    ASSERT_TRUE(strtool::parse_config("strtool.toml", strtool::to_toml(c), RULES, again, why)) << why << "\n"
                                                                                                << strtool::to_toml(c);
    EXPECT_EQ(again.binds, c.binds);
    EXPECT_EQ(again.calls, c.calls);
    EXPECT_EQ(again.rules, c.rules);
    EXPECT_EQ(again.strict, c.strict);
}

TEST(config_file, root_defaults_to_the_config_folder) {
    strtool::config_file c;
    std::string why;
    // An empty text is a valid config. With no folder in the path, root becomes "." and not an
    // empty string.
    ASSERT_TRUE(strtool::parse_config("strtool.toml", "", RULES, c, why)) << why;
    EXPECT_EQ(c.root, ".");
    // The same c is used again, so this also shows that the root from the parse before is
    // replaced. The folder part keeps its trailing slash.
    ASSERT_TRUE(strtool::parse_config("../../strtool.toml", "", RULES, c, why)) << why;
    EXPECT_EQ(c.root, "../../");
}

TEST(config_file, a_bad_config_names_the_file_the_line_and_the_key) {
    struct bad_case {
        const char* name;
        std::string toml;
        std::string why;
    };
    const bad_case cases[] = {
        {"unknown top key", "\n\nbindings = 1\n", "s.toml:3: key \"bindings\": unknown key"},
        {"unknown check key", "[check]\nincludes = []\n", "s.toml:2: key \"check.includes\": unknown key"},
        {"not a list", "[check]\n\ninclude = \"*.c\"\n", "s.toml:3: key \"check.include\": expected an array"},
        {"not strings", "[check]\ncalls = [1]\n", "s.toml:2: key \"check.calls\": expected an array of strings"},
        {"file number", "[bind]\n7 = \"a.str\"\n", "s.toml:2: key \"bind.7\": a file number is 0 to 6"},
        {"bind not a string", "[bind]\n4 = 4\n", "s.toml:2: key \"bind.4\": expected a string"},
        {"empty path", "[bind]\n4 = \"\"\n", "s.toml:2: key \"bind.4\": the string file's path is empty"},
        {"unknown rule", "[rules]\nmissing = \"off\"\n", "s.toml:2: key \"rules.missing\": no such rule"},
        {"bad level", "[rules]\nunused-text = \"quiet\"\n", "s.toml:2: key \"rules.unused-text\": expected \"error\""},
        {"strict", "[check]\nstrict = 1\n", "s.toml:2: key \"check.strict\": expected true or false"},
        {"section a value", "check = 3\n", "s.toml:1: key \"check\": expected a table"},
        {"syntax", "[check]\ncalls = [\"a\"\n", "s.toml:"},
    };
    for (const auto& k : cases) {
        strtool::config_file c;
        std::string why;
        EXPECT_FALSE(strtool::parse_config("s.toml", k.toml, RULES, c, why)) << k.name;
        // rfind from position 0 can match only at the very start, so each row gives a prefix of
        // the message. The "syntax" row asks for no more than the file name, leaving the parser's
        // own wording free.
        EXPECT_EQ(why.rfind(k.why, 0), 0u) << k.name << ": " << why;
    }
}

TEST(config_file, found_upward_from_the_current_directory) {
    test::temp_dir d;
    d.make_dir("a");
    d.make_dir("a/b");
    d.make_dir("a/b/c");
    // The config is empty because the search is concerned with where the file is, not with what it
    // says.
    d.write("a/strtool.toml", "");
    char old[4096];
    // The current directory belongs to the whole process, so it is saved here and restored before
    // the results are checked.
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir((d / "a/b/c").c_str()), 0);
    platform::host os;
    std::string path, why;
    const bool found = strtool::find_config(os, path, why);
    std::string none_path, none_why;
    ASSERT_EQ(chdir(d.path().c_str()), 0);  // no config from here to the root (a temporary folder)
    // Finding no config is a success with an empty path; a false result is kept for a search that
    // could not be carried out.
    const bool none = strtool::find_config(os, none_path, none_why);
    // A folder on the way that cannot be examined is an error, not "no config".
    ASSERT_EQ(chdir((d / "a/b").c_str()), 0);
    // The count starts when the fault is armed: two searches have already gone through this host,
    // and the next stat is the one that fails.
    os.fail_call(platform::host_call::stat, 1, EIO);
    std::string fail_path, fail_why;
    const bool failed = strtool::find_config(os, fail_path, fail_why);
    // The results wait in variables until this point, since a failing ASSERT on one of them
    // returns at once and would leave later tests in the temporary folder.
    ASSERT_EQ(chdir(old), 0);

    ASSERT_TRUE(found) << why;
    // The path is given relative to the starting folder: from a/b/c, two steps up lead to a.
    EXPECT_EQ(path, "../../strtool.toml");
    EXPECT_TRUE(none) << none_why;
    EXPECT_EQ(none_path, "");
    EXPECT_FALSE(failed);
    EXPECT_NE(fail_why.find("strtool.toml"), std::string::npos) << fail_why;
}

TEST(config_file, an_unreadable_config_names_the_reason) {
    test::temp_dir d;
    d.write("strtool.toml", "[check]\n");
    platform::host os;
    // The file exists and the fault hits its first read, so the message has to carry the system's
    // reason for EIO and not report a missing file.
    os.fail_call(platform::host_call::read, 1, EIO);
    strtool::config_file c;
    std::string why;
    EXPECT_FALSE(strtool::load_config(os, d / "strtool.toml", RULES, c, why));
    EXPECT_NE(why.find("Input/output error"), std::string::npos) << why;
}

}  // namespace
