// vordax: checks a C source against its string file and appends what is
// missing, and where each text is used, to STR_DUPE.RPT.
//
//   vordax [source [stringfile [number]]]
#include "platform/host.h"
#include "report/program.h"

int main(int argc, char** argv) {
    platform::host os;
    os.guard_standard_streams();
    report::scan_options options;
    options.hold_signals_to_exit = true;
    return report::run_program(os, argc, argv, options);
}
