// The lexer and the call finder: which calls C would see, and where. Every
// case runs against every pre-filter this build has.
#include <chrono>
#include <random>

#include <gtest/gtest.h>

#include "check/constant_expr.h"
#include "check/source_scan.h"

namespace {

using check::call_name;

// Calls as "line:column name(arg|arg)", names as "NAME=body+offset",
// comments as "line:column text".
struct collected : check::scan_sink {
    // Each list grows in the order the scanner reports its events, so comparing two runs checks
    // the order as well as the content. The entries are strings built inside the callbacks, so
    // nothing here points into the scanned source after the scan.
    std::vector<std::string> calls, names, comments;
    // This is the part of a name event that survives when a #define arrives without its body. It
    // leaves out the body, the line and the default mark of a definition, so a difference in one
    // of those shows up in `names` alone.
    std::vector<std::string> heads;  // what a sink taking names only gets: "NAME kind", "-NAME @line"
    // The scanner reports a call by its index, and call() looks the name up here. It must
    // therefore hold the same list, in the same order, as the one the scanner was built from, and
    // be filled before the scan starts.
    std::vector<call_name> specs;
    bool bodies = true;  // false: every #define is passed without its body
    bool wants_body(std::string_view) override { return bodies; }
    void call(const check::call_site& c) override {
        const check::position at = c.where();
        std::string s = std::to_string(at.line) + ":" + std::to_string(at.column) + " " + specs[c.name].name + "(";
        // At most two arguments are spelled out, and a longer list is cut to "|...". For
        // container_of(q, struct s, m) the text becomes "container_of(q|struct s|...)", so the
        // third argument's tokens are not compared, just its presence.
        for (std::size_t k = 0; k < c.arg_count && k < 2; ++k) s += (k ? "|" : "") + check::join_tokens(c.args[k]);
        if (c.arg_count > 2) s += "|...";
        // A call whose closing parenthesis was not found keeps its open form. "get_stringx(4, 1;"
        // reads "get_stringx(4|1 ...", which cannot be mistaken for the complete
        // "get_stringx(4|1)".
        s += c.complete ? ")" : " ...";
        calls.push_back(s);
    }
    void define(check::definition d) override {
        std::string s = d.name + "=";
        // A function-like macro is recorded by its parameter list and its body is left out:
        // "#define F(x) x" becomes "F=macro(x)". An expectation here therefore says nothing about
        // what such a macro expands to.
        if (d.kind == check::definition::function_macro) s += "macro(" + d.params + ")";
        else s += d.body;
        // An enumerator without a value of its own is given as the last written value plus a
        // distance. In "X, Y = 5, Z" the entries are "X=+0" (no value written yet, so an empty
        // body), "Y=5+0" and "Z=5+1".
        if (d.kind == check::definition::enumerator) s += "+" + std::to_string(d.offset);
        // A definition counts as a default when it stands under a test that its own name is not
        // defined, as in "#ifndef M" followed by "#define M 8". The #else branch of such a test
        // gives a plain definition.
        if (d.is_default) s += " default";
        names.push_back(s + " @" + std::to_string(d.line));
        heads.push_back(d.name + " " + std::to_string(d.kind));
    }
    void undefine(std::string_view name, std::uint32_t line) override {
        names.push_back("-" + std::string(name) + " @" + std::to_string(line));
        // Reusing the text just stored keeps both lists in step, so the place of an #undef among
        // the definitions is checked in the runs without bodies too. This has to follow the push
        // above, since it reads the last element.
        heads.push_back(names.back());
    }
    void comment(std::string_view text, check::position at) override {
        comments.push_back(std::to_string(at.line) + ":" + std::to_string(at.column) + " " + std::string(text));
    }
};

// The name list used when a case gives none. The second field is fixed_file; the sink does not
// print it, so it has no influence on the strings the tests compare.
const std::vector<call_name> TEXTS = {{"get_stringx", -1}};

// Every pre-filter: each block implementation, the one the scanner picks
// for its count of names, and the byte-by-byte search taken when there are
// more names than probes.
struct prefilter {
    std::string name;
    // Null means that no block check is forced and the scanner keeps the one it chose itself. The
    // last two entries of every_prefilter() rely on this.
    check::block_check block;
    bool many_names;
};

// The entry at index 0 comes from the first block implementation, and scan() takes its result as
// the one to compare the others with. New entries belong at the end, so that this reference stays
// the same.
std::vector<prefilter> every_prefilter() {
    std::vector<prefilter> all;
    const auto blocks = check::every_block_check();
    for (std::size_t k = 0; k < blocks.size(); ++k) all.push_back({"block " + std::to_string(k), blocks[k], false});
    all.push_back({"the scanner's pick", nullptr, false});
    all.push_back({"many names", nullptr, true});
    return all;
}

// Each run gets its own sink and its own scanner, so macros or conditions learned from one source
// cannot leak into the next run. The names must be in `out.specs` before the scanner is built, and
// a forced block check must be set before scan().
collected scan_with(const std::string& source, const std::vector<call_name>& specs, const prefilter& f,
                    const check::scan_options& opts = {}, bool bodies = true) {
    collected out;
    out.specs = specs;
    out.bodies = bodies;
    // The extra names go behind the given ones, so the indexes of the given names do not move and
    // call() still finds the right text. With nine added, even a list of one name reaches ten.
    if (f.many_names)  // more distinct names than the block search holds, none of them in the sources
        for (const char* n : {"qa", "qb", "qc", "qd", "qe", "qf", "qg", "qh", "qi"}) out.specs.push_back({n, 0});
    check::source_scanner scanner(out.specs, opts);
    if (f.block) scanner.use_block_check(f.block);
    scanner.scan(source, out);
    return out;
}

// The same answer from every pre-filter, which is returned.
collected scan(const std::string& source, const std::vector<call_name>& specs = TEXTS,
               const check::scan_options& opts = {}) {
    // One call to this helper scans the source three times per pre-filter: as it stands, padded,
    // and without #define bodies. The first plain run is the yardstick, so a wrong answer shared
    // by every run is caught by the caller's expected strings and not here.
    const auto filters = every_prefilter();
    collected first = scan_with(source, specs, filters[0], opts);
    for (std::size_t k = 1; k < filters.size(); ++k) {
        const collected other = scan_with(source, specs, filters[k], opts);
        // Differences are reported with EXPECT, so one broken pre-filter does not hide the results
        // of the others. The pre-filter's name and the whole source go into the message, because
        // the same helper serves all the cases.
        EXPECT_EQ(other.calls, first.calls) << filters[k].name << ": " << source;
        EXPECT_EQ(other.names, first.names) << filters[k].name << ": " << source;
        EXPECT_EQ(other.comments, first.comments) << filters[k].name << ": " << source;
    }
    // Most cases are shorter than a block: with blank lines after them, the
    // blocks read every byte of the case itself.
    const std::string padded = source + std::string(160, '\n');
    // The 160 added newlines are more than two 64-byte blocks. Comments are not compared in this
    // round: one that has no end would take the padding into its text and differ for a good
    // reason.
    for (const prefilter& f : filters) {
        const collected other = scan_with(padded, specs, f, opts);
        EXPECT_EQ(other.calls, first.calls) << f.name << ", padded: " << source;
        EXPECT_EQ(other.names, first.names) << f.name << ", padded: " << source;
    }
    // A sink that wants no #define bodies gets every other event the same.
    for (const prefilter& f : filters) {
        // Here `heads` stands in for `names`, whose entries contain the body that this run asked
        // not to get. Calls are still compared in full, so one inside a #define body has to be
        // found although the sink refused that body.
        const collected bare = scan_with(source, specs, f, opts, false);
        EXPECT_EQ(bare.calls, first.calls) << f.name << ", no bodies: " << source;
        EXPECT_EQ(bare.heads, first.heads) << f.name << ", no bodies: " << source;
        EXPECT_EQ(bare.comments, first.comments) << f.name << ", no bodies: " << source;
    }
    return first;
}

// One row of the table below: a source text and the exact list of calls it must give, in source
// order. An empty list is a real expectation, namely that nothing in the source counts as a call.
struct scan_case {
    const char* name;
    std::string source;
    std::vector<std::string> calls;
    std::vector<call_name> specs = TEXTS;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of scan_case. With it a failing row is shown by its name; without it the parameter would be
// printed as raw bytes.
void PrintTo(const scan_case& c, std::ostream* os) { *os << c.name; }

class calls_found : public testing::TestWithParam<scan_case> {};

// The expected list is compared with the first pre-filter's result alone. The other pre-filters,
// the padding and the runs without bodies are checked against that result inside scan(), so a row
// needs no extra code to cover them.
TEST_P(calls_found, as_c_sees_them) {
    const scan_case& c = GetParam();
    EXPECT_EQ(scan(c.source, c.specs).calls, c.calls) << c.source;
}

// Names whose arguments may begin with a type or with two identifiers in a row, such as "struct s"
// or "KERN_DEBUG DRV_NAME". They check that such arguments alone do not turn a call into a
// declaration.
const std::vector<call_name> KERNEL = {{"offsetof", -1}, {"container_of", -1}, {"va_arg", -1}, {"printk", 0}};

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
        // Whether X is defined or not, one of the first two is taken, never the #else.
        scan_case{"ifdef_elif_1_else", "#ifdef X\nget_stringx(4,1);\n#elif 1\nget_stringx(4,2);\n#else\nget_stringx(4,3);\n#endif",
                  {"2:1 get_stringx(4|1)", "4:1 get_stringx(4|2)"}},
        scan_case{"or_binds_looser_than_and", "#if 1 || 0 && 0\nget_stringx(4,1);\n#endif", {"2:1 get_stringx(4|1)"}},
        scan_case{"not_0", "#if !0\nget_stringx(4,1);\n#else\nget_stringx(4,2);\n#endif", {"2:1 get_stringx(4|1)"}},
        scan_case{"apostrophe_in_if_0", "#if 0\ndon't\n#endif\nget_stringx(4,1);", {"4:1 get_stringx(4|1)"}},
        scan_case{"apostrophe_in_error", "#error don't\nget_stringx(4,1);\n#warning it's 'x\nget_stringx(4,2);",
                  {"2:1 get_stringx(4|1)", "4:1 get_stringx(4|2)"}},
        scan_case{"endif_in_comment", "#if 0\n/*\n#endif\n*/\nget_stringx(4,1);\n#endif\nget_stringx(4,2);",
                  {"7:1 get_stringx(4|2)"}},
        scan_case{"directive_after_comment", "/* c */ #if 0\nget_stringx(4,1);\n#endif", {}},
        scan_case{"hash_inside_a_line", "x = y # 2; get_stringx(4,1);", {"1:12 get_stringx(4|1)"}},
        scan_case{"cr_lf", "get_stringx(4,1);\r\n\tget_stringx(4,2);\r\n", {"1:1 get_stringx(4|1)", "2:2 get_stringx(4|2)"}},
        scan_case{"longer_names", "xget_stringx(4,1); get_stringxy(4,2); get_stringx_(4,3); 1get_stringx(4,4);", {}},
        scan_case{"not_called", "p = get_stringx; q = &get_stringx;", {}},
        scan_case{"names_and_expressions", "get_stringx(MODS, MSG_HELLO + 1);", {"1:1 get_stringx(MODS|MSG_HELLO+1)"}},
        scan_case{"call_inside_a_call", "get_stringx(4, pick(get_stringx(0, 1)));",
                  {"1:1 get_stringx(4|pick(get_stringx(0,1)))", "1:21 get_stringx(0|1)"}},
        scan_case{"empty_argument", "get_stringx(4,);", {"1:1 get_stringx(4|)"}},
        scan_case{"unclosed", "get_stringx(4, 1;\nx = 2;", {"1:1 get_stringx(4|1 ..."}},
        scan_case{"inside_a_macro", "#define HI get_stringx(4, 7)\n#define SAY(n) get_stringx(4, n)",
                  {"1:12 get_stringx(4|7)", "2:16 get_stringx(4|n)"}},
        scan_case{"directive_lines_as_c_reads_them",
                  "#define A 1 /* two\n lines */ + 1\n#if A == 2\nget_stringx(4,1);\n#endif\n"
                  "#define S \"a // b\" '\\'' 1'000 // get_stringx(4,8)\n#define W get_str\\\ningx(4, 2)\n"
                  "#define C(x) /* get_stringx(4,9) */ x \\\n + 1\n#include \"x.h\" /* z\n */ get_stringx(4,3);\n"
                  "#else // stray\n#define U \"open\nget_stringx(4,4);\n",
                  {"4:1 get_stringx(4|1)", "7:11 get_stringx(4|2)", "15:1 get_stringx(4|4)"}},
        scan_case{"hex_and_suffixes", "get_stringx(0x4, 12u); get_stringx(4,1.5);",
                  {"1:1 get_stringx(0x4|12u)", "1:24 get_stringx(4|1.5)"}},
        scan_case{"unterminated_string_ends_with_its_line", "s = \"oops\nget_stringx(4,1);", {"2:1 get_stringx(4|1)"}},
        scan_case{"unclosed_comment", "get_stringx(4,1); /* get_stringx(4,2);", {"1:1 get_stringx(4|1)"}},

        // Arguments that are no declarations, whatever their first words.
        scan_case{"argument_starts_with_a_type", "n = offsetof(struct s, m);\np = container_of(q, struct s, m);\n"
                                                 "v = va_arg(ap, int);\nif (x) v = va_arg(ap, unsigned long);",
                  {"1:5 offsetof(struct s|m)", "2:5 container_of(q|struct s|...)", "3:5 va_arg(ap|int)",
                   "4:12 va_arg(ap|unsigned long)"},
                  KERNEL},
        scan_case{"argument_starts_with_two_names", "\tprintk(KERN_DEBUG DRV_NAME \": x\");\n",
                  {"1:2 printk(KERN_DEBUG DRV_NAME \": x\")"}, KERNEL},
        scan_case{"sizeof_without_parentheses", "x = get_stringx(4, sizeof msgs / sizeof msgs[0]);",
                  {"1:5 get_stringx(4|sizeof msgs/sizeof msgs[0])"}},
        scan_case{"in_enumerator_values", "enum { A = get_stringx(4, 1), B = 2 + get_stringx(4, 2) };",
                  {"1:12 get_stringx(4|1)", "1:39 get_stringx(4|2)"}},
        scan_case{"right_after_an_enum", "enum { A };get_stringx(4, 2);\nenum get_stringx(4, 3);\nenum t get_stringx(4, 4);",
                  {"1:12 get_stringx(4|2)", "2:6 get_stringx(4|3)", "3:8 get_stringx(4|4)"}},
        scan_case{"empty_argument_list", "x = get_stringx();\nget_stringx( );", {"1:5 get_stringx()", "2:1 get_stringx()"}},
        scan_case{"statements_that_look_like_declarations",
                  "return get_stringx(a, b);\nelse get_stringx(a, b);\nx = (int) get_stringx(a, b);\n"
                  "y = a * get_stringx(b, c);\nlabel: get_stringx(a, b);",
                  {"1:8 get_stringx(a|b)", "2:6 get_stringx(a|b)", "3:11 get_stringx(a|b)", "4:9 get_stringx(b|c)",
                   "5:8 get_stringx(a|b)"}},

        // Declarations by C's grammar.
        scan_case{"declarations", "char *get_stringx(int file_no, int text_no);\nchar *get_stringx(int, int);\nchar *get_stringx();",
                  {}},
        scan_case{"k_and_r_definitions", "int\nget_stringx(file, text)\n  int file; int text;\n{ return 0; }\n"
                                         "get_stringx(file, text) int file; { }",
                  {}},
        scan_case{"typedef_parameters", "int get_stringx(handle_t, int);\nint get_stringx(handle_t *h, int n) { }\n"
                                        "static handle_t *get_stringx(handle_t h, text_t t);\n"
                                        "extern __attribute__((cold)) const char *get_stringx(handle_t);",
                  {}},
        scan_case{"declaration_in_a_macro", "#define DECL int get_stringx(handle_t h)\n#define CALL(h) get_stringx(h, 1)",
                  {"2:17 get_stringx(h|1)"}},
        scan_case{"after_a_directive_and_a_comment", "#include <x.h>\nint /* c */ get_stringx(handle_t, int);\n"
                                                     "#include <y.h>\nget_stringx(handle_t, x);",
                  {"4:1 get_stringx(handle_t|x)"}},

        // Lexing as C does.
        scan_case{"byte_order_mark", "\xEF\xBB\xBFget_stringx(4,1);", {"1:1 get_stringx(4|1)"}},
        scan_case{"byte_order_mark_then_directive", "\xEF\xBB\xBF#if 0\nget_stringx(4,1);\n#endif\nget_stringx(4,2);",
                  {"4:1 get_stringx(4|2)"}},
        scan_case{"lone_cr_ends_a_line", "get_stringx(4,1);\r  get_stringx(4,2);\r// c\rget_stringx(4,3);",
                  {"1:1 get_stringx(4|1)", "2:3 get_stringx(4|2)", "4:1 get_stringx(4|3)"}},
        // "#if 0", "#else" and "#endif" lines are read in one go only when nothing follows them.
        scan_case{"conditional_lines_with_more_after_them",
                  "#if 0 || 1\nget_stringx(4,1);\n#endif\n#if 1 - 1\nget_stringx(4,2);\n#endif\n#if 0 /* goes\n on */\n"
                  "get_stringx(4,3);\n#else // c\nget_stringx(4,4);\n#endif /* a\nget_stringx(4,5); */\nget_stringx(4,6);\n"
                  "#if\t1  \nget_stringx(4,7);\n#else\t\nget_stringx(4,8);\n#endif\r\nget_stringx(4,9);",
                  {"2:1 get_stringx(4|1)", "11:1 get_stringx(4|4)", "14:1 get_stringx(4|6)", "16:1 get_stringx(4|7)",
                   "20:1 get_stringx(4|9)"}},
        scan_case{"crlf_directives", "#if 0\r\nget_stringx(4,1);\r\n#else\r\nget_stringx(4,2);\r\n#endif\r\nget_stringx(4,3);",
                  {"4:1 get_stringx(4|2)", "6:1 get_stringx(4|3)"}},
        scan_case{"crlf_splice_before_a_hash", "x \\\r\n#if 0\r\nget_stringx(4,1);\r\n#endif\r\n\r\n#if 0\r\nget_stringx(4,2);\r\n#endif",
                  {"3:1 get_stringx(4|1)"}},
        scan_case{"lone_cr_ends_a_directive", "#if 0\rget_stringx(4,1);\r#endif\rget_stringx(4,2);", {"4:1 get_stringx(4|2)"}},
        scan_case{"splice_with_blanks", "// c \\  \nget_stringx(4,1);\nget_str\\\t\ningx(4,2);", {"3:1 get_stringx(4|2)"}},
        scan_case{"digraph_directives", "%:if 0\nget_stringx(4,1);\n%:endif\nget_stringx(4, a<:1:>);",
                  {"4:1 get_stringx(4|a[1])"}},
        scan_case{"elifdef", "#if 0\nget_stringx(4,1);\n#elifdef X\nget_stringx(4,2);\n#elifndef Y\nget_stringx(4,3);\n#endif\n"
                             "#define Z\n#if 0\n#elifdef Z\nget_stringx(4,4);\n#else\nget_stringx(4,5);\n#endif\n"
                             "#if 0\n#elifndef Z\nget_stringx(4,6);\n#else\nget_stringx(4,7);\n#endif",
                  {"4:1 get_stringx(4|2)", "6:1 get_stringx(4|3)", "11:1 get_stringx(4|4)", "19:1 get_stringx(4|7)"}},
        scan_case{"digit_separators", "x = 1'000; get_stringx(4, 1'0'0); c = '\"'; get_stringx(4,2);",
                  {"1:12 get_stringx(4|1'0'0)", "1:44 get_stringx(4|2)"}},
        scan_case{"digit_separators_after_a_character", "x('a'1'0, get_stringx(4, 3));\ny('\\''1'0, get_stringx(4, 4));",
                  {"1:11 get_stringx(4|3)", "2:12 get_stringx(4|4)"}},
        scan_case{"raw_string_holds_its_quotes", "s = R\"(x\" get_stringx(4,1) \")\"; get_stringx(4,2);\n"
                                                 "t = u8R\"d(\n)\" get_stringx(4,3) )d\"; get_stringx(4,4);",
                  {"1:33 get_stringx(4|2)", "3:26 get_stringx(4|4)"}},
        scan_case{"prefixed_literals", "c = L'\"'; get_stringx(4,1); s = u8\"\\\"\"; get_stringx(4,2);",
                  {"1:11 get_stringx(4|1)", "1:41 get_stringx(4|2)"}},
        scan_case{"if_from_earlier_defines", "#define A 1\n#define B (A + 1)\n#if B == 2\nget_stringx(4,1);\n#else\n"
                                             "get_stringx(4,2);\n#endif\n#undef A\n#if A\nget_stringx(4,3);\n#endif\n"
                                             "#if defined(B) && !defined A\nget_stringx(4,4);\n#endif",
                  {"4:1 get_stringx(4|1)", "13:1 get_stringx(4|4)"}},
        scan_case{"conditions_that_decide_nothing",
                  "#if 0\n#if defined(X) && Y(\n#else\nget_stringx(4,1);\n#endif\n#elif 1\nget_stringx(4,2);\n"
                  "#elif garbage(\nget_stringx(4,3);\n#elifdef\n#else\nget_stringx(4,4);\n#endif\n#elif 1\n",
                  {"7:1 get_stringx(4|2)"}},
        scan_case{"if_on_names_defined_under_an_unknown_condition",
                  "#ifdef X\n#define A 1\n#endif\n#if A\nget_stringx(4,1);\n#else\nget_stringx(4,2);\n#endif",
                  {"5:1 get_stringx(4|1)", "7:1 get_stringx(4|2)"}},
        // Plain #defines in stretches (CR LF, blank lines, a comment between),
        // a later one of the same name, an #undef and an unknown condition among them.
        scan_case{"if_after_stretches_of_plain_defines",
                  "#define A 1\r\n#define B 2\r\n\n\n// break\n#define A 3\n#define C(x) x\n#define D\n"
                  "#ifdef X\n#define E 1\n#define F 2\n#endif\n#undef B\n#define G 7\n"
                  "#if A == 3 && !defined B && defined C && defined D && G == 7\nget_stringx(4,1);\n#endif\n"
                  "#if E\nget_stringx(4,2);\n#else\nget_stringx(4,3);\n#endif",
                  {"16:1 get_stringx(4|1)", "19:1 get_stringx(4|2)", "21:1 get_stringx(4|3)"}}));

TEST(calls_found, one_argument_function) {
    // The names are listed in the opposite order to their first use, and the result still follows
    // the source. The last call has a blank before its parenthesis and counts all the same: 22
    // bytes for the first statement, 18 for the second and two blanks put it at column 43.
    const collected c = scan("fetch_main_string(12); get_stringx(4, 1); fetch_main_string (MSG);",
                             {{"get_stringx", -1}, {"fetch_main_string", 0}});
    EXPECT_EQ(c.calls, (std::vector<std::string>{"1:1 fetch_main_string(12)", "1:24 get_stringx(4|1)",
                                                 "1:43 fetch_main_string(MSG)"}));
}

// A #define passed without its body is still read when the body holds a
// call name, wherever the name stands in it and however near the end.
TEST(calls_found, in_a_define_body_at_every_place) {
    // The growing run of blanks moves the name through 40 successive places, which is more than a
    // 32-byte step, so it also comes to lie across the edge of such a step.
    for (std::size_t k = 0; k < 40; ++k) {
        // The second form has no arguments, so the name ends two bytes before the end of the body.
        // That is the tightest fit for a search that must not look past the body.
        for (const char* call : {"get_stringx(4,1)", "get_stringx()"}) {
            const std::string body = "0" + std::string(k, ' ') + "+ " + call;
            // The first ending stops the input right after the directive, and the second leaves
            // further text behind it, which also grows with k. A search that reads ahead has to
            // give the same answer in both surroundings.
            for (const std::string& after : {std::string("\n"), "\nint x;" + std::string(k, ' ')}) {
                const collected c = scan("#define M " + body + after);
                // This is an ASSERT because the next line reads calls[0], which does not exist
                // when the call was missed.
                ASSERT_EQ(c.calls.size(), 1u) << k << ": " << body;
                // The position is the part before the first blank. "#define M " takes 10 columns,
                // then come the "0", k blanks and "+ ", so the call starts at column 10 + 1 + k +
                // 2 + 1 = 14 + k.
                EXPECT_EQ(c.calls[0].substr(0, c.calls[0].find(' ')), "1:" + std::to_string(14 + k)) << body;
            }
        }
    }
}

TEST(calls_found, a_name_that_begins_another) {
    // A name matches as a whole identifier. "get" must not claim the start of "get_stringx", and
    // "get_" is neither of the two names, so the third call is not reported.
    const collected c = scan("get(1); get_stringx(4, 2); get_(3);", {{"get", 0}, {"get_stringx", -1}});
    EXPECT_EQ(c.calls, (std::vector<std::string>{"1:1 get(1)", "1:9 get_stringx(4|2)"}));
}

TEST(calls_found, more_names_than_the_fast_search_holds) {
    std::vector<call_name> specs;
    // Eleven names, which is more than the block search holds even before scan_with() adds its
    // own. The name used by the other tests comes last, so that the line below can reach it with
    // back().
    for (const char* n : {"ga", "gb", "gc", "gd", "ge", "gf", "gg", "gh", "gi", "gj", "get_stringx"}) specs.push_back({n, 0});
    specs.back().fixed_file = -1;
    const collected c = scan("x = gj(1) + ga(2); /* gb(3) */ gi (4); enum { Q = 5 };\nget_stringx(4, 5);", specs);
    // The search by bytes still has to skip comments, so gb(3) is missing, and accept a blank
    // before the parenthesis, as in "gi (4)". The enum on the same line must also be seen, which
    // the next check covers.
    EXPECT_EQ(c.calls, (std::vector<std::string>{"1:5 gj(1)", "1:13 ga(2)", "1:32 gi(4)", "2:1 get_stringx(4|5)"}));
    EXPECT_EQ(c.names, (std::vector<std::string>{"Q=5+0 @1"}));
}

TEST(names_found, defines_and_enumerators) {
    // The blank decides the kind of macro: "F(x)" takes parameters, while "G (x)" has none and its
    // body is "(x)". A use such as "enum colour c;" declares no enumerators, and the names inside
    // "#if 0" are dropped. When BIG is unknown, both values of R are reported.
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
    // S follows two possible values of R and is counted from the one read last, so it is "10+1"
    // and not "100+1". Q likewise builds on the written text of P's value, giving "B+1" without
    // working out what B is.
    EXPECT_EQ(c.names, (std::vector<std::string>{"A=1 @1", "B=(A+1) @2", "F=macro(x) @3", "G=(x) @4", "H=0x10 @5",
                                                 "X=+0 @6", "Y=5+0 @6", "Z=5+1 @6", "P=B+0 @7", "Q=B+1 @7",
                                                 "R=100+0 @15", "R=10+0 @17", "S=10+1 @19"}));
}

TEST(names_found, undefines_redefinitions_defaults_and_parameters_in_order) {
    // Redefinitions are reported one by one instead of being merged, with the #undef in its place
    // between them, so a sink can replay them in order. Both branches of the test on K appear
    // because K is unknown, and the #undef inside "#if 0" leaves no event.
    const collected c = scan(
        "#define N 1\n#undef N\n#define N 2\n"
        "#ifndef M\n#define M 8\n#endif\n"
        "#if !defined(K)\n# define K 3\n#else\n#define K 4\n#endif\n"
        "#define F(a, b, ...) a\n#define G(fmt, args...) fmt\n#define H() 0\n"
        "#if 0\n#undef N\n#endif\n");
    EXPECT_EQ(c.names, (std::vector<std::string>{"N=1 @1", "-N @2", "N=2 @3", "M=8 default @5", "K=3 default @8",
                                                 "K=4 @10", "F=macro(a,b,...) @12", "G=macro(fmt,args...) @13",
                                                 "H=macro() @14"}));
}

TEST(names_found, if_follows_the_command_line) {
    check::scan_options opts;
    // GONE appears both here and among the undefines. The expected result treats it as not
    // defined, so an undefine outweighs a define of the same name.
    opts.defines = {{"NR", "8192"}, {"ON", "1"}, {"GONE", "1"}};
    opts.undefines = {"OFF", "GONE"};
    const collected c = scan(
        "#ifndef NR\n#define NR 1\n#endif\n"
        "#if NR > 64 && ON\nget_stringx(4,1);\n#endif\n"
        "#ifdef OFF\nget_stringx(4,2);\n#endif\n"
        "#if defined(GONE) || ON == 0\nget_stringx(4,3);\n#endif\n"
        "#ifdef ELSEWHERE\nget_stringx(4,4);\n#endif\n",
        TEXTS, opts);
    EXPECT_EQ(c.calls, (std::vector<std::string>{"5:1 get_stringx(4|1)", "14:1 get_stringx(4|4)"}));
    // The message reads names[0] from a list that should be empty. That is fine because GoogleTest
    // evaluates the streamed part just when the check fails, and then the list has an element.
    EXPECT_TRUE(c.names.empty()) << c.names[0];
}

TEST(comments_found, each_live_comment_once_in_order) {
    const collected c = scan("/* a */ x; // b\n#if 0\n/* dead */\n#endif\nget_stringx(/* c */ 4, 1);\n"
                             "enum { E = /* d */ 1 };\r/* e\n */ #define Q 1\n");
    EXPECT_EQ(c.comments, (std::vector<std::string>{"1:1 /* a */", "1:12 // b", "5:13 /* c */", "6:12 /* d */",
                                                    "7:1 /* e\n */"}));
    EXPECT_EQ(c.calls, (std::vector<std::string>{"5:1 get_stringx(4|1)"}));
    EXPECT_EQ(c.names, (std::vector<std::string>{"E=1+0 @6", "Q=1 @8"}));
}

TEST(lexer, tokens_with_splices_literals_and_digraphs) {
    // A backslash, even with blanks after it, joins the next line to the token, so both "ab" and
    // "a1" come out as one piece. The digraphs "<%" and "%>" are given in their ordinary spelling,
    // which lets later code compare with "{" and "}" alone.
    check::c_lexer lx("a\\\nb 'x' \"y\\\"z\" 1e+5 << >= ## .5 L'x' u8\"s\" 1'000 <% %> ... -> a\\ \n1");
    std::vector<std::string> texts;
    for (const check::token& t : check::lex_all(lx)) texts.emplace_back(t.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"ab", "'x'", "\"y\\\"z\"", "1e+5", "<<", ">=", "##", ".5", "L'x'",
                                               "u8\"s\"", "1'000", "{", "}", "...", "->", "a1"}));
}

// Positions come from a running count: many calls on one long line, and a
// one-line enum of many entries, get the same calls as the same code with
// one item per line, at the right columns. (That they cost no more is
// check.long_lines_are_not_quadratic's, under a CPU limit.)
TEST(lexer, long_lines_are_linear) {
    std::string calls;
    for (int k = 0; k < 80000; ++k) calls += "get_stringx(4, " + std::to_string(k % 100) + "); ";
    std::string entries = "enum {";
    // Each entry has a name, a call and a value of its own, so the enum reader and the call finder
    // both work along the same very long line, and 200000 calls are expected from it.
    for (int k = 0; k < 200000; ++k) entries += " E" + std::to_string(k) + " = get_stringx(4, 1) + " + std::to_string(k) + ",";
    entries += " };";
    // This local lambda hides the helper of the same name on purpose of this test: it makes a
    // single pass with the scanner's own choice. The helper would repeat these large inputs for
    // every pre-filter and every variant.
    auto scan = [](const std::string& source, collected& out) {
        out.specs = TEXTS;
        check::source_scanner scanner(out.specs);
        scanner.scan(source, out);
    };
    for (const std::string* source : {&calls, &entries}) {
        // Blanks stand between tokens in both texts and not inside one, so turning them into
        // newlines changes the positions and leaves the tokens alone. The number of calls must
        // therefore stay the same.
        std::string lines = *source;
        for (char& c : lines)
            if (c == ' ') c = '\n';
        collected one_line, many_lines;
        scan(*source, one_line);
        scan(lines, many_lines);
        EXPECT_EQ(one_line.calls.size(), source == &calls ? 80000u : 200000u);
        EXPECT_EQ(many_lines.calls.size(), one_line.calls.size());
        ASSERT_FALSE(one_line.calls.empty());
        // The last call's column is its byte offset on the line, plus one.
        const std::size_t last = source->rfind("get_stringx");
        EXPECT_EQ(one_line.calls.back().substr(0, one_line.calls.back().find(' ')), "1:" + std::to_string(last + 1));
    }
}

// The fast reads of a directive's words and the rest of its line give
// what the exact path gives, wherever a splice, comment, literal, CR LF or
// lone CR stands, from every start, with every search for the rest's stops;
// and the rest's bounds are those of the tokens next() reads there.
TEST(lexer, fast_directive_reads_agree_with_the_exact_path) {
    // The texts begin after the "#", where the directive reads start. Several of them hold a name,
    // a run of blanks, a comment or a string longer than 32 bytes, so a wide search has to take
    // more than one step inside it. Others use "$" and bytes from 0x80 up, which belong to names
    // here.
    const std::vector<std::string> lines = {"define NAME_1 \t 0x10u", "ifdef $x\x80y", "define L 'a' + u8\"b\"",
                                            "undef A(b) 1'000 / 2 /= 3", "  include <a/b.h>  ", "define X 1 \\ 2",
                                            "define NAME_LONGER_THAN_THIRTY_TWO_BYTES_\x80$_1 \t                       "
                                            "          (1 /* a ** long * comment of more than 32 bytes **/ * 2)",
                                            "define S \"a string of more than 32 bytes, \\\" and an escape\" L'\\''",
                                            "define REGISTER_NAME_OF_MORE_THAN_32_BYTES__SHIFT                     0x1fL",
                                            "define F(a, b) ((a) + (b))", "define E", "define T\t\f 7 \v"};
    // Each piece can end a line, join two lines or hide what follows, so each is a reason for a
    // fast read to stop or to fall back on careful reading.
    const std::vector<std::string> pieces = {"\\\n", "\\ \r\n", "/* c\n */", "// c", "\"s\\\"\"", "'\\''", "\r\n", "\r",
                                             "\n", "\f"};
    std::vector<std::string> sources;
    for (const std::string& line : lines) {
        // The "#x" on the following line is text that no read of the first line may reach. A read
        // that runs over the line end shows up as a cursor or a bound that lies too far on.
        sources.push_back(line + "\n#x");
        // A line of n bytes gives n + 1 places for each piece, including before the first byte and
        // after the last. "define E" has 8 bytes, so ten pieces at nine places make 90 sources
        // besides the unchanged line.
        for (const std::string& piece : pieces)
            for (std::size_t at = 0; at <= line.size(); ++at)
                sources.push_back(line.substr(0, at) + piece + line.substr(at) + "\r\n#x");
    }
    // The `first`, `at` and `end` members are compared as they are, so both tokens have to come
    // from lexers over the same string object. Two equal strings in different buffers would not
    // do.
    auto same = [](const check::token& a, const check::token& b) {
        return a.kind == b.kind && a.first == b.first && a.text == b.text && a.at == b.at && a.end == b.end;
    };
    // Records the bounds of each comment and not its text, so a comment reported twice, out of
    // order or with a wrong end makes the lists differ.
    struct told : check::comment_listener {
        std::vector<std::pair<const char*, const char*>> seen;
        void comment(const char* from, const char* to) override { seen.emplace_back(from, to); }
    };
    const auto searches = check::every_byte_search();
    // Counts how often the one-go read accepted a line. Since a refusal skips all the checks, a
    // version that refused everything would pass unnoticed without the test of this count at the
    // end.
    std::size_t plain = 0;
    for (const std::string& source : sources) {
        // A #define on a plain line, read in one go: what the exact path reads.
        for (const check::byte_searches* search : searches) {
            check::c_lexer fast(source), exact(source);
            fast.use_searches(*search);
            check::c_lexer::plain_define d;
            // A refusal is a legal answer, for instance for a line that is no #define, and the
            // caller then reads the line the exact way. What matters is that an accepted line is
            // read correctly.
            if (!fast.read_plain_define(fast.begin(), d)) continue;
            ++plain;
            // In line mode the end of the line ends the directive and is not skipped like other
            // white space. It has to be on before the first word is read, so that a short
            // directive cannot take its name from the next line.
            exact.line_mode(true);
            ASSERT_EQ(exact.next_word().text, "define") << source;
            const check::token name = exact.next_word();
            ASSERT_EQ(name.kind, check::tok::ident) << source;
            // The cursor stands right after the name here, so for a function-like macro the rest
            // begins at its parameter list. For "define F(a, b) ((a) + (b))" both sides of the
            // body check therefore start with "(a, b)".
            const check::c_lexer::line_rest rest = exact.skip_line_rest();
            // `first` is null when nothing follows the name, as in "define E". An empty view
            // stands for that case, since no length can be taken from a null start.
            const std::string_view body =
                rest.first ? std::string_view(rest.first, static_cast<std::size_t>(rest.last_end - rest.first))
                           : std::string_view();
            EXPECT_EQ(d.name, name.text) << "\"" << source << "\"";
            // A parenthesis makes a macro function-like just when it touches the name. The byte at
            // the end of the name decides this; looking at the next token would also accept "G
            // (x)".
            EXPECT_EQ(d.function, *name.end == '(') << "\"" << source << "\"";
            EXPECT_EQ(d.body, body) << "\"" << source << "\"";
            EXPECT_FALSE(rest.spliced) << "\"" << source << "\"";
            // The one-go read leaves the step past the directive to this call. It has to come
            // before the cursors are compared, because the exact lexer has already consumed the
            // rest of its line.
            fast.end_directive(d);
            EXPECT_EQ(fast.cursor(), exact.cursor()) << "\"" << source << "\"";
        }
        check::c_lexer name(source);
        name.line_mode(true);
        name.next();
        // The place where a directive's rest begins for this source. It is measured with the lexer
        // and not taken from the word's length, because a splice or a comment may have been
        // inserted in or before the word.
        const auto after_word = static_cast<std::size_t>(name.cursor() - name.begin());
        // Starting at every byte also puts the lexers in the middle of names, literals and
        // comments. The fast and the exact read must agree even there, although such a token is
        // not one a real scan would meet.
        for (std::size_t from = 0; from < source.size(); ++from) {
            for (const check::byte_searches* search : searches)
                for (const bool line_mode : {false, true}) {
                    check::c_lexer fast(source), exact(source);
                    fast.use_searches(*search);
                    for (check::c_lexer* lx : {&fast, &exact}) {
                        lx->restore({lx->begin() + from, false});
                        lx->line_mode(line_mode);
                    }
                    // next_word() is a shortcut for words, so at anything else it must still
                    // return the very token next() would. Kind, text and bounds are compared here
                    // and the cursor below, because the following read starts from the cursor.
                    const check::token a = fast.next_word(), b = exact.next();
                    ASSERT_TRUE(same(a, b)) << "from " << from << " in \"" << source << "\": " << a.text << " / " << b.text;
                    ASSERT_EQ(fast.cursor(), exact.cursor()) << "from " << from << " in \"" << source << "\"";
                }
            // The rest of the line: against the portable search, and against
            // the tokens next() reads there.
            told portable_told;
            // The first search in the list is the portable one. Its answer is taken once for each
            // start and then serves twice: as the measure for the other searches, and below as the
            // subject of the check against next().
            check::c_lexer portable(source);
            portable.use_searches(*searches[0]);
            portable.listen(&portable_told);
            portable.line_mode(true);
            portable.restore({portable.begin() + from, false});
            const check::c_lexer::line_rest want = portable.skip_line_rest();
            // On a build with just the portable search this loop does nothing. The comparison with
            // the tokens further down does not depend on it and still runs.
            for (std::size_t k = 1; k < searches.size(); ++k) {
                told t;
                check::c_lexer lx(source);
                lx.use_searches(*searches[k]);
                lx.listen(&t);
                lx.line_mode(true);
                lx.restore({lx.begin() + from, false});
                const check::c_lexer::line_rest got = lx.skip_line_rest();
                ASSERT_EQ(got.first, want.first) << "search " << k << " from " << from << " in \"" << source << "\"";
                ASSERT_EQ(got.last_end, want.last_end) << "search " << k << " from " << from << " in \"" << source << "\"";
                ASSERT_EQ(got.spliced, want.spliced) << "search " << k << " from " << from << " in \"" << source << "\"";
                ASSERT_EQ(lx.cursor(), portable.cursor()) << "search " << k << " from " << from << " in \"" << source << "\"";
                // Passing over the rest of a line must still tell the listener about the comments
                // in it. A search that found the right bounds but jumped over a comment silently
                // would be caught by this check alone.
                ASSERT_EQ(t.seen, portable_told.seen) << "search " << k << " from " << from << " in \"" << source << "\"";
            }
            // A start inside a token lexes apart from the token: next() is
            // asked only from where a directive's rest is passed.
            if (from != 0 && from != after_word) continue;
            told tokens_told;
            check::c_lexer tokens(source);
            tokens.listen(&tokens_told);
            tokens.line_mode(true);
            tokens.restore({tokens.begin() + from, false});
            // Both stay null when the rest holds no token, which matches what skip_line_rest()
            // gives for an empty rest. Blanks and comments before the first token or after the
            // last do not move the bounds.
            const char *first = nullptr, *last_end = nullptr;
            for (check::token t = tokens.next(); t.kind != check::tok::end && t.kind != check::tok::newline;
                 t = tokens.next()) {
                if (!first) first = t.at;
                last_end = t.end;
            }
            // These checks tie the portable search itself to next(). Without them an error shared
            // by all the searches would go unseen, since the loop above compares them just with
            // one another.
            EXPECT_EQ(want.first, first) << "from " << from << " in \"" << source << "\"";
            EXPECT_EQ(want.last_end, last_end) << "from " << from << " in \"" << source << "\"";
            EXPECT_EQ(portable.cursor(), tokens.cursor()) << "from " << from << " in \"" << source << "\"";
            EXPECT_EQ(portable_told.seen, tokens_told.seen) << "from " << from << " in \"" << source << "\"";
        }
    }
    EXPECT_GT(plain, 0u);  // the one-go read was tried where it applies
}

TEST(lexer, position_a_little_way_back) {
    check::c_lexer lx("ab\ncd\r\nef\rgh\n");
    const char* b = lx.begin();
    EXPECT_EQ(lx.where(b + 10).line, 4u);
    const check::position cd = lx.where(b + 4);
    EXPECT_EQ(cd.line, 2u);
    EXPECT_EQ(cd.column, 2u);
    const check::position f = lx.where(b + 8);
    EXPECT_EQ(f.line, 3u);
    EXPECT_EQ(f.column, 2u);
}

}  // namespace

// Every vector implementation gives the portable one's answers, whatever the
// processor picks: random bytes rich in the characters that matter.
TEST(check_vector_code, every_implementation_agrees_with_the_portable_one) {
    // The seed is fixed and the numbers are reduced with %, not through a standard distribution,
    // whose results may differ between libraries. The same bytes therefore come up in each run and
    // on each platform, and a failure can be repeated.
    std::mt19937 rng(7);
    const std::string alphabet = "/\"'\\#%\n\r gets_trinx(0,1)e;*";
    std::string bytes(1 << 16, ' ');
    for (char& c : bytes) c = alphabet[rng() % alphabet.size()];
    // A probe is a first byte, a last byte and the distance between them. {'g', 'x', 10} fits
    // "get_stringx", whose x stands 10 bytes after its g. The largest distance, 16, is why the
    // loops below leave 16 bytes beyond each 64-byte block.
    const std::vector<check::source_probe> probes = {{'g', 'x', 10}, {'f', 'g', 16}, {'e', 'm', 3}};

    std::vector<check::block_probes> first_words(1);  // the first 0, 1, 2 and 3 probes
    for (const check::source_probe& p : probes) {
        // Each set starts as a copy of the one before and gets one more probe, so first_words[n]
        // holds the first n. Index 0 stays empty and tests the check for the characters that count
        // without any name.
        first_words.push_back(first_words.back());
        first_words.back().add(p);
    }
    const auto blocks = check::every_block_check();
    ASSERT_FALSE(blocks.empty());
    // The step of 61 shares no factor with 64, so the starts pass through every alignment within a
    // block. The bound keeps the 64 bytes of the block and the 16 behind it inside the buffer.
    for (std::size_t at = 0; at + 64 + 16 < bytes.size(); at += 61)
        for (std::size_t words = 0; words <= probes.size(); ++words)
            for (std::size_t k = 1; k < blocks.size(); ++k)
                ASSERT_EQ(blocks[k](bytes.data() + at, first_words[words]),
                          blocks[0](bytes.data() + at, first_words[words]))
                    << "implementation " << k << " at " << at << " with " << words << " words";
    // The scanner's own search over blocks: the first block with an event,
    // from each start, as the portable check finds it block by block, over
    // long stretches with none and none at all at the end.
    std::string few(1 << 14, 'z');
    // The bytes at 9000 and 9010 are a "g" and an "x" exactly 10 apart, which is what the first
    // probe looks for. The wide gaps between the planted bytes make the search run over many
    // blocks without an event before it stops.
    for (const auto& [at, c] : {std::pair{700, '/'}, {3001, '#'}, {9000, 'g'}, {9010, 'x'}, {12000, '\\'}}) few[at] = c;
    for (const std::string* text : {&bytes, &few})
        for (std::size_t words = 0; words <= probes.size(); ++words) {
            const check::block_search search = check::block_search_for(words);
            // The last start from which a block and the 16 bytes after it still fit. The search
            // may test a block that starts right here, hence the <= in the loop below.
            const char* const last = text->data() + text->size() - 64 - 16;
            for (std::size_t at = 0; at + 64 + 16 < text->size(); at += 61) {
                const char* want = text->data() + at;
                std::uint64_t want_mask = 0;
                // Without an event the pointer stops at the first step beyond `last`, with a mask
                // of 0. From 12017, past the last planted byte, 67 steps of 64 lead to 16305, just
                // beyond 16304. The real search must return this same pointer, not null or the end
                // of the text.
                for (; want <= last && (want_mask = blocks[0](want, first_words[words])) == 0; want += 64) {
                }
                std::uint64_t mask = 0;
                const char* const got = search(text->data() + at, last, first_words[words], mask);
                ASSERT_EQ(got, want) << "the search for " << words << " words from " << at;
                ASSERT_EQ(mask, want_mask) << "the search for " << words << " words from " << at;
            }
        }
    // Every byte value once in each place, for the halves the wide checks split a byte into.
    std::string every(256 + 64 + 16, 'z');
    for (std::size_t k = 0; k < 256; ++k) every[k] = static_cast<char>(k);
    // The window slides by one byte at a time. The last start is 255, and with the 80 bytes a
    // check may read it ends at byte 334, inside the 336 bytes of the buffer.
    for (std::size_t at = 0; at < 256; ++at)
        for (std::size_t k = 1; k < blocks.size(); ++k)
            ASSERT_EQ(blocks[k](every.data() + at, first_words[0]), blocks[0](every.data() + at, first_words[0]))
                << "implementation " << k << " at " << at;

    // Line ends and the last line's start, on random bytes, all line ends
    // and all lone CRs, from every alignment.
    const std::string lines(40000, '\n');
    const std::string crs(40000, '\r');
    // Text lines ending in LF, CR LF or a lone CR, so a CR falls at every
    // place of a step, its LF sometimes in the next.
    std::string mixed;
    while (mixed.size() < 40000) {
        // Runs are 0 to 69 bytes long, so line ends fall on both sides of the usual vector widths.
        // An empty run can put an LF right behind a lone CR, and the two then count as one line
        // end.
        mixed.append(rng() % 70, 'x');
        mixed += rng() % 3 == 0 ? "\r\n" : rng() % 2 ? "\n" : "\r";
    }
    const auto counts = check::every_line_end_count();
    for (const std::string* b : std::initializer_list<const std::string*>{&bytes, &lines, &crs, &mixed}) {
        // The end of the whole buffer is passed besides the end of the range. A counter needs it
        // to look at the byte after a CR that closes the range and to know whether there is such a
        // byte.
        const char* end = b->data() + b->size();
        // The farthest reach is 100 + 39899 = 39999, still inside the 40000 bytes of the shortest
        // buffers. The lengths sit just below, at and above multiples of 16, 32 and 64, where a
        // wide loop hands over to its remainder.
        for (std::size_t from : {0u, 1u, 31u, 100u})
            for (std::size_t length : {0u, 15u, 16u, 31u, 32u, 33u, 63u, 64u, 65u, 127u, 4095u, 8192u, 8193u, 16400u, 39899u})
                for (std::size_t k = 1; k < counts.size(); ++k) {
                    const check::line_ends mine = counts[k](b->data() + from, b->data() + from + length, end);
                    const check::line_ends portable = counts[0](b->data() + from, b->data() + from + length, end);
                    ASSERT_EQ(mine.count, portable.count) << "implementation " << k << " from " << from << " length " << length;
                    ASSERT_EQ(mine.last_start, portable.last_start) << "implementation " << k << " from " << from;
                }
    }
    // The lexer's byte searches, from every start and for every length.
    const auto searches = check::every_byte_search();
    ASSERT_FALSE(searches.empty());
    std::string sparse(4096, ' ');
    // Stops lie 1 to 97 bytes apart on a ground of blanks, so some steps hold several of them and
    // others hold none. In the densely mixed bytes above a search would seldom get beyond its
    // first step.
    for (std::size_t k = 0; k < sparse.size(); k += 1 + rng() % 97) sparse[k] = "\n\r/\"'\\x\t*_\x80"[rng() % 11];
    std::string names(4096, 'a');
    // "@", "[", "`", "{" and "/" are the direct neighbours of the letter and digit ranges in
    // ASCII. A range comparison that is off by one takes one of them for part of a name or stops
    // at a letter next to it.
    for (std::size_t k = 0; k < names.size(); k += 1 + rng() % 61) names[k] = "zAZ09_$\x80\xff@[`{/ "[rng() % 15];
    using find = check::byte_searches::find;
    // The loop runs over pointers to members, so one body tests each search of the set. A search
    // with the same signature that is added to the struct has to be added to this list and to the
    // one further down.
    for (const find check::byte_searches::*search :
         {&check::byte_searches::rest_stop, &check::byte_searches::literal_stop, &check::byte_searches::name_end, &check::byte_searches::blanks_end,
          &check::byte_searches::star})
        for (const std::string* b : std::initializer_list<const std::string*>{&bytes, &sparse, &names, &lines, &crs})
            for (std::size_t from = 0; from < 300; ++from)
                for (std::size_t length : {0u, 1u, 2u, 31u, 32u, 33u, 64u, 65u, 200u, 4000u}) {
                    // The end is cut to the buffer, since 299 + 4000 goes beyond the 4096 bytes of
                    // the shorter ones. A length of 0 makes start and end equal, and the searches
                    // must agree on that empty range as well.
                    const char* end = b->data() + std::min(b->size(), from + length);
                    if (b->data() + from > end) continue;
                    for (std::size_t k = 1; k < searches.size(); ++k)
                        ASSERT_EQ((searches[k]->*search)(b->data() + from, end), (searches[0]->*search)(b->data() + from, end))
                            << "implementation " << k << " from " << from << " length " << length;
                }
    // Every byte value as the byte a search stops at or goes past, at every
    // place of a step: runs of a name byte or a blank, each ended by one value.
    for (const char filler : {'a', ' '}) {
        std::string every;
        // Value v follows a run of v % 37 + 1 filler bytes, so the runs are 1 to 37 long and shift
        // each value to another place in a step. Some of them are longer than 32 bytes.
        for (int v = 0; v < 256; ++v) every.append(static_cast<std::size_t>(v % 37 + 1), filler).push_back(static_cast<char>(v));
        const char* const end = every.data() + every.size();
        for (const find check::byte_searches::*search :
             {&check::byte_searches::rest_stop, &check::byte_searches::literal_stop, &check::byte_searches::name_end,
              &check::byte_searches::blanks_end, &check::byte_searches::star})
            for (const char* from = every.data(); from < end;) {
                const char* const portable = (searches[0]->*search)(from, end);
                for (std::size_t k = 1; k < searches.size(); ++k)
                    ASSERT_EQ((searches[k]->*search)(from, end), portable)
                        << "implementation " << k << " from " << (from - every.data()) << " after '" << filler << "'";
                // Going on one byte after the stop makes progress certain and starts the next
                // search at a new place. When nothing was found the result is `end`, and one more
                // than that ends the loop.
                from = portable + 1;
            }
    }
    // A word in a buffer, from every start to every end around the word's
    // places, with its first and last bytes common elsewhere.
    std::string hay(300, 'a');
    // The background is full of the bytes that the words begin and end with. A search that tests
    // those two bytes first gets many false candidates and must compare the middle as well.
    for (std::size_t k = 0; k < hay.size(); k += 1 + rng() % 5) hay[k] = "mT_x"[rng() % 4];
    for (const std::string_view word : {std::string_view("mm_T"), std::string_view("mx"), std::string_view("m"),
                                        std::string_view(""), std::string_view("mmREG_BASE_IDX_T")})
        for (std::size_t place : {0u, 1u, 31u, 32u, 33u, 100u, 250u, 299u}) {
            std::string b = hay;
            // A word that does not fit is left out: 16 bytes at place 299 would run past 300. Such
            // a round searches the plain background. The empty word changes nothing in the buffer,
            // but the answers for it must still agree.
            if (place + word.size() <= b.size()) b.replace(place, word.size(), word);
            for (std::size_t from = 0; from < 80; from += 3)
                for (std::size_t to = from; to <= b.size(); to += 7)
                    for (std::size_t k = 1; k < searches.size(); ++k)
                        ASSERT_EQ(searches[k]->word(b.data() + from, b.data() + to, word),
                                  searches[0]->word(b.data() + from, b.data() + to, word))
                            << "implementation " << k << " word " << word << " from " << from << " to " << to;
        }
    // A call's plain arguments, read by bit masks over a window of bytes,
    // against the same bytes at the input's end (read one at a time there).
    // The ";" after the first copy stops a reading as the end does.
    const std::vector<std::string> pieces = {"(", ")", ",", ", ", " ", "\t", "4", "1831", "MSG_7_12", "0x8b1", "$a",
                                             "\xc3\xa9", "wordsofsixteenby", ".", "\"", "'", "\\", "+", "-", "\n"};
    for (int round = 0; round < 100000; ++round) {
        // Three in four texts begin with a parenthesis, so most of them get past the first byte,
        // and the rest check the answer when there is no argument list to read.
        std::string args = rng() % 4 ? "(" : "";
        for (std::size_t n = rng() % 10; n > 0; --n) args += pieces[rng() % pieces.size()];
        const std::string padded = args + std::string(40, ';');
        // The same text is read twice. With 40 bytes behind it there is room for a wide window at
        // each place; without them the reader meets the end of the input early and takes the other
        // path.
        check::c_lexer in_window(padded), at_end(args);
        check::token a[4], b[4];
        std::size_t na = 0, nb = 0;
        const char* ea = in_window.plain_arguments(padded.data(), a, 4, na);
        const char* eb = at_end.plain_arguments(args.data(), b, 4, nb);
        // The two strings live in different buffers, so the results are compared as offsets. A
        // null result becomes -1, which no real offset can equal, and so both readers must also
        // agree on when to give up.
        ASSERT_EQ(ea ? ea - padded.data() : -1, eb ? eb - args.data() : -1) << testing::PrintToString(args);
        // Both have returned null here, since the line above has just shown them equal. The token
        // arrays are not looked at after a refusal, so what a reader left in them does not matter.
        if (!ea) continue;
        ASSERT_EQ(na, nb) << testing::PrintToString(args);
        for (std::size_t k = 0; k < na; ++k) {
            EXPECT_EQ(a[k].kind, b[k].kind) << testing::PrintToString(args);
            EXPECT_EQ(a[k].text, b[k].text) << testing::PrintToString(args);
            EXPECT_EQ(a[k].at - padded.data(), b[k].at - args.data()) << testing::PrintToString(args);
        }
    }
    // These are fixed numbers, checked for the portable counter too. The comparisons above take
    // its answers as given and could not show an error that all the counters share.
    for (const auto& count : counts) {
        EXPECT_EQ(count(lines.data(), lines.data() + lines.size(), lines.data() + lines.size()).count, 40000u);
        EXPECT_EQ(count(crs.data(), crs.data() + crs.size(), crs.data() + crs.size()).count, 40000u);
        // The CR of a CR LF is no line end, even when the LF is past the range.
        const std::string crlf = std::string(20000, '\r') + "\n";
        // The range holds 20000 CRs and stops right before the LF. The last CR belongs to that LF,
        // whose line end lies outside the range, so 19999 remain. A counter that ignored the end
        // of the buffer would say 20000.
        EXPECT_EQ(count(crlf.data(), crlf.data() + 20000, crlf.data() + crlf.size()).count, 19999u);
    }
}
