// The scan of the C source and the report appended to STR_DUPE.RPT.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/dos_path.h"
#include "report/block_pass.h"
#include "report/config.h"
#include "string_store/string_store.h"

namespace report {

enum exit_status : int {
    EXIT_DONE = 0,        // report completed
    EXIT_NO_SOURCE = 1,   // the C source could not be opened
    EXIT_NO_REPORT = 2,   // STR_DUPE.RPT could not be opened or written, or is not a regular file
    EXIT_READ_ERROR = 3,  // the C source, STR_MOD.CFG or the string file could not be read
    EXIT_BAD_CONFIG = 4,  // STR_MOD.CFG holds a line longer than CONFIG_LINE_LIMIT
};

// "get_stringx(N," for file number N.
std::string call_pattern(std::int16_t file_no);

// When line (without its LF) holds pattern, sets text_no to the number that
// follows the first occurrence, read as to_int16 reads it, and returns true.
bool match_line(std::string_view line, std::string_view pattern, std::int16_t& text_no);

// How the scan reads: the block pass to use and, for tests that want many
// block edges, the reader's block size.
struct scan_options {
    const block_pass* pass = nullptr;  // nullptr: the best this CPU runs
    std::size_t block_size = platform::text_reader::BLOCK;
    // Cross-reference pairs held in memory before sorted runs of them go to
    // a scratch file (8 bytes a pair); tests make it small.
    std::size_t pairs_in_memory = 1 << 20;
    // The program itself, which exits right after: once the section is in,
    // no signal ends the run (text_writer::hold_signals_after_commit).
    bool hold_signals_to_exit = false;
};

// Scans run.source_path for calls on run.file_no, appends the report and
// returns the exit status.
int scan_and_report(const run_parameters& run, platform::path_lookup& paths, platform::console& out,
                    string_store::store& store, const scan_options& options = {});

}  // namespace report
