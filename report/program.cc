#include "report/program.h"

#include <signal.h>

#include <string_view>

#include "platform/console.h"
#include "platform/stop_signals.h"
#include "report/config.h"
#include "string_store/kit.h"

namespace report {
namespace {

const char* const USAGE_TEXT =
    "usage: vordax [source [stringfile [number]]]\n"
    "       vordax --help | --version\n"
    "  source      the C source to scan (default BBS.C), in STR_MOD.CFG's source directory\n"
    "  stringfile  the string file (default MODS.STR), in STR_MOD.CFG's string file directory\n"
    "  number      the file number N whose get_stringx(N,M) calls are checked (default 4)\n"
    "Appends the lines whose text is missing, a total and a list of where each text is used\n"
    "to STR_DUPE.RPT in the current directory.\n"
    "exit status: 0 report written, 1 the source cannot be opened, 2 STR_DUPE.RPT cannot be\n"
    "opened or written, 3 a file cannot be read, 4 STR_MOD.CFG has an overlong line\n";

// --help and --version, only as the first argument and spelled exactly so:
// any other name is a source, whatever it starts with. Nothing is read or
// created. Status 2 when standard output cannot take the text.
int print_about(platform::host& os, std::string_view what) {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    os.signal_action(SIGPIPE, &ignore, nullptr);
    platform::text_writer out;
    out.attach(os, 1);
    if (what == "--help") {
        out.print("VORDAX v%s - checks a C source against its string file\n\n", VERSION);
        out.write(USAGE_TEXT);
    } else {
        out.print("vordax %s\n", VERSION);
    }
    return out.close() ? EXIT_DONE : EXIT_NO_REPORT;
}

}  // namespace

int run_program(platform::host& os, int argc, const char* const* argv, const scan_options& options) {
    if (argc > 1 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "--version"))
        return print_about(os, argv[1]);
    platform::take_size_limit_as_error(os);

    string_store::store_kit kit{os};
    platform::path_lookup& paths = kit.paths;
    string_store::store& store = kit.store;
    platform::console out{os};

    const config cfg = read_config(paths, out);
    if (cfg.problem != config_problem::none) {
        out.write("ERROR!\r\n\r\n");
        if (cfg.problem == config_problem::unreadable) {
            out.write("  Could not read STR_MOD.CFG file\r\n");
            return EXIT_READ_ERROR;
        }
        if (cfg.problem == config_problem::not_regular) {
            out.write("  STR_MOD.CFG is not a regular file\r\n");
            return EXIT_READ_ERROR;
        }
        out.print("  STR_MOD.CFG has a line longer than %zu bytes\r\n", CONFIG_LINE_LIMIT);
        return EXIT_BAD_CONFIG;
    }
    const run_parameters run = parse_command_line(cfg, argc, argv);
    out.print("\r\nCommand Line: %s %s %d\r\n", run.source_path.c_str(), run.string_path.c_str(), run.file_no);
    // A failed binding shows in the report: every lookup then finds nothing.
    // An existing file that cannot be opened for writing (no permission, a
    // read-only file system) is bound read-only, so its texts are still read.
    const std::uint64_t failed_lookups = paths.failed_lookups();
    if (store.open_string_file(run.file_no, nullptr, run.string_path.c_str(), 1) != 0)
        store.open_string_file(run.file_no, nullptr, run.string_path.c_str(), 0);
    // A lookup that could not read a directory does not know whether the
    // file is there: an error, never a reason to run without it.
    if (paths.failed_lookups() != failed_lookups) {
        out.write("ERROR!\r\n\r\n");
        out.print("  Could not read %s file\r\n", run.string_path.c_str());
        return EXIT_READ_ERROR;
    }

    return scan_and_report(run, paths, out, store, options);
}

}  // namespace report
