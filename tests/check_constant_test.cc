// Integer constant expressions and the tree's table of names.
#include <bit>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "check/constant_expr.h"
#include "check/constant_table.h"

namespace {

// One row of the evaluator test. ok picks which of the last two fields is compared: value when the
// text must evaluate, why when it must be refused, and the other holds a filler (0 or ""). A
// refused row needs a non-empty why, because searching any string for "" succeeds and would check
// nothing.
struct expr_case {
    const char* text;
    bool ok;
    std::int64_t value;  // when ok
    const char* why;     // part of the reason, when not ok
};

// gtest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// expr_case. With it a failing case is reported by its expression text instead of the raw bytes of
// the struct.
void PrintTo(const expr_case& c, std::ostream* os) { *os << c.text; }

class expressions : public testing::TestWithParam<expr_case> {};

// The null resolver leaves names with nothing to look them up in, which is why rows such as x and
// a = 1 expect a refusal that calls them names.
TEST_P(expressions, as_a_compiler_reads_them) {
    const expr_case& c = GetParam();
    // No row expects -999, so an evaluation that returned true without storing a result would fail
    // the comparison below.
    std::int64_t v = -999;
    std::string why;
    const bool ok = check::evaluate_text(c.text, nullptr, v, why);
    // A mismatch ends the test here. Past this line ok equals c.ok, so the branch taken matches
    // the field that the row filled in.
    ASSERT_EQ(ok, c.ok) << c.text << ": " << why;
    if (ok) EXPECT_EQ(v, c.value) << c.text;
    else EXPECT_NE(why.find(c.why), std::string::npos) << c.text << ": " << why;
}

// Several rows pin down precedence and grouping. 1 << 2 + 1 adds first, giving 1 << 3 = 8; 1 | 2 ^
// 3 & 4 goes 3 & 4 = 0, 2 ^ 0 = 2, 1 | 2 = 3; the nested ?: groups to the right and gives 4. 0 &&
// 1 / 0 is 0 although 1 / 0 alone is refused, so an operand that C would not evaluate must not
// raise its error. 'ab' packs its bytes high to low: 97 * 256 + 98 = 24930.
INSTANTIATE_TEST_SUITE_P(
    evaluator, expressions,
    testing::Values(expr_case{"42", true, 42, ""}, expr_case{"0x10", true, 16, ""}, expr_case{"010", true, 8, ""},
                    expr_case{"0", true, 0, ""}, expr_case{"0b101", true, 5, ""}, expr_case{"0x1Fu", true, 31, ""},
                    expr_case{"10UL", true, 10, ""}, expr_case{"7lu", true, 7, ""}, expr_case{"3LL", true, 3, ""},
                    expr_case{"1 + 2 * 3", true, 7, ""}, expr_case{"(1 + 2) * 3", true, 9, ""},
                    expr_case{"1 << 2 + 1", true, 8, ""}, expr_case{"1 | 2 ^ 3 & 4", true, 3, ""},
                    expr_case{"-3 / 2", true, -1, ""}, expr_case{"-7 % 3", true, -1, ""}, expr_case{"~0", true, -1, ""},
                    expr_case{"!5 + !0", true, 1, ""}, expr_case{"- -4", true, 4, ""},
                    expr_case{"1 < 2 == 1", true, 1, ""}, expr_case{"3 >= 4 || 2 != 2", true, 0, ""},
                    expr_case{"0x100 >> 4", true, 16, ""}, expr_case{"1 ? 2 : 3", true, 2, ""},
                    expr_case{"0 ? 2 : 1 ? 4 : 5", true, 4, ""}, expr_case{"0 && 1 / 0", true, 0, ""},
                    expr_case{"1 || 1 / 0", true, 1, ""}, expr_case{"'A'", true, 65, ""},
                    expr_case{"'\\n'", true, 10, ""}, expr_case{"'\\''", true, 39, ""}, expr_case{"'\\x41'", true, 65, ""},
                    expr_case{"'\\101'", true, 65, ""}, expr_case{"9223372036854775807", true, INT64_MAX, ""},
                    expr_case{"1 / 0", false, 0, "divides by zero"}, expr_case{"5 % 0", false, 0, "divides by zero"},
                    expr_case{"08", false, 0, "08 is not"}, expr_case{"1.5", false, 0, "1.5 is not"},
                    expr_case{"1e5", false, 0, "is not"}, expr_case{"12abc", false, 0, "is not"},
                    expr_case{"9223372036854775808", false, 0, "is not"},
                    expr_case{"9223372036854775807 + 1", false, 0, "overflows"},
                    expr_case{"-9223372036854775807 - 2", false, 0, "overflows"},
                    expr_case{"1 << 63", false, 0, "shifts by 63"}, expr_case{"-1 << 1", false, 0, "negative"},
                    expr_case{"1 >> -1", false, 0, "shifts by -1"}, expr_case{"x", false, 0, "x is a name"},
                    expr_case{"f(1)", false, 0, "f(...) is a call"}, expr_case{"\"s\"", false, 0, "string literal"},
                    expr_case{"", false, 0, "empty"}, expr_case{"1 +", false, 0, "ends too early"},
                    expr_case{"(1", false, 0, "not closed"}, expr_case{"1 2", false, 0, "\"2\" does not belong"},
                    expr_case{"(double)4", false, 0, "cast"}, expr_case{"sizeof(int)", false, 0, "call"},
                    expr_case{"'ab'", true, 24930, ""}, expr_case{"1 ? 2", false, 0, "\":\""},
                    expr_case{"a = 1", false, 0, "a is a name"}));

// An evaluator that recurses for each parenthesis would exhaust the stack on this input. The depth
// has to be bounded, and reaching the bound must come back as an ordinary refusal with a reason.
TEST(evaluator, deep_nesting_is_refused_not_a_crash) {
    std::string deep(100000, '(');
    deep += "1";
    deep += std::string(100000, ')');
    std::int64_t v = 0;
    std::string why;
    EXPECT_FALSE(check::evaluate_text(deep, nullptr, v, why));
    EXPECT_NE(why.find("nested too deeply"), std::string::npos);
    // A run of unary minus signs nests without a single parenthesis, so a limit that counted
    // parentheses alone would miss it.
    EXPECT_FALSE(check::evaluate_text(std::string(100000, '-') + "1", nullptr, v, why));
}

check::definition def(const char* name, const char* body, std::int64_t offset = 0,
                      check::definition::kind_t kind = check::definition::define, std::uint32_t path = 0,
                      std::uint32_t line = 1) {
    check::definition d;
    d.kind = kind;
    d.name = name;
    d.body = body;
    d.offset = offset;
    d.path = path;
    d.line = line;
    return d;
}

// Despite its name, the name field is evaluated as a whole expression, as in the row C + A * 10.
// As in expr_case, ok decides whether value or why is compared.
struct name_case {
    const char* name;
    bool ok;
    std::int64_t value;
    const char* why;
};

void PrintTo(const name_case& c, std::ostream* os) { *os << c.name; }

class names : public testing::TestWithParam<name_case> {};

TEST_P(names, resolve_through_the_table) {
    // Definitions refer to these by index, so path 0 appears in messages as a.h and path 1 as b.h.
    // The vector is declared before the table that gets its address, and so is destroyed after it.
    const std::vector<std::string> paths = {"a.h", "b.h"};
    check::constant_table t(&paths);
    constexpr auto E = check::definition::enumerator;
    // A body may use other names, which are resolved in turn: A is 1, B is 1 + 1 = 2, C is 2 * 2 =
    // 4.
    t.add(def("A", "1"));
    t.add(def("B", "(A + 1)"));
    t.add(def("C", "B * 2"));
    // An enumerator without its own initializer carries the body of the last one that had it, plus
    // its distance from there. Y is 0 + 1 = 1, Z is C + 0 = 4 and W is C + 1 = 5.
    t.add(def("X", "", 0, E));  // enum { X, Y, Z = C, W }
    t.add(def("Y", "", 1, E));
    t.add(def("Z", "C", 0, E));
    t.add(def("W", "C", 1, E));
    // Two files give D different values, so it has no single answer, and the refusal must list
    // both values with their places.
    t.add(def("D", "1", 0, check::definition::define, 0, 4));
    t.add(def("D", "2", 0, check::definition::define, 1, 9));
    // The bodies 3 and 1 + 2 differ as text but agree in value, so SAME must resolve to 3.
    // Comparing the bodies as strings would wrongly call it ambiguous.
    t.add(def("SAME", "3"));
    t.add(def("SAME", "1 + 2", 0, check::definition::define, 1));
    // S leads to T and T back to S. The lookup has to notice the cycle and refuse, as following it
    // would never end.
    t.add(def("S", "T"));
    t.add(def("T", "S + 1"));
    t.add(def("F", "", 0, check::definition::function_macro));
    // The reason expected for V names count, the word in its body that could not be resolved, and
    // not V itself.
    t.add(def("V", "count"));
    // Ambiguity must carry through to a name whose body uses an ambiguous one.
    t.add(def("USES_D", "D + 1"));

    const name_case& c = GetParam();
    // The table itself, then one that reads its definitions (as a second
    // thread does), the table's values already remembered.
    const std::unique_ptr<check::constant_table> reader = check::constant_table::reading(t);
    for (check::constant_table* table : {&t, reader.get()}) {
        // Both variables are fresh for each table, so a value or reason left by the first cannot
        // satisfy the checks on the second.
        std::int64_t v = 0;
        std::string why;
        const bool ok = check::evaluate_text(c.name, table, v, why);
        ASSERT_EQ(ok, c.ok) << why;
        if (ok) EXPECT_EQ(v, c.value);
        else EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
    // The reader must report as many names as the table it reads from, though nothing was added to
    // it directly.
    EXPECT_EQ(reader->size(), t.size());
}

INSTANTIATE_TEST_SUITE_P(
    table, names,
    testing::Values(name_case{"A", true, 1, ""}, name_case{"C", true, 4, ""}, name_case{"C + A * 10", true, 14, ""},
                    name_case{"X", true, 0, ""}, name_case{"Y", true, 1, ""}, name_case{"Z", true, 4, ""},
                    name_case{"W", true, 5, ""}, name_case{"SAME", true, 3, ""},
                    name_case{"D", false, 0, "D is ambiguous: 1 (a.h:4), 2 (b.h:9)"},
                    name_case{"USES_D", false, 0, "ambiguous"}, name_case{"S", false, 0, "in terms of itself"},
                    name_case{"F", false, 0, "function-like macro"},
                    name_case{"V", false, 0, "count is neither a #define nor an enumerator"},
                    name_case{"NOPE", false, 0, "NOPE is neither"}));

// N0 needs 5000 steps to reach the 7, which must be refused as too deep, while N4990 needs 10 and
// must succeed. The refusal comes first on the same table, so it also must not spoil the later
// lookup.
TEST(table, long_chains_end_without_a_crash) {
    check::constant_table t;
    // Each body names a definition that is added later, so add() cannot require the names in a
    // body to exist yet. The temporary strings behind c_str() live until the end of the statement,
    // long enough for def() to copy them.
    for (int i = 0; i < 5000; ++i) t.add(def(("N" + std::to_string(i)).c_str(), ("N" + std::to_string(i + 1)).c_str()));
    t.add(def("N5000", "7"));
    std::int64_t v = 0;
    std::string why;
    EXPECT_FALSE(check::evaluate_text("N0", &t, v, why));
    EXPECT_TRUE(check::evaluate_text("N4990", &t, v, why)) << why;
    EXPECT_EQ(v, 7);
}

// A batch leaves each name's definitions as one add() each would: in path,
// then line order, those of one place in the order they came, after those
// already there.
TEST(table, a_batch_of_definitions_is_kept_as_one_by_one) {
    // The fixed seed makes a failure repeatable.
    std::mt19937 rng(7);
    std::vector<check::definition> first, batch;
    for (int i = 0; i < 300; ++i) {
        // The names take turns, 100 definitions each, and the body is the index i. Since no two
        // bodies are equal, a listing shows exactly which definition ended up where.
        const char* name = i % 3 == 0 ? "MANY" : i % 3 == 1 ? "SOME" : "ONE";
        // 40 paths times 4 lines make 160 places for 300 definitions, so places are bound to
        // repeat. Such ties are what exercise the rule that equals stay in the order they came.
        check::definition d = def(name, std::to_string(i).c_str(), 0, check::definition::define,
                                  static_cast<std::uint32_t>(rng() % 40), static_cast<std::uint32_t>(rng() % 4));
        (i < 60 ? first : batch).push_back(d);
    }
    // Both tables start with the same 60 definitions, 20 for each name, so the batch has to merge
    // into lists that already hold entries.
    check::constant_table one_by_one, batched;
    for (const check::definition& d : first) {
        one_by_one.add(d);
        batched.add(d);
    }
    for (const check::definition& d : batch) one_by_one.add(d);
    batched.add(batch);
    for (const char* name : {"MANY", "SOME", "ONE"}) {
        auto listed = [name](const check::constant_table& t) {
            std::vector<std::string> out;
            // The entries are listed in the order the table keeps them, without sorting here, so
            // the comparison below checks order as well as content. The pointer from find() is
            // dereferenced unchecked, which relies on all three names having been added.
            for (const check::definition& d : *t.find(name))
                out.push_back(std::to_string(d.path) + ":" + std::to_string(d.line) + "=" + d.body);
            return out;
        };
        EXPECT_EQ(listed(batched), listed(one_by_one)) << name;
        // Comparing the two tables alone would miss an entry that both had dropped; the fixed
        // count catches that.
        EXPECT_EQ(listed(batched).size(), 100u) << name;
    }
}

// Names as the compiler needs them, case by case: each case builds its own
// table and reads one expression, optionally at a place in file 0.
struct compiler_case {
    const char* name;
    std::vector<check::definition> tree;   // in force at each file's end
    std::vector<check::definition> local;  // file 0's own, in source order
    std::uint32_t line;                    // where the expression stands in file 0 (0: nowhere)
    // Name and body, as --define would give them; undefines holds bare names.
    std::vector<std::pair<std::string, std::string>> defines;
    std::vector<std::string> undefines;
    const char* text;
    bool ok;
    std::int64_t value;
    const char* why;
};

void PrintTo(const compiler_case& c, std::ostream* os) { *os << c.name; }

class as_compiled : public testing::TestWithParam<compiler_case> {};

TEST_P(as_compiled, names_resolve_as_the_compiler_sees_them) {
    const compiler_case& c = GetParam();
    const std::vector<std::string> paths = {"a.c", "b.h"};
    check::constant_table t(&paths);
    for (const check::definition& d : c.tree) t.add(d);
    for (const auto& [n, v] : c.defines) t.command_define(n, v);
    for (const std::string& n : c.undefines) t.command_undefine(n);
    if (c.line) t.set_place(&c.local, c.line);
    std::int64_t v = 0;
    std::string why;
    const bool ok = check::evaluate_text(c.text, &t, v, why);
    ASSERT_EQ(ok, c.ok) << why;
    if (ok) EXPECT_EQ(v, c.value);
    else EXPECT_NE(why.find(c.why), std::string::npos) << why;
}

constexpr auto E = check::definition::enumerator;
constexpr auto U = check::definition::undefine;

// Gives a definition from def() its place, so rows need not spell out the arguments in between.
// is_default is overwritten too, and marks a #define that stands under its own #ifndef.
check::definition at(check::definition d, std::uint32_t path, std::uint32_t line, bool is_default = false) {
    d.path = path;
    d.line = line;
    d.is_default = is_default;
    return d;
}

INSTANTIATE_TEST_SUITE_P(
    table, as_compiled,
    testing::Values(
        // A file's own #define, #undef and redefinition are followed in order.
        compiler_case{"before_own_define_the_tree", {at(def("X", "5"), 1, 1)}, {at(def("X", "1"), 0, 10)}, 5, {}, {},
                      "X", true, 5, ""},
        compiler_case{"after_own_define", {at(def("X", "5"), 1, 1)}, {at(def("X", "1"), 0, 10)}, 11, {}, {}, "X", true,
                      1, ""},
        compiler_case{"redefined_in_one_file",
                      {},
                      {at(def("X", "1"), 0, 2), at(def("X", "2"), 0, 4)},
                      5, {}, {}, "X", true, 2, ""},
        compiler_case{"undefined_in_one_file",
                      {at(def("X", "5"), 1, 1)},
                      {at(def("X", "1"), 0, 2), at(def("X", "", 0, U), 0, 3)},
                      4, {}, {}, "X", false, 0, "X is #undef'd (a.c:3)"},
        compiler_case{"a_body_is_read_at_the_call",
                      {at(def("Y", "X + 1"), 1, 1), at(def("X", "5"), 1, 2)},
                      {at(def("X", "10"), 0, 1)},
                      3, {}, {}, "Y", true, 11, ""},
        // A default (#ifndef X / #define X 1) counts when nothing else defines X; --define wins.
        compiler_case{"a_default_alone", {at(def("NR", "1"), 1, 2, true)}, {}, 0, {}, {}, "NR", true, 1, ""},
        compiler_case{"a_default_under_a_firm_value",
                      {at(def("NR", "1"), 1, 2, true), at(def("NR", "64"), 0, 1)},
                      {}, 0, {}, {}, "NR", true, 64, ""},
        compiler_case{"a_default_under_define", {at(def("NR", "1"), 1, 2, true)}, {}, 0, {{"NR", "8192"}}, {}, "NR",
                      true, 8192, ""},
        compiler_case{"a_local_default_under_define",
                      {},
                      {at(def("NR", "1"), 0, 2, true)},
                      9, {{"NR", "8192"}}, {}, "NR", true, 8192, ""},
        compiler_case{"define_above_the_tree", {at(def("X", "5"), 1, 1)}, {}, 0, {{"X", "7"}}, {}, "X * 2", true, 14,
                      ""},
        compiler_case{"undefine_hides_the_tree", {at(def("X", "5"), 1, 1)}, {}, 0, {}, {"X"}, "X", false, 0,
                      "X is undefined by --undefine"},
        compiler_case{"undefine_leaves_enumerators", {at(def("X", "5"), 1, 1), at(def("X", "3", 0, E), 1, 4)}, {}, 0,
                      {}, {"X"}, "X", true, 3, ""},
        // enum { X = 6 }; #define X X: the macro stands for the enumerator.
        compiler_case{"a_macro_naming_its_enumerator",
                      {at(def("X", "6", 0, E), 1, 1), at(def("X", "X"), 1, 2)},
                      {}, 0, {}, {}, "X + 1", true, 7, ""},
        compiler_case{"a_macro_naming_itself_alone", {at(def("X", "X"), 1, 2)}, {}, 0, {}, {}, "X", false, 0,
                      "in terms of itself"},
        // An empty #define is not 0.
        compiler_case{"an_empty_define", {at(def("EMPTY", ""), 1, 3)}, {}, 0, {}, {}, "EMPTY + 1", false, 0,
                      "EMPTY (b.h:3) is defined as nothing"},
        compiler_case{"a_function_like_macro_stays_unknown",
                      {at(def("SQ", "", 0, check::definition::function_macro), 1, 1)},
                      {}, 0, {}, {}, "SQ + 1", false, 0, "SQ is a function-like macro (b.h:1)"}));

TEST(table, a_file_in_force_at_its_end) {
    std::vector<check::definition> defs = {def("A", "1"), def("B", "2"), def("A", "3"), def("B", "", 0, U),
                                           def("C", "", 0, E)};
    std::vector<std::string> kept;
    for (const check::definition& d : check::in_force_at_end(defs)) kept.push_back(d.name + "=" + d.body);
    EXPECT_EQ(kept, (std::vector<std::string>{"A=3", "C="}));
}

// A name's hash reads its last bytes by loads of known sizes; it must be
// the hash of the bytes as one read them eight at a time, zeros after.
TEST(table, a_name_hash_reads_every_byte_of_every_length) {
    auto reference = [](std::string_view s) {
        // Mixing in the length separates strings that differ by trailing zero bytes: "a" and "a\0"
        // both leave 0x61 as their last word, but their sizes are 1 and 2.
        std::uint64_t h = 0x9E3779B97F4A7C15ull ^ s.size();
        std::size_t i = 0;
        for (; i + 8 <= s.size(); i += 8) {
            std::uint64_t w = 0;
            // The cast to unsigned char matters for bytes from 0x80 up. Where char is signed, 0xff
            // would otherwise widen to all ones and overwrite the bytes above it in the word.
            for (std::size_t k = 0; k < 8; ++k) w |= std::uint64_t{static_cast<unsigned char>(s[i + k])} << (8 * k);
            h = (h ^ w) * 0xff51afd7ed558ccdull;
            h ^= h >> 32;
        }
        std::uint64_t w = 0;
        // Packs the 0 to 7 bytes left over, the lowest address in the lowest byte. A 20-byte name
        // takes two full words and then 4 bytes here; a length divisible by 8 leaves w at 0, and
        // the final mixing still runs.
        for (std::size_t k = 0; i + k < s.size(); ++k) w |= std::uint64_t{static_cast<unsigned char>(s[i + k])} << (8 * k);
        h ^= w;
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdull;
        h ^= h >> 33;
        h *= 0xc4ceb9fe1a85ec53ull;
        return h ^ (h >> 33);
    };
    if constexpr (std::endian::native != std::endian::little) GTEST_SKIP() << "the reference reads little-endian words";
    // The two bytes above 0x7f would expose a sign-extending load. The underscore after each hex
    // escape is needed: a hex escape takes in all hex digits that follow, so a letter such as a
    // directly behind it would become part of the escape.
    const std::string bytes = "MSG_\xff_a9Zq$\x80_writel_GICD_CTLR_ARE_NS_mmSCRATCH_UMSK_0123456789";
    // Eight starting offsets cover each alignment within an 8-byte word. Most views end in the
    // middle of the string, with non-zero bytes behind them, so a load that let bytes past the end
    // into the hash would give a different result.
    for (std::size_t from = 0; from < 8; ++from)
        for (std::size_t n = 0; from + n <= bytes.size(); ++n) {
            const std::string_view s(bytes.data() + from, n);
            ASSERT_EQ(check::name_hash(s), reference(s)) << "from " << from << " length " << n;
        }
}

}  // namespace
