// Constant expressions with C's types, against the case table that
// tests/cases/check_against_gcc.sh compares with gcc.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "check/constant_expr.h"

namespace {

using check::c_value;
using check::eval_mode;

// One row of the case file. The type column also serves as the verdict: a C type means that the
// text must evaluate to that type and value, while no means that it must be refused.
struct table_case {
    int line = 0;
    eval_mode mode = eval_mode::expression;
    std::string type;  // int, uint, long, ulong or no
    // The number in decimal, or for a no row a single word that the reason must contain.
    std::string value;
    std::string text;
};

// Reads rows of mode, type, value and expression, skipping blank lines and those that start with
// #. A file that cannot be opened gives an empty list and no error, so the caller has to check for
// that.
std::vector<table_case> read_table() {
    std::ifstream in(SOURCE_DIR "/tests/cases/c_constants.txt");
    std::vector<table_case> cases;
    std::string line;
    // n advances on skipped lines too, so it stays the line number that an editor shows.
    for (int n = 1; std::getline(in, line); ++n) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string mode;
        table_case c;
        c.line = n;
        // The first three fields end at white space and the rest of the line is the expression,
        // blanks included. "d long 7 1 + 2 * 3" gives mode d, type long, value 7 and text "1 + 2 *
        // 3". std::ws drops the gap before the expression.
        fields >> mode >> c.type >> c.value >> std::ws;
        std::getline(fields, c.text);
        c.mode = mode == "d" ? eval_mode::directive : eval_mode::expression;
        cases.push_back(c);
    }
    return cases;
}

// The type is used directly as an index, so the enumerators of type_t must keep the values 0 to 3
// in the order of these words.
std::string type_word(c_value::type_t t) {
    static const char* const words[] = {"int", "uint", "long", "ulong"};
    return words[t];
}

// Unsigned values are printed from their bits, because a ulong above INT64_MAX would come out
// negative through signed_value().
std::string value_word(const c_value& v) {
    return v.is_unsigned() ? std::to_string(v.bits) : std::to_string(v.signed_value());
}

TEST(constant_table_cases, every_case_gives_what_gcc_gives) {
    const std::vector<table_case> cases = read_table();
    // Without this check an unreadable table would let the loop run zero times and the test pass.
    ASSERT_FALSE(cases.empty()) << "the case table was not found";
    for (const table_case& c : cases) {
        c_value v;
        std::string why;
        const bool ok = check::evaluate_text(c.text, nullptr, v, why, c.mode);
        const std::string where = "c_constants.txt:" + std::to_string(c.line) + ": " + c.text;
        if (c.type == "no") {
            EXPECT_FALSE(ok) << where << " gave " << v.to_string();
            EXPECT_NE(why.find(c.value), std::string::npos) << where << ": " << why;
        } else if (!ok) {
            // Records the failure and goes on, so one run reports all the rows that disagree.
            ADD_FAILURE() << where << ": not constant: " << why;
        } else {
            EXPECT_EQ(type_word(v.type), c.type) << where;
            EXPECT_EQ(value_word(v), c.value) << where;
        }
    }
}

// Typed names, and #if's defined.
class fixed_names : public check::name_resolver {
public:
    // std::less<> lets find() take a string_view without building a std::string first.
    std::map<std::string, c_value, std::less<>> values;
    // Holds three states: true, false, and absent for a name whose status is not known.
    std::map<std::string, bool, std::less<>> macros;

    bool resolve(std::string_view name, c_value& value, std::string& why) override {
        const auto at = values.find(name);
        if (at == values.end()) {
            why = std::string(name) + " is unknown";
            return false;
        }
        value = at->second;
        return true;
    }
    // The return value says whether the answer is known, and is receives the answer itself. HAVE_Y
    // returns true with is set to false, while HAVE_Z returns false with a reason.
    bool defined(std::string_view name, bool& is, std::string& why) override {
        const auto at = macros.find(name);
        if (at == macros.end()) {
            why = std::string(name) + " may or may not be defined";
            return false;
        }
        is = at->second;
        return true;
    }
};

struct named_case {
    const char* text;
    eval_mode mode;
    bool ok;
    const char* result;  // c_value::to_string(), or part of the reason
};

TEST(typed_names, keep_their_types_through_the_arithmetic) {
    fixed_names names;
    names.values["SIZE"] = c_value::of(c_value::uint_t, 16);
    names.values["LIMIT"] = c_value::of(c_value::ulong_t, UINT64_MAX);
    names.values["NEG"] = c_value::of(c_value::int_t, static_cast<std::uint64_t>(-2));
    names.macros["HAVE_X"] = true;
    names.macros["HAVE_Y"] = false;
    constexpr auto E = eval_mode::expression, D = eval_mode::directive;
    // The same text differs by mode. SIZE - 17 is 16 - 17, which wraps at 32 bits to 4294967295u
    // in an expression, but in a directive, where integers are 64 bits wide, to
    // 18446744073709551615ul. NEG < SIZE is 0 in both, since -2 turns into a large unsigned number
    // before the comparison. In expression mode defined is an ordinary name, so the resolver is
    // asked for it and refuses.
    const named_case cases[] = {
        {"SIZE - 17", E, true, "4294967295u"},
        {"NEG < SIZE", E, true, "0"},
        {"NEG * SIZE", E, true, "4294967264u"},
        {"LIMIT / 2", E, true, "9223372036854775807ul"},
        {"NEG < SIZE", D, true, "0l"},
        {"SIZE - 17", D, true, "18446744073709551615ul"},
        {"defined HAVE_X && !defined(HAVE_Y)", D, true, "1l"},
        {"defined(HAVE_X) ? SIZE : 0", D, true, "16ul"},
        {"defined HAVE_Z", D, false, "HAVE_Z may or may not be defined"},
        {"defined", D, false, "defined without a name"},
        {"defined(HAVE_X", D, false, "not closed"},
        {"OTHER", D, false, "OTHER is unknown"},
        {"defined X", E, false, "defined is unknown"},
    };
    for (const named_case& c : cases) {
        c_value v;
        std::string why;
        const bool ok = check::evaluate_text(c.text, &names, v, why, c.mode);
        ASSERT_EQ(ok, c.ok) << c.text << ": " << why;
        if (ok) EXPECT_EQ(v.to_string(), c.result) << c.text;
        else EXPECT_NE(why.find(c.result), std::string::npos) << c.text << ": " << why;
    }
}

TEST(directives, without_names_know_neither_defined_nor_true) {
    c_value v;
    std::string why;
    EXPECT_FALSE(check::evaluate_text("defined X", nullptr, v, why, eval_mode::directive));
    EXPECT_NE(why.find("defined X is not known"), std::string::npos) << why;
    // gcc 12 reads true as 0 in #if, C23 and later compilers as 1: neither branch is sure.
    EXPECT_FALSE(check::evaluate_text("true", nullptr, v, why, eval_mode::directive));
    EXPECT_NE(why.find("C23"), std::string::npos) << why;
    // In a directive without a resolver an unknown name counts as 0, so this is 0 || 0, and the
    // result has the type long.
    EXPECT_TRUE(check::evaluate_text("UNKNOWN || 0", nullptr, v, why, eval_mode::directive)) << why;
    EXPECT_EQ(v.to_string(), "0l");
}

TEST(int64_forms, refuse_what_does_not_fit_and_keep_the_sign) {
    std::int64_t v = 7;
    std::string why;
    EXPECT_FALSE(check::evaluate_text("0xFFFFFFFFFFFFFFFF", nullptr, v, why));
    EXPECT_NE(why.find("does not fit"), std::string::npos) << why;
    // A refusal must leave the caller's value as it was, here the 7 set at the start.
    EXPECT_EQ(v, 7);
    // Comparing with 0U turns -1 into 4294967295, which is not below 0, so the second arm is
    // taken.
    ASSERT_TRUE(check::evaluate_text("-1 < 0U ? 5 : 6", nullptr, v, why)) << why;
    EXPECT_EQ(v, 6);
    // The subtraction wraps at 32 bits, and the result fits an int64 as a positive number; it must
    // not come back as -1.
    ASSERT_TRUE(check::evaluate_text("0u - 1", nullptr, v, why)) << why;
    EXPECT_EQ(v, 4294967295);
    ASSERT_TRUE(check::evaluate_text("0x7FFFFFFFFFFFFFFF", nullptr, v, why)) << why;
    EXPECT_EQ(v, INT64_MAX);
    EXPECT_TRUE(check::parse_character("L'x'", v));
    EXPECT_EQ(v, 'x');
    EXPECT_TRUE(check::parse_integer("1'024", v));
    EXPECT_EQ(v, 1024);
}

// The int64 form reads the common literals by a short way: it gives what
// the full reading gives, or refuses what it refuses.
TEST(int64_forms, integer_literals_read_as_the_full_reading_does) {
    for (const char* text : {"1", "9", "10", "1831", "32767", "9999999999", "99999999999", "0", "07", "08", "0x8b1",
                             "0X8B1", "0xffffffff", "0xFFFFFFFFFF", "0x", "0x8g", "0x8bu", "12u", "12L", "1'0", "0b101",
                             "1a", "x", ""}) {
        check::c_value full;
        std::string why;
        // The full reading also accepts values above INT64_MAX, which the int64 form has to
        // refuse, so the expected verdict needs both conditions.
        const bool ok = check::parse_integer(text, full, why) && full.fits_int64();
        // A literal carries no sign, so no text in the list can read as -7, and a result that was
        // never stored is noticed.
        std::int64_t v = -7;
        EXPECT_EQ(check::parse_integer(text, v), ok) << text;
        if (ok) {
            EXPECT_EQ(v, full.signed_value()) << text;
        }
    }
}

// of() cuts the bits to the width of the type and then reads them with its sign: 0xFFFFFFFF as an
// int is -1, and 0x1'0000'0005 loses its upper half and leaves 5. The bits 1 << 63 do not fit an
// int64 as a ulong, being 2^63, but do as a long, where they mean INT64_MIN.
TEST(c_values, convert_as_c_converts) {
    EXPECT_EQ(c_value::of(c_value::int_t, 0xFFFFFFFFu).signed_value(), -1);
    EXPECT_EQ(c_value::of(c_value::uint_t, UINT64_MAX).signed_value(), 4294967295);
    EXPECT_EQ(c_value::of(c_value::int_t, 0x1'0000'0005u).signed_value(), 5);
    EXPECT_FALSE(c_value::of(c_value::ulong_t, 1ull << 63).fits_int64());
    EXPECT_TRUE(c_value::of(c_value::ulong_t, (1ull << 63) - 1).fits_int64());
    EXPECT_TRUE(c_value::of(c_value::long_t, 1ull << 63).fits_int64());
    // A value built by hand, its upper bits left over, still reads by its type.
    c_value raw;
    raw.type = c_value::int_t;
    raw.bits = 0xABCD'0000'FFFF'FFFFu;
    EXPECT_EQ(raw.signed_value(), -1);
}

TEST(split_tokens, from_a_lexer_without_separators_or_prefixes_still_evaluate) {
    // However the lexer splits 1'000 or L'x', the pieces are read as one.
    for (const char* text : {"1'000'000 + 1'0", "L'a' + u8'b' - U'c'", "(1'0)*2", "0x1'0u+1"}) {
        c_value v;
        std::string why;
        // These texts are checked for acceptance alone; the two evaluations below also check
        // results.
        EXPECT_TRUE(check::evaluate_text(text, nullptr, v, why)) << text << ": " << why;
    }
    c_value v;
    std::string why;
    ASSERT_TRUE(check::evaluate_text("1'000 * 2 + 3", nullptr, v, why)) << why;
    EXPECT_EQ(v.to_string(), "2003");
    // The character is a negative int, but ?: converts to the common type of both arms, including
    // the one not chosen. The 0u therefore makes the result unsigned, and -1 becomes 4294967295u.
    ASSERT_TRUE(check::evaluate_text("1 ? L'\\xffffffff' : 0u", nullptr, v, why)) << why;
    EXPECT_EQ(v.to_string(), "4294967295u");
}

}  // namespace
