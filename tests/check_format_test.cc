// printf formats and the arguments of a call, against the cases
// tests/cases/check_against_gcc_format.sh compiles with gcc -Wformat.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "check/constant_expr.h"
#include "check/format_string.h"

namespace {

using check::arg_kind;
using check::format_mismatch;
using check::format_problem;

// Tests how printf formats are parsed and how the result is matched with a call's arguments. The
// table test reads declarations and calls from a text file, turns each written argument into a
// kind, and compares the first thing found with the verdict in the table. The other tests ask the
// parser and the matcher directly about offsets, argument order, messages and formats that cannot
// be read to their end. A kind that is not known is an empty optional.
struct call_case {
    int line = 0;
    std::string verdict, format, args;
};

// What the checker makes of a call: the first thing it finds.
std::string verdict_of(const std::string& format, const std::vector<std::optional<arg_kind>>& args) {
    const check::parsed_format f = check::parse_format(format);
    if (!f.problems.empty()) {
        // The problem's kind is the index here, so the words must stand in the order of the
        // enumerators' values, and a further kind needs a word too.
        static const char* const names[] = {"invalid", "incomplete", "writes", "no_effect"};
        return names[f.problems.front().kind];
    }
    // Reached only when the format has no problem of its own, so a bad format hides a mismatch in
    // the arguments.
    const std::vector<format_mismatch> m = check::match_arguments(f, format, args);
    if (m.empty()) return "ok";
    return m.front().what == format_mismatch::number ? "number" : "kind";
}

// An argument's kind: a declared name's, or a plain one's.
std::optional<arg_kind> kind_of(std::string_view arg, const std::map<std::string, std::string, std::less<>>& decls) {
    check::c_lexer lx(arg);
    const std::vector<check::token> t = check::lex_all(lx);
    // A lone identifier is looked up among the declarations; an undeclared one gives an empty
    // kind, which the table test reports.
    if (t.size() == 1 && t[0].kind == check::tok::ident) {
        const auto d = decls.find(t[0].text);
        return d == decls.end() ? std::nullopt : check::kind_of_declared_type(d->second);
    }
    return check::plain_argument_kind(t);
}

TEST(format_cases, every_call_gets_what_gcc_says) {
    std::ifstream in(SOURCE_DIR "/tests/cases/format_cases.txt");
    std::map<std::string, std::string, std::less<>> decls;
    std::vector<call_case> cases;
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
        if (line.empty() || line[0] == '#') continue;
        if (line.rfind("decl ", 0) == 0) {
            const std::size_t sp = line.find(' ', 5);
            // For "decl n unsigned long" the second space is at 6, so the name is the byte at 5
            // and the type starts at 7. Calls are judged after the whole table is read, so the
            // last declaration of a name holds for all of them.
            decls[line.substr(5, sp - 5)] = line.substr(sp + 1);
            continue;
        }
        call_case c;
        c.line = n;
        c.verdict = line.substr(0, line.find(' '));
        // For the line ok "%d" n the quotes are at 3 and 6, so the format is the two bytes from 4
        // and the arguments start at 8. The next quote ends the format, so a format here cannot
        // hold one.
        const std::size_t open = line.find('"'), close = line.find('"', open + 1);
        c.format = line.substr(open + 1, close - open - 1);
        c.args = close + 1 < line.size() ? line.substr(close + 2) : "";
        cases.push_back(c);
    }
    // A stream that failed to open gives no lines, and the loop below would then pass with nothing
    // tested.
    ASSERT_FALSE(cases.empty()) << "the case table was not found";
    for (const call_case& c : cases) {
        std::vector<std::optional<arg_kind>> args;
        for (std::size_t from = 0; from < c.args.size();) {
            // "n, s" is cut at 1 and goes on at 3. The last argument runs to the end, and adding 2
            // then puts from past the size, which ends the loop.
            std::size_t comma = c.args.find(", ", from);
            if (comma == std::string::npos) comma = c.args.size();
            const std::string arg = c.args.substr(from, comma - from);
            args.push_back(kind_of(arg, decls));
            EXPECT_TRUE(args.back()) << "format_cases.txt:" << c.line << ": " << arg << " is not plain";
            from = comma + 2;
        }
        EXPECT_EQ(verdict_of(c.format, args), c.verdict) << "format_cases.txt:" << c.line << ": \"" << c.format
                                                         << "\" " << c.args;
    }
}

TEST(formats, list_each_conversion_with_what_it_takes) {
    const std::string text = "%-*.*s: %5.2Lf%% %lu of %zu %p %1";
    const check::parsed_format f = check::parse_format(text);
    ASSERT_EQ(f.conversions.size(), 6u);
    EXPECT_EQ(f.conversions[0].text(text), "%-*.*s");
    EXPECT_TRUE(f.conversions[0].width_star && f.conversions[0].precision_star);
    EXPECT_EQ(f.conversions[1].kind, arg_kind::long_double);
    EXPECT_EQ(f.conversions[2].letter, '%');
    EXPECT_EQ(f.conversions[2].kind, arg_kind::none);
    EXPECT_EQ(f.conversions[3].modifier, "l");
    EXPECT_EQ(f.conversions[5].offset, 28u);
    // %-*.*s takes a width, a precision and then its string, while %% takes nothing, so six
    // conversions want seven arguments.
    const std::vector<arg_kind> want = {arg_kind::int_,   arg_kind::int_, arg_kind::string, arg_kind::long_double,
                                        arg_kind::ulong_, arg_kind::size, arg_kind::pointer};
    EXPECT_EQ(f.arguments, want);
    ASSERT_EQ(f.problems.size(), 1u);  // the "%1" at the end
    EXPECT_EQ(f.problems[0].kind, format_problem::incomplete);
    EXPECT_EQ(f.problems[0].offset, 31u);
    EXPECT_FALSE(f.complete);
}

TEST(formats, numbered_arguments_are_put_in_their_places) {
    // Argument 1 is taken by %d and again by %u, which is no clash, and it stays int. Argument 2
    // is the width of that %d, so the list comes out in argument order, not in the order of the
    // text.
    const check::parsed_format f = check::parse_format("%3$s %1$*2$d %1$u");
    EXPECT_TRUE(f.problems.empty()) << f.problems[0].message;
    const std::vector<arg_kind> want = {arg_kind::int_, arg_kind::int_, arg_kind::string};
    EXPECT_EQ(f.arguments, want);
    const check::parsed_format clash = check::parse_format("%1$d %1$s");
    ASSERT_FALSE(clash.problems.empty());
    EXPECT_NE(clash.problems[0].message.find("argument 1 is taken as int and as char *"), std::string::npos)
        << clash.problems[0].message;
}

TEST(formats, messages_name_the_argument_and_the_conversion) {
    const std::string text = "%s has %s";
    const check::parsed_format f = check::parse_format(text);
    const std::vector<std::optional<arg_kind>> one_int = {arg_kind::int_};
    std::vector<format_mismatch> m = check::match_arguments(f, text, one_int);
    // The count is reported first, at the second %s, which starts at byte 7 and is the first
    // conversion left without an argument; the wrong kind of argument 1 follows.
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].what, format_mismatch::number);
    EXPECT_EQ(m[0].offset, 7u);
    EXPECT_EQ(m[0].message, "the text takes 2 arguments, the call gives 1; %s has none");
    EXPECT_EQ(m[1].what, format_mismatch::kind);
    EXPECT_EQ(m[1].argument, 1u);
    EXPECT_EQ(m[1].message, "argument 1 is int, but %s takes char *");

    const std::string star = "%*d";
    const std::vector<std::optional<arg_kind>> wrong_width = {arg_kind::double_, std::nullopt};
    // The star takes its argument before %d takes one, so the double is the width, and the unknown
    // second argument draws nothing.
    m = check::match_arguments(check::parse_format(star), star, wrong_width);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].message, "argument 1 is double, but %*d's width takes int");

    // Arguments of unknown kind are counted, not judged.
    const std::vector<std::optional<arg_kind>> unknown = {std::nullopt, std::nullopt};
    EXPECT_TRUE(check::match_arguments(f, text, unknown).empty());
}

TEST(formats, a_misused_flag_still_lets_the_arguments_be_counted) {
    const std::string text = "%#d %s";
    const check::parsed_format f = check::parse_format(text);
    ASSERT_EQ(f.problems.size(), 1u);
    EXPECT_EQ(f.problems[0].kind, format_problem::invalid);
    EXPECT_TRUE(f.complete);
    const std::vector<std::optional<arg_kind>> one = {arg_kind::int_};
    // The int suits %#d, so the one mismatch is the missing argument for %s.
    EXPECT_EQ(check::match_arguments(f, text, one).size(), 1u);
    // An unknown conversion leaves the rest unreadable: nothing is counted.
    const check::parsed_format g = check::parse_format("%y %s");
    EXPECT_FALSE(g.complete);
    EXPECT_TRUE(check::match_arguments(g, "%y %s", one).empty());
}

TEST(formats, n_is_flagged_wherever_it_is) {
    for (const char* text : {"%n", "%hhn", "%5d%ln", "%1$n"}) {
        const check::parsed_format f = check::parse_format(text);
        bool flagged = false;
        // In "%5d%ln" the conversion that writes is the second one, so all the problems are
        // searched, not just the first.
        for (const format_problem& p : f.problems) flagged = flagged || p.kind == format_problem::writes;
        EXPECT_TRUE(flagged) << text;
    }
}

TEST(declared_types, are_passed_as_a_variadic_call_passes_them) {
    // Small integers are promoted to int, float becomes double and arrays become pointers: "char
    // [16]" is passed as char *, a string, but "char *[4]" as char **, a plain pointer. Structs by
    // value, unknown type names and function pointers have no kind here.
    const std::pair<const char*, std::optional<arg_kind>> cases[] = {
        {"unsigned char", arg_kind::int_},       {"const char *", arg_kind::string},
        {"char const*", arg_kind::string},       {"signed char *", arg_kind::string},
        {"char [16]", arg_kind::string},         {"char *[4]", arg_kind::pointer},
        {"char **", arg_kind::pointer},          {"unsigned", arg_kind::uint_},
        {"long unsigned int", arg_kind::ulong_}, {"signed", arg_kind::int_},
        {"long double", arg_kind::long_double},  {"float", arg_kind::double_},
        {"struct tm *", arg_kind::pointer},      {"struct tm", std::nullopt},
        {"my_type", std::nullopt},               {"int (*)(void)", std::nullopt},
    };
    for (const auto& [type, kind] : cases) EXPECT_EQ(check::kind_of_declared_type(type), kind) << type;
}

}  // namespace
