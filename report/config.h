// Start-up: STR_MOD.CFG, the banner and the command line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/dos_path.h"

namespace report {

// The project version, from CMake.
inline constexpr const char* VERSION = VORDAX_VERSION;

// The longest line STR_MOD.CFG may hold, CRs not counted: generous for a
// directory, and a bound on memory whatever the file holds.
inline constexpr std::size_t CONFIG_LINE_LIMIT = 64 * 1024;

enum class config_problem { none, unreadable, line_too_long, not_regular };

// The three lines of STR_MOD.CFG, each without its line end.
struct config {
    std::string line1;       // read, not used
    std::string string_dir;  // line 2: prefix of the string file path
    std::string source_dir;  // line 3: prefix of the C source path
    config_problem problem = config_problem::none;
};

// What one run compares.
struct run_parameters {
    std::string source_path;
    std::string string_path;
    std::int16_t file_no = 4;
};

// Reads STR_MOD.CFG from the current directory (a missing file leaves all
// lines empty) and prints the banner. A read error or an overlong line is
// told in problem.
config read_config(platform::path_lookup& paths, platform::console& out);

// Composes the paths and the file number from the configuration and up to
// three arguments (source name, string file name, file number).
run_parameters parse_command_line(const config& cfg, int argc, const char* const* argv);

// Decimal value as the C library's atoi reads it (white space, a sign,
// digits up to the first non-digit; none gives 0), reduced modulo 65536
// into -32768..32767.
std::int16_t to_int16(std::string_view text);

// text with a..z made A..Z; nothing else changes.
std::string upper_case(std::string_view text);

}  // namespace report
