// Integer constant expressions and the tree's table of names.
#include <gtest/gtest.h>

#include "check/constant_expr.h"
#include "check/constant_table.h"

namespace {

struct expr_case {
    const char* text;
    bool ok;
    std::int64_t value;  // when ok
    const char* why;     // part of the reason, when not ok
};

void PrintTo(const expr_case& c, std::ostream* os) { *os << c.text; }

class expressions : public testing::TestWithParam<expr_case> {};

TEST_P(expressions, as_a_compiler_reads_them) {
    const expr_case& c = GetParam();
    std::int64_t v = -999;
    std::string why;
    const bool ok = check::evaluate_text(c.text, nullptr, v, why);
    ASSERT_EQ(ok, c.ok) << c.text << ": " << why;
    if (ok) EXPECT_EQ(v, c.value) << c.text;
    else EXPECT_NE(why.find(c.why), std::string::npos) << c.text << ": " << why;
}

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

TEST(evaluator, deep_nesting_is_refused_not_a_crash) {
    std::string deep(100000, '(');
    deep += "1";
    deep += std::string(100000, ')');
    std::int64_t v = 0;
    std::string why;
    EXPECT_FALSE(check::evaluate_text(deep, nullptr, v, why));
    EXPECT_NE(why.find("nested too deeply"), std::string::npos);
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

struct name_case {
    const char* name;
    bool ok;
    std::int64_t value;
    const char* why;
};

void PrintTo(const name_case& c, std::ostream* os) { *os << c.name; }

class names : public testing::TestWithParam<name_case> {};

TEST_P(names, resolve_through_the_table) {
    const std::vector<std::string> paths = {"a.h", "b.h"};
    check::constant_table t(&paths);
    constexpr auto E = check::definition::enumerator;
    t.add(def("A", "1"));
    t.add(def("B", "(A + 1)"));
    t.add(def("C", "B * 2"));
    t.add(def("X", "", 0, E));  // enum { X, Y, Z = C, W }
    t.add(def("Y", "", 1, E));
    t.add(def("Z", "C", 0, E));
    t.add(def("W", "C", 1, E));
    t.add(def("D", "1", 0, check::definition::define, 0, 4));
    t.add(def("D", "2", 0, check::definition::define, 1, 9));
    t.add(def("SAME", "3"));
    t.add(def("SAME", "1 + 2", 0, check::definition::define, 1));
    t.add(def("S", "T"));
    t.add(def("T", "S + 1"));
    t.add(def("F", "", 0, check::definition::function_macro));
    t.add(def("V", "count"));
    t.add(def("USES_D", "D + 1"));

    const name_case& c = GetParam();
    std::int64_t v = 0;
    std::string why;
    const bool ok = check::evaluate_text(c.name, &t, v, why);
    ASSERT_EQ(ok, c.ok) << why;
    if (ok) EXPECT_EQ(v, c.value);
    else EXPECT_NE(why.find(c.why), std::string::npos) << why;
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

TEST(table, long_chains_end_without_a_crash) {
    check::constant_table t;
    for (int i = 0; i < 5000; ++i) t.add(def(("N" + std::to_string(i)).c_str(), ("N" + std::to_string(i + 1)).c_str()));
    t.add(def("N5000", "7"));
    std::int64_t v = 0;
    std::string why;
    EXPECT_FALSE(check::evaluate_text("N0", &t, v, why));
    EXPECT_TRUE(check::evaluate_text("N4990", &t, v, why)) << why;
    EXPECT_EQ(v, 7);
}

}  // namespace
