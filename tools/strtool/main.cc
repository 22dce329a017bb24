#include "platform/host.h"
#include "tools/strtool/strtool.h"

int main(int argc, char** argv) {
    platform::host os;
    os.guard_standard_streams(true);  // output lost to a closed stdout is an error
    return strtool::run(os, argc, argv, true);
}
