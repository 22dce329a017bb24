// The checker's comments (suppressions, use hints), format-mismatch, and
// the GitHub and SARIF forms of a result.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "check/session.h"

namespace {

using nlohmann::json;

// What one run of the checker yields, gathered by run() so that tests compare plain strings and
// need no live session.
struct outcome {
    std::vector<std::string> lines;  // text format
    std::string summary, github, sarif;
    std::vector<std::string> remarks;
};

// Cuts text after each newline and drops the newline itself: "a\n\nb\n" gives "a", "" and "b", so
// blank lines are kept, and empty text gives no lines.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t nl = text.find('\n', at);
        lines.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    return lines;
}

// a.c and msg.h ("#define T 3") against file 4:
// 1 "Hello", 2 empty, 3 "%s has %s", 4 "%d%%", 5 "%n", 6 "Unused".
outcome run(const std::string& source, check::session_options o = {},
            std::vector<std::string> texts = {"Hello", "", "%s has %s", "%d%%", "%n", "Unused"},
            std::vector<std::pair<std::string, std::string>> sources = {}) {
    platform::host os;
    // Overrides whatever job count the caller's options hold, so each run through this helper uses
    // one job.
    o.jobs = 1;
    check::session s(os, o, [](const std::string&) {});
    check::bound_file b;
    b.file_no = 4;
    b.path = "MODS.STR";
    b.texts = std::move(texts);
    s.bind(b);
    // The pair list, when given, replaces the default sources entirely: source is then ignored and
    // msg.h is absent, so T is undefined. Callers that pass their own list therefore pass "" as
    // source.
    if (sources.empty()) sources = {{"a.c", source}, {"msg.h", "#define T 3\n"}};
    s.check_sources(sources);
    outcome r;
    std::string text;
    // The writer hands its output to a callback, so each call appends. Assigning would keep just
    // the last piece if the output came in several.
    s.write(check::output_format::text, false, [&](std::string_view p) { text.append(p); });
    s.write(check::output_format::github, false, [&](std::string_view p) { r.github.append(p); });
    s.write(check::output_format::sarif, false, [&](std::string_view p) { r.sarif.append(p); });
    r.lines = split_lines(text);
    r.summary = s.summary_lines();
    // Copied out because the session ends with this function, while the outcome lives on in the
    // test.
    r.remarks = s.totals().remarks;
    return r;
}

// Only the lines about a.c.
std::vector<std::string> of_source(const outcome& r) {
    // Findings about MODS.STR, such as unused-text, also stand in the lines. Most sources here
    // leave some texts unused, and dropping those lines spares each case from listing them.
    std::vector<std::string> out;
    for (const std::string& l : r.lines)
        if (l.rfind("a.c:", 0) == 0) out.push_back(l);
    return out;
}

// Tied to the default texts of run(): there are six, so text 9 is missing and the message says "6
// records". Adding a default text changes this string. It starts at the severity, and each case
// puts its own "a.c:line:column: " in front.
const std::string MISSING = "error: get_stringx(4, 9): text 9 is not in MODS.STR, which has 6 records [missing-text]";

// One source and what the checker must say about it. The name becomes part of the test's name, so
// it must be unique within its list and hold just letters, digits and underscores.
struct comment_case {
    const char* name;
    std::string source;
    std::vector<std::string> out;  // lines about a.c, with --report-unused-suppressions
    // Zero is a check too: the summary must then not contain the word "suppressed" at all.
    unsigned suppressed;
};
// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it, a
// failure would show the struct as raw bytes.
void PrintTo(const comment_case& c, std::ostream* os) { *os << c.name; }

class suppressions : public testing::TestWithParam<comment_case> {};

TEST_P(suppressions, silence_what_they_name_on_their_line_and_the_next) {
    const comment_case& c = GetParam();
    check::session_options o;
    // Turned on for each case, so an empty expected list also proves that the suppression counted
    // as used, or was never taken for one.
    o.report_unused_suppressions = true;
    const outcome r = run(c.source, o);
    EXPECT_EQ(of_source(r), c.out);
    // The leading comma and space pin the whole number: ", 1 suppressed" is not found in ", 11
    // suppressed".
    const std::string counted = ", " + std::to_string(c.suppressed) + " suppressed";
    if (c.suppressed) EXPECT_NE(r.summary.find(counted), std::string::npos) << r.summary;
    else EXPECT_EQ(r.summary.find("suppressed"), std::string::npos) << r.summary;
}

// Positions count from 1, and a suppression is reported where its comment starts: "get_stringx(4,
// 9);" has 18 characters, then a blank, so the comment is at column 20. One used rule is enough
// for a comment that names several. A malformed comment silences nothing and is reported as
// malformed-annotation alone, not as an unused suppression as well. A comment in a dead branch or
// a string literal gives no finding of its own, even with unused ones reported.
INSTANTIATE_TEST_SUITE_P(
    check, suppressions,
    testing::Values(
        comment_case{"same_line_one_rule", "get_stringx(4, 9); /* strtool: ignore missing-text */", {}, 1},
        comment_case{"line_before_every_rule", "// strtool: ignore\nget_stringx(4, 9);", {}, 1},
        comment_case{"two_lines_before_is_too_far", "// strtool: ignore\n\nget_stringx(4, 9);",
                     {"a.c:1:1: warning: this suppression silences nothing on its line or the next [unused-suppression]",
                      "a.c:3:1: " + MISSING},
                     0},
        comment_case{"another_rule_stays",
                     "get_stringx(4, 9); // strtool: ignore not-constant",
                     {"a.c:1:1: " + MISSING,
                      "a.c:1:20: warning: this suppression silences nothing on its line or the next [unused-suppression]"},
                     0},
        comment_case{"inside_a_string_literal_it_is_no_comment",
                     "const char *s = \"/* strtool: ignore */\"; get_stringx(4, 9);", {"a.c:1:42: " + MISSING}, 0},
        comment_case{"in_a_dead_branch_it_does_not_count", "#if 0\n// strtool: ignore\n#else\n#endif\nget_stringx(4, 9);",
                     {"a.c:5:1: " + MISSING}, 0},
        comment_case{"a_call_with_names_judged_later", "#define N 9\nget_stringx(4, N); // strtool: ignore missing-text",
                     {}, 1},
        comment_case{"several_rules_one_of_them_used",
                     "get_stringx(9, 1); /* strtool: ignore missing-text, out-of-range */", {}, 1},
        comment_case{"a_misspelt_verb",
                     "/* strtool: ignroe */\nget_stringx(4, 9);",
                     {"a.c:1:1: warning: \"strtool: ignroe\" is neither \"ignore\" nor \"uses\" [malformed-annotation]",
                      "a.c:2:1: " + MISSING},
                     0},
        comment_case{"an_unknown_rule",
                     "get_stringx(4, 9); // strtool: ignore missing-txt",
                     {"a.c:1:1: " + MISSING,
                      "a.c:1:20: warning: \"strtool: ignore\" names \"missing-txt\", which is no rule [malformed-annotation]"},
                     0},
        comment_case{"a_bad_hint", "/* strtool: uses 4:19..10 */",
                     {"a.c:1:1: warning: \"4:19..10\" is not N:M or N:M..K (file 0 to 6, texts 1 to 32767) "
                      "[malformed-annotation]"},
                     0}),
    [](const testing::TestParamInfo<comment_case>& i) { return std::string(i.param.name); });

// Text 1 exists, so the comment has nothing to silence, yet with default options no line appears.
// The parameterized tests run under the suite name "check/suppressions", so this plain TEST can
// share the word without mixing fixtures.
TEST(suppressions, unused_ones_are_reported_only_when_asked) {
    const outcome r = run("// strtool: ignore\nget_stringx(4, 1);");
    EXPECT_EQ(of_source(r), std::vector<std::string>{});
}

// One source checked against four texts, and what it does to the unused-text findings of the
// string file and to the findings in the source itself.
struct hint_case {
    const char* name;
    std::string source;
    std::vector<std::string> unused;  // the unused-text lines
    // Where this is true, unused is empty: a call whose number stays unknown might use any text,
    // so the checker names none as unused and leaves a remark instead.
    bool quiet_remark;                // unused-text was not reported for file 4
    std::vector<std::string> source_lines;
};
void PrintTo(const hint_case& c, std::ostream* os) { *os << c.name; }

class use_hints : public testing::TestWithParam<hint_case> {};

// File 4 here: 1 "A", 2 "B", 3 "C", 4 "D".
TEST_P(use_hints, mark_texts_used_and_account_for_computed_numbers) {
    const hint_case& c = GetParam();
    // The names in the default msg.h stay available, but i is not among them, so get_stringx(4, i)
    // has a number that cannot be worked out.
    const outcome r = run(c.source, {}, {"A", "B", "C", "D"});
    // Picked by rule tag rather than by path, so findings of other rules about the string file do
    // not disturb the comparison.
    std::vector<std::string> unused;
    for (const std::string& l : r.lines)
        if (l.find("[unused-text]") != std::string::npos) unused.push_back(l);
    EXPECT_EQ(unused, c.unused);
    bool remark = false;
    // Comparing with 0 ties the match to the start of the remark, and what follows the file number
    // is left open. Other remarks may be present without failing the case.
    for (const std::string& m : r.remarks) remark = remark || m.find("unused-text not reported for file 4") == 0;
    EXPECT_EQ(remark, c.quiet_remark);
    EXPECT_EQ(of_source(r), c.source_lines);
}

INSTANTIATE_TEST_SUITE_P(
    check, use_hints,
    testing::Values(
        hint_case{"a_computed_number_without_a_hint_keeps_the_file_quiet",
                  "void f(int i) { get_stringx(4, i); }",
                  {},
                  true,
                  {"a.c:1:17: warning: get_stringx(4, i): the text number is not constant: i is neither a #define nor an "
                   "enumerator in the scanned files [not-constant]"}},
        hint_case{"a_hint_on_the_line_before",
                  "/* strtool: uses 4:1..2 */\nvoid f(int i) { get_stringx(4, i); }",
                  {"MODS.STR: warning: text 3 is used by no call: \"C\" [unused-text]",
                   "MODS.STR: warning: text 4 is used by no call: \"D\" [unused-text]"},
                  false,
                  {}},
        hint_case{"a_hint_on_the_same_line_after_the_call",
                  "void f(int i) { get_stringx(4, i + 1); } // strtool: uses 4:1..3",
                  {"MODS.STR: warning: text 4 is used by no call: \"D\" [unused-text]"},
                  false,
                  {}},
        hint_case{"a_hint_far_from_the_call_marks_texts_but_the_call_still_counts",
                  "/* strtool: uses 4:1 */\n\n\nvoid f(int i) { get_stringx(4, i); }",
                  {},
                  true,
                  {"a.c:4:17: warning: get_stringx(4, i): the text number is not constant: i is neither a #define nor an "
                   "enumerator in the scanned files [not-constant]"}},
        hint_case{"a_hint_alone_marks_texts",
                  "/* strtool: uses 4:2, 4:4 */ get_stringx(4, 1);",
                  {"MODS.STR: warning: text 3 is used by no call: \"C\" [unused-text]"},
                  false,
                  {}},
        hint_case{"a_hint_in_a_literal_marks_nothing",
                  "const char *s = \"/* strtool: uses 4:1..4 */\";",
                  {"MODS.STR: warning: text 1 is used by no call: \"A\" [unused-text]",
                   "MODS.STR: warning: text 2 is used by no call: \"B\" [unused-text]",
                   "MODS.STR: warning: text 3 is used by no call: \"C\" [unused-text]",
                   "MODS.STR: warning: text 4 is used by no call: \"D\" [unused-text]"},
                  false,
                  {}}),
    [](const testing::TestParamInfo<hint_case>& i) { return std::string(i.param.name); });

// One call that may take a text as its format, with the findings expected in a.c. An empty list
// means that the call fits or that the checker does not judge it.
struct format_case {
    const char* name;
    std::string source;
    std::vector<std::string> out;  // lines about a.c
};
void PrintTo(const format_case& c, std::ostream* os) { *os << c.name; }

class format_mismatch : public testing::TestWithParam<format_case> {};

TEST_P(format_mismatch, a_text_used_as_a_format_fits_its_call) {
    const format_case& c = GetParam();
    check::session_options o;
    // The number is the position of the format among the call's arguments, counted from 1: in
    // log_msg(LOG_ERR, get_stringx(4, 3), "a", 7) it is the second. The printf family is known
    // without being listed here.
    o.format_calls.push_back({"log_msg", 2});
    EXPECT_EQ(of_source(run(c.source, o)), c.out);
}

// Has no "error: " in front, unlike D_PERCENT below, so cases that use it supply the severity
// along with the position.
const std::string TWO_S = "get_stringx(4, 3): printf's format \"%s has %s\": ";
// "%d%%" takes one argument, not two, because "%%" prints a percent sign and consumes nothing.
const std::string D_PERCENT = "error: get_stringx(4, 4): printf's format \"%d%%\": the text takes 1 argument, the call "
                              "gives 0; %d has none [format-mismatch]";

// Arguments are numbered from the one after the format: in the log_msg case "a" is 1 and 7 is 2.
// Literals are checked for kind, while a plain name counts as an argument of unknown kind. Commas
// inside pick(a, b) do not count, so the text there is still sprintf's second argument. As
// sprintf's first argument a text is not a format. In "\xc3printf" the escape ends before p, which
// is no hex digit, so the source holds the byte C3 directly before the name.
INSTANTIATE_TEST_SUITE_P(
    check, format_mismatch,
    testing::Values(
        format_case{"fits", "printf(get_stringx(4, 3), \"a\", \"b\");", {}},
        format_case{"too_few",
                    "printf(get_stringx(4, 3), \"a\");",
                    {"a.c:1:8: error: " + TWO_S + "the text takes 2 arguments, the call gives 1; %s has none "
                     "[format-mismatch]"}},
        format_case{"too_many",
                    "printf(get_stringx(4, 3), \"a\", \"b\", \"c\");",
                    {"a.c:1:8: error: " + TWO_S + "the text takes 2 arguments, the call gives 3 [format-mismatch]"}},
        format_case{"wrong_kind",
                    "printf(get_stringx(4, 3), 1, \"b\");",
                    {"a.c:1:8: error: " + TWO_S + "argument 1 is int, but %s takes char * [format-mismatch]"}},
        format_case{"a_name_is_not_checked_for_kind", "printf(get_stringx(4, 3), name, count);", {}},
        format_case{"percent_percent_takes_nothing", "printf(get_stringx(4, 4), 5);", {}},
        format_case{"percent_percent_text_without_its_argument",
                    "printf(get_stringx(4, 4));",
                    {"a.c:1:8: error: get_stringx(4, 4): printf's format \"%d%%\": the text takes 1 argument, the call "
                     "gives 0; %d has none [format-mismatch]"}},
        format_case{"percent_n_is_always_wrong",
                    "printf(get_stringx(4, 5), &n);",
                    {"a.c:1:8: error: get_stringx(4, 5): printf's format \"%n\": \"%n\" writes through its argument: a "
                     "stored text must never hold it [format-mismatch]"}},
        format_case{"fprintf_second",
                    "fprintf(stderr, get_stringx(4, 3), \"a\");",
                    {"a.c:1:17: error: get_stringx(4, 3): fprintf's format \"%s has %s\": the text takes 2 arguments, "
                     "the call gives 1; %s has none [format-mismatch]"}},
        format_case{"snprintf_third",
                    "snprintf(buf, sizeof(buf), get_stringx(4, 3), x, y);", {}},
        format_case{"sprintf_second_counted_past_a_nested_call",
                    "sprintf(pick(a, b), get_stringx(4, 3));",
                    {"a.c:1:21: error: get_stringx(4, 3): sprintf's format \"%s has %s\": the text takes 2 arguments, "
                     "the call gives 0; %s has none [format-mismatch]"}},
        format_case{"not_the_format_position", "printf(\"%s\", get_stringx(4, 3));", {}},
        format_case{"not_a_format_call", "puts(get_stringx(4, 3));", {}},
        format_case{"the_text_in_an_expression_is_not_judged", "printf(get_stringx(4, 3) + 1, 2);", {}},
        format_case{"a_named_text_number",
                    "printf(get_stringx(4, T), \"a\");",
                    {"a.c:1:8: error: get_stringx(4, T): printf's format \"%s has %s\": the text takes 2 arguments, the "
                     "call gives 1; %s has none [format-mismatch]"}},
        format_case{"a_format_call_of_ones_own",
                    "log_msg(LOG_ERR, get_stringx(4, 3), \"a\", 7);",
                    {"a.c:1:18: error: get_stringx(4, 3): log_msg's format \"%s has %s\": argument 2 is int, but %s "
                     "takes char * [format-mismatch]"}},
        format_case{"suppressed", "printf(get_stringx(4, 5), &n); // strtool: ignore format-mismatch", {}},
        // Told by the bytes around the call, or by its tokens where the bytes do not settle it.
        format_case{"blanks_around", "x = printf (  get_stringx(4, 4)\t) ;", {"a.c:1:15: " + D_PERCENT}},
        format_case{"a_longer_name_is_another_call", "x$printf(get_stringx(4, 4)); \xc3printf(get_stringx(4, 4));", {}},
        format_case{"a_comment_before_the_name", "/* c */printf(get_stringx(4, 4));", {"a.c:1:15: " + D_PERCENT}},
        format_case{"a_comment_or_a_line_after_the_call",
                    "printf(get_stringx(4, 4) /* c */);\nprintf(get_stringx(4, 4)\n);",
                    {"a.c:1:8: " + D_PERCENT, "a.c:2:8: " + D_PERCENT}},
        format_case{"a_spliced_name_is_not_read_back", "prin\\\ntf(get_stringx(4, 4));", {}},
        format_case{"no_conversion_no_argument", "printf(get_stringx(4, 1));", {}},
        format_case{"no_conversion_but_an_argument",
                    "printf(get_stringx(4, 1), 2);",
                    {"a.c:1:8: error: get_stringx(4, 1): printf's format \"Hello\": the text takes 0 arguments, the "
                     "call gives 1 [format-mismatch]"}},
        format_case{"the_same_last_byte_in_another_call", "sprintf(get_stringx(4, 4)); pf(get_stringx(4, 4));", {}}),
    [](const testing::TestParamInfo<format_case>& i) { return std::string(i.param.name); });

TEST(github_format, lines_escaped_as_workflow_commands) {
    check::session_options o;
    // Both texts are "Hello" and b.c uses text 1, so text 2 is at once unused and a duplicate. The
    // call in b.c is fine and must add no line.
    const outcome r = run("", o, {"Hello", "Hello"},
                          {{"dir,x:y/a.c", "get_stringx(4, 9);\nget_stringx(3, 1);"}, {"b.c", "get_stringx(4, 1);"}});
    // Order is part of the comparison. In the file property a comma becomes %2C and a colon %3A,
    // since these separate the parts of a workflow command. Findings about a string file carry no
    // line or col.
    EXPECT_EQ(split_lines(r.github),
              (std::vector<std::string>{
                  "::warning file=MODS.STR,title=unused-text::text 2 is used by no call: \"Hello\"",
                  "::notice file=MODS.STR,title=duplicate-text::text 2 holds the same text as text 1: \"Hello\"",
                  "::error file=dir%2Cx%3Ay/a.c,line=1,col=1,title=missing-text::get_stringx(4, 9): text 9 is not in "
                  "MODS.STR, which has 2 records",
                  "::error file=dir%2Cx%3Ay/a.c,line=2,col=1,title=unbound-file::get_stringx(3, 1): no string file is "
                  "bound to file number 3"}));
    // A message keeps : and , but escapes %, CR and LF.
    platform::host os;
    // Built by hand because run() always binds the path MODS.STR, and this part needs a path with
    // awkward characters.
    check::session_options so;
    so.jobs = 1;
    check::session s(os, so, [](const std::string&) {});
    check::bound_file b;
    b.file_no = 4;
    // The path appears both as a file property and inside the missing-text message, so one name
    // tests the escaping in both places. A raw CR or LF would split the command over two lines.
    b.path = "50%\r\nOFF.STR";
    b.texts = {"x"};
    s.bind(b);
    s.check_sources({{"a.c", "get_stringx(4, 2);"}});
    std::string out;
    s.write(check::output_format::github, false, [&](std::string_view p) { out.append(p); });
    // Compares the raw output, not split lines, so the newline after each command is checked as
    // well. Text 1 is unused because the one call asks for text 2.
    EXPECT_EQ(out,
              "::warning file=50%25%0D%0AOFF.STR,title=unused-text::text 1 is used by no call: \"x\"\n"
              "::error file=a.c,line=1,col=1,title=missing-text::get_stringx(4, 2): text 2 is not in 50%25%0D%0AOFF.STR, "
              "which has 1 record\n");
}

TEST(sarif, locations_rules_and_notifications) {
    platform::host os;
    check::session_options o;
    o.jobs = 1;
    check::session s(os, o, [](const std::string&) {});
    check::bound_file b;
    b.file_no = 4;
    b.path = "MODS.STR";
    b.texts = {"Hello", "Hello"};
    s.bind(b);
    // This form of bind takes a path to read instead of ready texts. The file does not exist, and
    // that failure is what the invocation checks at the end look for.
    s.bind(2, "/nonexistent/dir/GONE.STR");
    // One absolute and one relative path, as the two are written differently. The first call has a
    // finding and the second has none.
    s.check_sources({{"/abs/dir/u.c", "get_stringx(4, 9);"}, {"./src/a b.c", "get_stringx(4, 1);"}});
    std::string out;
    s.write(check::output_format::sarif, false, [&](std::string_view p) { out.append(p); });
    // Parsing throws on malformed JSON, so this also checks that the output is well formed. The
    // references below point into doc, which must outlive them.
    const json doc = json::parse(out);
    const json& run0 = doc["runs"][0];
    const json& driver = run0["tool"]["driver"];
    EXPECT_EQ(driver["informationUri"], "man:strtool(1)");
    // The driver lists the whole rule table, not just the rules with results in this run. An
    // ASSERT, because the loop below would pass without checking anything on an empty list.
    ASSERT_EQ(driver["rules"].size(), static_cast<std::size_t>(check::RULE_COUNT));
    for (const json& r : driver["rules"]) EXPECT_EQ(r["helpUri"], "man:strtool(1)#" + r["id"].get<std::string>());
    // The root of relative paths, absolute, ending in "/".
    const std::string root = run0["originalUriBaseIds"]["SRCROOT"]["uri"];
    // The trailing slash matters when a relative URI is resolved: without it the last directory of
    // the root would be replaced instead of extended.
    EXPECT_EQ(root.rfind("file:///", 0), 0u);
    EXPECT_EQ(root.back(), '/');

    std::map<std::string, json> by_rule;
    // A later result of the same rule overwrites an earlier one. That is harmless for the two
    // rules looked up below, as each has one finding: text 9 is missing once and text 2 is the one
    // duplicate.
    for (const json& res : run0["results"]) by_rule[res["ruleId"]] = res["locations"][0]["physicalLocation"];
    const json& abs = by_rule["missing-text"];
    EXPECT_EQ(abs["artifactLocation"], json::parse(R"({"uri":"file:///abs/dir/u.c"})"));
    // Compares the whole object, so an added field such as an end column would fail here.
    EXPECT_EQ(abs["region"], json::parse(R"({"startLine":1,"startColumn":1})"));
    // A string file's finding: relative, and no region at all without a line.
    const json& dup = by_rule["duplicate-text"];
    EXPECT_EQ(dup["artifactLocation"], json::parse(R"({"uri":"MODS.STR","uriBaseId":"SRCROOT"})"));
    EXPECT_FALSE(dup.contains("region"));
    // Looks for the form this path takes in a result, with "./" dropped and the blank as %20. The
    // next test expects the same form when the file does have a finding.
    bool relative_source = false;
    for (const json& res : run0["results"])
        relative_source = relative_source || res["locations"][0]["physicalLocation"]["artifactLocation"] ==
                                                 json::parse(R"({"uri":"src/a%20b.c","uriBaseId":"SRCROOT"})");
    EXPECT_FALSE(relative_source);  // its call is fine: no result

    // The string file that could not be read, as an error notification.
    const json& inv = run0["invocations"][0];
    EXPECT_EQ(inv["executionSuccessful"], false);
    // Without this flag the loop would pass when there is no error notification at all.
    bool listed = false;
    for (const json& n : inv["toolExecutionNotifications"]) {
        if (n["level"] != "error") continue;
        listed = true;
        EXPECT_NE(n["message"]["text"].get<std::string>().find("/nonexistent/dir/GONE.STR"), std::string::npos);
        // Part of the system's own text for a missing file, so the notification must give the
        // cause as well as the path.
        EXPECT_NE(n["message"]["text"].get<std::string>().find("No such file"), std::string::npos);
        EXPECT_EQ(n["locations"][0]["physicalLocation"]["artifactLocation"]["uri"], "file:///nonexistent/dir/GONE.STR");
    }
    EXPECT_TRUE(listed);
}

// The counterpart of the test above: here the relative source has a finding, and each file could
// be bound, so the invocation counts as successful in spite of an error among the results.
TEST(sarif, a_relative_source_gets_the_root_base_id) {
    const outcome r = run("", {}, {"Hello"}, {{"./src/a b.c", "get_stringx(4, 9);"}});
    const json doc = json::parse(r.sarif);
    // Index 0 relies on the order of the results: text 1 is unused, so MODS.STR has a finding too,
    // and the source's finding must come before it.
    const json& loc = doc["runs"][0]["results"][0]["locations"][0]["physicalLocation"];
    EXPECT_EQ(loc["artifactLocation"], json::parse(R"({"uri":"src/a%20b.c","uriBaseId":"SRCROOT"})"));
    EXPECT_EQ(doc["runs"][0]["invocations"][0]["executionSuccessful"], true);
    // An empty array is required, not a missing key or null.
    EXPECT_EQ(doc["runs"][0]["invocations"][0]["toolExecutionNotifications"], json::array());
}

}  // namespace

namespace {

// An editor's session: a file edited to carry a suppression, then a hint.
TEST(suppressions, hold_through_updates) {
    platform::host os;
    check::session_options o;
    o.jobs = 1;
    // Set before the sources are checked, because the test goes on to change a.c with update() in
    // the same session.
    o.keep_for_updates = true;
    o.report_unused_suppressions = true;
    check::session s(os, o, [](const std::string&) {});
    check::bound_file b;
    b.file_no = 4;
    b.path = "MODS.STR";
    b.texts = {"A", "B"};
    s.bind(b);
    s.check_sources({{"a.c", "get_stringx(4, 9);\n"}, {"msg.h", "#define N 9\n"}});
    // The starting point: one unsuppressed missing-text. If it were absent, the empty lists after
    // the edits would prove nothing.
    ASSERT_EQ(s.findings_of("a.c").size(), 1u);
    const std::string edited = "get_stringx(4, 9); // strtool: ignore\nget_stringx(4, N);\n";
    s.update("a.c", &edited);
    EXPECT_TRUE(s.findings_of("a.c").empty());
    // Counts both silenced calls, which shows that the findings were suppressed and not simply
    // lost in the update.
    EXPECT_EQ(s.totals().suppressed, 2u);
    // Replaces the whole of a.c, so the suppression and its two calls are gone. The hint marks
    // text 1 and accounts for the computed call on the same line.
    const std::string hinted = "/* strtool: uses 4:1 */ void f(int i) { get_stringx(4, i); }\n";
    s.update("a.c", &hinted);
    EXPECT_TRUE(s.findings_of("a.c").empty());
    std::vector<std::string> unused;
    // Only a.c was edited, yet the findings of MODS.STR must follow. The message field holds
    // neither path, severity nor rule tag, so the expected string is shorter than a text-format
    // line.
    for (const check::report_line& l : s.findings_of("MODS.STR")) unused.push_back(l.message);
    EXPECT_EQ(unused, std::vector<std::string>{"text 2 is used by no call: \"B\""});
}

}  // namespace
