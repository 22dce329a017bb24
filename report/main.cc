// vordax: checks a C source against its string file and appends what is
// missing, and where each text is used, to STR_DUPE.RPT.
//
//   vordax [source [stringfile [number]]]
#include "platform/binary_file.h"
#include "platform/console.h"
#include "platform/dos_path.h"
#include "platform/host.h"
#include "platform/random.h"
#include "report/config.h"
#include "report/scan.h"
#include "string_store/string_store.h"

int main(int argc, char** argv) {
    platform::host os;
    os.guard_standard_streams();
    platform::path_lookup paths{os};
    platform::console out{os};
    platform::binary_files files(paths);
    platform::random_source random;
    string_store::store store(files, random);

    const report::config cfg = report::read_config(paths, out);
    const report::run_parameters run = report::parse_command_line(cfg, argc, argv);
    out.print("\r\nCommand Line: %s %s %d\r\n", run.source_path.c_str(), run.string_path.c_str(), run.file_no);
    // A failed binding shows in the report: every lookup then finds nothing.
    store.open_string_file(run.file_no, nullptr, run.string_path.c_str(), 1);

    return report::scan_and_report(run, paths, out, store);
}
