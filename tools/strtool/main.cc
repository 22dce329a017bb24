#include "platform/host.h"
#include "tools/strtool/strtool.h"

int main(int argc, char** argv) {
    platform::host os;
    os.guard_standard_streams();
    return strtool::run(os, argc, argv, true);
}
