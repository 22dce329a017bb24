// strtool as a function of its host, so tests can run it in-process with
// host calls made to fail.
#pragma once

#include "platform/host.h"

namespace strtool {

// strtool's exit status, for every command.
enum status : int {
    OK = 0,
    NO_TEXT = 1,     // get: the record is missing or empty
    USAGE = 2,       // unknown command, wrong arguments, bad record number
    FILE_ERROR = 3,  // a file or a standard stream cannot be opened, read or written; out of memory
    BAD_INPUT = 4,   // a bad listing, a text the record cannot hold, records a listing cannot show
};

// Runs the command line argv (argv[0] is the program) and returns the exit
// status. Reads standard input and writes standard output and error
// through os. exiting: the process ends when this returns (the program's
// own main), so what a whole run built is left to the exit, not freed.
int run(platform::host& os, int argc, char** argv, bool exiting = false);

}  // namespace strtool
