// The scan of the C source and the report appended to STR_DUPE.RPT.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/dos_path.h"
#include "report/config.h"
#include "string_store/string_store.h"

namespace report {

enum exit_status : int {
    EXIT_DONE = 0,       // report completed
    EXIT_NO_SOURCE = 1,  // the C source could not be opened
    EXIT_NO_REPORT = 2,  // STR_DUPE.RPT could not be opened or written
};

// "get_stringx(N," for file number N.
std::string call_pattern(std::int16_t file_no);

// When line (without its LF) holds pattern, sets text_no to the number that
// follows the first occurrence, up to the next ")" or the end of the line,
// and returns true.
bool match_line(std::string_view line, std::string_view pattern, std::int16_t& text_no);

// Scans run.source_path for calls on run.file_no, appends the report and
// returns the exit status.
int scan_and_report(const run_parameters& run, platform::path_lookup& paths, platform::console& out,
                    string_store::store& store);

}  // namespace report
