// strtool as a function of its host, so tests can run it in-process with
// host calls made to fail.
#pragma once

#include "platform/host.h"

namespace strtool {

// Runs the command line argv (argv[0] is the program) and returns the exit
// status. Reads standard input and writes standard output through os.
int run(platform::host& os, int argc, char** argv);

}  // namespace strtool
