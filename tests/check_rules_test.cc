// Each rule on a small tree held in memory, and the three output formats.
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "check/session.h"

namespace {

using nlohmann::json;

// Runs the whole checker on sources and string files held in memory and looks at what it writes. A
// tree is the input; run binds its string files to a session, checks the sources, and collects
// each output format, the summary and the remarks in a result. A table gives the exact lines
// expected for each rule, and further tests compare runs on one thread with runs on several, probe
// how numbers in calls are read, and parse the json and sarif documents. Text numbers count from
// 1, so a text's number is its index plus one.
struct tree {
    std::vector<std::pair<std::string, std::string>> sources;  // path, text
    std::vector<check::bound_file> bindings;
    check::session_options opts;
};

// A check's output in every form.
struct result {
    // The text format is written twice, without and with colour codes; the other formats are
    // written once.
    std::string text, colored, json, sarif, github, summary;
    std::vector<std::string> remarks;
};

// The defaults bind MODS.STR to file number 4, which is what most calls in these tests ask for.
// Element 0 of texts is text 1.
check::bound_file file4(std::vector<std::string> texts, std::int16_t file_no = 4, std::string path = "MODS.STR") {
    check::bound_file b;
    b.file_no = file_no;
    b.path = std::move(path);
    b.texts = std::move(texts);
    return b;
}

// Runs a session with `workers` threads on the tree.
result run(const tree& t, std::size_t workers = 1) {
    platform::host os;
    check::session_options o = t.opts;
    // Replaces any job count in the tree's own options, so the workers argument decides.
    o.jobs = static_cast<unsigned>(workers);
    check::session s(os, o, [](const std::string&) {});
    // The string files are bound before the sources are checked, since the findings depend on
    // which files and texts exist.
    for (const check::bound_file& b : t.bindings) s.bind(b);
    s.check_sources(t.sources);
    result r;
    // Makes a sink that appends each piece to one string, since a format may hand over its output
    // in many pieces. The sink keeps a reference, so the string must outlive the write.
    auto into = [](std::string& out) { return [&out](std::string_view piece) { out.append(piece); }; };
    s.write(check::output_format::text, false, into(r.text));
    s.write(check::output_format::text, true, into(r.colored));
    s.write(check::output_format::json, false, into(r.json));
    s.write(check::output_format::sarif, false, into(r.sarif));
    s.write(check::output_format::github, false, into(r.github));
    r.summary = s.summary_lines();
    r.remarks = s.totals().remarks;
    return r;
}

// Gives the names MSG_BYE = 3, T_HELLO = 1 and T_EMPTY = 2, the last by counting on from the
// enumerator before it.
const std::string HEADER =
    "#define MSG_BYE 3\n"
    "enum { T_HELLO = 1, T_EMPTY };\n";

struct rule_case {
    const char* name;
    std::string source;            // a.c, after HEADER in msg.h
    std::vector<std::string> out;  // text format lines
    std::vector<std::string> remarks;
};

// gtest uses this to print the parameter, so a failing case is shown by its name rather than as
// raw bytes.
void PrintTo(const rule_case& c, std::ostream* os) { *os << c.name; }

class rules : public testing::TestWithParam<rule_case> {};

// MODS.STR on file 4: 1 "Hello", 2 empty, 3 "Bye", 4 "Hello", 5 "Unused".
TEST_P(rules, on_a_small_tree) {
    const rule_case& c = GetParam();
    tree t;
    // a.c does not include msg.h: names are looked up in all the sources given, and in this way
    // a.c gets the header's constants.
    t.sources = {{"a.c", c.source}, {"msg.h", HEADER}};
    t.bindings = {file4({"Hello", "", "Bye", "Hello", "Unused"})};
    const result r = run(t);
    std::vector<std::string> lines;
    const std::string text = r.text;
    for (std::size_t at = 0; at < text.size();) {
        // Counts on a newline after each line, the last included. Without one, find would give
        // npos, at would wrap to 0, and the loop would start over.
        const std::size_t nl = text.find('\n', at);
        lines.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    EXPECT_EQ(lines, c.out);
    EXPECT_EQ(r.remarks, c.remarks);
}

const std::string USES_ALL = "get_stringx(4, T_HELLO); get_stringx(4, MSG_BYE); get_stringx(4, 4); get_stringx(4, 5);\n";
// Texts 1 and 4 are both "Hello" in the tree of this table, so each case expects this note,
// whatever its calls are.
const std::string DUP = "MODS.STR: note: text 4 holds the same text as text 1: \"Hello\" [duplicate-text]";

// Lines are compared exactly, columns included: "get_stringx(7, 1); " is 19 bytes long, so the
// second call on a line is at column 20. 0x8000 is 32768, one past the largest text number. A call
// whose number is not constant might use any text, so unused-text is then held back and a remark
// gives the count of such calls.
INSTANTIATE_TEST_SUITE_P(
    each_rule, rules,
    testing::Values(
        rule_case{"clean", USES_ALL, {DUP}, {}},
        rule_case{"missing_text_empty_and_beyond",
                  USES_ALL + "get_stringx(4, T_EMPTY);\nget_stringx(4, 9);\n",
                  {DUP, "a.c:2:1: error: get_stringx(4, T_EMPTY): text 2 in MODS.STR is empty [missing-text]",
                   "a.c:3:1: error: get_stringx(4, 9): text 9 is not in MODS.STR, which has 5 records [missing-text]"},
                  {}},
        // T_EMPTY counts on from T_HELLO, which no call names.
        rule_case{"an_enumerator_after_one_no_call_names",
                  "get_stringx(4, 1); get_stringx(4, MSG_BYE); get_stringx(4, 4); get_stringx(4, 5);\nget_stringx(4, T_EMPTY);\n",
                  {DUP, "a.c:2:1: error: get_stringx(4, T_EMPTY): text 2 in MODS.STR is empty [missing-text]"},
                  {}},
        rule_case{"unbound_file", USES_ALL + "get_stringx(2, 1);\n",
                  {DUP, "a.c:2:1: error: get_stringx(2, 1): no string file is bound to file number 2 [unbound-file]"}, {}},
        rule_case{"out_of_range",
                  USES_ALL + "get_stringx(7, 1); get_stringx(-1, 1);\nget_stringx(4, 0); get_stringx(4, 0x8000);\n",
                  {DUP, "a.c:2:1: error: get_stringx(7, 1): file number 7 is outside 0..6 [out-of-range]",
                   "a.c:2:20: error: get_stringx(-1, 1): file number -1 is outside 0..6 [out-of-range]",
                   "a.c:3:1: error: get_stringx(4, 0): text number 0 is outside 1..32767 [out-of-range]",
                   "a.c:3:20: error: get_stringx(4, 0x8000): text number 32768 is outside 1..32767 [out-of-range]"},
                  {}},
        rule_case{"not_constant_text_keeps_unused_quiet", "get_stringx(4, T_HELLO);\nget_stringx(4, n);\n",
                  {DUP, "a.c:2:1: warning: get_stringx(4, n): the text number is not constant: n is neither a #define nor "
                   "an enumerator in the scanned files [not-constant]"},
                  {"unused-text not reported for file 4: 1 call with a text number that is not constant"}},
        rule_case{"not_constant_file", "get_stringx(f(), 1);\n",
                  {DUP, "a.c:1:1: warning: get_stringx(f(), 1): the file number is not constant: f(...) is a call "
                        "[not-constant]"},
                  {"unused-text not reported for file 4: 1 call with a file number that is not constant"}},
        rule_case{"unused_text", "get_stringx(4, 1); get_stringx(4, 3);\n",
                  {"MODS.STR: warning: text 4 is used by no call: \"Hello\" [unused-text]",
                   "MODS.STR: warning: text 5 is used by no call: \"Unused\" [unused-text]", DUP},
                  {}},
        rule_case{"calls_in_dead_code_use_nothing", USES_ALL + "#if 0\nget_stringx(4, 77);\n#endif\n/* get_stringx(4, 78) */\n",
                  {DUP}, {}},
        // Line 1 comes before a.c's own #define, so it sees the tree's two
        // values; line 3 sees a.c's own, in force there.
        rule_case{"ambiguous_name", USES_ALL + "#define MSG_BYE 4\nget_stringx(4, MSG_BYE);\n",
                  {DUP,
                   "a.c:1:26: warning: get_stringx(4, MSG_BYE): the text number is not constant: MSG_BYE is ambiguous: "
                   "4 (a.c:2), 3 (msg.h:1) [not-constant]"},
                  {"unused-text not reported for file 4: 1 call with a text number that is not constant"}},
        rule_case{"wrong_argument_count", USES_ALL + "get_stringx(4);\n",
                  {DUP, "a.c:2:1: warning: get_stringx(4): takes 2 arguments, not 1 [not-constant]"},
                  {"unused-text not reported for file 4: 1 call with a file number that is not constant"}}));

// Thousands of findings over many files: the lines made on threads, a block
// of files each, come out exactly as one thread writes them.
TEST(rules, lines_made_on_threads_come_out_as_one_thread_writes_them) {
    tree t;
    for (int f = 0; f < 40; ++f) {
        std::string source;
        // The numbers run from 2 to 901 while the file holds a single text, so each of the 40 *
        // 300 calls gives one missing-text finding. Text 1 is never asked for, which adds the one
        // unused-text finding.
        for (int k = 0; k < 300; ++k) source += "get_stringx(4, " + std::to_string(2 + (k * 7 + f) % 900) + ");\n";
        // Spread over seven folders, so the order in which files are given is not the order of
        // their paths.
        t.sources.push_back({"d" + std::to_string(f % 7) + "/f" + std::to_string(f) + ".c", source});
    }
    t.bindings = {file4({"Hello"})};
    const result one = run(t, 1), four = run(t, 4);
    EXPECT_EQ(std::count(one.text.begin(), one.text.end(), '\n'), 40 * 300 + 1);  // and the unused-text finding
    EXPECT_EQ(one.text, four.text);
    EXPECT_EQ(one.colored, four.colored);
    EXPECT_EQ(one.github, four.github);
    EXPECT_EQ(one.json, four.json);
}

// With unused-text off there is nothing to excuse: no remark that it was not reported.
TEST(rules, no_unused_text_remark_when_the_rule_is_off) {
    tree t;
    t.sources = {{"a.c", "get_stringx(4, n); get_stringx(f(), 1);\n"}};
    t.bindings = {file4({"Hello"})};
    // Both calls are not constant, one in its text number and one in its file number, yet they
    // share one remark for file 4.
    EXPECT_EQ(run(t).remarks.size(), 1u);
    t.opts.levels[static_cast<std::size_t>(check::rule::unused_text)] = check::LEVEL_OFF;
    const result r = run(t);
    EXPECT_TRUE(r.remarks.empty()) << r.remarks[0];
    // Turning off unused-text must not silence the findings about the calls themselves.
    EXPECT_NE(r.text.find("[not-constant]"), std::string::npos);
}

// Text numbers of one to five digits are read fast, as one word of the
// bytes that end them where eight are there: at the start of a file, after
// a short call name, split by a splice, with the bytes before them of every
// kind. The texts a call names are the ones it marks used, and no other.
TEST(rules, short_text_numbers_mark_their_own_texts) {
    const std::vector<int> numbers = {1, 7, 9, 10, 42, 99, 100, 808, 999, 1000, 4321, 9999, 10000, 12345};
    // As many texts as the largest number used, each one different, so that neither missing-text
    // nor duplicate-text has anything to report.
    std::vector<std::string> texts(12345);
    for (std::size_t k = 0; k < texts.size(); ++k) texts[k] = "T" + std::to_string(k + 1);
    tree t;
    // With -1 the call names its file in its first argument, as in g(4,1).
    t.opts.calls = {{"g", -1}};
    std::string source = "g(4,1);g(4, 7);\n";  // the first within eight bytes of the start
    for (const int n : numbers) source += "x = g(4," + std::to_string(n) + "); y = g( 4 ,\t" + std::to_string(n) + " );\n";
    source += "g(4, 1\\\n2);\n";  // 12, its digits joined across a splice
    t.sources = {{"a.c", source}};
    t.bindings = {file4(texts)};
    const result r = run(t);
    std::vector<int> used = numbers;
    used.push_back(12);
    std::size_t unused = 0;
    for (std::size_t at = 0; at < r.text.size();) {
        const std::size_t nl = r.text.find('\n', at);
        const std::string line = r.text.substr(at, nl - at);
        at = nl + 1;
        // A line about any other rule means that a number was misread, for example as one outside
        // the file.
        ASSERT_NE(line.find("[unused-text]"), std::string::npos) << line;
        // The word after the number matters: "text 1 is" does not match a line about text 10 or
        // 12345.
        for (const int n : used) ASSERT_EQ(line.find("text " + std::to_string(n) + " is"), std::string::npos) << line;
        ++unused;
    }
    // 14 numbers and the spliced 12 leave 12345 - 15 = 12330 texts that must all be reported. A
    // call that marked a wrong text as well would make this count too small.
    EXPECT_EQ(unused, texts.size() - used.size());
}

// Calls that read like "(4, 12)" but are not two short decimals, each with
// room after it for the scan's quickest reading: the text each one uses, as
// the compiler would read its numbers, or its finding.
TEST(rules, argument_lists_like_two_numbers_are_read_as_the_compiler_reads_them) {
    struct pair_case {
        const char* call;
        int used;             // the text marked used, or 0
        const char* finding;  // part of the one finding, or ""
    };
    const pair_case cases[] = {
        {"g(4,12)", 12, ""},
        {"g( 4 ,\t12 )", 12, ""},
        {"g(  4  ,         12     )", 12, ""},  // longer than a vector
        {"g(4,     123456)", 0, "text number 123456 is outside 1..32767"},
        {"g(4,012)", 10, ""},  // octal
        {"g(04,12)", 12, ""},
        {"g(4,12u)", 12, ""},
        {"g(4,0x12)", 18, ""},
        {"g(0x4,0X00c)", 12, ""},
        {"g(4,0x1234u)", 0, "text 4660 is not in MODS.STR"},
        {"g(4,0x10000)", 0, "text number 65536 is outside 1..32767"},
        {"g(4,1'2)", 12, ""},  // a digit separator
        {"g(4,1\\\n2)", 12, ""},
        {"g(4,1/*x*/)", 1, ""},
        {"g(4,123456)", 0, "text number 123456 is outside 1..32767"},
        {"g(4,0)", 0, "text number 0 is outside 1..32767"},
        {"g(4,13)", 0, "text 13 in MODS.STR is empty"},
        {"g(9,12)", 0, "file number 9 is outside 0..6"},
        {"g(3,12)", 0, "no string file is bound to file number 3"},
        {"g(4,12,3)", 0, "takes 2 arguments, not 3"},
        {"m(4,12)", 0, "takes 1 argument, not 2"},  // m's file is fixed: its one argument is the text number
        {"printf(g(4,14))", 14, "the text takes 1 argument, the call gives 0"},
        {"printf(g(4,0xe) )", 14, "the text takes 1 argument, the call gives 0"},
        {"printf(g(4,12))", 12, ""},
        {"printf(g(4,12), x)", 12, "the text takes 0 arguments, the call gives 1"},
        {"printf(\"%s\", g(4,12))", 12, ""},
    };
    std::vector<std::string> texts(20);
    for (std::size_t k = 0; k < texts.size(); ++k) texts[k] = "T" + std::to_string(k + 1);
    // Index 12 is text 13, the empty one, and index 13 is text 14, whose %d wants an argument when
    // printf is given it.
    texts[12] = "";
    texts[13] = "T%d";
    for (const pair_case& c : cases) {
        SCOPED_TRACE(c.call);
        tree t;
        // g takes the file number as its first argument, while m always reads file 4 and takes
        // just a text number.
        t.opts.calls = {{"g", -1}, {"m", 4}};
        t.sources = {{"a.c", std::string("x = ") + c.call + ";\n/* room after the call, more than a read takes */\n"}};
        t.bindings = {file4(texts)};
        const result r = run(t);
        // A case with no finding may still have lines about unused texts, but those start with
        // MODS.STR, so the search is for lines that belong to a.c.
        if (*c.finding) EXPECT_NE(r.text.find(c.finding), std::string::npos) << r.text;
        else EXPECT_EQ(r.text.find("a.c:"), std::string::npos) << r.text;
        auto unused = [&](int n) { return r.text.find("text " + std::to_string(n) + " is used by no call") != std::string::npos; };
        if (c.used) {
            EXPECT_FALSE(unused(c.used)) << r.text;
            // Some other text must be reported as unused. If unused-text had been held back, the
            // check above would pass without proving anything. Text 20 serves for this, or 19
            // should a case use 20 itself.
            EXPECT_TRUE(unused(c.used == 20 ? 19 : 20)) << r.text;
        }
    }
}

TEST(rules, results_do_not_depend_on_how_files_are_shared_out) {
    tree t;
    // The names count down from f100 to f71, so the files are not given in the order of their
    // paths. Each file defines its own name with a value from 0 to 6. The second call has the
    // words i % 3 in the source itself, and i is defined nowhere, so its file number is not
    // constant.
    for (int i = 0; i < 30; ++i)
        t.sources.emplace_back("src/f" + std::to_string(100 - i) + ".c",
                               "#define M" + std::to_string(i) + " " + std::to_string(i % 7) +
                                   "\nget_stringx(4, M" + std::to_string(i) + "); get_stringx(i % 3, " +
                                   std::to_string(i) + ");\nget_stringx(0, 1);\n");
    // For file 4 the values 0 to 6 cover a number out of range, texts that are there (1, 2 and 4),
    // an empty one (3) and two past the end (5 and 6), so several rules have findings to put in
    // order.
    t.bindings = {file4({"a", "b", "", "a"}), file4({"x"}, 0, "MAIN.STR")};
    const result one = run(t, 1), many = run(t, 7);
    EXPECT_EQ(one.text, many.text);
    EXPECT_EQ(one.json, many.json);
    EXPECT_EQ(one.sarif, many.sarif);
    EXPECT_EQ(one.summary, many.summary);
}

// A tree shared by the json and sarif tests. It has a blank in a source path, which a URI must
// encode, a text that is not valid UTF-8, two calls for texts that do not exist, and two texts
// that are the same.
tree format_tree() {
    tree t;
    t.sources = {{"src/a b.c", "get_stringx(4, 1);\nget_stringx(4, 9); get_stringx(4,1);\n"}, {"src/z.h", "get_stringx(0, 2);"}};
    // In file-number order, as the checker keeps them.
    t.bindings = {file4({"Main \xff text"}, 0, "MAIN.STR"), file4({"Hello", "Bye", "Hello"})};
    t.opts.keep_uses = true;
    return t;
}

TEST(formats, json_document) {
    const tree t = format_tree();
    const json doc = json::parse(run(t).json);
    EXPECT_EQ(doc["version"], 1);
    ASSERT_TRUE(doc["findings"].is_array());
    const json& first = doc["findings"][0];
    // The one call on file 0 asks for text 2, which leaves text 1 of MAIN.STR unused. That finding
    // belongs to a string file, not to a place in a source, so its line and column are null.
    EXPECT_EQ(first["path"], "MAIN.STR");  // sorted by path: "MAIN.STR" < "MODS.STR" < "src/..."
    EXPECT_EQ(first["rule"], "unused-text");
    EXPECT_EQ(first["level"], "warning");
    EXPECT_TRUE(first["line"].is_null());
    EXPECT_TRUE(first["column"].is_null());
    EXPECT_EQ(first["file_no"], 0);
    EXPECT_EQ(first["text_no"], 1);
    // The keys are there even when they have no value, so a reader can count on them and test for
    // null.
    for (const json& f : doc["findings"])
        for (const char* key : {"rule", "level", "path", "line", "column", "file_no", "text_no", "message"})
            EXPECT_TRUE(f.contains(key)) << key;
    json missing;
    // Takes the first of the two missing-text findings. It is the one in "src/a b.c", whose path
    // sorts before src/z.h.
    for (const json& f : doc["findings"])
        if (f["rule"] == "missing-text" && missing.is_null()) missing = f;
    EXPECT_EQ(missing["rule"], "missing-text");
    EXPECT_EQ(missing["path"], "src/a b.c");
    EXPECT_EQ(missing["line"], 2);
    EXPECT_EQ(missing["column"], 1);
    EXPECT_EQ(missing["text_no"], 9);

    ASSERT_EQ(doc["files"].size(), 2u);
    const json& mods = doc["files"][1];
    EXPECT_EQ(mods["file_no"], 4);
    EXPECT_EQ(mods["path"], "MODS.STR");
    // Records counts what the file stores, so it is 3, while the list of texts below has four
    // entries: 1, 2, 3 and the number 9 that a call asks for.
    EXPECT_EQ(mods["records"], 3);
    // Every stored text and every used number, with its uses in order.
    ASSERT_EQ(mods["texts"].size(), 4u);
    EXPECT_EQ(mods["texts"][0]["text_no"], 1);
    EXPECT_EQ(mods["texts"][0]["text"], "Hello");
    // The second use is at column 20 because "get_stringx(4, 9); " takes the first 19 bytes of its
    // line.
    EXPECT_EQ(mods["texts"][0]["uses"],
              json::parse(R"([{"path":"src/a b.c","line":1,"column":1},{"path":"src/a b.c","line":2,"column":20}])"));
    EXPECT_EQ(mods["texts"][1]["uses"], json::array());
    EXPECT_EQ(mods["texts"][3]["text_no"], 9);
    // Null tells a text that is not in the file from one that is there but empty.
    EXPECT_TRUE(mods["texts"][3]["text"].is_null());
    EXPECT_EQ(doc["files"][0]["texts"][0]["text"], "Main \xef\xbf\xbd text");  // not UTF-8: replaced
    // The two errors are text 9 of MODS.STR and text 2 of MAIN.STR; unused and duplicate texts
    // have lower levels and are not counted here.
    EXPECT_EQ(doc["summary"]["errors"], 2);
    EXPECT_EQ(doc["summary"]["calls"], 4);
    EXPECT_EQ(doc["summary"]["sources"], 2);
}

TEST(formats, sarif_has_what_code_scanning_reads) {
    const tree t = format_tree();
    const json doc = json::parse(run(t).sarif);
    EXPECT_EQ(doc["version"], "2.1.0");
    EXPECT_TRUE(doc["$schema"].get<std::string>().find("sarif-2.1.0") != std::string::npos);
    ASSERT_EQ(doc["runs"].size(), 1u);
    const json& run0 = doc["runs"][0];
    const json& driver = run0["tool"]["driver"];
    EXPECT_EQ(driver["name"], "strtool check");
    // The driver lists the rules in full, not just those with a finding, because each result
    // points into this list by index.
    ASSERT_EQ(driver["rules"].size(), static_cast<std::size_t>(check::RULE_COUNT));
    for (const json& r : driver["rules"]) {
        EXPECT_TRUE(r["id"].is_string());
        EXPECT_FALSE(r["shortDescription"]["text"].get<std::string>().empty());
        EXPECT_FALSE(r["fullDescription"]["text"].get<std::string>().empty());
        // The conversion to std::string throws if the level is absent or is not a string, so that
        // fails the test too.
        const std::string level = r["defaultConfiguration"]["level"];
        EXPECT_TRUE(level == "error" || level == "warning" || level == "note");
    }
    ASSERT_FALSE(run0["results"].empty());
    for (const json& res : run0["results"]) {
        const std::size_t index = res["ruleIndex"];
        // Must stop the test here, since the next check uses the index on the list.
        ASSERT_LT(index, driver["rules"].size());
        // A result names its rule twice, by id and by index, and the two have to agree.
        EXPECT_EQ(res["ruleId"], driver["rules"][index]["id"]);
        EXPECT_FALSE(res["message"]["text"].get<std::string>().empty());
        const std::string level = res["level"];
        EXPECT_TRUE(level == "error" || level == "warning" || level == "note");
        const json& loc = res["locations"][0]["physicalLocation"];
        const std::string uri = loc["artifactLocation"]["uri"];
        EXPECT_EQ(uri.find(' '), std::string::npos);
        // A finding in a source has a place, counted from 1. One in a string file has none, so the
        // region is left out altogether rather than filled with zeros.
        if (uri.rfind("src/", 0) == 0) {
            EXPECT_GE(loc["region"]["startLine"].get<int>(), 1);
            EXPECT_GE(loc["region"]["startColumn"].get<int>(), 1);
        } else {
            EXPECT_FALSE(loc.contains("region"));
        }
    }
    // Checks that the encoded path really occurs; the search for blanks above would also pass if
    // no result named that file.
    bool spaced = false;
    for (const json& res : run0["results"])
        spaced = spaced || res["locations"][0]["physicalLocation"]["artifactLocation"]["uri"] == "src/a%20b.c";
    EXPECT_TRUE(spaced);
    // The findings include errors, but this tells whether the tool itself ran to its end.
    EXPECT_EQ(run0["invocations"][0]["executionSuccessful"], true);
}

TEST(formats, text_with_colour) {
    tree t;
    t.sources = {{"a.c", "get_stringx(4, 1);"}};
    // Text 1 is there but empty, and the call uses it, so the output is one missing-text line and
    // nothing about unused texts.
    t.bindings = {file4({""})};
    // The place is bold and the level bold red, and each is reset before what follows, so the
    // message and the rule's name keep the terminal's own colour.
    EXPECT_EQ(run(t).colored,
              "\033[1ma.c:1:1:\033[0m \033[1;31merror:\033[0m get_stringx(4, 1): text 1 in MODS.STR is empty "
              "[missing-text]\n");
}

}  // namespace
