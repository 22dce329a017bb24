#include "report/program.h"

#include "platform/console.h"
#include "report/config.h"
#include "string_store/kit.h"

namespace report {

int run_program(platform::host& os, int argc, const char* const* argv, const scan_options& options) {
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
        out.print("  STR_MOD.CFG has a line longer than %zu bytes\r\n", CONFIG_LINE_LIMIT);
        return EXIT_BAD_CONFIG;
    }
    const run_parameters run = parse_command_line(cfg, argc, argv);
    out.print("\r\nCommand Line: %s %s %d\r\n", run.source_path.c_str(), run.string_path.c_str(), run.file_no);
    // A failed binding shows in the report: every lookup then finds nothing.
    // An existing file that cannot be opened for writing (no permission, a
    // read-only file system) is bound read-only, so its texts are still read.
    if (store.open_string_file(run.file_no, nullptr, run.string_path.c_str(), 1) != 0)
        store.open_string_file(run.file_no, nullptr, run.string_path.c_str(), 0);

    return scan_and_report(run, paths, out, store, options);
}

}  // namespace report
