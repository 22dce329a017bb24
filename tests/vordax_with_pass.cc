// vordax with its block pass fixed at build time (VORDAX_PASS), so the runs
// of the real program are checked under every implementation. Status 125
// when this CPU cannot run that pass.
#include <cstring>

#include "platform/host.h"
#include "report/program.h"

int main(int argc, char** argv) {
    for (const report::block_pass& pass : report::every_block_pass()) {
        if (std::strcmp(pass.name, VORDAX_PASS) != 0) continue;
        if (!pass.available()) return 125;
        platform::host os;
        os.guard_standard_streams();
        report::scan_options options;
        options.pass = &pass;
        options.hold_signals_to_exit = true;
        return report::run_program(os, argc, argv, options);
    }
    return 125;
}
