// The lexer and the call finder: which calls C would see, and where.
#include <random>

#include <gtest/gtest.h>

#include "check/constant_expr.h"
#include "check/source_scan.h"

namespace {

using check::call_name;

// Calls as "line:column name(arg|arg)", names as "NAME=body+offset".
struct collected : check::scan_sink {
    std::vector<std::string> calls, names;
    std::vector<call_name> specs;
    void call(const check::call_site& c) override {
        const check::position at = c.where();
        std::string s = std::to_string(at.line) + ":" + std::to_string(at.column) + " " + specs[c.name].name + "(";
        for (std::size_t k = 0; k < c.arg_count && k < 2; ++k) s += (k ? "|" : "") + check::join_tokens(c.args[k]);
        s += c.complete ? ")" : " ...";
        calls.push_back(s);
    }
    void define(check::definition d) override {
        std::string s = d.name + "=";
        if (d.kind == check::definition::function_macro) s += "macro()";
        else s += d.body;
        if (d.kind == check::definition::enumerator) s += "+" + std::to_string(d.offset);
        names.push_back(s);
    }
};

collected scan(const std::string& source, std::vector<call_name> specs = {{"get_stringx", -1}}) {
    collected out;
    out.specs = specs;
    check::source_scanner scanner(out.specs);
    scanner.scan(source, out);
    return out;
}

struct scan_case {
    const char* name;
    std::string source;
    std::vector<std::string> calls;
};

void PrintTo(const scan_case& c, std::ostream* os) { *os << c.name; }

class calls_found : public testing::TestWithParam<scan_case> {};

TEST_P(calls_found, as_c_sees_them) {
    const scan_case& c = GetParam();
    EXPECT_EQ(scan(c.source).calls, c.calls) << c.source;
}

INSTANTIATE_TEST_SUITE_P(
    lexer, calls_found,
    testing::Values(
        scan_case{"plain", "get_stringx(4,1);", {"1:1 get_stringx(4|1)"}},
        scan_case{"every_call_on_a_line", "f(get_stringx( 4, 98), get_stringx(4 , 97));",
                  {"1:3 get_stringx(4|98)", "1:24 get_stringx(4|97)"}},
        scan_case{"octal_as_written", "  x = get_stringx(04, 94);", {"1:7 get_stringx(04|94)"}},
        scan_case{"split_over_lines", "show(\n  get_stringx(4,\n     5));", {"2:3 get_stringx(4|5)"}},
        scan_case{"block_comment", "/* get_stringx(4,1)\n get_stringx(4,2) */ get_stringx(4,3);",
                  {"2:22 get_stringx(4|3)"}},
        scan_case{"line_comment", "// get_stringx(4,1)\nget_stringx(4,2);", {"2:1 get_stringx(4|2)"}},
        scan_case{"comments_inside_the_call", "get_stringx(/* file */ 4, // text:\n   7);",
                  {"1:1 get_stringx(4|7)"}},
        scan_case{"string_with_escaped_quote", "s = \"a\\\" get_stringx(4,1)\"; get_stringx(4,2);",
                  {"1:29 get_stringx(4|2)"}},
        scan_case{"string_ending_in_backslash", "s = \"\\\\\"; get_stringx(4,2); t = \"get_stringx(4,3)\";",
                  {"1:11 get_stringx(4|2)"}},
        scan_case{"quote_in_character", "c = '\"'; get_stringx(4,3); d = '\"';", {"1:10 get_stringx(4|3)"}},
        scan_case{"escaped_apostrophe", "c = '\\''; get_stringx(4,3); d = '\\'';", {"1:11 get_stringx(4|3)"}},
        scan_case{"character_holds_no_comment", "c = '/'; d = '*'; get_stringx(4,3); e = '/';",
                  {"1:19 get_stringx(4|3)"}},
        scan_case{"spliced_line_comment", "// note \\\nget_stringx(4,1);\nget_stringx(4,2);", {"3:1 get_stringx(4|2)"}},
        scan_case{"spliced_name", "get_str\\\ningx(4,1);", {"1:1 get_stringx(4|1)"}},
        scan_case{"spliced_name_cr_lf", "  get_\\\r\nstringx(4,1);", {"1:3 get_stringx(4|1)"}},
        scan_case{"spliced_arguments", "get_stringx(4,\\\n1\\\n2);", {"1:1 get_stringx(4|12)"}},
        scan_case{"splice_makes_a_longer_name", "my\\\nget_stringx(4,1);", {}},
        scan_case{"if_0", "#if 0\nget_stringx(4,1);\n#endif\nget_stringx(4,2);", {"4:1 get_stringx(4|2)"}},
        scan_case{"if_0_else", "#if 0\nget_stringx(4,1);\n#else\nget_stringx(4,2);\n#endif", {"4:1 get_stringx(4|2)"}},
        scan_case{"if_1_else", "#if 1\nget_stringx(4,1);\n#else\nget_stringx(4,2);\n#endif", {"2:1 get_stringx(4|1)"}},
        scan_case{"if_0_elif_1", "#if 0\nget_stringx(4,1);\n#elif 1\nget_stringx(4,2);\n#else\nget_stringx(4,3);\n#endif",
                  {"4:1 get_stringx(4|2)"}},
        scan_case{"nested_in_if_0", "#if 0\n#ifdef X\n#else\nget_stringx(4,1);\n#endif\n#endif\nget_stringx(4,3);",
                  {"7:1 get_stringx(4|3)"}},
        scan_case{"undecided_keeps_both", "#ifdef X\nget_stringx(4,1);\n#else\nget_stringx(4,2);\n#endif",
                  {"2:1 get_stringx(4|1)", "4:1 get_stringx(4|2)"}},
        scan_case{"apostrophe_in_if_0", "#if 0\ndon't\n#endif\nget_stringx(4,1);", {"4:1 get_stringx(4|1)"}},
        scan_case{"endif_in_comment", "#if 0\n/*\n#endif\n*/\nget_stringx(4,1);\n#endif\nget_stringx(4,2);",
                  {"7:1 get_stringx(4|2)"}},
        scan_case{"directive_after_comment", "/* c */ #if 0\nget_stringx(4,1);\n#endif", {}},
        scan_case{"hash_inside_a_line", "x = y # 2; get_stringx(4,1);", {"1:12 get_stringx(4|1)"}},
        scan_case{"cr_lf", "get_stringx(4,1);\r\n\tget_stringx(4,2);\r\n", {"1:1 get_stringx(4|1)", "2:2 get_stringx(4|2)"}},
        scan_case{"longer_names", "xget_stringx(4,1); get_stringxy(4,2); get_stringx_(4,3); 1get_stringx(4,4);", {}},
        scan_case{"not_called", "p = get_stringx; q = &get_stringx;", {}},
        scan_case{"declarations", "char *get_stringx(int file_no, int text_no);\nchar *get_stringx(int, int);\nchar *get_stringx();",
                  {}},
        scan_case{"names_and_expressions", "get_stringx(MODS, MSG_HELLO + 1);", {"1:1 get_stringx(MODS|MSG_HELLO+1)"}},
        scan_case{"call_inside_a_call", "get_stringx(4, pick(get_stringx(0, 1)));",
                  {"1:1 get_stringx(4|pick(get_stringx(0,1)))", "1:21 get_stringx(0|1)"}},
        scan_case{"empty_argument", "get_stringx(4,);", {"1:1 get_stringx(4|)"}},
        scan_case{"unclosed", "get_stringx(4, 1;\nx = 2;", {"1:1 get_stringx(4|1 ..."}},
        scan_case{"inside_a_macro", "#define HI get_stringx(4, 7)\n#define SAY(n) get_stringx(4, n)",
                  {"1:12 get_stringx(4|7)", "2:16 get_stringx(4|n)"}},
        scan_case{"hex_and_suffixes", "get_stringx(0x4, 12u); get_stringx(4,1.5);",
                  {"1:1 get_stringx(0x4|12u)", "1:24 get_stringx(4|1.5)"}},
        scan_case{"unterminated_string_ends_with_its_line", "s = \"oops\nget_stringx(4,1);", {"2:1 get_stringx(4|1)"}},
        scan_case{"unclosed_comment", "get_stringx(4,1); /* get_stringx(4,2);", {"1:1 get_stringx(4|1)"}}));

TEST(calls_found, one_argument_function) {
    const collected c = scan("fetch_main_string(12); get_stringx(4, 1); fetch_main_string (MSG);",
                             {{"get_stringx", -1}, {"fetch_main_string", 0}});
    EXPECT_EQ(c.calls, (std::vector<std::string>{"1:1 fetch_main_string(12)", "1:24 get_stringx(4|1)",
                                                 "1:43 fetch_main_string(MSG)"}));
}

TEST(calls_found, a_name_that_begins_another) {
    const collected c = scan("get(1); get_stringx(4, 2); get_(3);", {{"get", 0}, {"get_stringx", -1}});
    EXPECT_EQ(c.calls, (std::vector<std::string>{"1:1 get(1)", "1:9 get_stringx(4|2)"}));
}

TEST(calls_found, more_names_than_the_fast_search_holds) {
    std::vector<call_name> specs;
    for (const char* n : {"ga", "gb", "gc", "gd", "ge", "gf", "gg", "gh", "gi", "gj", "get_stringx"}) specs.push_back({n, 0});
    specs.back().fixed_file = -1;
    const collected c = scan("x = gj(1) + ga(2); /* gb(3) */ gi (4); enum { Q = 5 };\nget_stringx(4, 5);", specs);
    EXPECT_EQ(c.calls, (std::vector<std::string>{"1:5 gj(1)", "1:13 ga(2)", "1:32 gi(4)", "2:1 get_stringx(4|5)"}));
    EXPECT_EQ(c.names, (std::vector<std::string>{"Q=5+0"}));
}

TEST(names_found, defines_and_enumerators) {
    const collected c = scan(
        "#define A 1\n"
        "#  define B (A + 1)  /* chained */\n"
        "#define F(x) x\n"
        "#define G (x)\n"
        "/* c */ #define H 0x10\n"
        "enum { X, Y = 5, Z };\n"
        "enum colour { P = B, Q, };\n"
        "enum colour c;\n"
        "#if 0\n#define DEAD 1\nenum { GONE };\n#endif\n"
        "typedef enum {\n#ifdef BIG\n  R = 100,\n#else\n  R = 10,\n#endif\n  S\n} t;\n");
    EXPECT_EQ(c.names, (std::vector<std::string>{"A=1", "B=(A+1)", "F=macro()", "G=(x)", "H=0x10", "X=+0", "Y=5+0",
                                                 "Z=5+1", "P=B+0", "Q=B+1", "R=100+0", "R=10+0", "S=10+1"}));
}

TEST(lexer, tokens_with_splices_and_literals) {
    check::c_lexer lx("a\\\nb 'x' \"y\\\"z\" 1e+5 << >= ## .5");
    std::vector<std::string> texts;
    for (const check::token& t : check::lex_all(lx)) texts.emplace_back(t.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"ab", "'x'", "\"y\\\"z\"", "1e+5", "<<", ">=", "##", ".5"}));
}

}  // namespace

// Every vector implementation gives the portable one's answers, whatever the
// processor picks: random bytes rich in the characters that matter.
TEST(check_vector_code, every_implementation_agrees_with_the_portable_one) {
    std::mt19937 rng(7);
    const std::string alphabet = "/\"'\\#\n\r gets_trinx(0,1)e;*";
    std::string bytes(1 << 16, ' ');
    for (char& c : bytes) c = alphabet[rng() % alphabet.size()];
    const std::vector<check::source_probe> probes = {{'g', 'x', 10}, {'f', 'g', 16}, {'e', 'm', 3}};

    const auto blocks = check::every_block_check();
    ASSERT_FALSE(blocks.empty());
    for (std::size_t at = 0; at + 64 + 16 < bytes.size(); at += 61)
        for (std::size_t words = 0; words <= probes.size(); ++words)
            for (std::size_t k = 1; k < blocks.size(); ++k)
                ASSERT_EQ(blocks[k](bytes.data() + at, probes.data(), words),
                          blocks[0](bytes.data() + at, probes.data(), words))
                    << "implementation " << k << " at " << at << " with " << words << " words";

    const auto counts = check::every_line_end_count();
    for (std::size_t from : {0u, 1u, 31u, 100u})
        for (std::size_t length : {0u, 15u, 16u, 33u, 4095u, 40000u, 65000u})
            for (std::size_t k = 1; k < counts.size(); ++k)
                ASSERT_EQ(counts[k](bytes.data() + from, bytes.data() + from + length),
                          counts[0](bytes.data() + from, bytes.data() + from + length))
                    << "implementation " << k << " from " << from << " length " << length;
}
