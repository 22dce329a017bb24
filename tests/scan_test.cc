/*
 * Checks how a source line is tied to a string file: call_pattern builds the opening of a call for
 * one file number, and match_line finds it in a line and reads the text number after it.
 */
#include <gtest/gtest.h>

#include "report/scan.h"

namespace {

TEST(call_pattern, names_the_file_number) {
    EXPECT_EQ(report::call_pattern(4), "get_stringx(4,");
    EXPECT_EQ(report::call_pattern(-2), "get_stringx(-2,");
}

// The number is cut to 16 bits, so 65541 gives 65541 - 65536 = 5, and without digits after the
// comma it is 0.
TEST(match_line, takes_the_number_from_the_call_that_matched) {
    struct {
        const char* line;
        bool matches;
        std::int16_t text_no;
    } cases[] = {
        {"x = get_stringx(4,12);", true, 12},
        {"get_stringx(4, 7)", true, 7},
        {"get_stringx(4,12abc)", true, 12},
        {"get_stringx(4,12", true, 12},  // no closing parenthesis: to the end of the line
        {"get_stringx(4,)", true, 0},
        {"get_stringx(4,", true, 0},
        {"get_stringx(4,x)", true, 0},
        {"x = get_stringx(4,12) + get_x();", true, 12},
        {"get_stringx(4,7) + get_str(2,9)", true, 7},
        {"get_stringx(2,3) + get_stringx(4,8) + get_stringx(4,9)", true, 8},
        {"get_stringx( 4,7)", false, 0},
        {"get_stringx(14,7)", false, 0},
        {"get_stringX(4,7)", false, 0},
        {"", false, 0},
        {"get_stringx(4,65541)", true, 5},
    };
    const std::string pattern = report::call_pattern(4);
    for (const auto& c : cases) {
        // No case expects -99, so a match that leaves text_no unset shows up.
        std::int16_t text_no = -99;
        EXPECT_EQ(report::match_line(c.line, pattern, text_no), c.matches) << c.line;
        if (c.matches) {
            EXPECT_EQ(text_no, c.text_no) << c.line;
        }
    }
}

}  // namespace
